// The steps of a commit after its record, each one that can be made again.
#include "queue/steps.h"

#include <algorithm>
#include <set>

#include "console/file_helpers.h"
#include "console/output.h"
#include "platform/format.h"
#include "queue/mark_runs.h"
#include "queue/paths.h"

namespace vorlix {

namespace {
constexpr size_t kCopyBuffer = 1 << 20;

// A file a step could not rename or remove, named with the system's reason
// on the console and in the log: the commit stays unfinished until it can
// be done, and the sysop must know which file holds it up and why.
void said_not_done(Run& run, const char* what, const std::string& path) {
  const std::string why = path_and_reason(run.fs, path);
  print(run.out, format("ERROR: Cannot %s %s.\n", what, why.c_str()));
  append_log(run.out, run.fs, run.network_log, format("!*!* Cannot %s %s.", what, why.c_str()));
}
}  // namespace

bool Steps::failed(const std::string& what, const std::string& path) {
  if (failure_.empty()) failure_ = what + " " + path_and_reason(run_.fs, path);
  return false;
}

bool Steps::rename_into_queue(const std::string& from, std::string& to) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (run_.fs.rename_new(from, to)) return true;
    if (!run_.fs.exists(to)) return failed("cannot rename " + run_.fs.shown_path(from) + " to", to);
    to = is_held_name(to) ? fresh_held_name(names_, directory_part(to))
                          : fresh_packet_name(names_, directory_part(to));
  }
  return false;
}

// A work file that is gone was renamed already.
bool Steps::rename_all(Intent& in) {
  bool ok = true;
  for (auto& [from, to] : in.renames) {
    if (!run_.fs.exists(from)) continue;
    if (rename_into_queue(from, to)) {
      touched_.dir_of(to);
    } else {
      said_not_done(run_, "rename", from);
      ok = false;
    }
  }
  return ok;
}

// A host file replaced by its work file; one that is gone was renamed
// already.
bool Steps::replace_file(const std::string& work, const std::string& path) {
  if (!run_.fs.exists(work)) return true;
  if (run_.fs.exists(path)) run_.fs.keep_mode_of(path, work);
  if (!run_.fs.rename(work, path))
    return failed("cannot rename " + run_.fs.shown_path(work) + " to", path);
  touched_.dir_of(path);
  return true;
}

// Bytes at an offset of a file that is there; written again after a crash.
bool Steps::patch_file(const Intent::Patch& p) {
  File f = File::open(run_.fs, p.path, OpenMode::ReadWrite, Share::DenyWrite);
  if (!f) return !run_.fs.exists(p.path) || failed("cannot open", p.path);
  bool ok = f.write_at(p.at, p.bytes);
  PendingSync kept = f.close_for_sync();
  ok = ok && !kept.failed();
  touched_.file(std::move(kept));
  return ok || failed("cannot write", p.path);
}

// Bytes appended once, at the size the file had. Where the file holds
// them there (or a first piece of them, left by a write cut off), only the
// rest is written. Where it holds them torn, their bytes with NULs among
// them (a power cut kept the file's new size but lost some of its data),
// they are written again in their place, so that no NUL record stays.
// Where something else stands there (another program appended first), they
// go at its end.
bool Steps::append_once(const Intent::Patch& p) {
  File f = File::open(run_.fs, p.path, OpenMode::Update, Share::DenyWrite);
  if (!f) return failed("cannot open", p.path);
  std::optional<uint64_t> size = f.size();
  if (!size) return failed("cannot read", p.path);
  uint64_t at = *size;
  size_t done = 0;
  if (*size >= p.at) {
    std::string there;
    const auto n = static_cast<size_t>(std::min<uint64_t>(*size - p.at, p.bytes.size()));
    if (f.seek(p.at) && f.read_exact(there, n)) {
      size_t same = 0;
      while (same < n && there[same] == p.bytes[same]) ++same;
      bool torn = same < n;
      for (size_t i = same; i < n && torn; ++i) torn = there[i] == '\0' || there[i] == p.bytes[i];
      if (same == n) {
        at = p.at + n;
        done = n;
      } else if (torn) {
        at = p.at + same;
        done = same;
      }
    }
  }
  // Synced whether written now or before: what was there may be in the
  // cache only.
  bool ok =
      done == p.bytes.size() || (f.seek(at) && f.write(std::string_view(p.bytes).substr(done)));
  PendingSync kept = f.close_for_sync();
  ok = ok && !kept.failed();
  touched_.file(std::move(kept));
  return ok || failed("cannot write", p.path);
}

// A small file written whole through a work file beside it.
bool Steps::write_whole(const std::string& path, const std::string& bytes) {
  const std::string work = fresh_write_work_name(names_, path);
  File f = File::open(run_.fs, work, OpenMode::Create, Share::DenyWrite);
  if (!f) return failed("cannot make", work);
  bool ok = f.write(bytes);
  PendingSync kept = f.close_for_sync();
  ok = ok && !kept.failed();
  if (ok && run_.fs.exists(path)) run_.fs.keep_mode_of(path, work);
  if (!ok || !run_.fs.rename(work, path)) {
    failed(ok ? "cannot rename " + run_.fs.shown_path(work) + " to" : "cannot write",
           ok ? path : work);
    run_.fs.remove(work);
    return false;
  }
  touched_.file(std::move(kept));
  touched_.dir_of(path);
  return true;
}

