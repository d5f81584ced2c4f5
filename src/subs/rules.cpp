/*
 * Turns the rules files of a sub into posts and queues them for one node. send_sub_rules goes
 * through the networks in their order, looks up the sub's entries there and has read_rules_file
 * split each file found into a title and a body. It puts a heading with the time before the body
 * and hands both to post_to_node, which builds the packet header and adds the packet to the queue.
 * A failed listing or read stops the work and is left in the answer; posts queued before it stay,
 * so the caller has to roll the queue back.
 */
#include "subs/rules.h"

#include "console/file_helpers.h"
#include "console/output.h"
#include "console/version.h"
#include "platform/format.h"
#include "subs/back_issues.h"

namespace vorlix {

namespace {

constexpr char kDefaultTitle[] = "~Rules for this Subboard";

struct RulesFile {
  std::string title;
  std::string body;
};

// None when the file is gone, cannot be read (`failure` says why) or its
// body not held.
std::optional<RulesFile> read_rules_file(Run& run, const std::string& path, bool& out_of_memory,
                                         std::optional<ReadFailure>& failure) {
  const uint64_t listings_before = run.fs.listing_failures().count;
  TextStream in = open_stream_shared(run.fs, path, "rb");
  if (!in) {
    failure = open_failure(run, path, listings_before);
    return std::nullopt;
  }
  std::string first;
  in.gets(first, 160);
  if (in.error()) {
    failure = read_failure(run, path, in.file());
    return std::nullopt;
  }
  RulesFile r;
  std::string body_start;
  if (!first.empty() && first[0] == '~') {
    r.title = first.substr(1);
    while (!r.title.empty() && (r.title.back() == '\n' || r.title.back() == '\r')) {
      r.title.pop_back();
    }
  } else {
    // The + 1 skips the ~, so the default looks like a title taken from a file. The line read is
    // no title here and goes back in front of the body. An empty file takes this way too and ends
    // with an empty body.
    r.title = kDefaultTitle + 1;
    body_start = first;
  }
  File& f = in.file();
  std::optional<uint64_t> size = f.size();
  if (!size) {
    failure = ReadFailure{run.fs.shown_path(path), "its size cannot be had"};
    return std::nullopt;
  }
  // The first line is already read, so what is left is the size less the position: 30 bytes with
  // 12 read leave 18. A position past the size gives 0, where the unsigned subtraction would wrap
  // to a huge number.
  uint64_t left = *size > f.tell() ? *size - f.tell() : 0;
  if (!run.sys.may_allocate(body_start.size() + left)) {
    out_of_memory = true;
    return std::nullopt;
  }
  std::string rest;
  if (!f.read_exact(rest, static_cast<size_t>(left))) {
    failure = read_failure(run, path, f);
    return std::nullopt;
  }
  r.body = body_start + rest;
  return r;
}

}  // namespace

std::string current_time_text(Run& run) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t = run.sys.local_time();
  // The remainders keep both indexes inside their tables even for fields out of range: a weekday
  // of -1 becomes 6, a month of 12 becomes 0. A day below 10 is padded with a blank, which keeps
  // the columns in place.
  return format("%s %s %2d %02d:%02d:%02d %d", kDays[(t.tm_wday % 7 + 7) % 7],
                kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                t.tm_year + 1900);
}

bool post_to_node(Run& run, HostQueue& queue, std::string_view text, std::string_view sub_name,
                  uint16_t sub_type, int network, std::string_view title, uint16_t node) {
  const NetworkEntry& net = run.networks.entries[static_cast<size_t>(network)];
  const bool named = !sub_name.empty();
  PacketHeader h;
  h.set_to_node(node);
  h.set_to_user(0);
  h.set_from_node(net.node());
  h.set_from_user(0);
  h.set_main_type(named ? 26 : 3);
  h.set_minor_type(named ? 0 : sub_type);
  h.set_list_len(0);
  h.set_date(static_cast<uint32_t>(run.sys.now()));
  h.set_method(0);
  // The length is given because a view made from the literal alone would end at the NUL and be
  // empty.
  const std::string_view nul("\0", 1);
  std::vector<std::string_view> body;
  if (named) body.insert(body.end(), {sub_name, nul});
  body.insert(body.end(), {title, nul, text});
  uint64_t length = 0;
  // The separators count too: the name GENCHAT, the title T and a text of 4 bytes give 7 + 1 + 1 +
  // 1 + 4 = 14.
  for (std::string_view piece : body) length += piece.size();
  h.set_length(static_cast<uint32_t>(length));
  return queue.add(net.directory(), h, body);
}

void send_sub_rules(Run& run, const SubsState& subs, HostQueue& queue, int sub, uint16_t node,
                    SubAnswer* answer) {
  const SubXtrEntry& x = subs.sub_tables.subs[static_cast<size_t>(sub)];
  const std::string sub_name = run.subs[static_cast<size_t>(sub)].name();
  for (int n = 0; n < run.networks.count(); ++n) {
    const NetworkEntry& net = run.networks.entries[static_cast<size_t>(n)];
    for (uint32_t i : x.nets) {
      const SubNetEntry& e = subs.sub_tables.sub_nets[i];
      if (e.network != n) continue;
      const std::string dir = net.directory();
      const uint64_t listings_before = run.fs.listing_failures().count;
      const std::vector<DirEntry> files = run.fs.find(dir + "R" + e.key() + ".*", false);
      // A directory that could not be listed may hold rules: none found is
      // not none there.
      if (const ListingFailures l = run.fs.listing_failures(); l.count != listings_before) {
        if (answer) answer->read_failure = ReadFailure{run.fs.shown_path(dir), l.reason};
        return;
      }
      for (const DirEntry& found : files) {
        if (run.settings.verbose) {
          show_status(run.out, format("Sending rules for %s...", sub_name.c_str()));
        }
        bool out_of_memory = false;
        std::optional<ReadFailure> failure;
        std::optional<RulesFile> rules =
            read_rules_file(run, dir + found.name, out_of_memory, failure);
        if (failure) {
          if (answer) answer->read_failure = std::move(failure);
          return;
        }
        // Gone since it was found: nothing to send, nothing to say.
        if (!rules && !out_of_memory) continue;
        log_answer_line(run, answer,
                        format("!  Sent file %s for: (%s on %s)...", found.name.c_str(),
                               sub_name.c_str(), net.name().c_str()));
        if (out_of_memory) return;
        std::string head = format("Zentrova/Vorlix[%s] @%u\r\n%s\r\n", kVersionText,
                                  unsigned{net.node()}, current_time_text(run).c_str());
        if (!run.sys.may_allocate(head.size() + rules->body.size())) return;
        const bool named = e.type_number == 0;
        // The call stands first in the condition, so the post is queued even when there is no
        // answer to note a failure in.
        if (!post_to_node(run, queue, head + rules->body, named ? e.type_text : std::string(),
                          named ? 0 : e.type_number, n, rules->title, node) &&
            answer)
          answer->failed = true;
      }
    }
  }
}

}  // namespace vorlix
