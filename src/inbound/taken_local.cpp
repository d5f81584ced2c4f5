// Taking local.net out of the host's way, and the record of how far the
// taken file is handled.
#include "inbound/taken_local.h"

#include <algorithm>

#include "console/file_helpers.h"
#include "console/output.h"
#include "inbound/analysis.h"
#include "linking/text_files.h"
#include "packets/packet.h"
#include "platform/dos_rules.h"
#include "platform/format.h"
#include "queue/host_queue.h"

namespace vorlix {

namespace {

// Cuts the directory at its first NUL byte, so that bytes after the text never get into a path.
// Without a NUL, find gives npos and the whole view is kept.
std::string dir_text(std::string_view dir) {
  return with_trailing_separator(dir.substr(0, dir.find('\0')));
}

}  // namespace

std::string taken_local_path(std::string_view net_dir) {
  return dir_text(net_dir) + kTakenLocal;
}

std::string taken_state_path(std::string_view net_dir) {
  return dir_text(net_dir) + kTakenState;
}

namespace {

// A rename that failed for another reason than a taken name: the file is
// held (or the directory cannot be written).
TakeResult refused(Run& run) {
  std::string reason = run.fs.last_error();
  return {TakeResult::Kind::Refused, reason.empty() ? "it cannot be renamed" : reason};
}

// The directory's new entry on its way to the disk, waited for by the
// next commit.
void entry_before_next_record(Run& run, QueueState& queue_state, std::string_view net_dir) {
  PendingSync entries = run.fs.directory_for_sync(dir_text(net_dir));
  entries.start_writeback();
  queue_state.before_next_record.push_back(std::move(entries));
}

// One try, without waiting; take_local_net does the repeating. The taken name is preferred. When
// an earlier taken file still holds it, local.net goes to an arrival name of its own beside it,
// which take_up_arrivals deals with later, so the unfinished file is never overwritten.
TakeResult take_once(Run& run, QueueState& queue_state, std::string_view net_dir) {
  const std::string local = dir_text(net_dir) + "local.net";
  if (!run.fs.exists(local)) return {};
  if (run.fs.rename_new(local, taken_local_path(net_dir))) {
    entry_before_next_record(run, queue_state, net_dir);
    return {TakeResult::Kind::Taken, {}};
  }
  // The taken name is free, so the rename did not fail over the name. If local.net has vanished
  // since the first check, there is nothing to take and that is no refusal.
  if (!run.fs.exists(taken_local_path(net_dir))) {
    TakeResult r = refused(run);
    return run.fs.exists(local) ? r : TakeResult{};
  }
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::optional<std::string> unique = run.fs.create_unique_file(dir_text(net_dir));
    if (!unique) return refused(run);
    // The unique name is reserved empty; the arrival takes its stem.
    const std::string arrival = unique->substr(0, unique->find_last_of('.')) + ".VLA";
    // The stem comes from a name just reserved, but the .VLA name itself is not reserved: with
    // AB12.XYZ reserved, AB12.VLA may exist already. The rename then fails and the loop goes on
    // with a new stem, at most 20 times.
    const bool moved = run.fs.rename_new(local, arrival);
    // Built before the clean-up below, so that the reason told is the one of the rename.
    TakeResult why = moved ? TakeResult{} : refused(run);
    run.fs.remove(*unique);
    if (moved) {
      entry_before_next_record(run, queue_state, net_dir);
      return {TakeResult::Kind::Taken, {}};
    }
    if (!run.fs.exists(local)) return {};
    // Only a name another made meanwhile is tried again under a new one.
    if (!run.fs.exists(arrival)) return why;
  }
  return refused(run);
}

}  // namespace