// A file that must go once a commit is done: an outbound file left would be
// forwarded again.
bool Steps::remove_file(const std::string& path) {
  if (!run_.fs.exists(path)) return true;
  if (!run_.fs.remove(path)) {
    said_not_done(run_, "remove", path);
    return failed("cannot remove", path);
  }
  touched_.dir_of(path);
  return true;
}

// A file's bytes after the size another had; done again from that size
// while the file is still there.
bool Steps::absorb_file(const Intent::Absorb& a) {
  if (!run_.fs.exists(a.from)) return true;
  File from = File::open(run_.fs, a.from, OpenMode::Read, Share::DenyWrite);
  File into = File::open(run_.fs, a.into, OpenMode::Update, Share::DenyWrite);
  if (!from || !into) return failed("cannot open", !from ? a.from : a.into);
  from.set_buffer(0);
  into.set_buffer(0);
  bool ok = into.resize(a.at) && into.seek(a.at);
  std::string chunk(kCopyBuffer, '\0');
  while (ok) {
    const size_t n = from.read(chunk.data(), chunk.size());
    if (n == 0) break;
    ok = into.write(std::string_view(chunk.data(), n));
  }
  ok = ok && !from.error();
  PendingSync kept = into.close_for_sync();
  ok = ok && !kept.failed();
  from.close();
  if (!ok) return failed("cannot copy " + run_.fs.shown_path(a.from) + " into", a.into);
  // The bytes are on the disk before the file they came from goes.
  touched_.file(std::move(kept));
  if (!touched_.sync(run_)) return failed("cannot bring to the disk", a.into);
  return remove_file(a.from);
}

bool Steps::write_back(const Intent& in) {
  bool ok = true;
  for (const auto& a : in.absorbs) ok = ok && absorb_file(a);
  for (const auto& [path, bytes] : in.writes) ok = write_whole(path, bytes) && ok;
  for (const auto& [work, path] : in.replaces) ok = replace_file(work, path) && ok;
  for (const auto& p : in.patches) ok = patch_file(p) && ok;
  // A line after one that could not be appended would take its place: the
  // rest of that file's lines wait for the next start, which appends them in
  // order.
  std::set<std::string> stopped;
  for (const auto& p : in.appends) {
    if (stopped.contains(dos_upper(p.path))) continue;
    if (!append_once(p)) {
      stopped.insert(dos_upper(p.path));
      ok = false;
    }
  }
  return ok;
}

// The place of a file put back once a commit is done: its name while that
// is free, else BADLINK\ under a fresh name, logged.
void Steps::place_file(const std::string& from, const std::string& name) {
  if (!run_.fs.exists(from)) return;
  if (run_.fs.rename_new(from, name)) {
    touched_.dir_of(name);
    touched_.dir_of(from);
    return;
  }
  std::optional<std::string> target = make_unique_packet_name(run_.fs, "BADLINK\\");
  if (target && run_.fs.rename(from, *target)) {
    touched_.dir_of(*target);
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* %s is back already; what was left of it is in %s",
                      run_.fs.shown_path(name).c_str(), run_.fs.shown_path(*target).c_str()));
  } else {
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* %s could not be put back as %s", path_and_reason(run_.fs, from).c_str(),
                      run_.fs.shown_path(name).c_str()));
  }
}

bool Steps::place_and_remove(const Intent& in) {
  for (const auto& [from, name] : in.places) place_file(from, name);
  bool ok = true;
  for (const auto& r : in.removes) ok = remove_file(r) && ok;
  return ok;
}

bool Steps::roll_forward(Intent& in, std::vector<Intent::MarkRun>& lost) {
  if (!rename_all(in)) return false;
  bool ok = true;
  for (const auto& m : in.marks) ok = mark_again(run_, m, touched_, &lost) && ok;
  if (!mark_runs_again(run_, in.mark_runs, touched_, &lost) || !ok) {
    ok = false;
    failed("cannot mark the packets in",
           in.mark_runs.empty() ? in.marks.front().path : in.mark_runs.front().path);
  }
  ok = write_back(in) && ok;
  ok = place_and_remove(in) && ok;
  return sync_all() && ok;
}

bool Steps::sync_all() {
  if (touched_.sync(run_)) return true;
  if (failure_.empty()) {
    const std::string reason = run_.fs.last_error();
    failure_ = "cannot bring what it changed to the disk";
    if (!reason.empty()) failure_ += ": " + reason;
  }
  return false;
}

std::pair<uint64_t, bool> size_and_line_end(Run& run, const std::string& path) {
  File f = File::open(run.fs, path, OpenMode::Read, Share::DenyNone);
  if (!f) return {0, true};
  std::optional<uint64_t> size = f.size();
  if (!size || *size == 0) return {0, true};
  std::string last;
  if (!f.seek(*size - 1) || !f.read_exact(last, 1)) return {*size, true};
  return {*size, last[0] == '\n'};
}

}  // namespace vorlix
