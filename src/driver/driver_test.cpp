// The driver in-process on a generated tree, for what the built program
// cannot be made to show from outside: a host short of memory, and a panel
// console.
#include "driver/driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/banner.h"
#include "driver/break_plan.h"
#include "driver/memory_check.h"
#include "driver/start_up.h"
#include "tests/support/host_tree.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct MemoryCase {
  uint64_t free;
  uint16_t disk_buffer;
  bool enough;
  const char* lines;
};

TEST(CheckMemory, NeedAndItsThreeLines) {
  const MemoryCase cases[] = {
      {9214, 0, true, ""},
      {9213, 0, false,
       "Memory Free after loading required data: 9k\r\n"
       "Vorlix needs at least 9k to operate correctly.\r\n"
       "Remove unnecessary vorlix options to conserve memory.\r\n"},
      {41981, 32767, true, ""},
      {41980, 32767, false,
       "Memory Free after loading required data: 41k\r\n"
       "Vorlix needs at least 41k to operate correctly.\r\n"
       "Remove unnecessary vorlix options to conserve memory.\r\n"},
      {0, 0, false,
       "Memory Free after loading required data: 0k\r\n"
       "Vorlix needs at least 9k to operate correctly.\r\n"
       "Remove unnecessary vorlix options to conserve memory.\r\n"},
      // Far more than 32 bits hold: clamped, never wrapped to a small figure.
      {(uint64_t{1} << 32) + 100, 32767, true, ""},
      {uint64_t{1} << 63, 32767, true, ""},
  };
  HostTree tree;
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.free);
    TestRun t(tree);
    QueueState t_queue;
    t.system().set_free_memory(c.free);
    t.run().settings.disk_buffer = c.disk_buffer;
    EXPECT_EQ(check_memory(t.run()), c.enough);
    EXPECT_EQ(t.console_bytes(), c.lines);
  }
}

TEST(CheckMemory, TooLittleHandsOverToNet2AtOnce) {
  for (bool net2 : {false, true}) {
    SCOPED_TRACE(net2);
    HostTree tree;
    tree.network("WWIVnet", 1);
    tree.write_file(tree.net_file(0, "local.net"), "");
    if (net2) tree.write_file("net2.exe", "");
    TestRun t(tree);
    QueueState t_queue;
    t.system().set_free_memory(100);
    std::vector<std::string> argv = {"C:\\WWIV\\VORLIX.EXE", ".0", std::string(90, 'a')};
    EXPECT_EQ(exit_code_of([&] { run_program(t.run(), t_queue, argv); }), 0);
    EXPECT_EQ(t.console_bytes(),
              "Memory Free after loading required data: 1k\r\n"
              "Vorlix needs at least 9k to operate correctly.\r\n"
              "Remove unnecessary vorlix options to conserve memory.\r\n");
    if (net2) {
      ASSERT_EQ(t.system().exec_calls.size(), 1u);
      EXPECT_EQ(t.system().exec_calls[0].program, "net2.exe") << "by its name on disk";
      EXPECT_EQ(t.system().exec_calls[0].args, argv) << "the argument list as it was given";
    } else {
      EXPECT_TRUE(t.system().exec_calls.empty());
    }
    // No start line: the run did no work; but the log says why.
    EXPECT_EQ(tree.read_file(tree.gfiles_file("NETDAT0.LOG")),
              "!*!* Only 1k of memory free, 9k needed; this run does no work.\r\n");
  }
}

TEST(Banner, PrettyLineOnAPanelConsole) {
  HostTree tree;
  tree.network("WWIVnet", 1).settings_file("PRETTY\n");
  TestRun t(tree, ConsoleKind::Terminal);
  QueueState t_queue;
  std::optional<RunLock> lock;
  SubsState subs;
  TakenLocalNet taken(t_queue);
  EXPECT_EQ(exit_code_of([&] {
              prepare_run(t.run(), subs, {"VORLIX.EXE", "/?"}, lock, taken);
              present_run(t.run());
            }),
            0);
  EXPECT_THAT(t.console_bytes(), HasSubstr("\xBE\n \xFE Pretty output enabled\n\nVORLIX [.[n]]"));
}

#ifndef _WIN32  // the program path from argv[0]; Windows takes the module's file name
TEST(Arguments, CutTo81CharactersButTheProgramPathIsWhole) {
  HostTree tree;
  TestRun t(tree);
  QueueState t_queue;
  std::string path = "/" + std::string(100, 'd') + "/DE512";
  take_arguments(t.run(), {path, std::string(100, 'x'), "/I"});
  EXPECT_EQ(t.run().program_path, path);
  EXPECT_EQ(t.run().args, (std::vector<std::string>{path, std::string(81, 'x'), "/I"}));
}
#endif

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

// A break while the panel is up ends the process on the spot; its lines must
// land on the user's own screen, not on the panel's, which the terminal would
// otherwise keep showing over the shell.
TEST(BreakPlan, LeavesThePanelScreenFirstOnlyWhileThePanelIsUp) {
  HostTree tree;
  TestRun t(tree, ConsoleKind::Terminal);
  QueueState t_queue;
  const BreakPlan plain = break_plan_for(t.run(), {.local_net_known = true});
  const BreakPlan panel = break_plan_for(t.run(), {.local_net_known = true, .panel_up = true});
  EXPECT_EQ(plain.console_first, "Control-Break pressed.\n");
  EXPECT_EQ(panel.console_first, "\x1b[0m\x1b[?1049lControl-Break pressed.\n");
  EXPECT_EQ(panel.console_second, plain.console_second);
}

// A break while the host's files are still being read shows its lines but
// has no log to write to and nothing to move.
TEST(BreakPlan, BeforeTheHostDataNothingIsLoggedOrMoved) {
  HostTree tree;
  TestRun t(tree);
  QueueState t_queue;
  const BreakPlan early = break_plan_for(t.run(), {.host_data_loaded = false});
  EXPECT_EQ(early.console_first, "Control-Break pressed.\n");
  EXPECT_EQ(early.console_second,
            "Cannot continue with LOCAL.NET analyzation; the next run goes on with it.\n");
  EXPECT_TRUE(early.log_path.empty());
  EXPECT_TRUE(early.local_net.empty());
  const BreakPlan loaded = break_plan_for(t.run(), {});
  EXPECT_FALSE(loaded.log_path.empty());
  EXPECT_EQ(loaded.log_line, "! CTRL-Break Pressed.\r\n");
  // Nothing is ever moved: the next run goes on from the last commit.
  EXPECT_TRUE(break_plan_for(t.run(), {.local_net_known = true}).local_net.empty());
}

}  // namespace
}  // namespace vorlix
