#include "driver/break_plan.h"

#include "platform/format.h"

namespace vorlix {

namespace {

constexpr char kBadLinkDir[] = "BADLINK\\";

constexpr char kFirstLine[] = "Control-Break pressed.\n";

// A new name takes the case the tree uses; asking where a name that cannot
// exist would be created tells which case that is.
bool tree_uses_lower_case(DosFs& fs) {
  std::string probe = fs.resolve("BADLINK\\P0000000.NET", true);
  return probe.size() >= 12 && probe.compare(probe.size() - 12, 12, "p0000000.net") == 0;
}

}  // namespace

BreakPlan break_plan_for(Run& run, const BreakStage& stage) {
  BreakPlan plan;
  plan.console_first = kFirstLine;
  plan.console_second =
      format("Cannot continue with LOCAL.NET analyzation renaming to %s\n", kBadLinkDir);
  std::string local_net_text = stage.local_net_known ? run.local_net_path : std::string();
  if (stage.local_net_known) {
    plan.local_net = run.fs.resolve(run.local_net_path);
    plan.badlink_dir = run.fs.resolve("BADLINK");
    plan.lower_case_names = tree_uses_lower_case(run.fs);
  }
  // Before CONFIG.DAT is read there is no network log to write to.
  if (stage.host_data_loaded) {
    plan.log_path = run.fs.resolve(run.config.gfiles_dir() + "NETDAT0.LOG", true);
  }
  plan.log_line =
      format("! CTRL-Break Pressed %s copied to %s.\r\n", local_net_text.c_str(), kBadLinkDir);
  if (run.dry_run) {
    // Nothing of the tree is moved or written, not even now.
    plan.local_net.clear();
    plan.log_path.clear();
    plan.console_second = "Dry run: local.net stays where it is; nothing was logged.\n";
  }
  if (run.out.console != nullptr) {
    plan.console_first = run.out.console->encode(plan.console_first);
    // The break ends the process on the spot; on this host a terminal left
    // on the panel's screen would hide the shell, so the lines go to the
    // user's own screen.
    if (stage.panel_up)
      plan.console_first = run.out.console->leave_screen_bytes() + plan.console_first;
    plan.console_second = run.out.console->encode(plan.console_second);
    // The handler ends the process without the screen restore; the cursor
    // and colours at least go back to normal for the shell that follows.
    plan.terminal_reset = run.out.console->reset_bytes();
  }
  return plan;
}

void publish_break_stage(Run& run, const BreakStage& stage) {
  publish_break_plan(break_plan_for(run, stage));
}

}  // namespace vorlix
