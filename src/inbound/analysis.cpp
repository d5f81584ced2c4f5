// The walk over local.net and the dispatch of each packet.
#include "inbound/analysis.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "console/file_helpers.h"
#include "console/output.h"
#include "inbound/taken_local.h"
#include "linking/link_table.h"
#include "linking/linked_parts.h"
#include "linking/text_files.h"
#include "queue/outbound.h"
#include "packets/panel.h"
#include "platform/format.h"

namespace vorlix {

namespace {

constexpr uint32_t kEnvelopeSize = LinkEnvelope::kSize;
constexpr uint32_t kShortEnvelopeSize = ShortLinkEnvelope::kSize;
// What is queued for the host is committed every so many MiB, and at the
// latest after this many marks (12 MiB of them held), so that neither the
// work files nor the marks held in memory grow with local.net. Only the last
// commit of a file leaves its marks to the cache; each one before waits for
// its marks to reach the disk, so a local.net of a few hundred thousand
// packets is done in one.
constexpr uint64_t kCommitBytes = 256u << 20;
constexpr uint32_t kCommitMarks = 262144;
constexpr uint64_t kWritebackBytes = 4u << 20;
// Parts of split packets waiting in memory for their other part; more are
// put in their waiting files at once.
constexpr size_t kMaxPendingParts = 16;
constexpr size_t kLocalBuffer = 1u << 16;
// How long a taken local.net may still be written by a host program that
// opened it before it was taken.
constexpr unsigned kWriterWaitMs = 3000;

uint64_t kilobytes(uint64_t bytes) {
  return (bytes + 1023) / 1024;
}

// A text from a packet as it may stand in a log line: control characters
// would end the line or change the console.
std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  return out;
}

bool is_upload_notice(std::string_view data) {
  return data.find("UPL") != std::string_view::npos ||
         data.find("upload ") != std::string_view::npos ||
         data.find("U/L") != std::string_view::npos;
}

// What became of a packet.
enum class Outcome {
  Keep,        // stays live for the host
  MarkQueued,  // deleted once what it caused is committed
  Waiting,     // a part of a split packet held in memory; marked later
};

// A part of a split linked packet of this walk, not settled yet.
struct PendingPart {
  SplitPart part;
  Bytes payload;
  uint64_t after_header = 0;
  PacketHeader header;  // as local.net has it, for its mark
  int target = -1;
  Bytes head;  // the packet before its payload: header, node list, envelope
};

constexpr char kAmbiguous[] = "cannot be told from another part";

class Analysis {
 public:
  Analysis(Run& run, QueueState& queue_state, const InboundServices& services)
      : run_(run),
        services_(services),
        queue_state_(queue_state),
        queue_(run, queue_state),
        net_dir_(run.current_network().directory()),
        taken_(taken_local_path(net_dir_)),
        local_net_(run.local_net_path) {}

  int run_all();
  // A run that stops before its analysis: the packets of ours in the taken
  // file go to a holding file, the rest back to the host.
  int set_aside_and_give_back();

 private:
  PacketRead read_what_is_needed(Packet& p);
  bool read_rest(Packet& p);
  void progress(const Packet& p);
  void poll_keyboard();
  Outcome dispatch(Packet& p);
  Outcome extra_data(Packet& p);
  Outcome short_envelope(Packet& p);
  Outcome linked(Packet& p, int target, const SplitKey& key, uint16_t part, uint16_t parts,
                 std::string_view payload);
  Outcome split_part(Packet& p, int target, const SplitKey& key, uint16_t part,
                     std::string_view payload);
  Outcome resolve(PendingPart x, bool current);
  Outcome deliver_joined(std::string_view joined, PendingPart& x, bool current,
                         std::optional<size_t> in_memory, HeldPart* held);
  Outcome finish(PendingPart& x, bool current, Outcome outcome);
  bool another_partner_in_this_walk(const SplitPart& part) const;
  bool already_waiting(const PendingPart& x);
  void settle_awaiting();
  void spill(PendingPart& x);
  std::vector<HeldPart>& held();
  Outcome unknown_network(std::string_view name, std::string_view payload);
  Outcome set_payload_aside(std::string_view name, std::string_view payload, Payload kind);
  Outcome information_reply(const Packet& p);
  void delivered(int target, uint16_t from_node, uint16_t node);
  void write_last_system(int target, uint16_t node);
  void note_link(int target, uint16_t from_node, uint16_t node);
  bool queue_for(int target, std::string_view packets);
  void count_for(int target, uint32_t length);
  bool mark_now(uint64_t after_header, const PacketHeader& header);
  bool side_write(const std::string& path, std::string_view bytes);
  void sync_side_files();
  void note_mark(const Packet& p);
  void hold_all_pending();
  // `handing_over`: the last commit of the taken file, which goes back to
  // the host as local.net (its marks need not wait for the disk).
  bool commit(bool final_commit, bool handing_over = false);
  bool commit_now(HostQueue::Settle when = HostQueue::Settle::Now);
  bool fail_commit();
  void statistics();
  bool gather(bool take_new = true);
  int walk_file(const std::string& path, uint64_t from, bool held);
  int walk_packets();
  bool give_back();
  void log_blocked();
  bool taken_is_held() const;
  void keep_for_next_run(const Packet& p);
  void note_progress(const Packet& p);

