// vorlix --queue: what waits where, read from the BBS's files without
// changing any of them. One line per file: each network's outbound files
// S<node>.NET (and whether the node is a link node), the P*.NET the host has
// still to route, local.net (live and marked packets), what a run holds
// (LOCAL.VLN, *.VLA, *.VLH, S<node>.VLX, S<node>.VLE), every file in BADLINK\, the file
// transfers under way and a cut-off commit (VORLIX.JNL). With --json the
// same as one JSON object:
//   {"files": [{"network": ..., "file": ..., "kind": ..., ...}, ...],
//    "transfers": [{"file": ..., "parts_held": n, "bytes": n}, ...],
//    "cut_off_commit": true|false}
#pragma once

#include <string>

#include "hostdata/run.h"

namespace vorlix {

// The listing as text or JSON; 0, or 1 when the host's files cannot be read
// (the reason is written instead).
int run_queue_listing(Run& run, bool json);

// A byte string (code page 437) as a JSON string, quotes included.
std::string json_string(std::string_view cp437);

}  // namespace vorlix
