// The start-up of a run, in its order: host data and status, the Ctrl-Break
// handler, the run lock, BADLINK, the network, the memory check, the log
// paths, the banner, the switches and the start line of the network log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hostdata/run.h"
#include "inbound/taken_local.h"
#include "platform/system.h"
#include "queue/queue_state.h"
#include "subs/subs_state.h"

namespace vorlix {

// An argument is at most this long; a longer one is cut.
inline constexpr size_t kArgumentLength = 81;

// run.program_path and run.args from the argument list: the program's own
// path whole (its name decides the mode), every other argument cut to 81
// characters.
void take_arguments(Run& run, const std::vector<std::string>& argv);

// Start-up up to the local.net path (the break handler then knows every
// piece of its plan): host data, the handler, the lock, BADLINK, the network,
// the memory check. The network sub tables go into `subs`; the lock, once
// taken, is held in `lock` until the run ends. `taken` is moved on as
// local.net is taken and the lock is had.
void prepare_run(Run& run, SubsState& subs, const std::vector<std::string>& argv,
                 std::optional<RunLock>& lock, TakenLocalNet& taken);
// The rest of start-up: the log paths, the banner, the switches, the start
// line of the network log.
void present_run(Run& run);

}  // namespace vorlix