  Run& run_;
  const InboundServices& services_;
  QueueState& queue_state_;
  HostQueue queue_;
  std::string net_dir_;
  std::string taken_;      // LOCAL.VLN of the network
  std::string local_net_;  // where the host looks for it
  std::string path_;       // the file being walked
  File local_;
  bool held_input_ = false;      // a holding file of ours, not the taken local.net
  bool keep_taken_ = false;      // what is ours in it could not be kept apart
  bool taken_gone_ = false;      // set aside whole (a packet that cannot be held)
  bool stopped_ = false;         // a commit failed: nothing more is done
  // In the pass after a failed commit: it must not pass an unanswered sub
  // add request.
  bool stop_at_sub_requests_ = false;
  bool set_aside_only_ = false;  // only what is ours is kept apart
  uint64_t taken_walked_ = 0;    // how far the taken file was walked
  FileId taken_id_;
  uint32_t kept_in_file_ = 0;  // live packets of ours a holding file keeps
  uint64_t walked_to_ = 0;     // the end of the last packet handled
  uint64_t last_at_ = 0;
  std::string last_header_;
  ProgressPace pace_;

  uint32_t live_total_ = 0, live_index_ = 0;
  uint32_t local_count_ = 0, file_part_count_ = 0;
  uint64_t local_bytes_ = 0, file_part_bytes_ = 0;
  std::vector<uint32_t> net_count_;
  std::vector<uint64_t> net_bytes_;
  unsigned delay_factor_ = 0;
  uint32_t marks_queued_ = 0;

  // Links learned in this run: LINKNETS.NET is searched once for each.
  std::set<std::tuple<int, uint16_t, uint16_t>> links_noted_;
  // Lines learned since the last commit, written once it is done.
  std::vector<std::pair<std::string, LinkEntry>> learned_;
  std::set<int> last_system_checked_;
  std::set<std::string> unwritable_;  // directories already reported
  // A part 1 whose next packet may be its part 2, the parts of this walk
  // waiting in memory, and the parts waiting in BADLINK\ (read when first
  // needed).
  std::optional<PendingPart> awaiting_;
  std::vector<PendingPart> pending_;
  std::optional<std::vector<HeldPart>> held_;
  std::map<std::string, File> side_files_;
  std::map<std::string, uint64_t> unwritten_;
  bool envelope_only_ = false;  // the packet's data holds only its envelope so far  // bytes since
                                // the last writeback, by file
};

// --- Reading --------------------------------------------------------------------

// Only what a packet's handling looks at is read: a packet passed on to the
// host as it is needs no data, and a file part that no service takes needs
// only its envelope (to find its network).
PacketRead Analysis::read_what_is_needed(Packet& p) {
  envelope_only_ = false;
  const PacketHeader& h = p.header;
  const uint16_t main = h.main_type(), minor = h.minor_type();
  bool needed = false;
  if (main == 10 && minor >= 512 && minor <= 515) {
    if (minor == 515 && !services_.receive_file_part && h.length() >= kEnvelopeSize) {
      envelope_only_ = true;
      p.node_list.clear();
      p.data.resize(kEnvelopeSize);
      const bool ok = local_.seek(p.after_header() + h.node_list_size()) &&
                      local_.read(p.data.data(), kEnvelopeSize) == kEnvelopeSize &&
                      local_.seek(p.end());
      return ok ? PacketRead::Ok : PacketRead::ReadError;
    }
    needed = true;
  } else if (main == 15) {
    needed = true;
  } else if (main == 16) {
    needed = run_.settings.back_issue_count != 0 && services_.handle_sub_request;
  } else if (main == 3 || main == 5 || main == 26) {
    needed = !run_.settings.packscan_log.empty() && services_.count_post;
  }
  if (!needed) {
    p.node_list.clear();
    p.data.clear();
    return PacketRead::Ok;
  }
  return read_packet_body(local_, run_.sys, p);
}

// The whole data of a packet of which only the envelope was read.
bool Analysis::read_rest(Packet& p) {
  if (!envelope_only_) return true;
  envelope_only_ = false;
  return read_packet_body(local_, run_.sys, p) == PacketRead::Ok;
}

// --- Tallies and display --------------------------------------------------------

void Analysis::progress(const Packet& p) {
  if (!(run_.out.panel || run_.settings.verbose) || !pace_.due(run_, live_index_, live_total_))
    return;
  if (run_.out.panel) {
    show_packet_progress(run_, live_index_, live_total_, run_.networks.current, p.header);
  } else if (run_.settings.verbose) {
    show_status(run_.out, format("Analyzing #%u/%u,  Type=%u/%u..", live_index_, live_total_,
                                 p.header.main_type(), p.header.minor_type()));
  }
}

void Analysis::poll_keyboard() {
  if (run_.keyboard.key_waiting()) {
    int key = run_.keyboard.read_key();
    delay_factor_ = key >= '0' && key <= '9' ? static_cast<unsigned>(key - '0') : 0;
  }
  if (delay_factor_ > 0) run_.sys.delay_ms(delay_factor_ * 50);
}

void Analysis::count_for(int target, uint32_t length) {
  auto t = static_cast<size_t>(target);
  ++net_count_[t];
  net_bytes_[t] += length;
}

// --- Outputs --------------------------------------------------------------------

bool Analysis::queue_for(int target, std::string_view packets) {
  const std::string dir = run_.networks.entries[static_cast<size_t>(target)].directory();
  if (queue_.add_raw(dir, packets)) {
    // The system writes the work file out while the walk goes on, so that
    // the commit's sync finds little left to do.
    uint64_t& unwritten = unwritten_[dir];
    unwritten += packets.size();
    if (unwritten >= kWritebackBytes) {
      unwritten = 0;
      if (File* work = queue_.work_file(dir)) work->start_writeback();
    }
    return true;
  }
  // Said once per directory and run; every packet for it stays.
  if (unwritable_.insert(dir).second) {
    const std::string why =
        run_.fs.exists(dir) ? "a file cannot be written there" : "the directory does not exist";
    const std::string text =
        format("Cannot write a packet file in %s (%s); its linked packets stay for the next run.",
               dir.c_str(), why.c_str());
    print(run_.out, "ERROR: " + text + "\n");
    append_log(run_.out, run_.fs, run_.network_log, "!*!* " + text);
  }
  return false;
}

// What a delivered linked packet leaves besides itself.
void Analysis::delivered(int target, uint16_t from_node, uint16_t node) {
  write_last_system(target, node);
  note_link(target, from_node, node);
}

void Analysis::write_last_system(int target, uint16_t node) {
  // Created once; looked for once per network and run.
  if (!last_system_checked_.insert(target).second) return;
  const std::string dir = run_.networks.entries[static_cast<size_t>(target)].directory();
  const std::string path = dir + "LASTSYS.NET";
  if (file_exists(run_.fs, path)) return;
  // A work file (a name the start-up clears when no commit names it), put in
  // place by the commit that hands the packet to the host, and only while
  // the name is free: a run cut off before leaves no LASTSYS.NET at all.
  const std::string work_path = dir + "LASTSYS.VLQ";
  run_.fs.remove(work_path);
  File work = File::open(run_.fs, work_path, OpenMode::Create, Share::DenyWrite);
  bool ok = work && work.write(format("%u", unsigned{node})) && work.sync();
  ok = work && work.close() && ok;
  if (!ok) {
    run_.fs.remove(work_path);
    report_file_error(run_.out, run_.fs, run_.network_log,
                      format("\nCannot open %s.\n", run_.fs.shown_path(path).c_str()),
                      "Cannot write ", path, ".");
    return;
  }
  queue_.place_after_commit(work_path, path);
}

void Analysis::note_link(int target, uint16_t from_node, uint16_t node) {
  if (!links_noted_.insert({target, from_node, node}).second) return;
  std::vector<LinkEntry> pending;
  for (const auto& l : learned_) pending.push_back(l.second);
  LinkEntry link;
  if (std::optional<std::string> line =
          link_to_learn(run_, run_.networks.current, from_node, target,
                        format("%u", unsigned{node}), pending, &link)) {
    // Appended exactly once, with the commit that hands the packet on.
    queue_.append_line_after_commit(kLinkTable, *line);
    learned_.emplace_back(std::move(*line), link);
  }
}

bool Analysis::mark_now(uint64_t after_header, const PacketHeader& header) {
  return mark_packet_deleted(local_, after_header, header) && local_.sync();
}

void Analysis::note_mark(const Packet& p) {
  queue_.mark_after_commit(local_, path_, p.after_header(), p.header);
  ++marks_queued_;
}

Outcome Analysis::unknown_network(std::string_view name, std::string_view payload) {
  const std::string path = unknown_network_path(name);
  const std::string shown = printable(name);
  if (!side_write(path, payload)) {
    show_status(run_.out, format("ERROR: Cannot open %s.", path.c_str()));
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* Unknown linked packet to %s could not be saved to %s; it stays in %s",
                      shown.c_str(), path.c_str(), path_.c_str()));
    return Outcome::Keep;
  }
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* Unknown linked packet to %s saved to %s", shown.c_str(), path.c_str()));
  return Outcome::MarkQueued;
}

