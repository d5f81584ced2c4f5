// Ctrl-Break once start-up has taken local.net out of the host's way: the
// handler, with the plan the driver formed, shows and logs its lines and
// ends the process as an interrupted program, leaving the taken file for
// the next run, which gives it back. Run in a forked child, since the
// handler ends the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "driver/start_up.h"
#include "platform/dos_rules.h"
#include "tests/e2e/program_run.h"
#include "tests/support/host_tree.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

using ::testing::MatchesRegex;
using ::testing::SizeIs;

int break_after_start_up(void* data) {
  TestRun& t = *static_cast<TestRun*>(data);
  std::optional<RunLock> lock;
  SubsState subs;
  QueueState t_queue;
  TakenLocalNet taken(t_queue);
  prepare_run(t.run(), subs, {"VORLIX.EXE", ".1"}, lock, taken);
  std::raise(SIGINT);
  return 0;  // not reached: the handler ends the process
}

class CtrlBreak : public ::testing::TestWithParam<TreeFlavour> {};

TEST_P(CtrlBreak, EndsTheRunAsAKillWouldAndTheNextRunGivesLocalNetBack) {
  HostTree tree(GetParam());
  tree.network("WWIVnet", 1).network("LinkNet", 2);
  const std::string packets = "packets the host received";
  tree.write_file(tree.net_file(1, "local.net"), packets);
  TestRun t(tree);
  QueueState t_queue;
  std::string out_path = tree.scratch() + "/break.out";

  ProgramResult r = run_forked(out_path, break_after_start_up, &t);

  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 130);
  EXPECT_EQ(tree.read_file("../scratch/break.out"),
            "Control-Break pressed.\n"
            "Cannot continue with LOCAL.NET analyzation; the next run goes on with it.\n");
  // Out of the host's way, nothing parked in BADLINK.
  EXPECT_FALSE(tree.exists(tree.net_file(1, "local.net")));
  EXPECT_EQ(tree.read_file(tree.net_file(1, "LOCAL.VLN")), packets);
  EXPECT_THAT(tree.list_dir(tree.name("BADLINK")), SizeIs(0));
  EXPECT_EQ(tree.read_file(tree.gfiles_file("NETDAT0.LOG")),
            "! CTRL-Break Pressed; " + with_trailing_separator(tree.net_dir_text(1)) +
                "local.net is left for the next run.\r\n");

  ProgramLaunch again;
  again.cwd = tree.root();
  again.executable = vorlix_binary();
  again.argv = {again.executable, ".1"};
  ProgramResult next = run_to_end(again);
  EXPECT_EQ(next.exit_code, 0) << next.out;
  EXPECT_EQ(tree.read_file(tree.net_file(1, "local.net")), packets);
  EXPECT_FALSE(tree.exists(tree.net_file(1, "LOCAL.VLN")));
}

INSTANTIATE_TEST_SUITE_P(Trees, CtrlBreak, ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         [](const ::testing::TestParamInfo<TreeFlavour>& p) {
                           return flavour_name(p.param);
                         });

}  // namespace
}  // namespace vorlix
