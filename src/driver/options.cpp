/*
 * Checks arguments and builds the usage line from the same table, so a new row reaches both.
 */
#include "driver/options.h"

namespace vorlix {

bool known_option(std::string_view arg) {
  for (const LongOption& option : kLongOptions) {
    if (arg == option.name) return true;
  }
  return false;
}

std::optional<std::string> unknown_option(const std::vector<std::string>& argv, size_t skip) {
  for (size_t i = 1; i < argv.size(); ++i) {
    if (i == skip) continue;
    // The whole argument must match, so "--dry-run=1" is refused; "-x" passes, lacking the second
    // dash.
    if (argv[i].starts_with("--") && !known_option(argv[i])) return argv[i];
  }
  return std::nullopt;
}

std::string usage_line() {
  std::string line = "Usage: vorlix [.n] [/I] [/O] [/K] [/B:node,subtype] [/?]";
  for (const LongOption& option : kLongOptions) {
    // Rows with an empty usage are accepted but add nothing here.
    if (*option.usage != '\0') line += std::string(" ") + option.usage;
  }
  return line + "\n";
}

}  // namespace vorlix