// A payload the host must never get (no packet, a cut one, a damaged
// header): kept for the sysop, and not delivered, so nothing is learned
// from it.
Outcome Analysis::set_payload_aside(std::string_view name, std::string_view payload, Payload kind) {
  const std::string shown = printable(name);
  if (kind == Payload::Empty) {
    append_log(
        run_.out, run_.fs, run_.network_log,
        format("!*!* Linked packet to %s carries no packet; nothing to keep.", shown.c_str()));
    return Outcome::MarkQueued;
  }
  const char* what =
      kind == Payload::Damaged ? "holds a damaged packet header" : "is not whole packets";
  const std::string path = unknown_network_path(name);
  if (!side_write(path, payload)) {
    show_status(run_.out, format("ERROR: Cannot open %s.", path.c_str()));
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* Linked packet to %s %s and could not be saved to %s; it stays in %s",
                      shown.c_str(), what, path.c_str(), path_.c_str()));
    return Outcome::Keep;
  }
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* Linked packet to %s %s; saved to %s", shown.c_str(), what, path.c_str()));
  return Outcome::MarkQueued;
}

Outcome Analysis::information_reply(const Packet& p) {
  const std::string path = run_.current_network().directory() + "VORLIX.INF";
  if (!side_write(path, p.data))
    report_file_error(run_.out, run_.fs, run_.network_log,
                      format("ERROR: Cannot open %s.", run_.fs.shown_path(path).c_str()),
                      "Cannot write ", path, "; the information reply is not kept.", true);
  return Outcome::MarkQueued;
}

// Appends to a file that is not for the host (a BADLINK\D<name>.NET, VORLIX.INF).
// Held open for the walk and synced before each commit, so that the marks
// of the packets it holds follow it onto the disk.
bool Analysis::side_write(const std::string& path, std::string_view bytes) {
  auto it = side_files_.find(path);
  if (it == side_files_.end()) {
    File file = File::open(run_.fs, path, OpenMode::Append, Share::DenyWrite);
    if (!file) return false;
    it = side_files_.emplace(path, std::move(file)).first;
  }
  File& file = it->second;
  if (file.write(bytes) && file.flush()) {
    uint64_t& unwritten = unwritten_[path];
    unwritten += bytes.size();
    if (unwritten >= kWritebackBytes) {
      unwritten = 0;
      file.start_writeback();
    }
    return true;
  }
  // What was written of it goes again; the next run appends it anew.
  file.close();
  side_files_.erase(it);
  return false;
}

void Analysis::sync_side_files() {
  for (auto& [path, file] : side_files_) {
    if (!file.sync()) {
      append_log(run_.out, run_.fs, run_.network_log, format("!*!* Cannot write %s", path.c_str()));
    }
  }
}

