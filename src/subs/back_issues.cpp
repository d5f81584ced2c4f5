/*
 * Queues the latest posts of a sub for one node, each as a packet on the current network.
 * send_back_issues takes the post count from record 0 of the sub's .SUB file, then sends the last
 * posts in rising order by one of two ways. Posts of the current network or from this system keep
 * their text. The others get a new first line naming the original sender, because their header
 * then carries this system's node and user 0. A read failure ends the run; a packet that could not
 * be queued only sets a flag in the answer, and the next post follows.
 */
#include "subs/back_issues.h"

#include <vector>

#include "console/file_helpers.h"
#include "console/output.h"
#include "platform/format.h"
#include "subs/message_base.h"

namespace vorlix {

namespace {

// Both limits are exclusive: a title of 80 bytes, or a first line whose CR stands at offset 200 or
// later, has no sender line to rewrite.
constexpr size_t kMaxTitle = 80;
constexpr size_t kMaxSenderLine = 200;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool valid_network(const Run& run, int network) {
  return network >= 0 && network < run.networks.count();
}

// No range check here: an index that comes from a post or a caller must pass valid_network first.
const NetworkEntry& network_at(const Run& run, int network) {
  return run.networks.entries[static_cast<size_t>(network)];
}

// Unknown origin: the line without colour codes, this system's node in place
// of the digits after its last "@".
std::string readdressed_line(std::string_view line, uint16_t own_node) {
  std::string l = without_colour_codes(line);
  size_t at = l.rfind('@');
  if (at != std::string::npos) {
    size_t end = at + 1;
    while (end < l.size() && is_digit(l[end])) ++end;
    // With own_node 7, "Joe #1 @5 NET" becomes "Joe #1 @7 NET". A line without "@" keeps its text.
    l = l.substr(0, at + 1) + std::to_string(own_node) + l.substr(end);
  }
  return l + "\r\n";
}

std::string renamed_line(std::string_view line, const SenderOrigin& o) {
  std::string l(line);
  std::string marker, name;
  bool marked = false;
  if (l.size() >= 2 && l[0] == '`' && l[1] == '`') {
    size_t close = l.rfind("``");
    // A line of just two backticks finds its opening pair again at 0, so it does not count as
    // marked.
    if (close != std::string::npos && close >= 1) {
      marked = true;
      marker = l.substr(0, close + 2) + " ";
      // With a user number in the header, what follows the closing backticks is dropped, since the
      // number is written out anew.
      if (o.from_user == 0) name = l.substr(close + 2);
    }
  }
  if (!marked) {
    size_t hash = l.rfind('#');
    // Only a "#" followed by a digit starts a user number, so a name such as "C# Fan" stays whole.
    if (hash != std::string::npos && hash + 1 < l.size() && is_digit(l[hash + 1])) {
      l.resize(hash);
      while (!l.empty() && l.back() == ' ') l.pop_back();
    }
    if (!l.empty()) {
      if (o.from_user != 0) {
        marker = "``" + l + "`` ";
      } else {
        name = l;
      }
    }
  }
  const char* net = o.network_name->c_str();
  if (o.network_version >= 35) {
    return name.empty()
               ? format("%s#%u@%u.%s\r\n", marker.c_str(), unsigned{o.from_user},
                        unsigned{o.from_node}, net)
               : format("%s%s@%u.%s\r\n", marker.c_str(), name.c_str(), unsigned{o.from_node}, net);
  }
  return name.empty() ? format("%s%s #%u AT %u\r\n", marker.c_str(), net, unsigned{o.from_user},
                               unsigned{o.from_node})
                      : format("%s%s %s AT %u\r\n", marker.c_str(), net, name.c_str(),
                               unsigned{o.from_node});
}

uint16_t own_node_on(const Run& run, int network) {
  return network_at(run, network).node();
}

// The length is not set here; each way of sending sets it once the body is known. Main type 26
// goes with a body that starts with the sub's name, so both depend on sub_name being empty or not.
PacketHeader post_header(const PostRecord& post, uint16_t node, uint16_t sub_type,
                         std::string_view sub_name) {
  PacketHeader h;
  h.set_to_node(node);
  h.set_to_user(0);
  h.set_from_node(post.node());
  h.set_from_user(post.user());
  h.set_main_type(sub_name.empty() ? 3 : 26);
  h.set_minor_type(sub_type);
  h.set_list_len(0);
  h.set_date(post.date());
  h.set_method(0);
  return h;
}

// A post from this network, or written here, or by this system on its own
// network, goes out as it is.
bool sent_as_is(const Run& run, const PostRecord& post) {
  int o = post.network();
  if (o == run.networks.current || post.node() == 0) return true;
  // The range test must come first, as own_node_on indexes the network list with the post's own
  // number.
  return valid_network(run, o) && post.node() == own_node_on(run, o);
}

bool send_as_is(Run& run, HostQueue& queue, PacketHeader h, const PostRecord& post,
                std::string_view title, std::string_view text, std::string_view sub_name) {
  const uint16_t own = run.current_network().node();
  int o = post.network();
  // The sender's node may be 0 or this system's number on another network; on the current network
  // it must be the node held there.
  if (post.node() == 0 || (valid_network(run, o) && post.node() == own_node_on(run, o))) {
    h.set_from_node(own);
  }
  std::vector<std::string_view> body;
  // The NUL needs its length given: a view made from the bare literal would be empty.
  if (!sub_name.empty()) body.insert(body.end(), {sub_name, std::string_view("\0", 1)});
  body.insert(body.end(), {title, std::string_view("\0", 1), text});
  uint64_t length = 0;
  for (std::string_view piece : body) length += piece.size();
  h.set_length(static_cast<uint32_t>(length));
  return queue.add(run.current_network().directory(), h, body);
}

}  // namespace

// With an answer the line is only collected for the caller; without one it goes to the network log
// at once.
void log_answer_line(Run& run, SubAnswer* answer, const std::string& line) {
  if (answer) {
    answer->log_lines.push_back(line);
  } else {
    append_log(run.out, run.fs, run.network_log, line);
  }
}

std::optional<NewSender> rewrite_sender_line(std::string_view title, std::string_view text,
                                             const SenderOrigin& origin) {
  if (title.size() >= kMaxTitle) return std::nullopt;
  size_t cr = text.find('\r');
  if (cr == std::string_view::npos || cr >= kMaxSenderLine) return std::nullopt;
  std::string_view line = text.substr(0, cr);
  NewSender s;
  // Counts the bytes the new line replaces: the CR, and an LF if one follows it.
  s.taken = cr + 1 + (cr + 1 < text.size() && text[cr + 1] == '\n' ? 1 : 0);
  s.line =
      origin.network_name ? renamed_line(line, origin) : readdressed_line(line, origin.own_node);
  return s;
}

// The header must come in with its length set to title, NUL and text, and with the original sender
// still in it. False when there is no line to rewrite or the queue refuses the packet.
bool send_foreign_post(Run& run, HostQueue& queue, PacketHeader header, std::string_view title,
                       std::string_view text, std::string_view sub_name, int origin_network) {
  SenderOrigin origin;
  origin.from_node = header.from_node();
  origin.from_user = header.from_user();
  if (valid_network(run, origin_network)) {
    origin.network_name = network_at(run, origin_network).name();
  }
  origin.own_node = run.current_network().node();
  origin.network_version = run.status.network_version();
  std::optional<NewSender> s = rewrite_sender_line(title, text, origin);
  if (!s) return false;
  std::string_view rest = text.substr(s->taken);
  header.set_from_node(origin.own_node);
  header.set_from_user(0);
  // With a 5 byte title and 100 of text the length comes in as 106; replacing 10 bytes by a line
  // of 20 makes 116, and a 3 letter sub name with its NUL makes 120.
  uint64_t length = uint64_t{header.length()} - s->taken + s->line.size();
  if (!sub_name.empty()) length += sub_name.size() + 1;
  header.set_length(static_cast<uint32_t>(length));
  std::vector<std::string_view> body;
  if (!sub_name.empty()) body.insert(body.end(), {sub_name, std::string_view("\0", 1)});
  body.insert(body.end(), {title, std::string_view("\0", 1), s->line, rest});
  return queue.add(run.current_network().directory(), header, body);
}

// True means it stopped early, on a read failure or on a post too large to allocate; false means
// it ran through, even if some packets were not queued.
bool send_back_issues(Run& run, HostQueue& queue, int sub, uint16_t node, uint16_t sub_type,
                      std::string_view sub_name, std::string_view key, SubAnswer* answer) {
  const std::string file_name = run.subs[static_cast<size_t>(sub)].file_name();
  const std::string header_path = run.config.data_dir() + file_name + ".SUB";
  auto unreadable = [&](ReadFailure failure) {
    if (answer) answer->read_failure = std::move(failure);
    return true;
  };
  const uint64_t listings_before = run.fs.listing_failures().count;
  File headers = open_read_shared(run.fs, header_path);
  if (!headers) {
    // A sub without posts has no header file: its rules still follow.
    std::optional<ReadFailure> failure = open_failure(run, header_path, listings_before);
    return failure ? unreadable(std::move(*failure)) : false;
  }
  PostRecord first;
  if (!headers.read_exact(first.raw, PostRecord::kSize) && headers.error()) {
    return unreadable(read_failure(run, header_path, headers));
  }
  // A short read without an error goes on, filled up with NULs to a full record.
  first.raw.resize(PostRecord::kSize, '\0');
  // The count is taken no further than the records the file holds.
  std::optional<uint64_t> size = headers.size();
  if (!size)
    return unreadable(ReadFailure{run.fs.shown_path(header_path), "its size cannot be had"});
  uint64_t held = *size / PostRecord::kSize;
  uint32_t n = first.post_count();
  if (held == 0) n = 0;
  // Record 0 is not a post, so a file of 10 records holds at most 9 whatever its count says.
  if (held > 0 && n > held - 1) n = static_cast<uint32_t>(held - 1);
  const uint32_t wanted = run.settings.back_issue_count;
  // With 12 posts and 5 wanted, f is 8 and records 8 to 12 go out; with 3 posts f is 1 and all go.
  // With none, f is 1 and the loop does not run.
  const uint32_t f = n < wanted ? 1 : n - wanted + 1;
  const uint32_t to_send = n - f + 1;  // 0 when n is 0
  log_answer_line(run, answer,
                  format("+Got Sub request for Type %s, %u back issue subs were sent.",
                         std::string(key).c_str(), to_send));
  for (uint32_t j = f; j <= n; ++j) {
    if (run.settings.verbose) {
      show_status(run.out, format("Sending Back Issue Subs #%u/%u for type: %s..", j - f + 1,
                                  to_send, std::string(key).c_str()));
    }
    PostRecord post;
    if (!headers.seek(uint64_t{j} * PostRecord::kSize) ||
        !headers.read_exact(post.raw, PostRecord::kSize)) {
      return unreadable(read_failure(run, header_path, headers));
    }
    const std::string title = post.title();
    std::optional<ReadFailure> text_failure;
    const std::string text = read_post_text(run, post.message(), file_name, &text_failure);
    // A post never goes out without the text it has.
    if (text_failure) return unreadable(std::move(*text_failure));
    PacketHeader h = post_header(post, node, sub_type, sub_name);
    if (sent_as_is(run, post)) {
      if (!send_as_is(run, queue, h, post, title, text, sub_name) && answer) answer->failed = true;
      continue;
    }
    if (!run.sys.may_allocate(title.size() + 1 + text.size())) return true;
    h.set_length(static_cast<uint32_t>(title.size() + 1 + text.size()));
    // A post without a sender line to rewrite is skipped by rule; one that
    // has one and was not queued is a failure.
    const bool sendable = rewrite_sender_line(title, text, SenderOrigin{}).has_value();
    // The send stands first in the condition so that it is made even when there is no answer to
    // note a failure in.
    if (!send_foreign_post(run, queue, h, title, text, sub_name, post.network()) && answer &&
        sendable)
      answer->failed = true;
  }
  return false;
}

}  // namespace vorlix
