// How much the file services sent each node in a day (FILEREQ_LIMIT=, in
// KiB): the bytes of requested files and file lists. The count stands in the
// current network's directory as FILEREQ.VLD, text with LF line ends, one
// line per node served on a day:
//
//   <local date, YYYY-MM-DD> <node> <bytes sent that day>
//
// It is rewritten with each answer that sends bytes, through a work file
// that the answer's own commit puts in place: a commit that is dropped
// leaves neither the answer nor its count. A rewrite keeps only today's
// lines. A file or a line that cannot be read counts as nothing sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "queue/host_queue.h"

namespace vorlix {

inline constexpr char kSentCountFile[] = "FILEREQ.VLD";

// The day's limit in bytes.
uint64_t daily_limit_bytes(const Run& run);

// What the node has had today on the current network, what the queue's
// uncommitted batch sends it included.
uint64_t sent_today(Run& run, HostQueue& queue, uint16_t node);

// `bytes` more for the node today, put in place by the next commit. False
// when the work file cannot be written; nothing is then queued.
bool count_after_commit(Run& run, HostQueue& queue, uint16_t node, uint64_t bytes);

// The local date the limit renews on (the day after the run's today), as
// YYYY-MM-DD.
std::string renewal_date(const Run& run);

// The answer to a request the limit refuses: a notice to the node naming
// the limit and the day it renews, and a log line with the commit. `file`
// is the name of the file found, empty for the file list; `size` what it
// would have sent, `had` what the node had today.
void refuse_over_limit(Run& run, HostQueue& queue, uint16_t node, std::string_view file,
                       uint64_t size, uint64_t had);

}  // namespace vorlix
