// The queue at start-up, before anything queues: the marks an earlier run
// left to the cache brought to the disk (VORLIX.JNM), a commit cut off
// rolled forward from its record (VORLIX.JNL), and the work files no record
// names swept (they belong to a run that stopped before its commit).
#pragma once

#include <string_view>

#include "hostdata/run.h"
#include "queue/queue_state.h"

namespace vorlix {

// False when a record is still there (it could not be read or finished);
// nothing may be queued in this run then.
bool recover_host_queue(Run& run, QueueState& state);

// Removes the write-back work files (*.VLW) of a directory (its text ends
// in a separator, or is a bare name the separator is added to); for the
// folders that keep files there no start-up sweep reaches.
void sweep_write_work_files(Run& run, std::string_view dir);

}  // namespace vorlix