// Tries at least once, even with wait_ms 0, and tries again only after a refusal; a success or a
// missing local.net returns at once. With wait_ms 600 and quick tries, they come at about 0, 250,
// 500 and 750 ms, so the wait is rounded up to a whole step.
TakeResult take_local_net(Run& run, QueueState& queue_state, std::string_view net_dir,
                          unsigned wait_ms) {
  constexpr unsigned kStepMs = 250;
  const int64_t deadline = run.sys.monotonic_ms() + wait_ms;
  for (unsigned waited = 0;; waited += kStepMs) {
    TakeResult r = take_once(run, queue_state, net_dir);
    // Two limits: the step count ends the loop even if the clock stands still, and the clock ends
    // it early when the tries themselves take long.
    if (r.kind != TakeResult::Kind::Refused || waited >= wait_ms ||
        run.sys.monotonic_ms() >= deadline)
      return r;
    run.sys.delay_ms(kStepMs);
  }
}

std::string cannot_take_text(Run& run, const std::string& local_net, const std::string& reason) {
  return format("Cannot take %s (%s); the host reads it as it is.",
                run.fs.shown_path(local_net).c_str(), reason.c_str());
}

// Without a local.net neither branch applies and the state stays as it was.
void TakenLocalNet::take(Run& run) {
  TakeResult r = take_local_net(run, queue_state_, run.net_dir, kHostTakeWaitMs);
  if (r.taken()) {
    state_ = State::Taken;
  } else if (r.kind == TakeResult::Kind::Refused) {
    state_ = State::Refused;
    refused_ = r.reason;
  }
}

// From here until run_lock_settled, a stop gives nothing back, since give_back_on_stop acts in the
// state GivesBackOnStop only. A state other than Taken passes through unchanged.
void TakenLocalNet::coming_to_run_lock() {
  if (state_ == State::Taken) state_ = State::LeftForNextRun;
}

// Without the lock (and outside a dry run) the state stays LeftForNextRun, and a later stop leaves
// the taken file where it is.
void TakenLocalNet::run_lock_settled(bool holds_lock_or_dry_run) {
  if (state_ == State::LeftForNextRun && holds_lock_or_dry_run) state_ = State::GivesBackOnStop;
}

void TakenLocalNet::give_back_on_stop(Run& run) {
  if (state_ != State::GivesBackOnStop) return;
  give_back(run);
}

// Done is set before the work, so that a later give_back_on_stop does not hand back a second time.
// This method does not check the state itself; a direct caller decides that it is due.
void TakenLocalNet::give_back(Run& run) {
  state_ = State::Done;
  give_back_local_net(run, queue_state_);
}

// Must stay in step with parse_taken_state, which refuses what it does not know. The sums are
// padded to 16 lower-case hex digits because the parser takes no other length; a sum of 255 is
// written as 00000000000000ff. The prefix line is left out when there is no prefix.
std::string taken_state_text(const TakenState& s) {
  return format(
             "done=%llu\nfile=%llu:%llu:%llu\nlast=%llu:", static_cast<unsigned long long>(s.done),
             static_cast<unsigned long long>(s.file.device),
             static_cast<unsigned long long>(s.file.inode),
             static_cast<unsigned long long>(s.file.birth),
             static_cast<unsigned long long>(s.last_at)) +
         hex_of(s.last_header) +
         format("\nsum=%016llx\n", static_cast<unsigned long long>(s.last_sum)) +
         (s.prefix ? format("prefix=%016llx\n", static_cast<unsigned long long>(*s.prefix))
                   : std::string());
}

