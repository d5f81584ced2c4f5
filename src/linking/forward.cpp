// Forwarding one link's outbound file, and the link scan over LINKNETS.NET.
#include "linking/forward.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <set>
#include <vector>

#include "console/file_helpers.h"
#include "console/output.h"
#include "console/version.h"
#include "hostdata/contacts.h"
#include "linking/link_table.h"
#include "linking/linked_parts.h"
#include "linking/text_files.h"
#include "packets/envelope.h"
#include "packets/packet.h"
#include "packets/panel.h"
#include "platform/dos_rules.h"
#include "platform/format.h"
#include "platform/fs_handle.h"
#include "platform/system.h"
#include "queue/host_queue.h"

namespace vorlix {

namespace {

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
// without copying the data.
struct Body {
  std::array<std::string_view, 4> pieces{};
  size_t count = 0;
  uint64_t size = 0;

  void add(std::string_view piece) {
    if (piece.empty()) return;
    pieces[count++] = piece;
    size += piece.size();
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

constexpr size_t kSurveyBuffer = 64 * 1024;
constexpr size_t kReadBuffer = 1 << 20;
constexpr size_t kCopyChunk = 1 << 20;
// Bodies up to this size are held whole; larger ones stream through.
constexpr uint64_t kHoldLimit = uint64_t{16} << 20;
// How long a taken outbound file may still be written by the host.
constexpr unsigned kWriterWaitMs = 3000;
constexpr uint64_t kWritebackBytes = 8u << 20;

// A header that the host could have written: a main type it knows of, or a
// deleted packet. Anything else means the walk has lost its place.
bool plausible(const PacketHeader& h) {
  return plausible_main_type(h.main_type());
}

// The outbound file as the count pass finds it, reading headers only.
struct Survey {
  enum class Tail { None, Unfinished, Damaged };
  uint32_t live = 0;
  uint64_t whole_end = 0;  // where its last whole packet ends
  uint64_t size = 0;
  Tail tail = Tail::None;
  uint64_t damaged_at = 0;
  bool read_error = false;
};

Survey survey_outbound(File& file, System& sys, uint64_t wrap) {
  Survey s;
  PacketWalker walk(file, sys);
  Packet p;
  for (;;) {
    PacketRead r = walk.next(p, PacketBody::Skip);
    if (r == PacketRead::End) break;
    if (r == PacketRead::Ok) {
      const bool too_long = !p.header.deleted() && p.header.body_size() + wrap > 0xFFFFFFFFu;
      if (!plausible(p.header) || too_long) {
        s.tail = Survey::Tail::Damaged;
        s.damaged_at = p.offset;
        break;
      }
      if (!p.header.deleted()) ++s.live;
      s.whole_end = p.end();
      continue;
    }
    if (r == PacketRead::CutShort ||
        ((r == PacketRead::Damaged || r == PacketRead::NoMemory) && plausible(p.header))) {
      s.tail = Survey::Tail::Unfinished;
    } else if (r == PacketRead::Damaged || r == PacketRead::NoMemory) {
      s.tail = Survey::Tail::Damaged;
      s.damaged_at = p.offset;
    } else {
      s.read_error = true;
    }
    break;
  }
  auto size = file.size();
  if (!size) s.read_error = true;
  s.size = size.value_or(0);
  return s;
}

// What one run did on one link, over the files it forwarded: said in one
// summary line.
struct LinkPass {
  uint32_t forwarded = 0;
  uint64_t total = 0;
  bool committed = false;
  bool wait_said = false;  // the waiting tail, said once a run
};

// The age, in seconds, of a file last written at `written` (local time).
int64_t seconds_since(Run& run, DosFileTime written) {
  std::tm local = unpack_dos_time(written);
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return 0;
  return run.sys.now() - static_cast<int64_t>(when);
}

// The outbound file's name as the sysop finds it on disk, while it may be
// taken or waiting under another extension.
std::string shown_outbound(Run& run, const std::string& outbound) {
  if (run.fs.exists(outbound)) return run.fs.shown_path(outbound);
  for (const std::string& other : {taken_name(outbound), waiting_tail_name(outbound)}) {
    if (!run.fs.exists(other)) continue;
    std::string shown = run.fs.shown_path(other);
    if (shown.size() < 4) break;
    const bool lower = shown.back() >= 'a' && shown.back() <= 'z';
    return shown.substr(0, shown.size() - 4) + (lower ? ".net" : ".NET");
  }
  return run.fs.shown_path(outbound);
}

// A name in BADLINK\ for the end of an outbound file that never became a
// whole packet: "P<unique>.CUT", in the tree's case.
std::optional<std::string> cut_tail_name(Run& run) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::optional<std::string> name = make_unique_packet_name(run.fs, "BADLINK\\");
    if (!name || name->size() < 4) return std::nullopt;
    const bool lower = name->back() == 't';
    std::string cut = name->substr(0, name->size() - 4) + (lower ? ".cut" : ".CUT");
    if (!file_exists(run.fs, cut)) return cut;
  }
  return std::nullopt;
}

void said_waiting(Run& run, const std::string& shown, uint64_t size) {
  append_log(run.out, run.fs, run.network_log,
             format("!  The last packet of %s is not whole yet (%llu bytes); it waits until no "
                    "program has written the file for %u minutes.",
                    shown.c_str(), static_cast<unsigned long long>(size),
                    unsigned{run.settings.tail_wait_minutes}));
}

void said_set_aside(Run& run, const std::string& shown, uint64_t size, const std::string& aside) {
  append_log(run.out, run.fs, run.network_log,
             format("!*!* The last packet of %s never became whole (%llu bytes, no program has "
                    "written the file for %u minutes); it is set aside as %s.",
                    shown.c_str(), static_cast<unsigned long long>(size),
                    unsigned{run.settings.tail_wait_minutes}, run.fs.shown_path(aside).c_str()));
}

// The end of an outbound file that waits (S<node>.VLE) goes to BADLINK\:
// now, or once its waiting time is over. False when it stays.
bool set_aside_waiting_tail(Run& run, const std::string& outbound, bool now) {
  const std::string waiting = waiting_tail_name(outbound);
  const std::string shown = shown_outbound(run, outbound);
  std::optional<DosFileTime> written = run.fs.get_file_time(waiting);
  if (!now && written &&
      seconds_since(run, *written) < int64_t{run.settings.tail_wait_minutes} * 60)
    return false;
  std::optional<std::string> aside = cut_tail_name(run);
  File f = File::open(run.fs, waiting, OpenMode::Read, Share::DenyNone);
  const uint64_t size = f ? f.size().value_or(0) : 0;
  f.close();
  if (!aside || !run.fs.rename_new(waiting, *aside)) {
    const std::string reason = run.fs.last_error();
    append_log(run.out, run.fs, run.network_log,
               format("!*!* Cannot move %s to %s%s; it stays for the next run.",
                      run.fs.shown_path(waiting).c_str(),
                      aside ? run.fs.shown_path(*aside).c_str() : "BADLINK\\",
                      reason.empty() ? "" : (" (" + reason + ")").c_str()));
    return false;
  }
  run.fs.sync_directory(directory_of(outbound));
  run.fs.sync_directory("BADLINK\\");
  said_set_aside(run, shown, size, *aside);
  return true;
}

// One link's outbound file being forwarded into the carrier's queue.
class Forwarder {
 public:
  Forwarder(Run& run, QueueState& queue_state, const std::string& outbound_path,
            const std::string& taken_path, uint16_t carrier_node,
            const std::string& upper_queue_name, LinkPass& pass, int queue_network,
            uint16_t queue_node, int carrier_network)
      : run_(run),
        queue_state_(queue_state),
        outbound_path_(outbound_path),
        taken_path_(taken_path),
        carrier_node_(carrier_node),
        pass_(pass),
        queue_network_(queue_network),
        queue_node_(queue_node),
        carrier_network_(carrier_network),
        queue_(run.networks.entries[static_cast<size_t>(queue_network)]),
        carrier_(run.networks.entries[static_cast<size_t>(carrier_network)]),
        envelope_(node_link_marks(run, carrier_network, carrier_node) == 2, upper_queue_name,
                  queue_, carrier_) {}

