// File and file-list requests that could not be served when they came (a
// file that cannot be read, a full disk) wait for a later run a bounded
// number of times. How often each was tried, and since when, stands in the
// current network's directory as REQUESTS.VLR, text with LF line ends, one
// line per request:
//
//   <node> <first try, seconds since 1970> <tries> <request key in hex>
//
// The key is the padded file name, or "+" for a file list.
#pragma once

#include <cstdint>
#include <string_view>

#include "hostdata/run.h"

namespace vorlix {

inline constexpr unsigned kRequestTries = 3;
inline constexpr int64_t kRequestPatience = 24 * 60 * 60;

struct FailedTry {
  unsigned tries = 0;    // this one included
  bool give_up = false;  // tried kRequestTries times over at least a day
};
// Counts a failed try of the request. The count is kept up to a give-up,
// which forgets it.
FailedTry note_failed_try(Run& run, uint16_t node, std::string_view key);
// The request was answered: its count goes.
void forget_tries(Run& run, uint16_t node, std::string_view key);

}  // namespace vorlix
