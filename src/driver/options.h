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

// An argument that cannot be meant as it is written, and the refusal's
// text ("unknown option -dry-run (did you mean --dry-run?)").
struct UnknownOption {
  std::string arg;
  std::string text;
};

// The first argument (from the second element on, `skip` left out: the
// packet file of a DE512 run) that looks like an option and is none: a
// "--" word not in the table, or a switch word ("-" or "/" and more than
// one letter, as "-dry-run", "/IO") other than the B switch's "/B:...",
// which would otherwise run for real with its letters ignored. Run in the
// place of the host's network program (`network2`), switch words are the
// host's, handed on to NET2.EXE, and none of them is refused.
std::optional<UnknownOption> unknown_option(const std::vector<std::string>& argv, size_t skip,
                                            bool network2 = false);

// "Usage: vorlix [.n] [/I] [/O] [/K] [/B:node,subtype] [/?] [--dry-run] ..."
std::string usage_line();

}  // namespace vorlix
