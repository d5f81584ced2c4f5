// Forwarding one link's outbound file, and the link scan over LINKNETS.NET.
#include "linking/forward.h"

#include <algorithm>
#include <array>
#include <vector>

#include "console/file_helpers.h"
#include "console/output.h"
#include "console/version.h"
#include "hostdata/contacts.h"
#include "linking/forward_journal.h"
#include "linking/link_table.h"
#include "linking/text_files.h"
#include "packets/envelope.h"
#include "packets/packet.h"
#include "packets/panel.h"
#include "platform/dos_rules.h"
#include "platform/format.h"

namespace vorlix {

namespace {

constexpr size_t kDiskBuffer = 32767;
constexpr size_t kTargetBuffer = 65536;
constexpr uint16_t kLinkedMainType = 10;
constexpr uint16_t kLinkedMinorType = 512;
constexpr uint16_t kLinkedMethod = 512;
constexpr uint16_t kShortMainType = 15;
constexpr uint16_t kShortMethod = 555;

// A name field filled as the host's strncpy fills it: up to the whole width,
// the rest NUL.
void set_name_field(Bytes& raw, size_t off, size_t width, std::string_view name) {
  for (size_t i = 0; i < width; ++i) raw[off + i] = i < name.size() ? name[i] : '\0';
}

// The envelope of one link, in the form the carrier node takes.
class Envelope {
 public:
  Envelope(bool short_form, const std::string& upper_queue_name, const NetworkEntry& queue,
           const NetworkEntry& carrier)
      : short_form_(short_form) {
    if (short_form_) {
      raw_.assign(ShortLinkEnvelope::kSize, '\0');
      set_le16(raw_, 0, queue.node());
      set_le16(raw_, 2, carrier.node());
      set_name_field(raw_, 12, 16, carrier.name());
      set_name_field(raw_, 28, 16, upper_queue_name);
    } else {
      raw_.assign(LinkEnvelope::kSize, '\0');
      set_name_field(raw_, 0, 16, upper_queue_name);
      set_text_field(raw_, 29, 59, format("%u", queue.node()));
    }
  }
  bool short_form() const { return short_form_; }
  uint32_t size() const { return static_cast<uint32_t>(raw_.size()); }
  uint32_t split_length() const { return short_form_ ? kShortSplitLength : kStandardSplitLength; }
  // Bytes of the inner packet's node list and data that the first part
  // carries after the inner header.
  uint64_t first_part_body() const { return split_length() - size() - PacketHeader::kSize; }
  // part and parts of the packet about to be written.
  void set_part(uint16_t part, uint16_t parts) {
    if (short_form_) {
      set_le16(raw_, 4, part);
      set_le16(raw_, 6, parts);
    } else {
      set_le16(raw_, 88, part);
      set_le16(raw_, 90, parts);
    }
  }
  // Not split: 1 and 0 in the short form, 0 and 0 in the standard one.
  void set_whole() { set_part(short_form_ ? 1 : 0, 0); }
  const Bytes& bytes() const { return raw_; }

 private:
  bool short_form_;
  Bytes raw_;
};

// The inner packet's node list and data as pieces: the routing line goes in
// without copying the data, and the text is cut by trimming the last piece.
struct Body {
  std::array<std::string_view, 4> pieces{};
  size_t count = 0;
  uint64_t size = 0;

