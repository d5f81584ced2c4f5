// What the Ctrl-Break handler does at each point of a run: its console lines
// and log line always, the move of local.net only once start-up has built its
// path.
#pragma once

#include "hostdata/run.h"
#include "platform/ctrl_break.h"

namespace vorlix {

struct BreakStage {
  bool host_data_loaded = true;  // CONFIG.DAT has named the gfiles directory
  bool local_net_known = false;  // start-up has built run.local_net_path
  bool panel_up = false;         // the panel covers the user's screen
};

BreakPlan break_plan_for(Run& run, const BreakStage& stage);
// Forms the plan for the stage and hands it to the handler.
void publish_break_stage(Run& run, const BreakStage& stage);

}  // namespace vorlix
