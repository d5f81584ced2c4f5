#include "driver/options.h"

#include <gtest/gtest.h>

namespace vorlix {
namespace {

// Which argument lists are refused before a run, and with what words.
TEST(UnknownOption, SwitchWordsAndLongOptions) {
  const std::string one_letter = " (a switch is one letter: /I /O /K /B:node,subtype /?)";
  struct Case {
    std::vector<std::string> argv;
    size_t skip;
    bool network2;
    std::string refused;  // empty: nothing refused
  } cases[] = {
      {{"vorlix", "-dry-run"}, 0, false, "unknown option -dry-run (did you mean --dry-run?)"},
      {{"vorlix", "-help"}, 0, false, "unknown option -help (did you mean --help?)"},
      {{"vorlix", ".0", "/periodic"},
       0,
       false,
       "unknown option /periodic (did you mean --periodic?)"},
      {{"vorlix", "/IO"}, 0, false, "unknown option /IO" + one_letter},
      {{"vorlix", "-B1234,5"}, 0, false, "unknown option -B1234,5" + one_letter},
      {{"vorlix", "--dryrun"}, 0, false, "unknown option --dryrun"},
      {{"vorlix", "/I", "-o", "/K", "/?", "-h", ".1", "/", "-"}, 0, false, ""},
      {{"vorlix", "/B:1234,GENERAL", "-b,5", "/b:7"}, 0, false, ""},
      // The packet file a DE512 run is handed, and the host's own arguments
      // in the place of its network program.
      {{"DE512", "/srv/bbs/in/p1.net"}, 1, false, ""},
      {{"DE512", "/srv/bbs/in/p1.net", "-dry-run"},
       1,
       false,
       "unknown option -dry-run (did you mean --dry-run?)"},
      {{"NETWORK2.EXE", "/NOBANNER", ".0"}, 0, true, ""},
      {{"NETWORK2.EXE", "--dryrun"}, 0, true, "unknown option --dryrun"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    std::optional<UnknownOption> r = unknown_option(c.argv, c.skip, c.network2);
    EXPECT_EQ(r ? r->text : std::string(), c.refused);
  }
}

}  // namespace
}  // namespace vorlix
