// The batch, its work files, the savepoint, and the commit step by step.
#include "queue/host_queue.h"

#include <algorithm>
#include <set>

#include "console/output.h"
#include "platform/dos_rules.h"
#include "platform/format.h"
#include "queue/paths.h"
#include "queue/record.h"
#include "queue/steps.h"

namespace vorlix {

namespace {
constexpr size_t kWorkBuffer = 1 << 20;
// Handles kept for the syncs before a commit, at most; beyond them the files
// are synced together at once, so that a batch of ten thousand file parts
// never holds a descriptor for each.
constexpr size_t kKeptHandles = 64;

// One less of `key` in a count of the batch's paths.
void count_down(std::unordered_map<std::string, size_t>& counts, const std::string& key) {
  auto it = counts.find(key);
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}
}  // namespace

HostQueue::HostQueue(Run& run, QueueState& state) : run_(run), state_(state) {}

HostQueue::~HostQueue() {
  if (unsettled_) settle();
  drop_work();
}

bool HostQueue::settle() {
  if (!unsettled_) return true;
  Unsettled u = std::move(*unsettled_);
  unsettled_.reset();
  if (!u.sync(run_)) {
    // The record stays, and no later commit of this queue may take its
    // place: the next start finishes it.
    unsettled_ = std::move(u);
    return false;
  }
  if (!u.record.empty()) drop_intent(run_, u.record);
  return true;
}

HostQueue::Work* HostQueue::work_for(std::string_view net_dir, bool held) {
  // Most packets in a row go to the same directory as the one before.
  if (last_work_ < work_.size() && work_[last_work_].held == held &&
      work_[last_work_].asked_as == net_dir)
    return &work_[last_work_];
  const std::string dir = queue_dir_text(net_dir);
  const std::string key = dos_upper(dir);
  for (size_t i = 0; i < work_.size(); ++i) {
    Work& w = work_[i];
    if (w.held == held && dos_upper(w.dir) == key) {
      w.asked_as = net_dir;
      last_work_ = i;
      return &w;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = dir + state_.names.next(8) + kQueueWorkExt;
    if (run_.fs.exists(path)) continue;
    File f = File::open(run_.fs, path, OpenMode::Create, Share::DenyWrite);
    if (!f) return nullptr;
    f.set_buffer(kWorkBuffer);
    work_.push_back(Work{dir, path, std::move(f), 0, held, std::string(net_dir)});
    last_work_ = work_.size() - 1;
    return &work_.back();
  }
  return nullptr;
}

File* HostQueue::work_file(std::string_view net_dir) {
  Work* w = work_for(net_dir, false);
  return w ? &w->file : nullptr;
}

// Whole packets, or nothing of them: a failed write is cut back to the last
// whole packet, so the rest of the batch still goes.
bool HostQueue::append(Work* w, std::string_view head, std::span<const std::string_view> pieces) {
  if (!w) return false;
  uint64_t total = head.size();
  bool ok = w->file.write(head);
  for (std::string_view piece : pieces) {
    ok = ok && w->file.write(piece);
    total += piece.size();
  }
  if (!ok) {
    if (!w->file.resize(w->size) || !w->file.seek(w->size)) failed_ = true;
    return false;
  }
  w->size += total;
  pending_ += total;
  return true;
}

bool HostQueue::add(std::string_view net_dir, const PacketHeader& header,
                    std::span<const std::string_view> body) {
  uint64_t total = 0;
  for (std::string_view piece : body) total += piece.size();
  if (header.raw.size() != PacketHeader::kSize || total != header.body_size()) return false;
  return append(work_for(net_dir), header.raw, body);
}

bool HostQueue::add(std::string_view net_dir, const PacketHeader& header, std::string_view body) {
  return add(net_dir, header, std::span<const std::string_view>(&body, 1));
}

bool HostQueue::add_raw(std::string_view net_dir, std::string_view packets) {
  return append(work_for(net_dir), packets, {});
}

bool HostQueue::hold(std::string_view net_dir, std::string_view packet) {
  return append(work_for(net_dir, true), packet, {});
}

std::optional<HostQueue::Replacement> HostQueue::replacement_file(std::string_view path) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string work = fresh_write_work_name(state_.names, path);
    if (run_.fs.exists(work)) continue;
    File f = File::open(run_.fs, work, OpenMode::Create, Share::DenyWrite);
    if (!f) return std::nullopt;
    // A handle of its own from the start: whatever the caller writes
    // through its File is synced through it at the commit, after the caller
    // has closed the file.
    if (std::optional<PendingSync> kept = f.kept_for_sync())
      replacement_syncs_.emplace_back(work, std::move(*kept));
    return Replacement{std::move(work), std::move(f)};
  }
  return std::nullopt;
}