  void add(std::string_view piece) {
    if (piece.empty()) return;
    pieces[count++] = piece;
    size += piece.size();
  }
  void cut_to(uint64_t limit) {
    while (size > limit && count > 0) {
      std::string_view& last = pieces[count - 1];
      uint64_t over = size - limit;
      if (over >= last.size()) {
        size -= last.size();
        --count;
      } else {
        last = last.substr(0, last.size() - static_cast<size_t>(over));
        size = limit;
      }
    }
  }
};

bool write_range(File& file, const Body& body, uint64_t from, uint64_t to) {
  uint64_t at = 0;
  for (size_t i = 0; i < body.count; ++i) {
    std::string_view p = body.pieces[i];
    uint64_t start = at, end = at + p.size();
    at = end;
    if (end <= from || start >= to) continue;
    size_t a = static_cast<size_t>((from > start ? from : start) - start);
    size_t b = static_cast<size_t>((to < end ? to : end) - start);
    if (!file.write(p.substr(a, b - a))) return false;
  }
  return true;
}

// Where the routing line goes: right after the text's second line feed.
std::optional<size_t> routing_position(std::string_view data) {
  size_t first = data.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = data.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return second + 1;
}

uint32_t clamp32(uint64_t v) {
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// One link being forwarded: the two open files and what the failure paths
// need to put things back.
class Forwarder {
 public:
  Forwarder(Run& run, const std::string& outbound_path, const std::string& target_path,
            uint16_t carrier_node, const std::string& upper_queue_name, const std::string& summary,
            int queue_network, uint16_t queue_node, int carrier_network)
      : run_(run),
        outbound_path_(outbound_path),
        target_path_(target_path),
        carrier_node_(carrier_node),
        summary_(summary),
        queue_network_(queue_network),
        queue_node_(queue_node),
        carrier_network_(carrier_network),
        queue_(run.networks.entries[static_cast<size_t>(queue_network)]),
        carrier_(run.networks.entries[static_cast<size_t>(carrier_network)]),
        envelope_(node_link_marks(run, carrier_network, carrier_node) == 2, upper_queue_name,
                  queue_, carrier_) {}

  int run(uint64_t* target_size_before);

 private:
  bool open_files();
  bool count_pass();
  bool note_in_journal();
  bool forward_packet(Packet& p);
  bool write_wrapped(const PacketHeader& inner, const Body& body, uint32_t date);
  bool write_outer(uint32_t length, uint32_t date);
  int fail_write();
  int fail_read();
  int set_aside(uint64_t size);
  bool take_back();
  std::string_view routing_text();

  Run& run_;
  const std::string& outbound_path_;
  const std::string& target_path_;
  uint16_t carrier_node_;
  const std::string& summary_;
  int queue_network_;
  uint16_t queue_node_;
  int carrier_network_;
  const NetworkEntry& queue_;
  const NetworkEntry& carrier_;
  Envelope envelope_;

  File outbound_;
  File target_;
  uint64_t target_size_ = 0;
  bool journaled_ = false;
  uint32_t live_ = 0;
  uint32_t forwarded_ = 0;
  uint64_t total_ = 0;
  // The routing line with its line feed, and the minute it was made for: it
  // changes only with the clock's minute.
  std::string routing_;
  int routing_minute_ = -1;
};

std::string_view Forwarder::routing_text() {
  const std::tm now = run_.sys.local_time();
  const int minute = ((now.tm_mon * 32 + now.tm_mday) * 24 + now.tm_hour) * 60 + now.tm_min;
  if (minute != routing_minute_) {
    routing_ = routing_line(run_, queue_network_, queue_node_, carrier_network_, carrier_node_);
    routing_ += '\n';
    routing_minute_ = minute;
  }
  return routing_;
}

bool Forwarder::open_files() {
  outbound_ = File::open(run_.fs, outbound_path_, OpenMode::Read, Share::DenyNone);
  if (!outbound_) {
    print(run_.out, format("ERROR: Cannot open %s.\n", outbound_path_.c_str()));
    return false;
  }
  target_ = File::open(run_.fs, target_path_, OpenMode::Append, Share::DenyWrite);
  if (!target_) {
    print(run_.out, format("ERROR: Cannot open %s.\n", target_path_.c_str()));
    return false;
  }
  if (run_.settings.disk_buffer) outbound_.set_buffer(kDiskBuffer);
  target_.set_buffer(kTargetBuffer);
  return true;
}

// Counts the live packets and finds a damaged file before a byte is written,
// so that it can be set aside whole.
bool Forwarder::count_pass() {
  PacketWalker walk(outbound_, run_.sys);
  Packet p;
  const uint64_t wrap = envelope_.size() + PacketHeader::kSize;
  for (;;) {
    PacketRead r = walk.next(p, PacketBody::Skip);
    if (r == PacketRead::End) break;
    if (r == PacketRead::ReadError) return false;
    uint64_t size = 0;
    if (r == PacketRead::Damaged) {
      size = p.header.body_size();
    } else if (r == PacketRead::CutShort) {
      auto file_size = outbound_.size();
      size = file_size && *file_size > p.offset ? *file_size - p.offset : 0;
    } else if (!p.header.deleted() && p.header.body_size() + wrap > 0xFFFFFFFFu) {
      size = p.header.body_size();  // too long for any wrapped packet's length
    } else {
      if (!p.header.deleted()) ++live_;
      continue;
    }
    set_aside(size);
    return false;
  }
  return outbound_.seek(0);
}

bool Forwarder::note_in_journal() {
  auto size = target_.size();
  auto outbound_size = outbound_.size();
  std::optional<uint64_t> head;
  if (outbound_size) head = head_checksum(outbound_, *outbound_size);
  if (!size || !outbound_size || !head) return false;
  target_size_ = *size;
  journaled_ = write_forward_journal(
      run_, ForwardJournal{target_path_, target_size_, outbound_path_, *outbound_size, *head});
  return journaled_;
}

bool Forwarder::write_outer(uint32_t length, uint32_t date) {
  PacketHeader outer;
  outer.set_to_node(carrier_node_);
  outer.set_to_user(0);
  outer.set_from_node(carrier_.node());
  outer.set_from_user(1);
  outer.set_main_type(envelope_.short_form() ? kShortMainType : kLinkedMainType);
  outer.set_minor_type(envelope_.short_form() ? 0 : kLinkedMinorType);
  outer.set_list_len(0);
  outer.set_date(date);
  outer.set_length(length);
  outer.set_method(envelope_.short_form() ? kShortMethod : kLinkedMethod);
  return target_.write(outer.raw);
}

// Both parts of a split packet carry the one date of their inner packet.
bool Forwarder::write_wrapped(const PacketHeader& inner, const Body& body, uint32_t date) {
  const uint64_t length = uint64_t{envelope_.size()} + PacketHeader::kSize + body.size;
  if (length <= envelope_.split_length()) {
    envelope_.set_whole();
    return write_outer(static_cast<uint32_t>(length), date) && target_.write(envelope_.bytes()) &&
           target_.write(inner.raw) && write_range(target_, body, 0, body.size);
  }
  const uint64_t first = envelope_.first_part_body();
  envelope_.set_part(1, 2);
  bool ok = write_outer(envelope_.split_length(), date) && target_.write(envelope_.bytes()) &&
            target_.write(inner.raw) && write_range(target_, body, 0, first);
  envelope_.set_part(2, 2);
  return ok && write_outer(clamp32(envelope_.size() + body.size - first), date) &&
         target_.write(envelope_.bytes()) && write_range(target_, body, first, body.size);
}

bool Forwarder::forward_packet(Packet& p) {
  ++forwarded_;
  if (run_.out.panel) {
    show_packet_progress(run_, forwarded_, live_, queue_network_, p.header);
  } else if (run_.settings.verbose) {
    show_status(run_.out, format("Analyzing #%u/%u,  Type=%u/%u..", forwarded_, live_,
                                 p.header.main_type(), p.header.minor_type()));
  }

  PacketHeader inner = p.header;
  Body body;
  body.add(p.node_list);
  std::string_view line;
  std::optional<size_t> at;
  if (takes_routing_line(inner.main_type())) at = routing_position(p.data);
  if (at) {
    line = routing_text();
    std::string_view data(p.data);
    body.add(data.substr(0, *at));
    body.add(line);
    body.add(data.substr(*at));
    uint64_t length = uint64_t{inner.length()} + line.size();
    if (length > kRoutedTextLimit) {
      length = kRoutedTextLimit;
      body.cut_to(inner.node_list_size() + kRoutedTextLimit);
    }
    inner.set_length(static_cast<uint32_t>(length));
  } else {
    body.add(p.data);
  }
  total_ += body.size;
  return write_wrapped(inner, body, static_cast<uint32_t>(run_.sys.now()));
}

// Takes back what this link appended. False when the target could not be cut
// back: the journal then stays, for the next run to do it.
bool Forwarder::take_back() {
  bool cut = target_.resize(target_size_) || target_.resize(target_size_);
  cut = cut && target_.sync();
  target_.close();
  outbound_.close();
  if (!cut) {
    print(run_.out, format("ERROR: Cannot cut %s back to %llu bytes.\n", target_path_.c_str(),
                           static_cast<unsigned long long>(target_size_)));
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* Cannot cut %s back to %llu bytes; the next run does.",
                      target_path_.c_str(), static_cast<unsigned long long>(target_size_)));
    return false;
  }
  remove_forward_journal(run_);
  return true;
}

int Forwarder::fail_write() {
  print(run_.out, format("ERROR: Cannot write %s; %s stays for the next run.\n",
                         target_path_.c_str(), outbound_path_.c_str()));
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* Cannot write %s; %s stays for the next run.", target_path_.c_str(),
                    outbound_path_.c_str()));
  if (journaled_) {
    take_back();
  } else {
    target_.close();
    outbound_.close();
  }
  return 1;
}

