// The periodic run (--periodic), which a timer starts every few minutes in
// the BBS main directory: on WWIV 5 this program runs from epreproc.net only
// when a network has a local.net, and what it commits into another network's
// directory moves only when the host's processing runs for that network.
// So the periodic run finishes what runs before left, forwards every link
// (the work of "/O"), and then, with the run lock released and its own
// files closed, starts the host's processing for each network it committed
// packets into. With nothing to do it writes nothing and starts nothing.
#pragma once

#include "hostdata/run.h"
#include "queue/queue_state.h"

namespace vorlix {

// Whether there is anything for a periodic run to do: a commit cut off, a
// taken local.net, a local.net taken while one was taken, packets held for
// the next run, or an outbound file (or a taken one) of a link.
bool periodic_has_work(Run& run);

// The host's processing for every network the run committed packets into,
// one after the other: the HOSTRUN setting with " .N" added, else on a
// WWIV 5 tree its networkc from the BBS main directory, else nothing. Each
// start, and each one that fails, is logged.
void run_host_processing(Run& run, const QueueState& queue_state);

}  // namespace vorlix
