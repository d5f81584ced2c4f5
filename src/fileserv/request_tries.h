// File and file-list requests that could not be served when they came (a
// file that cannot be read, a full disk) wait for a later run a bounded
// number of times. How often each was tried, and since when, stands in the
// current network's directory as REQUESTS.VLR, text with LF line ends, one
// line per request:
//
//   <node> <first try> <tries> <request key in hex> <last counted try>
//
// the times in seconds since 1970. The key is the padded file name, or "+"
// for a file list. A line without the last counted try (as the versions
// before wrote them) takes it to be the first. An empty file holds no line.
//
// The file is rewritten with the commit of the run's batch (the one that
// keeps the request for the next run, or marks it answered): a commit that
// fails leaves the counts as they were. A batch that empties it leaves it
// empty rather than removing it, because the queue removes after it
// replaces, which would take away a count written later in the same batch;
// an empty file found at the next touch is removed there and then, as it
// counts nothing. The versions before wrote it through REQUESTS.VL$; one
// left behind is removed at the same touch.
#pragma once

#include <cstdint>
#include <string_view>

#include "hostdata/run.h"
#include "queue/host_queue.h"

namespace vorlix {

inline constexpr unsigned kRequestTries = 3;
inline constexpr int64_t kRequestPatience = 24 * 60 * 60;
// A try counts only this long after the last counted one, so that the last
// of the tries comes a day after the first however often the runs come.
inline constexpr int64_t kRequestTrySpacing = kRequestPatience / (kRequestTries - 1);

struct FailedTry {
  unsigned tries = 0;    // this one included when it counted; never above kRequestTries
  bool give_up = false;  // tried kRequestTries times over at least a day
};
// A failed try of the request, counted with the next commit of `queue` when
// kRequestTrySpacing has passed since the last counted one (or it is the
// first). A give-up forgets the count. A count that cannot be read or
// written is not changed: the try is then taken as not counted.
FailedTry note_failed_try(Run& run, HostQueue& queue, uint16_t node, std::string_view key);
// The request was answered: its count goes with the next commit.
void forget_tries(Run& run, HostQueue& queue, uint16_t node, std::string_view key);

}  // namespace vorlix
