// The walk of one file: each packet read as far as its handling needs, and
// what stays unhandled kept for a later run.
#include "console/file_helpers.h"
#include "console/output.h"
#include "inbound/analysis_walk.h"
#include "platform/format.h"

namespace vorlix {

namespace {

constexpr size_t kLocalBuffer = 1u << 16;

}  // namespace

int Analysis::walk_file(const std::string& path, uint64_t from, Input input) {
  path_ = path;
  input_ = input;
  kept_in_file_ = 0;
  walked_to_ = from;
  last_header_.clear();
  live_index_ = 0;
  if (input == Input::Taken) taken_.walk_begins();
  if (!open_walked(path, from)) return 1;
  walk_limit_ = UINT64_MAX;
  if (input == Input::Taken) {
    if (std::optional<uint64_t> size = local_.size()) walk_limit_ = *size;
  }
  int result = walk_packets();
  if (input == Input::Taken) {
    std::optional<uint64_t> size = local_ ? local_.size() : std::nullopt;
    // After a damaged packet the rest is the host's as it is.
    taken_.walked_to(result != 0 && !taken_.commit_failed() && size ? *size : walked_to_);
  }
  if (local_) {
    if (input == Input::Holding && result == 0 && kept_in_file_ == 0)
      queue_.remove_after_commit(path);
    if (!commit(true, input == Input::Taken)) result = 1;
  }
  // The marks of a commit left to settle are synced through local_.
  if (!queue_.settle()) result = 1;
  side_files_.clear();
  local_.close();
  return result;
}

// The file open at `from`, the panel drawn; false (logged) when it cannot be.
bool Analysis::open_walked(const std::string& path, uint64_t from) {
  local_ = File::open(run_.fs, path, OpenMode::ReadWrite, Share::DenyWrite);
  if (!local_) {
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* Cannot open %s", path_and_reason(run_.fs, path).c_str()));
    print(run_.out, format("\nCannot open %s.\n", run_.fs.shown_path(path).c_str()));
    if (input_ == Input::Taken) taken_.keep_whole();
    return false;
  }
  local_.set_buffer(kLocalBuffer);
  if (run_.out.panel) draw_packet_panel(run_.out);
  if (!local_.seek(from)) {
    local_.close();
    return false;
  }
  // The total is shown only in the status lines and the panel.
  live_total_ =
      run_.out.panel || run_.settings.verbose ? count_packets(local_, run_.sys, from).live : 0;
  return true;
}

int Analysis::walk_packets() {
  PacketWalker walker(local_, run_.sys);
  Packet p;
  for (;;) {
    PacketRead r = walker.next(p, PacketBody::Skip);
    const PacketKind kind = packet_kind(p.header);
    if (r == PacketRead::Ok) r = read_what_is_needed(p, kind);
    if (r == PacketRead::End || r == PacketRead::CutShort) return 0;
    if (r == PacketRead::Ok && p.end() > walk_limit_) return 0;
    if (r == PacketRead::NoMemory) {
      stop_at_bad_packet(p);
      return 1;
    }
    if (r != PacketRead::Ok) {
      log_unreadable(r, p);
      return 1;
    }
    if (!handle(p, kind)) return walk_stopped_ ? 0 : 1;
  }
}

// A packet too big to be read: what was handled so far is committed and
// marked first, then the file goes to BADLINK\.
void Analysis::stop_at_bad_packet(const Packet& p) {
  commit(true);
  queue_.settle();
  side_files_.clear();
  local_.close();
  handle_bad_packet(run_, path_, p.header.length());
  if (input_ == Input::Taken) taken_.set_aside_whole();
}

void Analysis::log_unreadable(PacketRead r, const Packet& p) {
  append_log(run_.out, run_.fs, run_.network_log,
             r == PacketRead::Damaged
                 ? format("!*!* %s: the packet at byte %llu runs past the end of the file; "
                          "it and the rest are left for the host.",
                          path_.c_str(), static_cast<unsigned long long>(p.offset))
                 : format("!*!* Cannot read %s past byte %llu; the rest is left for the host.",
                          path_.c_str(), static_cast<unsigned long long>(p.offset)));
}

// One packet read as far as needed: handled, its progress noted, committed
// when the batch is full. False when a commit failed.
bool Analysis::handle(Packet& p, const PacketKind& kind) {
  if (input_ == Input::Taken) taken_.walked_header(p.offset, p.header.raw, p.end());
  const bool live = !p.header.deleted();
  if (live) ++live_index_;
  poll_keyboard();
  if (live) progress(p);
  if (mode_ == Mode::SetAsideOnly) {
    if (live && stop_at_sub_requests_ && p.header.main_type() == 16) {
      taken_.keep_whole();
      walk_stopped_ = true;
      return false;
    }
    if (live) keep_for_next_run(p);
    note_progress(p);
    return commit(false);
  }
  if (run_.packscan && p.header.main_type() < 32) {
    ++run_.packscan->count[p.header.main_type()];
    run_.packscan->bytes[p.header.main_type()] += p.header.length();
  }
  switch (dispatch(p, kind)) {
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
  return commit(false);
}

// Only what a packet's handling looks at is read: a packet passed on to the
// host as it is needs no data, and a file part that is not received needs
// only its envelope (to find its network).
PacketRead Analysis::read_what_is_needed(Packet& p, const PacketKind& kind) {
  envelope_only_ = false;
  const PacketHeader& h = p.header;
  bool needed = false;
  switch (kind.body) {
    case BodyNeed::FilePart:
      if (!receives_file_parts_ && h.length() >= kEnvelopeSize)
        return read_envelope_only(p) ? PacketRead::Ok : PacketRead::ReadError;
      needed = true;
      break;
    case BodyNeed::Always:
      needed = true;
      break;
    case BodyNeed::WhenSubRequestsAnswered:
      needed = answers_sub_requests();
      break;
    case BodyNeed::WhenPostsCounted:
      needed = counts_posts();
      break;
    case BodyNeed::Never:
      break;
  }
  if (!needed) {
    p.node_list.clear();
    p.data.clear();
    return PacketRead::Ok;
  }
  return read_packet_body(local_, run_.sys, p);
}

bool Analysis::read_envelope_only(Packet& p) {
  envelope_only_ = true;
  p.node_list.clear();
  p.data.resize(kEnvelopeSize);
  return local_.seek(p.after_header() + p.header.node_list_size()) &&
         local_.read(p.data.data(), kEnvelopeSize) == kEnvelopeSize && local_.seek(p.end());
}

// The whole data of a packet of which only the envelope was read.
bool Analysis::read_rest(Packet& p) {
  if (!envelope_only_) return true;
  envelope_only_ = false;
  return read_packet_body(local_, run_.sys, p) == PacketRead::Ok;
}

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

// The packet as the walked file has it (header, node list, data) goes
// into a holding file of ours with the next commit; the walk goes on after
// it. False when it cannot be read or held.
bool Analysis::hold_copy(const Packet& p) {
  std::string raw;
  const uint64_t size = p.end() - p.offset;
  bool ok = size <= (uint64_t{1} << 31) && local_.seek(p.offset) &&
            local_.read_exact(raw, static_cast<size_t>(size));
  ok = local_.seek(p.end()) && ok;
  return ok && queue_.hold(net_dir_, raw);
}

// A packet of ours that stays unhandled: in the taken local.net it would go
// to the host, which sends live packets of ours to dead.net, so it goes to
// a holding file of ours; in a holding file it stays.
void Analysis::keep_for_next_run(const Packet& p) {
  if (p.header.deleted() || !packet_kind(p.header).ours) return;
  if (input_ == Input::Holding) {
    ++kept_in_file_;
    return;
  }
  if (hold_copy(p)) {
    note_mark(p);
    return;
  }
  if (taken_.goes_back()) {
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* Cannot keep a packet of ours apart from %s; it is kept whole for the "
                      "next run.",
                      path_.c_str()));
  }
  taken_.keep_whole();
}

// A sub add request that cannot be answered now: the host still gets it
// (it adds the subscriber), and a copy waits in a holding file of ours for
// the answer; in a holding file it stays.
void Analysis::keep_sub_request(const Packet& p) {
  if (input_ == Input::Holding) {
    ++kept_in_file_;
    return;
  }
  if (hold_copy(p)) return;
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* Cannot keep the sub request of @%u apart from %s; it is not answered.",
                    unsigned{p.header.from_node()}, path_.c_str()));
}

void Analysis::note_progress(const Packet& p) {
  walked_to_ = p.end();
  last_at_ = p.offset;
  last_header_ = p.header.raw;
}

}  // namespace vorlix