  // 0 when every whole packet of the taken file is in the carrier's queue
  // and the file is gone (an unfinished last packet put back in its place).
  int run();

 private:
  bool forward_whole_packets(File& in, uint64_t end);
  bool forward_packet(File& in, const PacketHeader& header);
  bool forward_held(const PacketHeader& header, std::string_view node_list, std::string_view data);
  bool forward_streamed(File& in, const PacketHeader& header);
  bool write_wrapped(const PacketHeader& inner, const Body& body, uint32_t date);
  template <typename Range>
  bool write_parts(const PacketHeader& inner, uint64_t body, uint32_t date, Range&& range);
  bool write_wrapped_stream(File& in, const PacketHeader& inner, const Body& held, uint64_t body,
                            uint32_t date);
  bool write_outer(uint32_t length, uint32_t date);
  bool copy_from(File& in, uint64_t n);
  std::optional<std::string> keep_tail(File& in, uint64_t from, uint64_t size,
                                       std::optional<DosFileTime> written);
  void without_routing_line(const PacketHeader& header);
  std::string link_name() const;
  void show_progress(const PacketHeader& header);
  int give_back(const std::string& what, int error = 0);
  int set_aside_damaged(uint64_t at);
  // A last packet that is not whole, kept beside the queue: where it was
  // kept, the name it goes to, and whether its waiting time is over.
  struct KeptTail {
    std::optional<std::string> path;
    std::string as;
    bool old = false;
  };
  bool writers_done();
  int cannot_open();
  int forward_into_work_file(HostQueue& queue, File& in, const Survey& survey,
                             const std::string& shown);
  int place_tail(HostQueue& queue, File& in, const Survey& survey,
                 std::optional<DosFileTime> written, const std::string& shown, KeptTail& kept);
  std::string_view routing_text();

