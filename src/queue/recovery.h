// The queue at start-up, before anything queues: the marks an earlier run
// left to the cache brought to the disk (VORLIX.JNM), every commit cut off
// rolled forward from its record (a numbered one, or VORLIX.JNL of the
// versions before), in the order they were made, and the work files no
// record names swept (they belong to a run that stopped before its commit).
#pragma once

#include <string_view>

#include "hostdata/run.h"
#include "queue/queue_state.h"

namespace vorlix {

// False when a record cannot be read (or the marks left to the cache cannot
// be written): nothing may be queued in this run then. A record that cannot
// be finished yet stays, and only what it covers waits (QueueState::held).
bool recover_host_queue(Run& run, QueueState& state);

// Removes the write-back work files (*.VLW) of a directory (its text ends
// in a separator, or is a bare name the separator is added to); for the
// folders that keep files there no start-up sweep reaches. One a record
// names stays.
void sweep_write_work_files(Run& run, std::string_view dir);
// The same for the files of another pattern a folder keeps as its own work
// files (a part not yet committed, a file being joined).
void sweep_files_no_record_names(Run& run, std::string_view dir, const char* pattern);

}  // namespace vorlix