// --- Linked packets -------------------------------------------------------------

Outcome Analysis::linked(Packet& p, int target, const SplitKey& key, uint16_t part, uint16_t parts,
                         std::string_view payload) {
  if (parts == 2 && (part == 1 || part == 2)) {
    return split_part(p, target, key, part, payload);
  }
  // The host must never see a cut or damaged packet.
  if (const Payload kind = check_payload(payload); kind != Payload::Packets)
    return set_payload_aside(key.net_name, payload, kind);
  if (!queue_for(target, payload)) return Outcome::Keep;
  if (run_.out.panel) {
    show_status(run_.out,
                format("Linked network packet to: %s",
                       run_.networks.entries[static_cast<size_t>(target)].name().c_str()));
  }
  count_for(target, p.header.length());
  delivered(target, p.header.from_node(), key.sender);
  return Outcome::MarkQueued;
}

// --- Split linked packets -------------------------------------------------------
//
// A part 1 waits for the next live packet: the forwarding writes a packet's
// two parts one after the other, so a part 2 right behind it is its
// partner, unless another part of this walk could be that too. Any other
// part joins the one waiting part (in memory or in BADLINK\) that could be
// its partner; with none it waits itself, and with more than one, none of
// them can be told apart and all are set aside.

std::vector<HeldPart>& Analysis::held() {
  if (!held_) held_ = find_held_parts(run_);
  return *held_;
}

bool Analysis::another_partner_in_this_walk(const SplitPart& part) const {
  for (const PendingPart& w : pending_)
    if (could_pair(w.part, part)) return true;
  if (held_) {
    for (const HeldPart& h : *held_)
      if (h.this_run && !h.taken && could_pair(h.part, part)) return true;
  }
  return false;
}

Outcome Analysis::split_part(Packet& p, int target, const SplitKey& key, uint16_t part,
                             std::string_view payload) {
  PendingPart me{SplitPart{key, part, p.header},
                 Bytes(payload),
                 p.after_header(),
                 p.header,
                 target,
                 p.header.raw + p.node_list + p.data.substr(0, p.data.size() - payload.size())};
  if (part == 1) {
    settle_awaiting();
    awaiting_ = std::move(me);
    return Outcome::Waiting;
  }
  if (awaiting_ && could_pair(awaiting_->part, me.part) && !another_partner_in_this_walk(me.part)) {
    PendingPart first = std::move(*awaiting_);
    awaiting_.reset();
    if (std::optional<Bytes> joined = join_parts(first.payload, me.payload)) {
      pending_.push_back(std::move(first));
      return deliver_joined(*joined, me, true, pending_.size() - 1, nullptr);
    }
    resolve(std::move(first), false);
  }
  settle_awaiting();
  return resolve(std::move(me), true);
}

void Analysis::settle_awaiting() {
  if (!awaiting_) return;
  PendingPart x = std::move(*awaiting_);
  awaiting_.reset();
  resolve(std::move(x), false);
}

// What becomes of a part; the walk applies it to the packet at hand, any
// other part's packet is marked (or its part put to wait) here.
Outcome Analysis::finish(PendingPart& x, bool current, Outcome outcome) {
  if (current) return outcome;
  if (outcome == Outcome::MarkQueued) {
    queue_.mark_after_commit(local_, path_, x.after_header, x.header);
    ++marks_queued_;
  } else if (outcome == Outcome::Keep) {
    spill(x);
  }
  return Outcome::Waiting;
}

// The same part waiting in BADLINK\ already: a run cut off after it had put
// it there, before its packet was marked.
bool Analysis::already_waiting(const PendingPart& x) {
  for (const HeldPart& h : held()) {
    if (h.taken || h.part.part != x.part.part || !h.part.outer ||
        h.part.outer->raw != x.header.raw || !same_key(h.part.key, x.part.key))
      continue;
    if (read_held_payload(run_, h) == x.payload) return true;
  }
  return false;
}

Outcome Analysis::resolve(PendingPart x, bool current) {
  std::vector<size_t> in_memory;
  std::vector<HeldPart*> waiting;
  for (size_t i = 0; i < pending_.size(); ++i)
    if (could_pair(pending_[i].part, x.part)) in_memory.push_back(i);
  for (HeldPart& h : held())
    if (!h.taken && could_pair(h.part, x.part)) waiting.push_back(&h);

  if (in_memory.size() + waiting.size() > 1) {
    for (HeldPart* h : waiting) {
      if (set_part_aside(run_, h->path, h->part.part, kAmbiguous)) h->taken = true;
    }
    std::vector<PendingPart> orphans;
    for (size_t i = in_memory.size(); i-- > 0;) {
      orphans.push_back(std::move(pending_[in_memory[i]]));
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(in_memory[i]));
    }
    for (PendingPart& o : orphans) {
      finish(o, false,
             keep_orphan(run_, o.part.part, o.payload, kAmbiguous) ? Outcome::MarkQueued
                                                                   : Outcome::Keep);
    }
    return finish(x, current,
                  keep_orphan(run_, x.part.part, x.payload, kAmbiguous) ? Outcome::MarkQueued
                                                                        : Outcome::Keep);
  }
  if (in_memory.size() == 1) {
    const PendingPart& other = pending_[in_memory.front()];
    std::optional<Bytes> joined = x.part.part == 1 ? join_parts(x.payload, other.payload)
                                                   : join_parts(other.payload, x.payload);
    if (joined) return deliver_joined(*joined, x, current, in_memory.front(), nullptr);
  } else if (waiting.size() == 1) {
    if (std::optional<Bytes> other = read_held_payload(run_, *waiting.front())) {
      std::optional<Bytes> joined =
          x.part.part == 1 ? join_parts(x.payload, *other) : join_parts(*other, x.payload);
      if (joined) return deliver_joined(*joined, x, current, std::nullopt, waiting.front());
    }
  }
  // No partner yet: it waits.
  if (already_waiting(x)) return finish(x, current, Outcome::MarkQueued);
  pending_.push_back(std::move(x));
  if (pending_.size() > kMaxPendingParts) {
    PendingPart oldest = std::move(pending_.front());
    pending_.erase(pending_.begin());
    spill(oldest);
  }
  return Outcome::Waiting;
}