  Run& run_;
  QueueState& queue_state_;
  const std::string& outbound_path_;
  const std::string& taken_path_;
  uint16_t carrier_node_;
  LinkPass& pass_;
  int queue_network_;
  uint16_t queue_node_;
  int carrier_network_;
  const NetworkEntry& queue_;
  const NetworkEntry& carrier_;
  Envelope envelope_;

  File* out_ = nullptr;
  std::string out_path_;  // the work file's path, for messages
  uint64_t written_back_ = 0;
  uint32_t live_ = 0;
  uint32_t forwarded_ = 0;
  ProgressPace pace_;
  uint64_t total_ = 0;
  std::string node_list_, data_, chunk_;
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
  // The system writes the work file out while the copy goes on, so that
  // the commit's sync finds little left to do.
  if (const uint64_t at = out_->tell(); at >= written_back_ + kWritebackBytes) {
    out_->start_writeback();
    written_back_ = at;
  }
  return out_->write(outer.raw);
}

// The wrapped packet, whole or in two parts, around a body of `body` bytes
// that `range(from, to)` writes piece by piece, in order. Both parts of a
// split packet carry the one date of their inner packet.
template <typename Range>
bool Forwarder::write_parts(const PacketHeader& inner, uint64_t body, uint32_t date,
                            Range&& range) {
  const uint64_t length = uint64_t{envelope_.size()} + PacketHeader::kSize + body;
  if (length <= envelope_.split_length()) {
    envelope_.set_whole();
    return write_outer(static_cast<uint32_t>(length), date) && out_->write(envelope_.bytes()) &&
           out_->write(inner.raw) && range(0, body);
  }
  const uint64_t first = envelope_.first_part_body();
  envelope_.set_part(1, 2);
  bool ok = write_outer(envelope_.split_length(), date) && out_->write(envelope_.bytes()) &&
            out_->write(inner.raw) && range(0, first);
  envelope_.set_part(2, 2);
  return ok && write_outer(clamp32(envelope_.size() + body - first), date) &&
         out_->write(envelope_.bytes()) && range(first, body);
}

bool Forwarder::write_wrapped(const PacketHeader& inner, const Body& body, uint32_t date) {
  return write_parts(inner, body.size, date, [&](uint64_t from, uint64_t to) {
    return write_range(*out_, body, from, to);
  });
}

// Held bytes first, then the rest of the body as it is read.
bool Forwarder::write_wrapped_stream(File& in, const PacketHeader& inner, const Body& held,
                                     uint64_t body, uint32_t date) {
  return write_parts(inner, body, date, [&](uint64_t from, uint64_t to) {
    if (from < held.size && !write_range(*out_, held, from, std::min(to, held.size))) return false;
    return to <= held.size || copy_from(in, to - std::max(from, held.size));
  });
}

bool Forwarder::copy_from(File& in, uint64_t n) {
  if (chunk_.size() < kCopyChunk) chunk_.resize(kCopyChunk);
  while (n > 0) {
    const size_t want = static_cast<size_t>(n < kCopyChunk ? n : kCopyChunk);
    if (in.read(chunk_.data(), want) != want) return false;
    if (!out_->write(std::string_view(chunk_.data(), want))) return false;
    n -= want;
  }
  return true;
}

void Forwarder::show_progress(const PacketHeader& header) {
  ++forwarded_;
  if (!(run_.out.panel || run_.settings.verbose) || !pace_.due(run_, forwarded_, live_)) return;
  if (run_.out.panel) {
    show_packet_progress(run_, forwarded_, live_, queue_network_, header);
  } else if (run_.settings.verbose) {
    show_status(run_.out, format("Analyzing #%u/%u,  Type=%u/%u..", forwarded_, live_,
                                 header.main_type(), header.minor_type()));
  }
}

std::string Forwarder::link_name() const {
  return format("@%u.%s to @%u.%s", unsigned{queue_node_}, queue_.name().c_str(),
                unsigned{carrier_node_}, carrier_.name().c_str());
}

// A text the routing line would take past what a post or mail may hold goes
// as it is: no text is cut for the line.
void Forwarder::without_routing_line(const PacketHeader& header) {
  append_log(run_.out, run_.fs, run_.network_log,
             format("!  Link %s: packet %u of %s (type %u/%u from @%u, %lu bytes of text) goes "
                    "without its routing line, which would take the text past %u bytes.",
                    link_name().c_str(), forwarded_, shown_outbound(run_, outbound_path_).c_str(),
                    unsigned{header.main_type()}, unsigned{header.minor_type()},
                    unsigned{header.from_node()}, static_cast<unsigned long>(header.length()),
                    unsigned{kRoutedTextLimit}));
}

bool Forwarder::forward_held(const PacketHeader& header, std::string_view node_list,
                             std::string_view data) {
  PacketHeader inner = header;
  Body body;
  body.add(node_list);
  std::optional<size_t> at;
  if (takes_routing_line(inner.main_type())) at = routing_position(data);
  std::string_view line;
  if (at) {
    line = routing_text();
    if (uint64_t{inner.length()} + line.size() > kRoutedTextLimit) {
      without_routing_line(header);
      at.reset();
    }
  }
  if (at) {
    body.add(data.substr(0, *at));
    body.add(line);
    body.add(data.substr(*at));
    inner.set_length(static_cast<uint32_t>(uint64_t{inner.length()} + line.size()));
  } else {
    body.add(data);
  }
  total_ += body.size;
  return write_wrapped(inner, body, static_cast<uint32_t>(run_.sys.now()));
}

// A body too large to hold. A post or mail short enough for its routing
// line is small all the same, and is read whole; a longer one goes byte for
// byte.
bool Forwarder::forward_streamed(File& in, const PacketHeader& header) {
  const uint64_t body = header.body_size();
  if (takes_routing_line(header.main_type())) {
    if (uint64_t{header.length()} + routing_text().size() <= kRoutedTextLimit) {
      if (!in.read_exact(node_list_, static_cast<size_t>(header.node_list_size())) ||
          !in.read_exact(data_, header.length()))
        return false;
      return forward_held(header, node_list_, data_);
    }
    // Whether the text has the two line feeds the line needs is not read
    // here: said for every long post or mail.
    without_routing_line(header);
  }
  total_ += body;
  return write_wrapped_stream(in, header, Body{}, body, static_cast<uint32_t>(run_.sys.now()));
}

bool Forwarder::forward_packet(File& in, const PacketHeader& header) {
  show_progress(header);
  const uint64_t list = header.node_list_size();
  const uint64_t body = header.body_size();
  if (body > kHoldLimit || !run_.sys.may_allocate(body + 1)) return forward_streamed(in, header);
  if (!in.read_exact(node_list_, static_cast<size_t>(list)) ||
      !in.read_exact(data_, header.length()))
    return false;
  return forward_held(header, node_list_, data_);
}

bool Forwarder::forward_whole_packets(File& in, uint64_t end) {
  PacketHeader header;
  while (in.tell() < end) {
    if (in.read(header.raw.data(), PacketHeader::kSize) != PacketHeader::kSize) return false;
    if (header.deleted()) {
      if (!in.skip(header.body_size())) return false;
      continue;
    }
    if (!forward_packet(in, header)) return false;
  }
  return true;
}

// The bytes of an unfinished last packet, copied to a work file beside the
// outbound file, to be put in its place once the rest is committed. It
// keeps the time the host last wrote the file: its waiting counts from
// then.
std::optional<std::string> Forwarder::keep_tail(File& in, uint64_t from, uint64_t size,
                                                std::optional<DosFileTime> written) {
  std::optional<std::string> path;
  for (int attempt = 0; attempt < 100 && !path; ++attempt) {
    std::optional<std::string> name = make_unique_packet_name(run_.fs, directory_of(taken_path_));
    if (!name) return std::nullopt;
    std::string work = name->substr(0, name->size() - 4) + ".VLQ";
    run_.fs.remove(*name);
    if (!run_.fs.exists(work)) path = work;
  }
  if (!path) return std::nullopt;
  File tail = File::open(run_.fs, *path, OpenMode::Create, Share::DenyWrite);
  bool ok = tail && in.seek(from);
  if (ok) {
    File* keep = out_;
    out_ = &tail;
    ok = copy_from(in, size - from) && tail.sync();
    out_ = keep;
  }
  if (ok && written) ok = tail.set_time(*written);
  ok = tail.close() && ok;
  if (!ok) {
    run_.fs.remove(*path);
    return std::nullopt;
  }
  return path;
}

// The taken file goes back under its own name while that is free; else it
// stays taken, and the next run forwards it first. `error`, when given, is
// the system's error number of a failed write (a full disk).
int Forwarder::give_back(const std::string& what, int error) {
  std::string reason = run_.fs.last_error();
  if (error != 0) reason = system_error_text(error);
  run_.fs.rename_new(taken_path_, outbound_path_);
  const std::string shown = run_.fs.shown_path(outbound_path_);
  const std::string because = reason.empty() ? std::string() : " (" + reason + ")";
  print(run_.out, format("ERROR: Cannot %s%s; %s stays for the next run.\n", what.c_str(),
                         because.c_str(), shown.c_str()));
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* Cannot %s%s; %s stays for the next run.", what.c_str(), because.c_str(),
                    shown.c_str()));
  return 1;
}

