#include "driver/break_plan.h"

#include "platform/format.h"

namespace vorlix {

namespace {

constexpr char kFirstLine[] = "Control-Break pressed.\n";

}  // namespace

BreakPlan break_plan_for(Run& run, const BreakStage& stage) {
  BreakPlan plan;
  plan.console_first = kFirstLine;
  // A break ends the run as a kill would: local.net stays taken (or where
  // it is), and the next run goes on from the last commit. Moving it into
  // BADLINK would park all the host's unread mail until a sysop acts.
  plan.console_second =
      "Cannot continue with LOCAL.NET analyzation; the next run goes on with it.\n";
  // Before CONFIG.DAT is read there is no network log to write to.
  if (stage.host_data_loaded) {
    plan.log_path = run.fs.resolve(run.config.gfiles_dir() + "NETDAT0.LOG", true);
  }
  plan.log_line = stage.local_net_known
                      ? format("! CTRL-Break Pressed; %s is left for the next run.\r\n",
                               run.local_net_path.c_str())
                      : std::string("! CTRL-Break Pressed.\r\n");
  if (run.dry_run) {
    // Nothing of the tree is written, not even now.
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
