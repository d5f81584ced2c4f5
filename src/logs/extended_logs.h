// logs/: the Extended Logs of the packscan log. It may use subs (for the post
// tallies), packets, hostdata, console and platform.
//
// The Extended Logs and Extended Post Log tables of the packscan log: packets
// and kilobytes per main type, then posts and kilobytes per sub type from the
// post tally files (which are deleted), each box 40 characters wide in code
// page 437 double lines. Kilobytes are rounded up.
#pragma once

#include <cstdint>

#include "hostdata/run.h"
#include "queue/queue_state.h"
#include "subs/subs_state.h"

namespace vorlix {

// Both tables, at the end of the analysis of local.net while PACKSCAN is set;
// nothing at all when no main type was counted. The post log's rows and the
// removal of the tallies they show are one commit of the queue.
void write_extended_logs(Run& run, SubsState& subs, QueueState& queue_state);
void write_post_log(Run& run, SubsState& subs, QueueState& queue_state);

}  // namespace vorlix