// The whole file to BADLINK\, with none of its packets forwarded, so that it
// can be queued again as it is once it is mended.
int Forwarder::set_aside_damaged(uint64_t at) {
  const std::string message =
      format("ERROR: %s is damaged at byte %llu", run_.fs.shown_path(outbound_path_).c_str(),
             static_cast<unsigned long long>(at));
  show_status(run_.out, message);
  append_log(run_.out, run_.fs, run_.network_log, format("!*!* %s", message.c_str()));
  std::optional<std::string> target = make_unique_packet_name(run_.fs, "BADLINK\\");
  if (target && run_.fs.rename(taken_path_, *target)) {
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* %s copied to %s", run_.fs.shown_path(outbound_path_).c_str(),
                      run_.fs.shown_path(*target).c_str()));
  } else {
    const std::string reason = run_.fs.last_error();
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* %s could not be copied to %s%s; it stays as %s",
                      run_.fs.shown_path(outbound_path_).c_str(),
                      target ? run_.fs.shown_path(*target).c_str() : "BADLINK\\",
                      reason.empty() ? "" : (" (" + reason + ")").c_str(),
                      run_.fs.shown_path(taken_path_).c_str()));
  }
  return 1;
}

// False when a program still writes the taken file: it waits, said.
bool Forwarder::writers_done() {
  switch (run_.fs.await_no_writers(taken_path_, kWriterWaitMs)) {
    case WriterCheck::None:
    case WriterCheck::Settled:
      break;
    case WriterCheck::Writing:
      print(run_.out, format("%s is still being written; it waits for the next run.\n",
                             outbound_path_.c_str()));
      append_log(run_.out, run_.fs, run_.network_log,
                 format("!*!* %s is still being written; it waits for the next run.",
                        outbound_path_.c_str()));
      return false;
  }
  return true;
}

