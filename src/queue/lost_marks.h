// Marks a start-up could not write again because their file was gone, or
// held other packets, when it came to them: a power cut lost the marks of a
// local.net given back, and the host read it before this program ran again.
// The host then put every live form of ours among them into dead.net, where
// the look at dead.net must find them handled already, not take them again.
// So the start-up keeps each such run of marks in a file named local.net, or
// one that may have become it, its count and the sum of its
// headers (header_run_sum), before the record it came from goes; the look at
// dead.net marks a run of forms of ours that gives the same sum deleted and
// forgets the run with its commit.
//
// VORLIX.JNX in the main directory, text with LF line ends, one line a run:
//
//   <seconds since 1970 when it was kept> <count> <sum in 16 hex digits>
//
// written whole through VORLIX.JX$. A run the host did not put in dead.net
// (it read the marks from the cache before the cut) is never matched; it
// goes after kLostMarksKeptSeconds.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hostdata/run.h"
#include "queue/host_queue.h"
#include "queue/record.h"

namespace vorlix {

inline constexpr int64_t kLostMarksKeptSeconds = 30 * 24 * 60 * 60;

struct LostMarkRun {
  int64_t since = 0;
  uint64_t count = 0;
  uint64_t sum = 0;
  bool operator==(const LostMarkRun&) const = default;
};

// The runs kept, those older than kLostMarksKeptSeconds left out. An
// unreadable file reads as none (what it held may then be taken again).
std::vector<LostMarkRun> lost_mark_runs(Run& run);

// Adds the runs to the file and brings it to the disk; true when there are
// none to add. False when it cannot: the record they came from must stay.
bool keep_lost_mark_runs(Run& run, std::span<const Intent::MarkRun> runs);

// With the next commit of `queue`, the file holds only `left` (it goes
// when that is empty).
void lost_mark_runs_after_commit(Run& run, HostQueue& queue, std::span<const LostMarkRun> left);

}  // namespace vorlix
