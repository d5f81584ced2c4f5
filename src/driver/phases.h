// The phases of a run after start-up, in their order: registration (or the
// linked-packet intake of a DE512 run), link-table upkeep, call-out upkeep,
// the panel, link forwarding, the analysis of local.net and the end.
#pragma once

#include <string>
#include <vector>

#include "fileserv/fileserv_state.h"
#include "hostdata/run.h"
#include "inbound/services.h"
#include "inbound/taken_local.h"
#include "queue/queue_state.h"
#include "subs/subs_state.h"

namespace vorlix {

// The run modes, told by the program's own path (compared with case).
bool de512_mode(const Run& run);
bool network2_mode(const Run& run);
// In DE512 mode the host's first argument is the path of the packet file
// (on Linux an absolute path such as "/bbs/in/p1.net", or "./x.net"): never
// a switch or a network choice. Its position in run.args, or 0 (none).
size_t de512_packet_argument(const Run& run);

// The services the analysis hands packets to; the subs' work on `subs` and
// the file services' on `files`, which outlive what is returned.
InboundServices inbound_services(SubsState& subs, FileServState& files);

// Runs every phase and ends the run; argv goes to finish_run.
[[noreturn]] void run_phases(Run& run, SubsState& subs, FileServState& files,
                             QueueState& queue_state, TakenLocalNet& taken,
                             const std::vector<std::string>& argv);

}  // namespace vorlix
