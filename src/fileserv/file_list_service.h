// The file list service: a boxed listing (CP437, CR LF) of every file in the
// offered directories, built as "L<own node>.LST" in the BBS main directory,
// sent to the asker in parts and removed.
#pragma once

#include <cstdint>
#include <string_view>

#include "fileserv/fileserv_state.h"
#include "hostdata/run.h"
#include "queue/host_queue.h"

namespace vorlix {

// The first 12 characters of both compared; a position matches when the two
// are equal or either is '?'. A name shorter than 12 has NULs after its end.
bool name_matches_mask(std::string_view mask, std::string_view name);

// Builds, sends and removes the listing; false when it cannot be sent now
// (logged), as a file request that waits. Once a run for each node; its
// bytes count against the node's day as a file's do.
bool serve_file_list(Run& run, FileServState& state, HostQueue& queue, uint16_t node);

}  // namespace vorlix