std::optional<std::string> HostQueue::fresh_file_name(std::string_view dir, std::string_view ext) {
  const std::string d = dir.empty() ? std::string() : queue_dir_text(dir);
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string name = d + state_.names.next(8) + std::string(ext);
    if (!run_.fs.exists(name)) return name;
  }
  return std::nullopt;
}

void HostQueue::replace_after_commit(std::string_view work_path, std::string_view path) {
  replaces_by_[dos_upper(path)].push_back(replaces_.size());
  replaces_.emplace_back(std::string(work_path), std::string(path));
  for (auto it = replacement_syncs_.begin(); it != replacement_syncs_.end(); ++it) {
    if (it->first == work_path) {
      PendingSync kept = std::move(it->second);
      replacement_syncs_.erase(it);
      sync_before_commit(work_path, std::move(kept));
      return;
    }
  }
  sync_before_commit(work_path);
}

void HostQueue::append_line_after_commit(std::string_view path, std::string_view line) {
  line_appends_.emplace_back(std::string(path), std::string(line));
}

void HostQueue::absorb_after_commit(std::string_view from, std::string_view into) {
  absorbs_.emplace_back(std::string(from), std::string(into));
}

void HostQueue::write_after_commit(std::string_view path, std::string_view bytes) {
  // A later write of the same file in this commit takes the place of the
  // earlier one.
  auto [it, fresh] = write_at_.emplace(dos_upper(path), writes_.size());
  if (!fresh) {
    std::string& b = writes_[it->second].second;
    rewrites_.emplace_back(it->second, std::move(b));
    b = bytes;
    return;
  }
  writes_.emplace_back(std::string(path), std::string(bytes));
}

void HostQueue::mark_after_commit(File& file, std::string_view path, uint64_t after_header,
                                  const PacketHeader& header) {
  marks_.add(file, path, after_header, header);
}

void HostQueue::marked_file_may_become(std::string_view path, std::string_view name) {
  marks_.may_become(path, name);
}

void HostQueue::sync_before_commit(std::string_view path) {
  if (!sync_at_.emplace(dos_upper(path), syncs_.size()).second) return;
  syncs_.push_back(ToSync{std::string(path), std::nullopt});
}

void HostQueue::sync_before_commit(std::string_view path, PendingSync kept) {
  if (kept.holds_file() && ++kept_handles_ > kKeptHandles) {
    // Each keeps its outcome for the commit.
    std::vector<PendingSync> now;
    now.push_back(std::move(kept));
    for (ToSync& s : syncs_) {
      if (s.kept && s.kept->holds_file()) {
        now.push_back(std::move(*s.kept));
        s.kept = PendingSync::synced(true);
      }
    }
    for (PendingSync& e : extra_syncs_) now.push_back(std::move(e));
    extra_syncs_.clear();
    const bool ok = sync_pending(now);
    kept = PendingSync::synced(ok);
    if (!ok) extra_syncs_.push_back(PendingSync::synced(false));
    kept_handles_ = 0;
  }
  auto [at, fresh] = sync_at_.emplace(dos_upper(path), syncs_.size());
  if (!fresh) {
    ToSync& s = syncs_[at->second];
    // A file written anew under the same name is another file: each
    // handle is synced.
    if (s.kept) {
      extra_syncs_.push_back(std::move(kept));
    } else {
      s.kept = std::move(kept);
    }
    return;
  }
  syncs_.push_back(ToSync{std::string(path), std::move(kept)});
}

void HostQueue::remove_after_commit(std::string_view path) {
  ++removes_by_[dos_upper(path)];
  removes_.emplace_back(path);
}

void HostQueue::place_after_commit(std::string_view path, std::string_view name) {
  ++places_by_[dos_upper(name)];
  places_.emplace_back(std::string(path), std::string(name));
}

