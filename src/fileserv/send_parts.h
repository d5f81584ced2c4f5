// Sending a file to another system in parts (the file-part protocol of
// packets/file_parts.h), through the host queue: the file is queued whole or
// not at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "queue/host_queue.h"

namespace vorlix {

enum class SendResult {
  Sent,        // every part is queued (none for an empty file), and the log line written
  NoFile,      // no such file (or it is too large for the protocol): nothing sent, no message
  Failed,      // it could not be read or queued: nothing of it is left in the queue
  OverBudget,  // larger than the bytes the budget has left: nothing sent, no message
};

// What the asker may still have (bytes), and the size of the file looked at.
struct SendBudget {
  uint64_t left = 0;
  uint64_t size = 0;  // set when the result is Sent or OverBudget
};

// Sends the file at `path` to user 1 of `node` on the current network.
// `path` may end in a padded name ("FILES\FOO     .ZIP"): the parts carry it
// as it stands, and the file system is asked for it without the blanks. The
// description goes in every part's envelope. The log line "!  The file %s
// was sent in %u part(s) to @%u.%s." is queued to follow the commit that
// sends the parts. With a budget, a file larger than what it has left is
// not read.
SendResult send_file_in_parts(Run& run, HostQueue& queue, uint16_t node, std::string_view path,
                              std::string_view description, SendBudget* budget = nullptr);

// A line for the network log once what was queued so far is committed.
void log_after_commit(Run& run, HostQueue& queue, const std::string& line);

}  // namespace vorlix