// Strict on purpose of the resume: an unknown key, a malformed value or a missing line gives
// nullopt, and resume_point then falls back to its default. The order of the lines is free, and a
// repeated key keeps its last value.
std::optional<TakenState> parse_taken_state(std::string_view text) {
  TakenState s;
  bool done = false, file = false, last = false, sum = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // Each line must end in a newline, so a text cut off in the middle of its last line is refused
    // and not read as a shorter number.
    if (nl == text.npos) return std::nullopt;
    std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    const size_t eq = line.find('=');
    if (eq == line.npos) return std::nullopt;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    const size_t colon = value.find(':');
    if (key == "done") {
      std::optional<uint64_t> n = decimal_of(value);
      if (!n) return std::nullopt;
      s.done = *n;
      done = true;
    } else if (key == "file" && colon != value.npos) {
      const std::string_view rest = value.substr(colon + 1);
      const size_t second = rest.find(':');
      // The third number may be missing: "5:77" gives device 5, inode 77 and birth 0. A birth that
      // is there but is no number still refuses the record.
      std::optional<uint64_t> dev = decimal_of(value.substr(0, colon)),
                              ino = decimal_of(rest.substr(0, second)),
                              birth = second == rest.npos ? 0 : decimal_of(rest.substr(second + 1));
      if (!dev || !ino || !birth) return std::nullopt;
      s.file = FileId{*dev, *ino, *birth};
      file = true;
    } else if (key == "last" && colon != value.npos) {
      std::optional<uint64_t> off = decimal_of(value.substr(0, colon));
      std::optional<std::string> header = bytes_of_hex(value.substr(colon + 1));
      // An empty header stands for a record with nothing handled yet; otherwise it must have the
      // full header size, as resume_point compares it with the bytes in the file.
      if (!off || !header || (!header->empty() && header->size() != PacketHeader::kSize))
        return std::nullopt;
      s.last_at = *off;
      s.last_header = std::move(*header);
      last = true;
    } else if (key == "sum" && value.size() == 16 &&
               value.find_first_not_of("0123456789abcdef") == value.npos) {
      // Cannot throw: the checks above leave exactly 16 hex digits, which fit in 64 bits.
      s.last_sum = std::stoull(std::string(value), nullptr, 16);
      sum = true;
    } else if (key == "prefix" && value.size() == 16 &&
               value.find_first_not_of("0123456789abcdef") == value.npos) {
      s.prefix = std::stoull(std::string(value), nullptr, 16);
    } else {
      return std::nullopt;
    }
  }
  // The prefix is not asked for here; resume_point handles a record without one.
  if (!done || !file || !last || !sum) return std::nullopt;
  return s;
}

// The recorded offset counts only if the file still fits the record: same file id, at least `done`
// bytes long, the last handled packet with the same header and body sum, and, where a prefix is
// recorded, the same sum over the headers before `done`. The first check that fails gives the
// default point, as if there were no record.
ResumePoint resume_point(Run& run, std::string_view net_dir) {
  const std::string taken = taken_local_path(net_dir);
  File state = File::open(run.fs, taken_state_path(net_dir), OpenMode::Read, Share::DenyNone);
  if (!state) return {};
  std::optional<uint64_t> state_size = state.size();
  std::string text;
  // The size is checked before the read, so that a damaged or foreign file cannot cause a large
  // one.
  if (!state_size || *state_size > 4096 ||
      !state.read_exact(text, static_cast<size_t>(*state_size)))
    return {};
  std::optional<TakenState> s = parse_taken_state(text);
  std::optional<FileId> id = run.fs.file_id(taken);
  if (!s || !id || !(*id == s->file)) return {};
  File f = File::open(run.fs, taken, OpenMode::Read, Share::DenyNone);
  std::optional<uint64_t> size = f ? f.size() : std::nullopt;
  if (!size || *size < s->done) return {};
  if (s->last_header.empty()) return {};  // nothing was handled yet
  std::string there;
  // The last header must lie wholly before `done`, or the two offsets do not belong together.
  if (s->last_at + PacketHeader::kSize > s->done || !f.seek(s->last_at) ||
      !f.read_exact(there, PacketHeader::kSize) || !same_packet_header(there, s->last_header))
    return {};
  std::optional<uint64_t> sum = packet_sum(f, s->last_at);
  if (!sum || *sum != s->last_sum) return {};
  if (!s->prefix) return {s->done, kHeaderRunSeed};
  // Reads the headers from the start again, which also finds a change in packets before the last
  // one and a `done` that is not on a packet boundary.
  std::optional<uint64_t> prefix = header_run_between(f, run.sys, 0, s->done, kHeaderRunSeed);
  if (!prefix || *prefix != *s->prefix) return {};
  return {s->done, *prefix};
}