HostQueue::Savepoint HostQueue::savepoint() {
  Savepoint sp;
  for (Work& w : work_) {
    w.file.flush();
    auto size = w.file.size();
    sp.sizes[w.path] = size.value_or(w.size);
  }
  sp.pending = pending_;
  sp.marks = marks_.size();
  sp.removes = removes_.size();
  sp.syncs = syncs_.size();
  sp.places = places_.size();
  sp.replaces = replaces_.size();
  sp.line_appends = line_appends_.size();
  sp.absorbs = absorbs_.size();
  sp.writes = writes_.size();
  sp.rewrites = rewrites_.size();
  return sp;
}

void HostQueue::roll_back(const Savepoint& sp) {
  for (Work& w : work_) {
    auto it = sp.sizes.find(w.path);
    const uint64_t size = it == sp.sizes.end() ? 0 : it->second;
    w.file.flush();
    if (!w.file.resize(size) || !w.file.seek(size)) failed_ = true;
    w.size = size;
  }
  pending_ = sp.pending;
  marks_.cut_to(sp.marks);
  // The work files handed over since are the queue's to remove.
  for (size_t i = sp.replaces; i < replaces_.size(); ++i) {
    run_.fs.remove(replaces_[i].first);
    // Its place is the last one noted for its path.
    auto it = replaces_by_.find(dos_upper(replaces_[i].second));
    if (it == replaces_by_.end()) continue;
    it->second.pop_back();
    if (it->second.empty()) replaces_by_.erase(it);
  }
  replaces_.resize(std::min(replaces_.size(), sp.replaces));
  for (size_t i = sp.removes; i < removes_.size(); ++i)
    count_down(removes_by_, dos_upper(removes_[i]));
  removes_.resize(std::min(removes_.size(), sp.removes));
  for (size_t i = sp.syncs; i < syncs_.size(); ++i) sync_at_.erase(dos_upper(syncs_[i].path));
  syncs_.resize(std::min(syncs_.size(), sp.syncs));
  for (size_t i = sp.places; i < places_.size(); ++i)
    count_down(places_by_, dos_upper(places_[i].second));
  places_.resize(std::min(places_.size(), sp.places));
  line_appends_.resize(std::min(line_appends_.size(), sp.line_appends));
  absorbs_.resize(std::min(absorbs_.size(), sp.absorbs));
  // The bytes each later write took the place of, the last first; then the
  // paths first written since.
  while (rewrites_.size() > sp.rewrites) {
    auto& [at, bytes] = rewrites_.back();
    if (at < writes_.size()) writes_[at].second = std::move(bytes);
    rewrites_.pop_back();
  }
  for (size_t i = sp.writes; i < writes_.size(); ++i) write_at_.erase(dos_upper(writes_[i].first));
  writes_.resize(std::min(writes_.size(), sp.writes));
}

std::optional<std::string> HostQueue::replacement_of(std::string_view path) const {
  auto it = replaces_by_.find(dos_upper(path));
  if (it == replaces_by_.end() || it->second.empty()) return std::nullopt;
  return replaces_[it->second.back()].first;
}

bool HostQueue::place_queued_as(std::string_view name) const {
  return places_by_.contains(dos_upper(name));
}

bool HostQueue::removal_queued(std::string_view path) const {
  return removes_by_.contains(dos_upper(path));
}

bool HostQueue::empty() const {
  for (const Work& w : work_) {
    if (w.size > 0) return false;
  }
  return marks_.empty() && removes_.empty() && places_.empty() && syncs_.empty() &&
         replaces_.empty() && line_appends_.empty() && writes_.empty() && absorbs_.empty();
}

void HostQueue::drop_work() {
  for (Work& w : work_) {
    w.file.close();
    run_.fs.remove(w.path);
  }
  work_.clear();
  pending_ = 0;
}

void HostQueue::clear_actions() {
  kept_handles_ = 0;
  syncs_.clear();
  extra_syncs_.clear();
  replacement_syncs_.clear();
  marks_.clear();
  removes_.clear();
  places_.clear();
  replaces_.clear();
  line_appends_.clear();
  writes_.clear();
  absorbs_.clear();
  sync_at_.clear();
  write_at_.clear();
  removes_by_.clear();
  places_by_.clear();
  replaces_by_.clear();
  rewrites_.clear();
}