// The joined inner packet of x and its partner (in memory at `in_memory`,
// or waiting in `held`).
Outcome Analysis::deliver_joined(std::string_view joined, PendingPart& x, bool current,
                                 std::optional<size_t> in_memory, HeldPart* held_part) {
  const Payload kind = check_payload(joined);
  const bool aside = kind != Payload::Packets;
  const bool ok = aside
                      ? set_payload_aside(x.part.key.net_name, joined, kind) == Outcome::MarkQueued
                      : queue_for(x.target, joined);
  std::optional<PendingPart> partner;
  if (in_memory) {
    partner = std::move(pending_[*in_memory]);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(*in_memory));
  }
  if (!ok) {
    // Neither is handed on now; the partner of this walk waits in
    // BADLINK\, where the other part finds it again.
    if (partner) spill(*partner);
    return finish(x, current, Outcome::Keep);
  }
  if (!aside) {
    if (run_.out.panel) {
      show_status(run_.out,
                  format("Linked network packet to: %s",
                         run_.networks.entries[static_cast<size_t>(x.target)].name().c_str()));
    }
    count_for(x.target, x.header.length());
    if (partner) count_for(x.target, partner->header.length());
    delivered(x.target, x.header.from_node(), x.part.key.sender);
  }
  if (partner) finish(*partner, false, Outcome::MarkQueued);
  if (held_part) {
    queue_.remove_after_commit(held_part->path);
    held_part->taken = true;
  }
  return finish(x, current, Outcome::MarkQueued);
}

// A part of this walk put to wait in BADLINK\, then its packet marked.
void Analysis::spill(PendingPart& x) {
  if (already_waiting(x)) {
    if (!mark_now(x.after_header, x.header)) {
      append_log(run_.out, run_.fs, run_.network_log,
                 format("!*!* Cannot mark a packet deleted in %s", path_.c_str()));
    }
    return;
  }
  std::optional<std::string> path = hold_part(run_, x.part, x.payload);
  if (!path) {
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* Cannot write BADLINK\\; part %u of a split linked packet is kept for "
                      "the next run",
                      unsigned{x.part.part}));
    // Never live for the host: the packet goes to a holding file of ours,
    // or stays in the one it came from.
    if (held_input_) {
      ++kept_in_file_;
    } else if (queue_.hold(net_dir_, x.head + x.payload)) {
      queue_.mark_after_commit(local_, path_, x.after_header, x.header);
      ++marks_queued_;
    } else {
      keep_taken_ = true;
    }
    return;
  }
  held().push_back({*path, x.part, true, false});
  if (!mark_now(x.after_header, x.header)) {
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* Cannot mark a packet deleted in %s", path_.c_str()));
  } else {
    append_log(run_.out, run_.fs, run_.network_log,
               format("+Part %u of a split linked packet waits for its other part in %s",
                      unsigned{x.part.part}, path->c_str()));
  }
}

void Analysis::hold_all_pending() {
  settle_awaiting();
  while (!pending_.empty()) {
    PendingPart x = std::move(pending_.front());
    pending_.erase(pending_.begin());
    spill(x);
  }
}

// --- Dispatch -------------------------------------------------------------------

Outcome Analysis::extra_data(Packet& p) {
  const uint16_t minor = p.header.minor_type();
  const bool has_envelope = p.header.length() >= kEnvelopeSize && minor != 514;
  std::optional<LinkEnvelope> envelope;
  std::string_view payload;
  if (has_envelope) {
    envelope = LinkEnvelope::from(p.data);
    payload = std::string_view(p.data).substr(kEnvelopeSize);
  }

  if ((minor == 512 || minor == 515) && envelope) {
    const std::string net_name = envelope->net_name();
    const int target = find_network(run_, net_name);
    if (minor == 515 && (target < 0 || envelope->file_name().empty())) {
      // Handled as a linked packet: its payload is needed after all.
      if (!read_rest(p)) return Outcome::Keep;
      payload = std::string_view(p.data).substr(kEnvelopeSize);
    }
    if (target < 0) return unknown_network(net_name, payload);
    if (minor == 515 && !envelope->file_name().empty()) {
      ++file_part_count_;
      file_part_bytes_ += p.header.length();
      // Without the service built in, a part stays for the host rather than
      // being dropped.
      if (!services_.receive_file_part ||
          !services_.receive_file_part(run_, queue_, p.header, *envelope, payload)) {
        return Outcome::Keep;
      }
      return Outcome::MarkQueued;
    }
    SplitKey key{false, run_.current_network().name(), dos_upper(net_name),
                 node_from_envelope_text(envelope->text())};
    return linked(p, target, key, envelope->part(), envelope->parts(), payload);
  }
  if (minor == 513) {
    const uint16_t from = p.header.from_node();
    if (!envelope) {
      if (!send_info_reply(run_, queue_, from)) {
        report_file_error(
            run_.out, run_.fs, run_.network_log,
            format("ERROR: Cannot open %s.", run_.fs.shown_path(outbound_path(run_)).c_str()),
            "Cannot queue an answer in ", outbound_path(run_), ".", true);
      }
    } else if (run_.settings.file_requests_enabled) {
      const std::string name = envelope->file_name();
      if (!name.empty()) {
        if (services_.serve_file_request &&
            !services_.serve_file_request(run_, queue_, from, dos_upper(name)))
          return Outcome::Keep;
      } else if (envelope->text().starts_with("+")) {
        if (services_.serve_file_list && !services_.serve_file_list(run_, queue_, from))
          return Outcome::Keep;
      }
    } else {
      const std::string text =
          format("The node @%u.%s does not accept file requests at this time.",
                 unsigned{run_.current_network().node()}, run_.current_network().name().c_str());
      if (!send_ssm(run_, queue_, text, from)) {
        report_file_error(
            run_.out, run_.fs, run_.network_log,
            format("ERROR: Cannot open %s.", run_.fs.shown_path(outbound_path(run_)).c_str()),
            "Cannot queue an answer in ", outbound_path(run_), ".", true);
      }
    }
    return Outcome::MarkQueued;
  }
  if (minor == 514) return information_reply(p);
  return Outcome::MarkQueued;  // 512 or 515 without an envelope: only deleted
}