int Forwarder::cannot_open() {
  // Named as the sysop knows it, not by the name it was taken under.
  const std::string reason = run_.fs.last_error();
  run_.fs.rename_new(taken_path_, outbound_path_);
  const std::string shown = run_.fs.shown_path(outbound_path_);
  print(run_.out, format("ERROR: Cannot open %s.\n", shown.c_str()));
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* Cannot open %s%s; it stays for the next run.", shown.c_str(),
                    reason.empty() ? "" : (": " + reason).c_str()));
  return 1;
}

// The whole packets into a work file of the queue; 0 goes on, else the
// run's result.
int Forwarder::forward_into_work_file(HostQueue& queue, File& in, const Survey& survey,
                                      const std::string& shown) {
  out_ = queue.work_file(carrier_.directory());
  if (!out_)
    return give_back(
        format("make a work file in %s", native_separators(carrier_.directory()).c_str()));
  // The work file's name, for a message that a write to it failed.
  if (const HostQueue::Savepoint sp = queue.savepoint(); !sp.sizes.empty())
    out_path_ = run_.fs.shown_path(sp.sizes.begin()->first);
  in.set_buffer(kReadBuffer);
  errno = 0;
  if (!in.seek(0) || !forward_whole_packets(in, survey.whole_end)) {
    const int error = errno;
    if (in.error()) return give_back(format("read %s", shown.c_str()));
    return give_back(format("write %s", out_path_.c_str()), error);
  }
  // What the work file still buffers reaches it now, so that a full disk
  // is said with the file it filled.
  errno = 0;
  if (!out_->flush()) return give_back(format("write %s", out_path_.c_str()), errno);
  return 0;
}