CommitResult HostQueue::commit(Settle when) {
  when = state_.sync.choose(when);
  // The commit before goes first: its record must not be dropped until
  // every step it names is on the disk.
  const bool ready = settle() && !failed_ && !state_.blocked;
  Intent in;
  Touched before_record;
  if (!close_work_files(ready, before_record)) return give_up(in);
  name_packet_files(in);
  const std::string marks = marks_.record_lines();
  plan_write_backs(in);
  if (waits_for_held(in)) return give_up(in);
  std::string record;
  if (!write_record(in, marks, before_record, record)) return give_up(in);

  // The renames, then the marks through the files their holders have open.
  Touched touched;
  Steps steps(run_, state_.names, touched);
  if (!steps.rename_all(in)) {
    keep_record(record, in, marks, steps.failure());
    clear_actions();
    return CommitResult::Unfinished;  // the record stays: the next start finishes it
  }
  const std::string made = note_packet_files(in);
  const bool done = make_steps(when, in, marks, record, steps, touched);
  if (!done) keep_record(record, in, marks, steps.failure());
  clear_actions();
  if (!done) return CommitResult::Unfinished;
  // Once every step is done: a line appended by the commit itself (a
  // learned table line, a log line) finds its place where the record put it.
  if (!made.empty()) append_log(run_.out, run_.fs, run_.network_log, made);
  if (!record.empty() && !unsettled_) drop_intent(run_, record);
  return CommitResult::Done;
}

// A commit that would change what a commit whose record stays covers waits
// for it: rolled forward later, that record would undo or repeat its work.
bool HostQueue::waits_for_held(const Intent& in) {
  if (state_.held.empty()) return false;
  std::set<std::string> files = files_covered(in);
  for (const std::string& path : marks_.paths()) files.insert(dos_upper(path));
  const HeldRecord mine("", files, files_only_appended(in));
  std::string file;
  const HeldRecord* h = state_.waits_for(mine, &file);
  if (!h) return false;
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* Not committed: %s waits for %s, a commit not finished yet.",
                    run_.fs.shown_path(file).c_str(), run_.fs.shown_path(h->name).c_str()));
  return true;
}

// A commit a step of which failed keeps its record, for the next start to
// finish; until then what it covers waits, in this run too.
void HostQueue::keep_record(const std::string& record, const Intent& in, std::string_view marks,
                            const std::string& failure) {
  if (record.empty()) return;
  Intent covered = in;
  if (std::optional<Intent> noted = parse_intent(intent_text(Intent{}, marks)))
    covered.mark_runs = std::move(noted->mark_runs);
  state_.held.emplace_back(record, files_covered(covered), files_only_appended(covered));
  const std::string what = failure.empty() ? std::string("a step failed") : failure;
  const std::string shown = run_.fs.shown_path(record);
  print(run_.out, format("ERROR: A commit cannot be finished now (%s); %s is kept for the next "
                         "run.\n",
                         what.c_str(), shown.c_str()));
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* A commit cannot be finished now (%s); %s is kept for the next run.",
                    what.c_str(), shown.c_str()));
}

// The work files, the files written beside them with their entries, and
// the record reach the disk together; the record takes its name after.
bool HostQueue::close_work_files(bool ok, Touched& before_record) {
  for (Work& w : work_) {
    ok = ok && !w.file.error() && w.file.flush();
    // What a caller streamed into the file itself counts too.
    if (std::optional<uint64_t> size = w.file.size()) w.size = *size;
    // Synced through the handle that wrote it; on its way to the disk
    // while the record is made.
    PendingSync kept = w.file.close_for_sync();
    ok = ok && !kept.failed();
    kept.start_writeback();
    before_record.file(std::move(kept));
    // Its name too: a record whose work file a power cut lost would be
    // taken for one whose rename is done.
    before_record.dir_of(w.path);
  }
  for (ToSync& s : syncs_) {
    if (s.kept) {
      before_record.file(std::move(*s.kept));
    } else {
      // Handed over by its name only: opened again to be synced; one that
      // is gone was taken on by its writer (synced and renamed).
      before_record.earlier_file(s.path);
    }
    before_record.dir_of(s.path);
  }
  for (PendingSync& kept : extra_syncs_) before_record.file(std::move(kept));
  extra_syncs_.clear();
  for (PendingSync& kept : state_.before_next_record) before_record.file(std::move(kept));
  state_.before_next_record.clear();
  return ok;
}

CommitResult HostQueue::give_up(const Intent& in) {
  for (const auto& r : in.renames) run_.fs.remove(r.first);
  for (const auto& r : replaces_) run_.fs.remove(r.first);
  drop_work();
  clear_actions();
  failed_ = false;
  return CommitResult::Dropped;
}