int Forwarder::fail_read() {
  print(run_.out,
        format("ERROR: Cannot read %s; it stays for the next run.\n", outbound_path_.c_str()));
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* Cannot read %s; it stays for the next run.", outbound_path_.c_str()));
  if (journaled_) {
    take_back();
  } else {
    target_.close();
    outbound_.close();
  }
  return 1;
}

// The whole outbound file goes to BADLINK\, with none of its packets in the
// target, so that it can be queued again as it is.
int Forwarder::set_aside(uint64_t size) {
  if (journaled_ && !take_back()) return 1;  // moved only once the target is as it was
  target_.close();
  outbound_.close();
  handle_bad_packet(run_, outbound_path_, clamp32(size));
  return 1;
}

int Forwarder::run(uint64_t* target_size_before) {
  if (!open_files()) return 1;
  if (run_.out.panel) draw_packet_panel(run_.out);
  if (!count_pass()) {
    if (outbound_) return fail_read();
    return 1;  // set aside
  }
  if (!note_in_journal()) {
    print(run_.out, format("ERROR: Cannot write %s; %s stays for the next run.\n", kForwardJournal,
                           outbound_path_.c_str()));
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* Cannot write %s; %s stays for the next run.", kForwardJournal,
                      outbound_path_.c_str()));
    remove_forward_journal(run_);
    return 1;
  }
  if (target_size_before) *target_size_before = target_size_;

  PacketWalker walk(outbound_, run_.sys);
  Packet p;
  for (;;) {
    PacketRead r = walk.next_live(p);
    if (r == PacketRead::End) break;
    if (r == PacketRead::ReadError) return fail_read();
    if (r != PacketRead::Ok) return set_aside(p.header.body_size());
    if (!forward_packet(p)) return fail_write();
  }
  if (!target_.sync()) return fail_write();
  outbound_.close();
  if (!target_.close()) {
    // Synced already; a close that fails still leaves the bytes in doubt.
    target_ = File::open(run_.fs, target_path_, OpenMode::ReadWrite, Share::DenyWrite);
    return fail_write();
  }
  append_log(run_.out, run_.fs, run_.network_log,
             format("%s, %u msgs, %ldk", summary_.c_str(), forwarded_,
                    static_cast<long>((total_ + 1023) / 1024)));
  return 0;
}

