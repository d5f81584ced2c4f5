// The periodic run (--periodic), which a timer starts every few minutes in
// the BBS main directory: on WWIV 5 this program runs from epreproc.net only
// when a network has a local.net, and what anyone commits into a network's
// directory moves only when the host's processing runs for that network.
// So the periodic run finishes what runs before left, forwards every link
// (the work of "/O"), and then, with the run lock released and its own
// files closed, starts the host's processing for each network that holds
// work the host has not taken: a P*.NET or a local.net, whoever made it.
// With nothing to do it writes nothing and starts nothing.
#pragma once

#include "hostdata/run.h"
#include "queue/queue_state.h"

namespace vorlix {

// Whether there is anything for a periodic run to do: a commit cut off, a
// taken local.net, a local.net taken while one was taken, packets held for
// the next run, an outbound file (or a taken one) of a link, a link table
// the run would report (a record that is not valid, a table that cannot be
// read), or work the host has not taken in a network's directory.
bool periodic_has_work(Run& run);

// The host's processing for every network that holds work the host has not
// taken (and every one the run committed packets into), one after the
// other: the HOSTRUN setting with " .N" added, else on a WWIV 5 tree its
// networkc from the BBS main directory, else nothing. Each start is logged,
// and so is each that fails or ends with an exit code other than 0. False
// when a command could not be started (the shell found no such program).
bool run_host_processing(Run& run, const QueueState& queue_state);

// The command the periodic run starts the host's processing with (" .N"
// added): HOSTRUN=, else on a WWIV 5 tree its networkc; empty: none.
std::string host_processing_command(Run& run);

// The exit code of a periodic run whose own work ended with `code`: 1 when
// the run logged a failure ("!*!*" lines but those of work put off).
int periodic_exit_code(const Run& run, int code);

}  // namespace vorlix