// Folds the packet headers between the two offsets into `sum`, skipping the bodies, and puts the
// file position back. `to` must be a packet boundary: with packets ending at 100 and 250, a `to`
// of 200 stops at 100 and gives nullopt. Equal offsets give `sum` back unchanged.
std::optional<uint64_t> header_run_between(File& file, System& sys, uint64_t from, uint64_t to,
                                           uint64_t sum) {
  const uint64_t here = file.tell();
  std::optional<uint64_t> result;
  if (file.seek(from)) {
    PacketWalker walker(file, sys);
    Packet p;
    uint64_t at = from;
    while (at < to && walker.next(p, PacketBody::Skip) == PacketRead::Ok && p.end() <= to) {
      sum = header_run_sum(sum, p.header.raw);
      at = p.end();
    }
    if (at == to) result = sum;
  }
  file.seek(here);
  return result;
}

// Sums the body only, since the header is compared separately, and puts the file position back for
// a walk in progress. At most the first 1 MiB (1048576 bytes) counts, which bounds the memory; a
// change further on does not show. A header or body that cannot be read in full gives nullopt.
std::optional<uint64_t> packet_sum(File& file, uint64_t at) {
  const uint64_t here = file.tell();
  std::string raw;
  PacketHeader h;
  std::optional<uint64_t> result;
  if (file.seek(at) && file.read_exact(raw, PacketHeader::kSize)) {
    h.raw = raw;
    const uint64_t body = std::min<uint64_t>(h.packet_size() - PacketHeader::kSize, 1u << 20);
    if (file.read_exact(raw, static_cast<size_t>(body))) {
      uint64_t sum = 0xcbf29ce484222325ull;  // FNV-1a
      for (char c : raw) sum = (sum ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
      result = sum;
    }
  }
  file.seek(here);
  return result;
}

// How long a taken local.net may still be written by a host program that
// opened it before it was taken.
constexpr unsigned kWriterWaitMs = 3000;

TakenFile::TakenFile(Run& run, QueueState& queue_state, std::string_view net_dir)
    : run_(run),
      queue_state_(queue_state),
      net_dir_(net_dir),
      path_(taken_local_path(net_dir)),
      local_net_(run.local_net_path) {}

bool TakenFile::there() const {
  return run_.fs.exists(path_);
}

bool TakenFile::take_up_arrivals(HostQueue& queue, bool take_new) {
  if (take_new && run_.fs.exists(local_net_)) {
    // The periodic run waits as long as the settings say; a run the host
    // started took its local.net at start-up, waiting as the host does.
    // Once: a later round tries it only again.
    const unsigned wait_ms =
        run_.periodic && !refusal_told_ ? unsigned{run_.settings.take_wait_seconds} * 1000u : 0u;
    TakeResult r = take_local_net(run_, queue_state_, net_dir_, wait_ms);
    if (r.kind == TakeResult::Kind::Refused && !refusal_told_) {
      refusal_told_ = true;
      const std::string text = cannot_take_text(run_, local_net_, r.reason);
      print(run_.out, "ERROR: " + text + "\n");
      append_log(run_.out, run_.fs, run_.network_log, "!*!* " + text);
    }
  }
  bool any = false;
  const std::string dir = directory_of(path_);
  for (const DirEntry& e : run_.fs.find(dir + kArrivalPattern, false)) {
    const std::string path = dir + e.name;
    // One the host still writes is taken up by a later round or run.
    if (run_.fs.await_no_writers(path, kWriterWaitMs) == WriterCheck::Writing) continue;
    File arrival = File::open(run_.fs, path, OpenMode::Read, Share::DenyNone);
    // An arrival that cannot be opened or measured counts as 0 bytes. The file is closed before
    // the rename below, so that this handle does not stand in its way.
    absorbed_ += (arrival ? arrival.size() : std::nullopt).value_or(0);
    arrival.close();
    // With no taken file, the first arrival becomes it; those after it then find the name in use
    // and are queued to be appended with the commit. An arrival whose rename fails stays for a
    // later round.
    if (!run_.fs.exists(path_)) {
      if (run_.fs.rename_new(path, path_)) any = true;
      continue;
    }
    queue.absorb_after_commit(path, path_);
    any = true;
  }
  return any;
}

// Starts both sums at the same point: prefix_end_ and prefix_sum_ belong to the last record,
// walk_run_ moves on with the walk. The file id is kept so that walk_begins can tell whether
// another file has come under the name since.
uint64_t TakenFile::resume_offset() {
  const ResumePoint at = resume_point(run_, net_dir_);
  prefix_end_ = at.offset;
  prefix_sum_ = at.prefix;
  walk_run_ = WalkRun{at.offset, at.prefix};
  if (std::optional<FileId> id = run_.fs.file_id(path_)) id_ = *id;
  return at.offset;
}

void TakenFile::walk_begins() {
  // A writer that opened local.net before it was taken may still add to it.
  run_.fs.await_no_writers(path_, kWriterWaitMs);
  if (std::optional<FileId> id = run_.fs.file_id(path_)) {
    // Another file under the name (an arrival that became it): its sum
    // begins anew.
    if (!(*id == id_)) {
      prefix_end_ = 0;
      prefix_sum_ = kHeaderRunSeed;
      walk_run_ = WalkRun{};
    }
    id_ = *id;
  }
}

// Goes on only without a gap. With the run ending at 300, a packet from 300 to 450 moves the end
// to 450; one at 500 next drops the run, and queue_record then reads the headers from the file.
void TakenFile::walked_header(uint64_t at, std::string_view header, uint64_t end) {
  if (walk_run_ && walk_run_->end == at) {
    walk_run_->sum = header_run_sum(walk_run_->sum, header);
    walk_run_->end = end;
  } else {
    walk_run_.reset();
  }
}

std::optional<uint64_t> TakenFile::size() const {
  File f = File::open(run_.fs, path_, OpenMode::Read, Share::DenyNone);
  std::optional<uint64_t> size = f ? f.size() : std::nullopt;
  f.close();
  return size;
}

// The caller supplies how far the file is handled and the last packet's place and header; the file
// id and both sums are added here. False means that something could not be read and that no record
// was queued.
bool TakenFile::queue_record(HostQueue& queue, File& file, TakenState state) {
  state.file = id_;
  std::optional<uint64_t> sum = packet_sum(file, state.last_at);
  if (!sum) return false;
  state.last_sum = *sum;
  // A sum cannot be shortened. If the last one reached 900 and this record ends at 400, the
  // headers are summed again from the start of the file.
  if (state.done < prefix_end_) {
    prefix_end_ = 0;
    prefix_sum_ = kHeaderRunSeed;
  }
  // The walk summed the headers as it went, where it went on without a gap
  // up to just there; else they are read again.
  std::optional<uint64_t> prefix =
      walk_run_ && walk_run_->end == state.done
          ? walk_run_->sum
          : header_run_between(file, run_.sys, prefix_end_, state.done, prefix_sum_);
  if (!prefix) return false;
  prefix_end_ = state.done;
  prefix_sum_ = *prefix;
  // After a gap the running sum takes up again here, so that a walk going on from `done` need not
  // read its headers twice.
  if (!walk_run_) walk_run_ = WalkRun{prefix_end_, prefix_sum_};
  state.prefix = *prefix;
  queue.write_after_commit(taken_state_path(net_dir_), taken_state_text(state));
  return true;
}

bool TakenFile::hand_back() {
  // "local.net" where the host's files are lower case, as WWIV 5 looks for it.
  if (!run_.fs.rename_new(path_, directory_of(path_) + "LOCAL.NET")) return false;
  run_.fs.sync_directory(directory_of(path_));
  return true;
}

void TakenFile::log_kept() {
  if (!run_.fs.exists(path_)) return;
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* %s is kept for the next run; the host sees no %s until then.",
                    path_.c_str(), local_net_.c_str()));
}

// Any one of these is enough, and the later ones are looked at only when those before found
// nothing.
bool has_leftovers(Run& run, std::string_view net_dir) {
  const std::string dir = dir_text(net_dir);
  return run.fs.exists(taken_local_path(net_dir)) ||
         !run.fs.find(dir + kArrivalPattern, false).empty() ||
         !run.fs.find(dir + kHeldPattern, false).empty() || dead_net_gained(run, net_dir);
}

}  // namespace vorlix