// After a link was forwarded: its outbound file goes, then the journal. An
// outbound file that cannot be removed would be forwarded again by the next
// run, so what this link appended is taken back instead.
void take_outbound_away(Run& run, const std::string& outbound, const std::string& target,
                        uint64_t target_size) {
  if (run.fs.remove(outbound)) {
    run.fs.sync_directory(directory_of(outbound));
    remove_forward_journal(run, true);
    return;
  }
  print(run.out, format("ERROR: Cannot remove %s; it is forwarded again by the next run.\n",
                        outbound.c_str()));
  append_log(
      run.out, run.fs, run.network_log,
      format("!*!* Cannot remove %s; it is forwarded again by the next run.", outbound.c_str()));
  if (cut_back_target(run, target, target_size)) remove_forward_journal(run);
}

}  // namespace

bool takes_routing_line(uint16_t main_type) {
  return main_type == 2 || main_type == 3 || main_type == 5 || main_type == 7 || main_type == 26;
}

std::string routing_line(Run& run, int queue_network, uint16_t queue_node, int carrier_network,
                         uint16_t carrier_node) {
  const NetworkEntry& queue = run.networks.entries[static_cast<size_t>(queue_network)];
  const NetworkEntry& carrier = run.networks.entries[static_cast<size_t>(carrier_network)];
  const std::tm now = run.sys.local_time();
  return format("%c0R %u %02d/%02d %02d:%02d [V%s %s %u ->%u (via %s %u ->%u)]\r", 4,
                run.status.network_version(), now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                kVersionText, dos_upper(queue.name()).c_str(), queue.node(), queue_node,
                carrier.name().c_str(), carrier.node(), carrier_node);
}

void mark_link_contact(Run& run, int queue_network, uint16_t queue_node,
                       std::string_view outbound_path) {
  if (queue_network < 0 || queue_network >= run.networks.count()) return;
  uint64_t size = 0;
  if (File out = File::open(run.fs, outbound_path, OpenMode::Read, Share::DenyNone))
    size = out.size().value_or(0);
  load_contacts(run, queue_network);
  const uint32_t now = static_cast<uint32_t>(run.sys.now());
  bool changed = false;
  for (ContactRecord& c : run.networks.entries[static_cast<size_t>(queue_network)].contacts) {
    if (c.node() != queue_node) continue;
    c.set_failed_attempts(0);
    if (c.first_contact() == 0) c.set_first_contact(now);
    c.set_last_contact(now);
    c.set_last_contact_sent(now);
    c.set_last_attempt(now);
    c.set_bytes_sent(clamp32(size));
    c.set_bytes_waiting(0);
    changed = true;
  }
  // A list without the node is left as it is (and not made when missing).
  if (changed) save_contacts(run, queue_network);
}

