// The options of a run that begin with "--" (and -h): one table, a line per
// option. An argument that begins with "--" and is not in it is refused
// before anything else is looked at, so a mistyped option never runs for
// real.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix {

struct LongOption {
  const char* name;   // as it is written: "--dry-run"
  const char* usage;  // its part of the one-line usage: "[--dry-run]"
};

// clang-format off
inline constexpr LongOption kLongOptions[] = {
    {"--dry-run", "[--dry-run]"},
    {"--periodic", "| --periodic"},
    {"--check", "| --check"},
    {"--queue", "| --queue [--json]"},
    {"--json", ""},
    {"--help", "| --help"},
    {"-h", ""},
    {"--version", "| --version"},
};
// clang-format on

bool known_option(std::string_view arg);

// The first argument (from the second element on, `skip` left out: the
// packet file of a DE512 run) that looks like an option and is none.
std::optional<std::string> unknown_option(const std::vector<std::string>& argv, size_t skip);

// "Usage: vorlix [.n] [/I] [/O] [/K] [/B:node,subtype] [/?] [--dry-run] ..."
std::string usage_line();

}  // namespace vorlix