Outcome Analysis::short_envelope(Packet& p) {
  std::optional<ShortLinkEnvelope> envelope = ShortLinkEnvelope::from(p.data);
  if (!envelope) return Outcome::MarkQueued;  // no envelope: nothing to unwrap
  const std::string_view payload = std::string_view(p.data).substr(kShortEnvelopeSize);
  const std::string net_name = envelope->net_name();
  const int target = find_network(run_, net_name);
  if (target < 0) return unknown_network(net_name, payload);
  SplitKey key{true, run_.current_network().name(), dos_upper(net_name),
               envelope->sender_net_node()};
  return linked(p, target, key, envelope->part(), envelope->parts(), payload);
}

Outcome Analysis::dispatch(Packet& p) {
  const PacketHeader& h = p.header;
  const uint16_t main = h.main_type(), minor = h.minor_type();
  if (main == 10 && minor >= 512 && minor <= 515) return extra_data(p);
  if (main == 15 && h.method() == 555) return short_envelope(p);
  ++local_count_;
  local_bytes_ += h.length();
  if (h.deleted()) return Outcome::Keep;
  if (main == 15 && !run_.settings.file_requests_enabled && is_upload_notice(p.data)) {
    return Outcome::MarkQueued;
  }
  if (main == 16 && run_.settings.back_issue_count != 0 && services_.handle_sub_request) {
    services_.handle_sub_request(run_, queue_, p);
  }
  if ((main == 3 || main == 5 || main == 26) && !run_.settings.packscan_log.empty() &&
      services_.count_post) {
    services_.count_post(run_, main, minor, h.length(), p.data);
  }
  return Outcome::Keep;
}

// --- The walk -------------------------------------------------------------------

bool Analysis::commit(bool final_commit, bool handing_over) {
  if (stopped_) return false;
  if (!final_commit && queue_.pending_bytes() < kCommitBytes && marks_queued_ < kCommitMarks)
    return true;
  // A part waiting in memory goes to its waiting file first, so that how
  // far the file is committed never passes a packet left live in it.
  hold_all_pending();
  // One that more of the walk follows leaves its last sync to the next: the
  // marks go to the disk while the walk goes on.
  if (!final_commit) return commit_now(HostQueue::Settle::Later);
  if (!handing_over) return commit_now(HostQueue::Settle::Now);
  // The host reads the marks from the cache at once; a power cut before
  // they reach the disk is mended by the next start, which finds the file
  // under this name once it is given back.
  queue_.marked_file_may_become(taken_, directory_of(taken_) + "LOCAL.NET");
  return commit_now(HostQueue::Settle::MarksLater);
}

bool Analysis::commit_now(HostQueue::Settle when) {
  if (stopped_) return false;
  marks_queued_ = 0;
  if (local_ && !held_input_ && !last_header_.empty()) {
    TakenState state;
    state.done = walked_to_;
    state.last_at = last_at_;
    state.last_header = last_header_;
    std::vector<const PendingPart*> live;
    for (const PendingPart& waiting : pending_) live.push_back(&waiting);
    if (awaiting_) live.push_back(&*awaiting_);
    for (const PendingPart* w : live) {
      const PendingPart& waiting = *w;
      const uint64_t at = waiting.after_header - PacketHeader::kSize;
      if (at < state.done) {
        state.done = at;
        state.last_at = at;
        state.last_header = waiting.header.raw;
      }
    }
    state.file = taken_id_;
    std::optional<uint64_t> sum = packet_sum(local_, state.last_at);
    if (!sum) return fail_commit();
    state.last_sum = *sum;
    queue_.write_after_commit(taken_state_path(net_dir_), taken_state_text(state));
  }
  if (services_.queue_post_tallies) services_.queue_post_tallies(run_, queue_);
  sync_side_files();
  if (queue_.commit(when)) {
    // The lines it taught are in the table now.
    learned_.clear();
    return true;
  }
  return fail_commit();
}

bool Analysis::fail_commit() {
  stopped_ = true;
  keep_taken_ = true;
  learned_.clear();
  print(run_.out, format("ERROR: Cannot commit the packets for the host; %s is kept for the "
                         "next run.\n",
                         taken_.c_str()));
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* Cannot commit the packets for the host; %s is kept for the next run.",
                    taken_.c_str()));
  return false;
}