// Each work file that holds packets gets the fresh name it is to take; an
// empty one goes.
void HostQueue::name_packet_files(Intent& in) {
  for (Work& w : work_) {
    if (w.size == 0) {
      run_.fs.remove(w.path);
      continue;
    }
    in.renames.emplace_back(w.path, w.held ? fresh_held_name(state_.names, w.dir)
                                           : fresh_packet_name(state_.names, w.dir));
  }
  work_.clear();
  pending_ = 0;
}

// The write-backs as the record holds them: absorbs after the size their
// file has now, each line after that size or after the line before it.
void HostQueue::plan_write_backs(Intent& in) {
  in.removes = removes_;
  in.places = places_;
  in.replaces = replaces_;
  in.writes = writes_;
  std::map<std::string, uint64_t> sizes;
  for (const auto& [from, into] : absorbs_) {
    auto it = sizes.find(dos_upper(into));
    if (it == sizes.end())
      it = sizes.emplace(dos_upper(into), size_and_line_end(run_, into).first).first;
    in.absorbs.push_back({from, into, it->second});
    File f = File::open(run_.fs, from, OpenMode::Read, Share::DenyNone);
    if (std::optional<uint64_t> n = f ? f.size() : std::nullopt) it->second += *n;
  }
  std::map<std::string, uint64_t> ends;
  for (const auto& [path, line] : line_appends_) {
    auto it = ends.find(dos_upper(path));
    std::string bytes = line + "\r\n";
    if (it == ends.end()) {
      auto [size, line_end] = size_and_line_end(run_, path);
      if (!line_end) bytes = "\r\n" + bytes;
      it = ends.emplace(dos_upper(path), size).first;
    }
    in.appends.push_back({path, it->second, bytes});
    it->second += bytes.size();
  }
}

// The record (where there are steps to note) under its work name, synced
// with everything it names, then under its own name.
bool HostQueue::write_record(const Intent& in, std::string_view marks, Touched& before_record,
                             std::string& record) {
  const bool needs_record = in.has_steps();
  if (needs_record) {
    PendingSync kept;
    if (!stage_intent(run_, in, marks, &kept)) return false;
    before_record.file(std::move(kept));
  }
  if (!before_record.sync(run_)) {
    run_.fs.remove(kIntentWork);
    return false;
  }
  if (!needs_record) return true;
  if (state_.next_record == 0) state_.next_record = next_record_number(run_);
  std::optional<std::string> name = publish_intent(run_, state_.next_record);
  if (!name) return false;
  record = *name;
  return true;
}

// One line a commit says where its packets for the host went; their
// directories are noted for the host's own processing.
std::string HostQueue::note_packet_files(const Intent& in) {
  std::string made;
  for (const auto& [from, to] : in.renames) {
    if (is_held_name(to)) continue;
    const std::string dir = dos_upper(directory_part(to));
    auto& dirs = state_.committed_dirs;
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    made += made.empty() ? "!  Queued for the host: " : ", ";
    made += run_.fs.shown_path(to);
    for (const NetworkEntry& n : run_.networks.entries) {
      if (dos_upper(queue_dir_text(n.directory())) == dir) {
        made += " (" + n.name() + ")";
        break;
      }
    }
  }
  return made;
}

// The marks, write-backs, places and removes after the renames, and their
// writing out as the sync policy says. True when all are made (and, unless
// left to settle, on the disk).
bool HostQueue::make_steps(Settle when, Intent& in, std::string_view marks,
                           const std::string& record, Steps& steps, Touched& touched) {
  // Only where the system tells which start of it this is: the next run
  // must know whether the cache that holds the marks is still the same.
  const std::optional<std::string> boot =
      when == Settle::MarksLater && !marks_.empty() ? run_.sys.boot_id() : std::nullopt;
  // What is left to bring to the disk, now or at the next commit.
  Unsettled left;
  bool done = marks_.write(boot ? nullptr : &left);
  done = steps.write_back(in) && done;
  done = steps.place_and_remove(in) && done;
  if (boot) {
    // Every step but the marks on the disk, then the record of the marks
    // before this commit's record goes.
    done = touched.sync(run_) && done;
    return done && state_.sync.keep_marks_record(run_, state_.marks_on_their_way, marks, *boot,
                                                 marks_.files());
  }
  if (when == Settle::Later && done) {
    touched.take(left.files, left.dirs);
    left.record = record;
    unsettled_ = std::move(left);
    return true;
  }
  done = sync_pending(left.files) && done;
  return steps.sync_all() && done;
}

}  // namespace vorlix