// A last packet that is not whole, while no program writes the file: it
// waits (beside the queue, so that what the host queues meanwhile starts
// a new file and goes at once) until the file has stood unwritten for
// the waiting time, then it is set aside. 0 goes on, else the run's result.
int Forwarder::place_tail(HostQueue& queue, File& in, const Survey& survey,
                          std::optional<DosFileTime> written, const std::string& shown,
                          KeptTail& kept) {
  kept.old =
      written && seconds_since(run_, *written) >= int64_t{run_.settings.tail_wait_minutes} * 60;
  if (survey.tail != Survey::Tail::Unfinished) return 0;
  kept.path = keep_tail(in, survey.whole_end, survey.size, written);
  if (!kept.path) return give_back(format("keep the end of %s", shown.c_str()));
  if (kept.old) {
    std::optional<std::string> aside = cut_tail_name(run_);
    if (!aside) {
      run_.fs.remove(*kept.path);
      return give_back(format("set the end of %s aside in BADLINK\\", shown.c_str()));
    }
    kept.as = *aside;
  } else {
    kept.as = waiting_tail_name(outbound_path_);
    // An end still waiting from an earlier file: the host has written a
    // newer file since, so no program finishes the older one.
    if (run_.fs.exists(kept.as)) set_aside_waiting_tail(run_, outbound_path_, true);
  }
  queue.place_after_commit(*kept.path, kept.as);
  return 0;
}

int Forwarder::run() {
  if (!writers_done()) return 1;
  // When the host last wrote it: a last packet that is not whole waits from
  // then.
  const std::optional<DosFileTime> written = run_.fs.get_file_time(taken_path_);
  File in = File::open(run_.fs, taken_path_, OpenMode::Read, Share::DenyNone);
  if (!in) return cannot_open();
  if (run_.out.panel) draw_packet_panel(run_.out);

  in.set_buffer(kSurveyBuffer);
  const Survey survey =
      survey_outbound(in, run_.sys, uint64_t{envelope_.size()} + PacketHeader::kSize);
  const std::string shown = shown_outbound(run_, outbound_path_);
  if (survey.read_error) return give_back(format("read %s", shown.c_str()));
  if (survey.tail == Survey::Tail::Damaged) {
    in.close();
    return set_aside_damaged(survey.damaged_at);
  }
  live_ = survey.live;

  HostQueue queue(run_, queue_state_);
  if (const int result = forward_into_work_file(queue, in, survey, shown); result != 0)
    return result;
  KeptTail kept;
  const uint64_t tail_size = survey.size - survey.whole_end;
  if (const int result = place_tail(queue, in, survey, written, shown, kept); result != 0)
    return result;
  in.close();
  queue.remove_after_commit(taken_path_);
  if (const CommitResult committed = queue.commit(); !committed) {
    if (committed.committed()) return 1;  // finished by the next start
    if (kept.path) run_.fs.remove(*kept.path);
    return give_back(format("queue %s for the host", out_path_.c_str()));
  }
  pass_.committed = true;
  pass_.forwarded += forwarded_;
  pass_.total += total_;
  if (kept.path && kept.old) {
    said_set_aside(run_, shown, tail_size, kept.as);
  } else if (kept.path && !pass_.wait_said) {
    said_waiting(run_, shown, tail_size);
    pass_.wait_said = true;
  }
  return 0;
}

