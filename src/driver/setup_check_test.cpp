#include "driver/setup_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/host_access.h"
#include "tests/support/host_tree.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

#ifndef _WIN32  // Windows' periodic runs are scheduled tasks
// A systemd timer of the BBS's user runs in the directory its
// /etc/default file names, else in the user's home: one that runs
// elsewhere than in this BBS is found.
TEST(SetupCheckTimer, TheTimersDirectoryMustBeThisBbs) {
  HostTree tree;
  tree.network("WWIVnet", 1);
  const std::string etc = tree.scratch() + "/etc";
  const std::string user = current_user().name;
  std::filesystem::create_directories(etc + "/systemd/system/timers.target.wants");
  std::filesystem::create_directories(etc + "/default");
  std::ofstream(etc + "/systemd/system/timers.target.wants/vorlix@" + user + ".timer") << "";
  const std::string defaults = etc + "/default/vorlix-" + user;
  struct Case {
    std::string defaults;  // the text of /etc/default/vorlix-<user>
    bool found;
  } cases[] = {
      {"VORLIX_BBS_DIR=/srv/elsewhere\n", true},
      {"# the BBS\nVORLIX_BBS_DIR=" + tree.root() + "\n", false},
      {"VORLIX_BBS_DIR=\"" + tree.root() + "/\"\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaults);
    std::ofstream(defaults) << c.defaults;
    TestRun test(tree);
    run_setup_check(test.run(), etc);
    const std::string out = test.console_bytes();
    const std::string finding =
        "vorlix: error: vorlix@" + user + ".timer runs the periodic run in ";
    if (c.found) {
      EXPECT_THAT(out, HasSubstr(finding + "/srv/elsewhere (" + defaults +
                                 "), not in this BBS main directory " + tree.root() +
                                 ": its links wait; put VORLIX_BBS_DIR=" + tree.root() + " in " +
                                 etc + "/default/vorlix-" + user + "\n"));
    } else {
      EXPECT_THAT(out, Not(HasSubstr(finding)));
    }
    EXPECT_THAT(out, Not(HasSubstr("no periodic run can be seen")));
  }
}

#endif

}  // namespace
}  // namespace vorlix