int forward_link(Run& run, const std::string& outbound_path, const std::string& target_path,
                 uint16_t carrier_node, std::string queue_network_name, const std::string& summary,
                 int queue_network, uint16_t queue_node, int carrier_network,
                 uint64_t* target_size_before) {
  if (queue_network < 0 || queue_network >= run.networks.count() || carrier_network < 0 ||
      carrier_network >= run.networks.count())
    return 1;
  queue_network_name = dos_upper(queue_network_name);
  Forwarder f(run, outbound_path, target_path, carrier_node, queue_network_name, summary,
              queue_network, queue_node, carrier_network);
  return f.run(target_size_before);
}

namespace {

// Said on the console and in the log: a scan that cannot see the outbound
// files would otherwise forward nothing without a word.
void report_scan_problem(Run& run, const std::string& what) {
  print(run.out, format("ERROR: %s\n", what.c_str()));
  append_log(run.out, run.fs, run.network_log, format("!*!* %s", what.c_str()));
}

}  // namespace

void scan_links(Run& run) {
  if (!replay_forward_journal(run)) {
    append_log(run.out, run.fs, run.network_log,
               "!*!* A link forwarding of an earlier run is not taken back yet; no link is "
               "forwarded in this run.");
    return;
  }
  TextStream in = open_stream_shared(run.fs, kLinkTable, "rt");
  if (!in) {
    if (file_exists(run.fs, kLinkTable))
      report_scan_problem(run, "Cannot open LINKNETS.NET; no link is forwarded.");
    return;
  }
  LinkTableReader reader(in);
  LinkEntry e;
  bool started = false;
  std::vector<std::string> unlisted;  // directories already reported
  for (;;) {
    LinkTableReader::Result r = reader.next(run, e);
    if (r == LinkTableReader::Result::End) break;
    if (r == LinkTableReader::Result::Invalid) {
      print(run.out, format("Error in LINKNETS.NET, line %d\n", reader.record_number()));
      continue;
    }
    const NetworkEntry& queue = run.networks.entries[static_cast<size_t>(e.queue_index)];
    const NetworkEntry& carrier = run.networks.entries[static_cast<size_t>(e.carrier_index)];
    const std::string queue_name = queue.name();
    const std::string carrier_name = carrier.name();
    if (run.settings.verbose) {
      print(run.out, format("Checking Link @%u.%s to @%u.%s\n", e.queue_node, queue_name.c_str(),
                            e.carrier_node, carrier_name.c_str()));
    }
    const std::string outbound = format("%sS%u.NET", queue.directory().c_str(), e.queue_node);
    const std::string target = carrier.directory() + "P1.NET";
    if (!file_exists(run.fs, outbound)) {
      const std::string dir = queue.directory();
      if (!run.fs.can_list(dir) &&
          std::find(unlisted.begin(), unlisted.end(), dir) == unlisted.end()) {
        unlisted.push_back(dir);
        report_scan_problem(run,
                            format("Cannot list %s; its links are not forwarded.", dir.c_str()));
      }
      continue;
    }

    if (!started) {
      append_log(
          run.out, run.fs, run.network_log,
          format("#vorlix %s: under net%u (%s) [%s]", kVersionText, run.status.network_version(),
                 build_stamp(), run.current_network().name().c_str()));
      started = true;
    }
    mark_link_contact(run, e.queue_index, e.queue_node, outbound);
    const std::string summary = format("!  Link  :  @%u.%s to @%u.%s", e.queue_node,
                                       queue_name.c_str(), e.carrier_node, carrier_name.c_str());
    show_heading(run.out, format("under net%u: Analyzing Packet to @%u.%s, Linking to @%u.%s..\n",
                                 run.status.network_version(), e.queue_node, queue_name.c_str(),
                                 e.carrier_node, carrier_name.c_str()));
    uint64_t target_size = 0;
    const int result = forward_link(run, outbound, target, e.carrier_node, queue_name, summary,
                                    e.queue_index, e.queue_node, e.carrier_index, &target_size);
    if (!run.out.panel) print(run.out, "\n");
    if (result == 0) take_outbound_away(run, outbound, target, target_size);
    if (file_exists(run.fs, kForwardJournal)) {
      // A target that could not be cut back: forwarding more onto it would
      // leave the next run nothing it can safely take back.
      append_log(run.out, run.fs, run.network_log,
                 "!*!* Link forwarding stops here; the next run takes back what is left.");
      break;
    }
  }
}

}  // namespace vorlix