// A target that is the outbound file itself under another name (a link)
// would have the forwarding eat its own output.
bool is_same_file(Run& run, const std::string& a, const std::string& b) {
  std::optional<FileId> ia = run.fs.file_id(a);
  std::optional<FileId> ib = run.fs.file_id(b);
  return ia && ib && *ia == *ib;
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

namespace {

// True, said, for a target that is the outbound file or its taken name.
bool target_is_own(Run& run, const std::string& outbound_path, const std::string& taken,
                   const std::string& target_path) {
  for (const std::string* own : {&outbound_path, &taken}) {
    if (!is_same_file(run, *own, target_path)) continue;
    print(run.out, format("ERROR: %s is %s itself; the link is not forwarded.\n",
                          target_path.c_str(), own->c_str()));
    append_log(run.out, run.fs, run.network_log,
               format("!*!* %s is %s itself; the link is not forwarded.", target_path.c_str(),
                      own->c_str()));
    return true;
  }
  return false;
}

// The end of an earlier file that waits: set aside once its time is over.
void settle_waiting_tail(Run& run, const std::string& outbound_path, LinkPass& pass) {
  if (run.fs.exists(waiting_tail_name(outbound_path)) &&
      !set_aside_waiting_tail(run, outbound_path, false) &&
      run.fs.exists(waiting_tail_name(outbound_path))) {
    File f = File::open(run.fs, waiting_tail_name(outbound_path), OpenMode::Read, Share::DenyNone);
    said_waiting(run, shown_outbound(run, outbound_path), f ? f.size().value_or(0) : 0);
    pass.wait_said = true;
  }
}

// The outbound file out of the host's way, so that what it writes next goes
// to a new file; false, said, when it cannot be.
bool take_outbound(Run& run, const std::string& outbound_path, const std::string& taken) {
  if (!run.fs.rename_new(outbound_path, taken)) {
    const std::string reason = run.fs.last_error();
    const std::string what =
        format("Cannot rename %s to %s%s; it stays for the next run.",
               run.fs.shown_path(outbound_path).c_str(), run.fs.shown_path(taken).c_str(),
               reason.empty() ? "" : (" (" + reason + ")").c_str());
    print(run.out, "ERROR: " + what + "\n");
    append_log(run.out, run.fs, run.network_log, "!*!* " + what);
    return false;
  }
  run.fs.sync_directory(directory_of(outbound_path));
  return true;
}

}  // namespace

int forward_link(Run& run, QueueState& queue_state, const std::string& outbound_path,
                 const std::string& target_path, uint16_t carrier_node,
                 std::string queue_network_name, const std::string& summary, int queue_network,
                 uint16_t queue_node, int carrier_network) {
  if (queue_network < 0 || queue_network >= run.networks.count() || carrier_network < 0 ||
      carrier_network >= run.networks.count())
    return 1;
  const std::string taken = taken_name(outbound_path);
  if (target_is_own(run, outbound_path, taken, target_path)) return 1;
  // A commit not finished yet removes the taken file (or puts an end of it
  // in place): the link waits for it, or it would be forwarded twice.
  for (const std::string& own : {taken, waiting_tail_name(outbound_path)}) {
    if (const HeldRecord* h = queue_state.holding(own)) {
      append_log(run.out, run.fs, run.network_log,
                 format("!*!* %s waits for %s, a commit not finished yet; the link is forwarded "
                        "once it is.",
                        run.fs.shown_path(own).c_str(), run.fs.shown_path(h->name).c_str()));
      return 1;
    }
  }
  queue_network_name = dos_upper(queue_network_name);
  LinkPass pass;
  settle_waiting_tail(run, outbound_path, pass);
  // A file taken by a run that was cut off goes first; then what the host
  // queued since.
  int result = 0;
  for (int round = 0; round < 2; ++round) {
    if (!run.fs.exists(taken)) {
      if (!run.fs.exists(outbound_path)) break;
      if (!take_outbound(run, outbound_path, taken)) {
        result = 1;
        break;
      }
    }
    Forwarder f(run, queue_state, outbound_path, taken, carrier_node, queue_network_name, pass,
                queue_network, queue_node, carrier_network);
    result = f.run();
    if (result != 0) break;
  }
  // One line for the link, however many files it took.
  if (pass.committed) {
    append_log(run.out, run.fs, run.network_log,
               format("%s, %u msgs, %ldk", summary.c_str(), pass.forwarded,
                      static_cast<long>((pass.total + 1023) / 1024)));
  }
  return result;
}

namespace {

// Said on the console and in the log: a scan that cannot see the outbound
// files would otherwise forward nothing without a word.
void report_scan_problem(Run& run, const std::string& what) {
  print(run.out, format("ERROR: %s\n", what.c_str()));
  append_log(run.out, run.fs, run.network_log, format("!*!* %s", what.c_str()));
}

}  // namespace

namespace {

std::string with_extension(std::string_view outbound, std::string_view extension) {
  std::string t(outbound);
  size_t dot = t.find_last_of('.');
  if (dot != std::string::npos && dot >= dos_name_start(t)) t.resize(dot);
  return t + std::string(extension);
}

}  // namespace

std::string taken_name(std::string_view outbound) {
  return with_extension(outbound, ".VLX");
}

std::string waiting_tail_name(std::string_view outbound) {
  return with_extension(outbound, ".VLE");
}

namespace {

// What a scan of the link table carries from one link to the next.
struct LinkScan {
  bool started = false;
  std::vector<std::string> unlisted;  // directories already reported
  LinkLoopGuard loops;
  std::set<std::string> loops_reported;
};

// True for a link that would close a loop: said once, and not forwarded.
bool closes_loop(Run& run, LinkScan& scan, const LinkEntry& e) {
  std::optional<std::vector<LinkEntry>> chain = scan.loops.loop_closed_by(e);
  if (!chain) return false;
  // Forwarded, it would wrap again what the links before it queue, and
  // they what it queues, without end.
  const std::string text = link_text(run, e);
  if (scan.loops_reported.insert(text).second) {
    const std::string why =
        format("Link %s is not forwarded: it would close a loop%s%s.", text.c_str(),
               chain->empty() ? "" : " with ", loop_text(run, *chain).c_str());
    print(run.out, why + "\n");
    append_log(run.out, run.fs, run.network_log, "!*!* " + why);
  }
  return true;
}

// A directory that cannot be listed is said once, whatever number of links
// queue in it.
void report_unlisted(Run& run, LinkScan& scan, const std::string& dir) {
  if (!run.fs.can_list(dir) &&
      std::find(scan.unlisted.begin(), scan.unlisted.end(), dir) == scan.unlisted.end()) {
    scan.unlisted.push_back(dir);
    report_scan_problem(run, format("Cannot list %s; its links are not forwarded.", dir.c_str()));
  }
}

// The forwarding's line before its first link.
void say_forwarding_starts(Run& run, LinkScan& scan) {
  if (scan.started) return;
  append_log(run.out, run.fs, run.network_log,
             format("#vorlix %s: under net%u (%s) [%s]", kVersionText, run.status.network_version(),
                    stamp_text(run.today).c_str(), run.current_network().name().c_str()));
  scan.started = true;
}

// Forwards what one link of the table has queued.
void scan_link(Run& run, QueueState& queue_state, LinkScan& scan, const LinkEntry& e) {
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
  const std::string taken = taken_name(outbound);
  const bool has_outbound = file_exists(run.fs, outbound);
  const bool has_taken = file_exists(run.fs, taken);
  const bool tail_waits = file_exists(run.fs, waiting_tail_name(outbound));
  if (!has_outbound && !has_taken && !tail_waits) {
    report_unlisted(run, scan, queue.directory());
    return;
  }

  say_forwarding_starts(run, scan);
  const std::string summary = format("!  Link  :  @%u.%s to @%u.%s", e.queue_node,
                                     queue_name.c_str(), e.carrier_node, carrier_name.c_str());
  const bool takes = has_outbound || has_taken;
  if (takes) {
    mark_link_contact(run, e.queue_index, e.queue_node, has_outbound ? outbound : taken);
    show_heading(run.out, format("under net%u: Analyzing Packet to @%u.%s, Linking to @%u.%s..\n",
                                 run.status.network_version(), e.queue_node, queue_name.c_str(),
                                 e.carrier_node, carrier_name.c_str()));
  }
  forward_link(run, queue_state, outbound, target, e.carrier_node, queue_name, summary,
               e.queue_index, e.queue_node, e.carrier_index);
  if (takes && !run.out.panel) print(run.out, "\n");
}

}  // namespace

void scan_links(Run& run, QueueState& queue_state) {
  if (queue_state.blocked) {
    append_log(run.out, run.fs, run.network_log,
               "!*!* A commit of an earlier run is not finished yet; no link is forwarded in this "
               "run.");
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
  LinkScan scan;
  for (;;) {
    LinkTableReader::Result r = reader.next(run, e);
    if (r == LinkTableReader::Result::End) break;
    if (r == LinkTableReader::Result::Invalid) {
      report_link_table_error(run, reader.record_line(), reader.problem());
      continue;
    }
    if (closes_loop(run, scan, e)) continue;
    scan.loops.take(e);
    scan_link(run, queue_state, scan, e);
  }
}

}  // namespace vorlix
