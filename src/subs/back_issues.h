// Back issues: the latest posts of a sub, read from the host's message base
// and queued for a new subscriber as post packets (main type 26 with the sub
// type name before the title when the request named the sub, else main type
// 3 with the sub type number as minor type). A post that came in from
// another network goes out as from this system, its sender line rewritten to
// name where it came from:
//   net version 35 and up   "<marker><name>@<node>.<net>" or "<marker>#<user>@<node>.<net>"
//   older                   "<marker><net> <name> AT <node>" or "<marker><net> #<user> AT <node>"
// where the marker is a "``...`` " mark the line carried or one made from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/run.h"
#include "packets/packet.h"
#include "queue/host_queue.h"
#include "subs/message_base.h"

namespace vorlix {

// What an answer to a sub request leaves for its caller when the caller
// commits it on its own (/B): the log lines, written only once the answer is
// committed, whether a packet of it could not be queued, and a file it
// needed that could not be read (a post's header or text, a rules file):
// such an answer is not sent at all rather than sent in part.
struct SubAnswer {
  std::vector<std::string> log_lines;
  bool failed = false;
  std::optional<ReadFailure> read_failure;
};
// A log line of the answer: held in `answer` when there is one, else written.
void log_answer_line(Run& run, SubAnswer* answer, const std::string& line);

// Queues the last back_issue_count posts of the sub for the node. True when it
// stopped: for lack of memory, or at a post that is there but could not be
// read (noted in `answer`); the caller then sends no rules.
bool send_back_issues(Run& run, HostQueue& queue, int sub, uint16_t node, uint16_t sub_type,
                      std::string_view sub_name, std::string_view key, SubAnswer* answer = nullptr);

// What the sender-line rewrite needs to know of a foreign post.
struct SenderOrigin {
  uint16_t from_node = 0;  // the post's node
  uint16_t from_user = 0;  // the post's user number
  // The origin network's name; none when the post's network byte names no
  // network: the line is then kept (without colour codes) with this
  // system's own node after its last "@".
  std::optional<std::string> network_name;
  uint16_t own_node = 0;  // this system's node on the current network
  uint16_t network_version = 0;
};
struct NewSender {
  std::string line;  // the new sender line, CR LF included
  size_t taken = 0;  // bytes of the text it replaces: the old line, its CR, one LF
};
// None when the post cannot be sent: a title of 80 characters or more, no CR
// in the text, or a sender line of 200 characters or more.
std::optional<NewSender> rewrite_sender_line(std::string_view title, std::string_view text,
                                             const SenderOrigin& origin);

// Queues a foreign post with its sender line rewritten; `header` is filled
// as for a post sent as it is, its length counting title, NUL and text.
// False when nothing was queued.
bool send_foreign_post(Run& run, HostQueue& queue, PacketHeader header, std::string_view title,
                       std::string_view text, std::string_view sub_name, int origin_network);

}  // namespace vorlix