void Analysis::statistics() {
  std::vector<std::string> lines;
  lines.push_back(format("!  Local :  %u msgs, %ldk", local_count_,
                         static_cast<long>(kilobytes(local_bytes_))));
  for (size_t n = 0; n < net_count_.size(); ++n) {
    if (net_count_[n] == 0) continue;
    lines.push_back(format("!  SubPak:  %s, %u msgs, %ldk", run_.networks.entries[n].name().c_str(),
                           net_count_[n], static_cast<long>(kilobytes(net_bytes_[n]))));
  }
  if (file_part_bytes_ > 0) {
    lines.push_back(format("!  Files :  %u file packets, %ldk", file_part_count_,
                           static_cast<long>(kilobytes(file_part_bytes_))));
  }
  const bool both = !run_.settings.packscan_log.empty() && !run_.packscan_log_path.empty() &&
                    dos_upper(run_.packscan_log_path) != dos_upper(run_.network_log);
  for (const std::string& line : lines) {
    append_log(run_.out, run_.fs, run_.network_log, line);
    if (both) append_log(run_.out, run_.fs, run_.packscan_log_path, line);
  }
}

int Analysis::walk_packets() {
  int result = 0;
  PacketWalker walker(local_, run_.sys);
  Packet p;
  for (;;) {
    PacketRead r = walker.next(p, PacketBody::Skip);
    if (r == PacketRead::Ok) r = read_what_is_needed(p);
    if (r == PacketRead::End || r == PacketRead::CutShort) break;
    if (r == PacketRead::NoMemory) {
      // What was handled so far is committed and marked first.
      commit(true);
      queue_.settle();
      side_files_.clear();
      local_.close();
      handle_bad_packet(run_, path_, p.header.length());
      if (!held_input_) taken_gone_ = true;
      return 1;
    }
    if (r != PacketRead::Ok) {
      append_log(run_.out, run_.fs, run_.network_log,
                 r == PacketRead::Damaged
                     ? format("!*!* %s: the packet at byte %llu runs past the end of the file; "
                              "it and the rest are left for the host.",
                              path_.c_str(), static_cast<unsigned long long>(p.offset))
                     : format("!*!* Cannot read %s past byte %llu; the rest is left for the host.",
                              path_.c_str(), static_cast<unsigned long long>(p.offset)));
      result = 1;
      break;
    }
    const bool live = !p.header.deleted();
    if (live) ++live_index_;
    poll_keyboard();
    if (live) progress(p);
    if (set_aside_only_) {
      // A sub add request the failed commit would have answered: given
      // back, the host adds the subscriber and its back issues never go.
      // The pass stops before it and the file stays taken, so that the next
      // run answers it from there.
      if (live && stop_at_sub_requests_ && p.header.main_type() == 16 &&
          run_.settings.back_issue_count != 0 && services_.handle_sub_request) {
        keep_taken_ = true;
        break;
      }
      if (live) keep_for_next_run(p);
      note_progress(p);
      if (!commit(false)) {
        result = 1;
        break;
      }
      continue;
    }
    if (run_.packscan && p.header.main_type() < 32) {
      ++run_.packscan->count[p.header.main_type()];
      run_.packscan->bytes[p.header.main_type()] += p.header.length();
    }
    switch (dispatch(p)) {
      case Outcome::MarkQueued:
        note_mark(p);
        break;
      case Outcome::Keep:
        keep_for_next_run(p);
        break;
      case Outcome::Waiting:
        break;
    }
    note_progress(p);
    if (!commit(false)) {
      result = 1;
      break;
    }
  }
  return result;
}

bool own_form(const PacketHeader& h) {
  return (h.main_type() == 10 && h.minor_type() >= 512 && h.minor_type() <= 515) ||
         (h.main_type() == 15 && h.method() == 555);
}

// A packet of ours that stays unhandled: in the taken local.net it would go
// to the host, which sends live packets of ours to dead.net, so it goes to
// a holding file of ours; in a holding file it stays.
void Analysis::keep_for_next_run(const Packet& p) {
  if (p.header.deleted() || !own_form(p.header)) return;
  if (held_input_) {
    ++kept_in_file_;
    return;
  }
  std::string raw;
  const uint64_t size = p.end() - p.offset;
  bool ok = size <= (uint64_t{1} << 31) && local_.seek(p.offset) &&
            local_.read_exact(raw, static_cast<size_t>(size));
  ok = local_.seek(p.end()) && ok;
  if (ok && queue_.hold(net_dir_, raw)) {
    note_mark(p);
    return;
  }
  if (!keep_taken_) {
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* Cannot keep a packet of ours apart from %s; it is kept whole for the "
                      "next run.",
                      path_.c_str()));
  }
  keep_taken_ = true;
}

void Analysis::note_progress(const Packet& p) {
  walked_to_ = p.end();
  last_at_ = p.offset;
  last_header_ = p.header.raw;
}

// A local.net the host made since, and what runs before left taken, go
// into the taken file (or become it). True when the taken file has more to
// walk now.
bool Analysis::gather(bool take_new) {
  if (take_new && run_.fs.exists(local_net_)) take_local_net(run_, net_dir_);
  bool any = false;
  const std::string dir = directory_of(taken_);
  for (const DirEntry& e : run_.fs.find(dir + kArrivalPattern, false)) {
    const std::string path = dir + e.name;
    // One the host still writes is taken up by a later round or run.
    if (run_.fs.await_no_writers(path, kWriterWaitMs) == WriterCheck::Writing) continue;
    if (!run_.fs.exists(taken_)) {
      if (run_.fs.rename_new(path, taken_)) any = true;
      continue;
    }
    queue_.absorb_after_commit(path, taken_);
    any = true;
  }
  if (any && !queue_.empty() && !commit_now()) return false;
  return any;
}

