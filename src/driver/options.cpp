#include "driver/options.h"

namespace vorlix {

bool known_option(std::string_view arg) {
  for (const LongOption& option : kLongOptions) {
    if (arg == option.name) return true;
  }
  return false;
}

namespace {

// "/B:node,subtype" (or "-b,5" and the like) is one switch letter with its
// own text, which the B switch itself checks.
bool back_issue_word(std::string_view arg) {
  return arg.size() > 2 && (arg[1] == 'B' || arg[1] == 'b') && (arg[2] == ':' || arg[2] == ',');
}

bool switch_word(std::string_view arg) {
  return arg.size() > 2 && (arg[0] == '-' || arg[0] == '/') && !arg.starts_with("--") &&
         !back_issue_word(arg) && !known_option(arg);
}

// The long option a switch word was most likely meant as: "-dry-run" and
// "/dry-run" for "--dry-run".
std::string hint_for(std::string_view arg) {
  const std::string meant = "--" + std::string(arg.substr(1));
  return known_option(meant) ? meant : std::string();
}

}  // namespace

std::optional<UnknownOption> unknown_option(const std::vector<std::string>& argv, size_t skip,
                                            bool network2) {
  for (size_t i = 1; i < argv.size(); ++i) {
    if (i == skip) continue;
    const std::string& arg = argv[i];
    if (arg.starts_with("--") && !known_option(arg)) {
      return UnknownOption{arg, "unknown option " + arg};
    }
    if (!network2 && switch_word(arg)) {
      const std::string hint = hint_for(arg);
      return UnknownOption{
          arg,
          "unknown option " + arg +
              (hint.empty() ? std::string(" (a switch is one letter: /I /O /K /B:node,subtype /?)")
                            : " (did you mean " + hint + "?)")};
    }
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
