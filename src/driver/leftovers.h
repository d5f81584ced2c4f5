// What runs before left for the next one: a taken local.net of a run that
// was cut off (LOCAL.VLN), a local.net taken while another run held one
// (<unique>.VLA), packets of ours held for the next run (<unique>.VLH). Every
// run finishes them in every network before its own work, whatever its
// switches and network; and every way out of a run that took local.net
// gives the host back what is the host's (TakenLocalNet::give_back_on_stop,
// and give_back_after_early_refusal below).
#pragma once

#include "fileserv/fileserv_state.h"
#include "hostdata/run.h"
#include "inbound/taken_local.h"
#include "queue/queue_state.h"
#include "subs/subs_state.h"

namespace vorlix {

// The analysis of each network that has something left, with that network
// as the current one for the while; the current network's own is left to
// this run's analysis when it has one.
void finish_leftovers(Run& run, SubsState& subs, FileServState& files, QueueState& queue_state);

// A run refused while it started up, after it took local.net but before it
// came to the run lock (a host file missing, settings that cannot be read):
// it waits for the lock as a run would, and gives local.net back the same
// way; when the lock cannot be had, the next run finishes it.
void give_back_after_early_refusal(Run& run, QueueState& queue_state, TakenLocalNet& taken);

}  // namespace vorlix