int Analysis::walk_file(const std::string& path, uint64_t from, bool held) {
  path_ = path;
  held_input_ = held;
  kept_in_file_ = 0;
  walked_to_ = from;
  last_header_.clear();
  live_index_ = 0;
  if (!held) {
    // A writer that opened local.net before it was taken may still add to it.
    run_.fs.await_no_writers(path, kWriterWaitMs);
    if (std::optional<FileId> id = run_.fs.file_id(path)) taken_id_ = *id;
  }
  local_ = File::open(run_.fs, path, OpenMode::ReadWrite, Share::DenyWrite);
  if (!local_) {
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* Cannot open %s", path_and_reason(run_.fs, path).c_str()));
    print(run_.out, format("\nCannot open %s.\n", run_.fs.shown_path(path).c_str()));
    if (!held) keep_taken_ = true;
    return 1;
  }
  local_.set_buffer(kLocalBuffer);
  if (run_.out.panel) draw_packet_panel(run_.out);
  if (!local_.seek(from)) {
    local_.close();
    return 1;
  }
  // The total is shown only in the status lines and the panel.
  live_total_ = run_.out.panel || run_.settings.verbose ? count_packets(local_, run_.sys, from).live
                                                         : 0;
  int result = walk_packets();
  if (!held) {
    std::optional<uint64_t> size = local_ ? local_.size() : std::nullopt;
    // After a damaged packet the rest is the host's as it is.
    taken_walked_ = result != 0 && !stopped_ && size ? *size : walked_to_;
  }
  if (local_) {
    if (held && result == 0 && kept_in_file_ == 0) queue_.remove_after_commit(path);
    if (!commit(true, !held)) result = 1;
  }
  // The marks of a commit left to settle are synced through local_.
  if (!queue_.settle()) result = 1;
  side_files_.clear();
  local_.close();
  return result;
}

// The taken file goes back as local.net; where the host made a new one
// meanwhile, that one is taken up first and walked too, until none came.
bool Analysis::give_back() {
  for (int round = 0; round < 10; ++round) {
    if (keep_taken_ || taken_gone_ || stopped_) break;
    if (!run_.fs.exists(taken_)) return true;
    gather();
    if (stopped_) break;
    File f = File::open(run_.fs, taken_, OpenMode::Read, Share::DenyNone);
    std::optional<uint64_t> size = f ? f.size() : std::nullopt;
    f.close();
    if (size && *size > taken_walked_ && round < 5) {
      walk_file(taken_, taken_walked_, false);
      continue;
    }
    // Under the name the tree uses for new names: "local.net" where the
    // host's files are lower case, as WWIV 5 looks for it.
    if (run_.fs.rename_new(taken_, directory_of(taken_) + "LOCAL.NET")) {
      run_.fs.sync_directory(directory_of(taken_));
      return true;
    }
    if (!run_.fs.exists(local_net_)) break;
  }
  if (run_.fs.exists(taken_)) {
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* %s is kept for the next run; the host sees no %s until then.",
                      taken_.c_str(), local_net_.c_str()));
  }
  return false;
}

void Analysis::log_blocked() {
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* %s is kept for the next run: a commit of an earlier run is not "
                    "finished.",
                    taken_.c_str()));
}

// Whether a commit not finished yet covers the taken file (it marks its
// packets, or writes how far it is committed): the file waits for it.
bool Analysis::taken_is_held() const {
  return queue_state_.blocked || queue_state_.holds(taken_) ||
         queue_state_.holds(taken_state_path(net_dir_));
}

int Analysis::run_all() {
  net_count_.assign(run_.networks.entries.size(), 0);
  net_bytes_.assign(run_.networks.entries.size(), 0);
  if (taken_is_held()) {
    // Nothing can be committed, not even what is ours kept apart: the
    // taken file stays as it is, and the next run does it.
    log_blocked();
    return 1;
  }
  if (services_.tidy_transfers) services_.tidy_transfers(run_);
  int result = 0;
  gather();
  const std::string dir = directory_of(taken_);
  for (const DirEntry& e : run_.fs.find(dir + kHeldPattern, false)) {
    if (stopped_) break;
    result |= walk_file(dir + e.name, 0, true);
  }
  if (!stopped_ && run_.fs.exists(taken_)) {
    result |= walk_file(taken_, resume_offset(run_, net_dir_), false);
  }
  if (stopped_ && !taken_gone_ && run_.fs.exists(taken_) && !taken_is_held()) {
    // A commit failed: what is the host's still goes back now, and what is
    // ours is kept apart for the next run, where that can be written.
    stopped_ = keep_taken_ = false;
    set_aside_only_ = stop_at_sub_requests_ = true;
    walk_file(taken_, resume_offset(run_, net_dir_), false);
  }
  give_back();
  if (!run_.settings.packscan_log.empty() && services_.write_extended_logs) {
    services_.write_extended_logs(run_, queue_state_);
  }
  statistics();
  return result;
}

int Analysis::set_aside_and_give_back() {
  set_aside_only_ = true;
  net_count_.assign(run_.networks.entries.size(), 0);
  net_bytes_.assign(run_.networks.entries.size(), 0);
  // Only what was taken: a local.net the host has now is its own to read.
  if (!taken_is_held()) gather(false);
  if (!run_.fs.exists(taken_)) return 0;
  if (taken_is_held()) {
    log_blocked();
    return 1;
  }
  int result = walk_file(taken_, resume_offset(run_, net_dir_), false);
  give_back();
  return result;
}

}  // namespace

int analyze_local_packets(Run& run, QueueState& queue_state, const InboundServices& services) {
  Analysis analysis(run, queue_state, services);
  return analysis.run_all();
}

int give_back_local_net(Run& run, QueueState& queue_state) {
  // The analysis keeps a reference to its services: they must outlive it.
  const InboundServices none{};
  Analysis analysis(run, queue_state, none);
  return analysis.set_aside_and_give_back();
}

}  // namespace vorlix
