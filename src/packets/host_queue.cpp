// The host queue's work files, its commit and the intent record that makes a
// commit cut off by a crash finish at the next start.
#include "packets/host_queue.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include "console/file_helpers.h"
#include "console/output.h"
#include "platform/dos_rules.h"
#include "platform/format.h"

namespace vorlix {

namespace {

constexpr size_t kWorkBuffer = 1 << 20;
constexpr char kIntentHeading[] = "VORLIX commit 5";
// Records of the versions before: the same steps, fewer kinds of them (no
// name a marked file may have become; a mark for each packet, not for each
// run of them).
constexpr std::array<std::string_view, 3> kIntentHeadingsBefore = {
    "VORLIX commit 4", "VORLIX commit 3", "VORLIX commit 2"};

std::string dir_text(std::string_view dir) {
  std::string d(dir.substr(0, dir.find('\0')));
  if (!d.empty() && d.back() != '\\' && d.back() != '/' && d.back() != ':') d += '\\';
  return d;
}

std::string directory_part(std::string_view path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

// Names drawn at random; that they are free is checked where they are used.
class NameSource {
 public:
  NameSource() {
    std::random_device rd;
    state_ = (uint64_t{rd()} << 32) ^ rd() ^
             static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  std::string next(size_t length) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::string s;
    for (size_t i = 0; i < length; ++i) {
      s += kChars[z % 36];
      z /= 36;
    }
    return s;
  }

 private:
  uint64_t state_;
};

NameSource& names() {
  static NameSource source;
  return source;
}

// What a commit must do, as the intent record holds it.
struct Intent {
  std::vector<std::pair<std::string, std::string>> renames;  // work file, P<unique>.NET
  struct Mark {
    std::string path;
    uint64_t after_header = 0;
    std::string header;  // 24 bytes
  };
  std::vector<Mark> marks;
  // Packets that follow each other from `first` (an offset after a header),
  // `count` of them, whose headers make `sum` (header_run_sum).
  struct MarkRun {
    std::string path;
    std::string then;  // the name the file may have become; none when empty
    uint64_t first = 0, count = 0, sum = 0;
  };
  std::vector<MarkRun> mark_runs;
  std::vector<std::string> removes;
  std::vector<std::pair<std::string, std::string>> places;
  std::vector<std::pair<std::string, std::string>> replaces;  // work file, the file it replaces
  struct Patch {
    std::string path;
    uint64_t at = 0;
    std::string bytes;
  };
  std::vector<Patch> patches;  // bytes at an offset
  std::vector<Patch> appends;  // bytes after the size the file had (at)
  std::vector<std::pair<std::string, std::string>> writes;  // a small file written whole
  struct Absorb {
    std::string from, into;
    uint64_t at = 0;
  };
  std::vector<Absorb> absorbs;
  // In a record of marks left to reach the disk: the start of the system
  // they were written in ("boot=<id>").
  std::string boot;
};

bool parse_number(std::string_view n, uint64_t& out) {
  std::optional<uint64_t> v = decimal_of(n);
  if (v) out = *v;
  return v.has_value();
}

// Runs of marks as the record holds them: the file they are in (and the
// name it may become, "then=<name>"), then a line for each run
// ("run=<first> <count> <sum>", the sum in 16 hex digits).
void append_mark_file_text(std::string& t, std::string_view path, std::string_view then) {
  t.append("marks=").append(path).push_back('\n');
  if (!then.empty()) t.append("then=").append(then).push_back('\n');
}
void append_mark_run_text(std::string& t, uint64_t first, uint64_t count, uint64_t sum) {
  char digits[20];
  t.append("run=");
  t.append(digits, static_cast<size_t>(std::to_chars(digits, digits + 20, first).ptr - digits));
  t.push_back(' ');
  t.append(digits, static_cast<size_t>(std::to_chars(digits, digits + 20, count).ptr - digits));
  t.push_back(' ');
  for (int i = 15; i >= 0; --i) digits[i] = "0123456789abcdef"[(sum >> (4 * (15 - i))) & 0xF];
  t.append(digits, 16).push_back('\n');
}

// The record's text; its marks as `marks` already holds them (a commit
// builds them as runs, straight from the marks it holds).
std::string intent_text(const Intent& in, std::string_view marks) {
  std::string t = std::string(kIntentHeading) + "\n";
  for (const auto& [from, to] : in.renames) t += "rename=" + from + "\nto=" + to + "\n";
  t.append(marks);
  for (const auto& r : in.removes) t += "remove=" + r + "\n";
  for (const auto& [from, to] : in.places) t += "place=" + from + "\nas=" + to + "\n";
  for (const auto& [from, to] : in.replaces) t += "replace=" + from + "\nover=" + to + "\n";
  for (const auto& p : in.patches)
    t += "patch=" + p.path + "\nat=" + std::to_string(p.at) + "\nbytes=" + hex_of(p.bytes) + "\n";
  for (const auto& p : in.appends)
    t += "append=" + p.path + "\nsize=" + std::to_string(p.at) + "\nbytes=" + hex_of(p.bytes) +
         "\n";
  for (const auto& [path, bytes] : in.writes)
    t += "write=" + path + "\nbytes=" + hex_of(bytes) + "\n";
  for (const auto& a : in.absorbs)
    t += "absorb=" + a.from + "\ninto=" + a.into + "\nat=" + std::to_string(a.at) + "\n";
  t += "end\n";
  return t;
}

// None unless the text is a whole record (it is renamed into place only
// once written and synced, so a torn one means another program wrote it).
std::optional<Intent> parse_intent(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t at = 0;
  bool ended = false;
  bool first = true;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    if (first) {
      if (line != kIntentHeading &&
          std::find(kIntentHeadingsBefore.begin(), kIntentHeadingsBefore.end(), line) ==
              kIntentHeadingsBefore.end())
        return std::nullopt;
      first = false;
      continue;
    }
    if (line == "end") {
      ended = true;
      break;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    lines.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  if (!ended) return std::nullopt;
  Intent in;
  std::optional<std::string> marks_in;  // the file the runs that follow are in
  std::string then_in;                  // and the name it may have become
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& [key, value] = lines[i];
    auto next_is = [&](size_t k, const char* name) {
      return i + k < lines.size() && lines[i + k].first == name;
    };
    if (key == "rename" && next_is(1, "to")) {
      in.renames.emplace_back(value, lines[i + 1].second);
      i += 1;
    } else if (key == "mark" && next_is(1, "at") && next_is(2, "header")) {
      Intent::Mark m;
      m.path = value;
      if (!parse_number(lines[i + 1].second, m.after_header)) return std::nullopt;
      auto h = bytes_of_hex(lines[i + 2].second);
      if (!h || h->size() != PacketHeader::kSize) return std::nullopt;
      m.header = *h;
      in.marks.push_back(std::move(m));
      i += 2;
    } else if (key == "marks") {
      marks_in = value;
      then_in.clear();
    } else if (key == "then" && marks_in) {
      then_in = value;
    } else if (key == "run" && marks_in) {
      Intent::MarkRun r;
      r.path = *marks_in;
      r.then = then_in;
      const size_t a = value.find(' ');
      const size_t b = a == std::string::npos ? a : value.find(' ', a + 1);
      if (b == std::string::npos) return std::nullopt;
      const std::string sum = value.substr(b + 1);
      if (!parse_number(value.substr(0, a), r.first) ||
          !parse_number(value.substr(a + 1, b - a - 1), r.count) || sum.size() != 16 ||
          sum.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
      r.sum = std::stoull(sum, nullptr, 16);
      in.mark_runs.push_back(std::move(r));
    } else if (key == "boot") {
      in.boot = value;
    } else if (key == "remove") {
      in.removes.push_back(value);
    } else if (key == "place" && next_is(1, "as")) {
      in.places.emplace_back(value, lines[i + 1].second);
      i += 1;
    } else if (key == "replace" && next_is(1, "over")) {
      in.replaces.emplace_back(value, lines[i + 1].second);
      i += 1;
    } else if ((key == "patch" && next_is(1, "at") && next_is(2, "bytes")) ||
               (key == "append" && next_is(1, "size") && next_is(2, "bytes"))) {
      Intent::Patch p;
      p.path = value;
      auto b = bytes_of_hex(lines[i + 2].second);
      if (!parse_number(lines[i + 1].second, p.at) || !b) return std::nullopt;
      p.bytes = std::move(*b);
      (key == "patch" ? in.patches : in.appends).push_back(std::move(p));
      i += 2;
    } else if (key == "absorb" && next_is(1, "into") && next_is(2, "at")) {
      Intent::Absorb a{value, lines[i + 1].second, 0};
      if (!parse_number(lines[i + 2].second, a.at)) return std::nullopt;
      in.absorbs.push_back(std::move(a));
      i += 2;
    } else if (key == "write" && next_is(1, "bytes")) {
      auto b = bytes_of_hex(lines[i + 1].second);
      if (!b) return std::nullopt;
      in.writes.emplace_back(value, std::move(*b));
      i += 1;
    } else {
      return std::nullopt;
    }
  }
  return in;
}

// The record under its work name, not yet synced: it reaches the disk with
// what it names, and takes its own name only after that.
bool stage_intent(Run& run, const Intent& in, std::string_view marks) {
  File f = File::open(run.fs, kIntentWork, OpenMode::Create, Share::DenyWrite);
  if (!f) return false;
  bool ok = f.write(intent_text(in, marks));
  ok = f.close() && ok;
  if (!ok) run.fs.remove(kIntentWork);
  return ok;
}

bool publish_intent(Run& run) {
  if (!run.fs.rename(kIntentWork, kIntentRecord)) {
    run.fs.remove(kIntentWork);
    return false;
  }
  run.fs.sync_directory(".");
  return true;
}

void drop_intent(Run& run) {
  if (run.fs.remove(kIntentRecord)) run.fs.sync_directory(".");
}

std::optional<std::string> read_intent_text(Run& run, const char* name = kIntentRecord) {
  File f = File::open(run.fs, name, OpenMode::Read, Share::DenyNone);
  if (!f) return std::nullopt;
  auto size = f.size();
  if (!size || *size > (uint64_t{1} << 30)) return std::nullopt;
  std::string text;
  if (!f.read_exact(text, static_cast<size_t>(*size))) return std::nullopt;
  return text;
}

// A fresh packet file name in the directory; the rename that takes it never
// replaces a file, so a name taken meanwhile only costs another draw.
std::string fresh_packet_name(std::string_view dir) {
  return dir_text(dir) + "P" + names().next(7) + ".NET";
}

// A fresh holding file name: packets of ours kept for the next run.
std::string fresh_held_name(std::string_view dir) {
  return dir_text(dir) + names().next(8) + ".VLH";
}

bool is_held_name(std::string_view path) {
  return path.size() > 4 && dos_upper(path.substr(path.size() - 4)) == ".VLH";
}

// Files and directories brought to the disk together at one point of a
// commit instead of a sync for each: what must be there before the record,
// and what the steps after it changed, once they are all done and before
// the record goes (each step can be done again until then).
class Touched {
 public:
  void file(const std::string& path) { files_.push_back(path); }
  void dir_of(std::string_view path) {
    const std::string dir = directory_part(path);
    dirs_.insert(dir.empty() ? std::string(".") : dir);
  }
  // The files and directories, to be synced later.
  void take(std::vector<std::string>& files, std::vector<std::string>& dirs) {
    files = std::move(files_);
    dirs.assign(dirs_.begin(), dirs_.end());
    files_.clear();
    dirs_.clear();
  }
  // One by one where files left to reach the disk in their own time must
  // not be waited for.
  bool sync(Run& run, bool each = false) {
    const std::vector<std::string> dirs(dirs_.begin(), dirs_.end());
    const bool ok = each ? run.fs.sync_each(files_, dirs) : run.fs.sync_all(files_, dirs);
    files_.clear();
    dirs_.clear();
    return ok;
  }

 private:
  std::vector<std::string> files_;
  std::set<std::string> dirs_;
};

bool rename_into_queue(Run& run, const std::string& from, std::string& to) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (run.fs.rename_new(from, to)) return true;
    if (!run.fs.exists(to)) return false;
    to = is_held_name(to) ? fresh_held_name(directory_part(to))
                          : fresh_packet_name(directory_part(to));
  }
  return false;
}

// A host file replaced by its work file; one that is gone was renamed
// already.
bool replace_file(Run& run, const std::string& work, const std::string& path, Touched& touched) {
  if (!run.fs.exists(work)) return true;
  if (run.fs.exists(path)) run.fs.keep_mode_of(path, work);
  if (!run.fs.rename(work, path)) return false;
  touched.dir_of(path);
  return true;
}

// Bytes at an offset of a file that is there; written again after a crash.
bool patch_file(Run& run, const Intent::Patch& p, Touched& touched) {
  File f = File::open(run.fs, p.path, OpenMode::ReadWrite, Share::DenyWrite);
  if (!f) return !run.fs.exists(p.path);
  bool ok = f.write_at(p.at, p.bytes);
  touched.file(p.path);
  return f.close() && ok;
}

// Bytes appended once: where the file holds them (or a first piece of them,
// left by a write cut off) after the size it had, only the rest is written;
// where something else stands there, they go at its end.
bool append_once(Run& run, const Intent::Patch& p, Touched& touched) {
  File f = File::open(run.fs, p.path, OpenMode::Update, Share::DenyWrite);
  if (!f) return false;
  std::optional<uint64_t> size = f.size();
  if (!size) return false;
  uint64_t at = *size;
  size_t done = 0;
  if (*size >= p.at) {
    std::string there;
    const auto n = static_cast<size_t>(std::min<uint64_t>(*size - p.at, p.bytes.size()));
    if (f.seek(p.at) && f.read_exact(there, n) && p.bytes.compare(0, n, there) == 0) {
      at = p.at + n;
      done = n;
    }
  }
  touched.file(p.path);
  if (done == p.bytes.size()) return f.close();
  bool ok = f.seek(at) && f.write(std::string_view(p.bytes).substr(done));
  return f.close() && ok;
}

// A small file written whole through a work file beside it.
bool write_whole(Run& run, const std::string& path, const std::string& bytes, Touched& touched) {
  const std::string work = directory_part(path) + names().next(8) + ".VLW";
  File f = File::open(run.fs, work, OpenMode::Create, Share::DenyWrite);
  if (!f) return false;
  bool ok = f.write(bytes);
  ok = f.close() && ok;
  if (ok && run.fs.exists(path)) run.fs.keep_mode_of(path, work);
  if (!ok || !run.fs.rename(work, path)) {
    run.fs.remove(work);
    return false;
  }
  touched.file(path);
  touched.dir_of(path);
  return true;
}

// A file that must go once a commit is done: an outbound file left would be
// forwarded again.
bool remove_file(Run& run, const std::string& path, Touched& touched) {
  if (!run.fs.exists(path)) return true;
  if (!run.fs.remove(path)) return false;
  touched.dir_of(path);
  return true;
}

// A file's bytes after the size another had; done again from that size
// while the file is still there.
bool absorb_file(Run& run, const Intent::Absorb& a, Touched& touched) {
  if (!run.fs.exists(a.from)) return true;
  File from = File::open(run.fs, a.from, OpenMode::Read, Share::DenyWrite);
  File into = File::open(run.fs, a.into, OpenMode::Update, Share::DenyWrite);
  if (!from || !into) return false;
  from.set_buffer(0);
  into.set_buffer(0);
  bool ok = into.resize(a.at) && into.seek(a.at);
  std::string chunk(kWorkBuffer, '\0');
  while (ok) {
    const size_t n = from.read(chunk.data(), chunk.size());
    if (n == 0) break;
    ok = into.write(std::string_view(chunk.data(), n));
  }
  ok = ok && !from.error();
  ok = into.close() && ok;
  from.close();
  if (!ok) return false;
  // The bytes are on the disk before the file they came from goes.
  touched.file(a.into);
  return touched.sync(run) && remove_file(run, a.from, touched);
}

// The write-backs of a commit, after its marks: each can be done again.
bool write_back(Run& run, const Intent& in, Touched& touched) {
  bool ok = true;
  for (const auto& a : in.absorbs) ok = ok && absorb_file(run, a, touched);
  for (const auto& [path, bytes] : in.writes) ok = write_whole(run, path, bytes, touched) && ok;
  for (const auto& [work, path] : in.replaces) ok = replace_file(run, work, path, touched) && ok;
  for (const auto& p : in.patches) ok = patch_file(run, p, touched) && ok;
  // A line after one that could not be appended would take its place: the
  // rest of that file's lines wait for the next start, which appends them in
  // order.
  std::set<std::string> stopped;
  for (const auto& p : in.appends) {
    if (stopped.contains(dos_upper(p.path))) continue;
    if (!append_once(run, p, touched)) {
      stopped.insert(dos_upper(p.path));
      ok = false;
    }
  }
  return ok;
}

// The place of a file put back once a commit is done: its name while that
// is free, else BADLINK\ under a fresh name, logged.
void place_file(Run& run, const std::string& from, const std::string& name, Touched& touched) {
  if (!run.fs.exists(from)) return;
  if (run.fs.rename_new(from, name)) {
    touched.dir_of(name);
    touched.dir_of(from);
    return;
  }
  std::optional<std::string> target = make_unique_packet_name(run.fs, "BADLINK\\");
  if (target && run.fs.rename(from, *target)) {
    touched.dir_of(*target);
    append_log(run.out, run.fs, run.network_log,
               format("!*!* %s is back already; what was left of it is in %s",
                      run.fs.shown_path(name).c_str(), run.fs.shown_path(*target).c_str()));
  } else {
    append_log(run.out, run.fs, run.network_log,
               format("!*!* %s could not be put back as %s", path_and_reason(run.fs, from).c_str(),
                      run.fs.shown_path(name).c_str()));
  }
}


// A mark written again at start-up: only where the packet is still the one
// that was noted, since the host may have taken the file away and a new one
// stand in its place.
bool mark_again(Run& run, const Intent::Mark& m, Touched& touched) {
  if (m.after_header < PacketHeader::kSize) return true;
  File f = File::open(run.fs, m.path, OpenMode::ReadWrite, Share::DenyWrite);
  if (!f) return !run.fs.exists(m.path);
  std::string now;
  if (!f.seek(m.after_header - PacketHeader::kSize) || !f.read_exact(now, PacketHeader::kSize))
    return true;  // shorter now: another file
  // Compared without its main_type: a mark written before the crash is
  // written again, harmlessly.
  PacketHeader noted;
  noted.raw.assign(m.header);
  if (!same_packet_header(now, m.header)) return true;
  bool ok = mark_packet_deleted(f, m.after_header, noted);
  touched.file(m.path);
  return f.close() && ok;
}

// A file whose runs of marks are written again: its headers read through a
// buffer of a MiB (the runs lie in file order), its marks written once all
// are known.
class MarkedFile {
 public:
  MarkedFile(Run& run, const std::string& path) : path_(path) {
    file_ = File::open(run.fs, path, OpenMode::ReadWrite, Share::DenyWrite);
    if (file_) file_.set_buffer(1 << 20);
    // One that is there but cannot be opened is not passed over.
    failed_ = !file_ && run.fs.exists(path);
  }

  // Whether every packet of the run is the one noted; its packets not
  // marked yet are then noted to be marked.
  bool take(const Intent::MarkRun& r) {
    if (!file_) return false;
    std::vector<uint64_t> unmarked;
    uint64_t sum = kHeaderRunSeed;
    uint64_t at = r.first - PacketHeader::kSize;
    for (uint64_t k = 0; k < r.count; ++k) {
      if (!file_.seek(at) || !file_.read_exact(header_, PacketHeader::kSize))
        return false;  // shorter now: another file
      const std::string_view h = header_;
      sum = header_run_sum(sum, h);
      if (h[8] != '\xFF' || h[9] != '\xFF') unmarked.push_back(at + PacketHeader::kSize);
      at += PacketHeader::kSize + 2 * uint64_t{le16(h, 12)} + le32(h, 18);
    }
    if (sum != r.sum) return false;  // another file
    unmarked_.insert(unmarked_.end(), unmarked.begin(), unmarked.end());
    taken_ = true;
    return true;
  }

  // Writes what is not marked yet; the file is to be synced when a run of
  // it was taken, marked already or not (a mark may be in the cache only).
  bool finish(Touched& touched) {
    if (!file_) return !failed_;
    bool ok = true;
    if (!unmarked_.empty()) {
      std::sort(unmarked_.begin(), unmarked_.end());
      ok = mark_packets_deleted(file_, unmarked_);
    }
    if (taken_) touched.file(path_);
    return file_.close() && ok;
  }

 private:
  std::string path_;
  File file_;
  bool failed_ = false;
  bool taken_ = false;
  std::string header_;
  std::vector<uint64_t> unmarked_;
};

// Runs of marks written again at start-up: each only where every packet of
// it is still the one that was noted, in its file or, where that is gone or
// holds other packets, under the name the file may have become.
bool mark_runs_again(Run& run, std::span<const Intent::MarkRun> runs, Touched& touched) {
  std::map<std::string, std::unique_ptr<MarkedFile>> files;
  auto file = [&](const std::string& path) -> MarkedFile& {
    auto it = files.find(dos_upper(path));
    if (it == files.end())
      it = files.emplace(dos_upper(path), std::make_unique<MarkedFile>(run, path)).first;
    return *it->second;
  };
  for (const Intent::MarkRun& r : runs) {
    if (r.first < PacketHeader::kSize || r.count == 0) continue;
    if (!file(r.path).take(r) && !r.then.empty()) file(r.then).take(r);
  }
  bool ok = true;
  for (auto& [key, f] : files) ok = f->finish(touched) && ok;
  return ok;
}

// The renames of a commit; a work file that is gone was renamed already.
// False when one could not be made.
bool rename_all(Run& run, Intent& in, Touched& touched) {
  bool ok = true;
  for (auto& [from, to] : in.renames) {
    if (!run.fs.exists(from)) continue;
    if (rename_into_queue(run, from, to)) {
      touched.dir_of(to);
    } else {
      ok = false;
    }
  }
  return ok;
}

// What follows the marks: files put in place, then files removed. False when
// a file that must go is still there.
bool place_and_remove(Run& run, const Intent& in, Touched& touched) {
  for (const auto& [from, name] : in.places) place_file(run, from, name, touched);
  bool ok = true;
  for (const auto& r : in.removes) ok = remove_file(run, r, touched) && ok;
  return ok;
}

// Every step of a commit after its record is on the disk; each can be done
// again. True when all are done and on the disk.
bool roll_forward(Run& run, Intent& in) {
  Touched touched;
  if (!rename_all(run, in, touched)) return false;
  bool ok = true;
  for (const auto& m : in.marks) ok = mark_again(run, m, touched) && ok;
  ok = mark_runs_again(run, in.mark_runs, touched) && ok;
  ok = write_back(run, in, touched) && ok;
  ok = place_and_remove(run, in, touched) && ok;
  return touched.sync(run) && ok;
}

// The size a file has now (0 when it is not there) and whether its last
// byte ends a line.
std::pair<uint64_t, bool> size_and_line_end(Run& run, const std::string& path) {
  File f = File::open(run.fs, path, OpenMode::Read, Share::DenyNone);
  if (!f) return {0, true};
  std::optional<uint64_t> size = f.size();
  if (!size || *size == 0) return {0, true};
  std::string last;
  if (!f.seek(*size - 1) || !f.read_exact(last, 1)) return {*size, true};
  return {*size, last[0] == '\n'};
}

}  // namespace

HostQueue::HostQueue(Run& run) : run_(run) {}

HostQueue::~HostQueue() {
  if (unsettled_) {
    // Its holders may have closed the marked files by now.
    unsettled_->by_name();
    settle();
  }
  drop_work();
}

bool HostQueue::settle() {
  if (!unsettled_) return true;
  Unsettled u = std::move(*unsettled_);
  unsettled_.reset();
  bool ok = true;
  for (File* file : u.marked) ok = file->sync() && ok;
  ok = run_.fs.sync_all(u.files, u.dirs) && ok;
  if (!ok) {
    // The record stays, and no later commit of this queue may take its
    // place: the next start finishes it. Tried again by name only, since
    // the holders may close the marked files.
    u.by_name();
    unsettled_ = std::move(u);
    committed_anyway_ = true;
    return false;
  }
  if (u.record) drop_intent(run_);
  return true;
}

HostQueue::Work* HostQueue::work_for(std::string_view net_dir, bool held) {
  // Most packets in a row go to the same directory as the one before.
  if (last_work_ < work_.size() && work_[last_work_].held == held &&
      work_[last_work_].asked_as == net_dir)
    return &work_[last_work_];
  const std::string dir = dir_text(net_dir);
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
    std::string path = dir + names().next(8) + ".VLQ";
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

void HostQueue::replace_after_commit(std::string_view work_path, std::string_view path) {
  replaces_.emplace_back(std::string(work_path), std::string(path));
  sync_before_commit(work_path);
}

void HostQueue::patch_after_commit(std::string_view path, uint64_t offset,
                                   std::string_view bytes) {
  patches_.push_back(Patch{std::string(path), offset, std::string(bytes)});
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
  const std::string key = dos_upper(path);
  for (auto& [p, b] : writes_) {
    if (dos_upper(p) == key) {
      b = bytes;
      return;
    }
  }
  writes_.emplace_back(std::string(path), std::string(bytes));
}

void HostQueue::mark_after_commit(File& file, std::string_view path, uint64_t after_header,
                                  const PacketHeader& header) {
  uint32_t index = static_cast<uint32_t>(mark_paths_.size());
  for (uint32_t i = index; i-- > 0;) {
    if (mark_paths_[i] == path) {
      index = i;
      break;
    }
  }
  if (index == mark_paths_.size()) mark_paths_.emplace_back(path);
  Mark m{&file, index, after_header, {}};
  std::copy_n(header.raw.begin(), std::min(header.raw.size(), m.header.size()), m.header.begin());
  marks_.push_back(m);
}

void HostQueue::marked_file_may_become(std::string_view path, std::string_view name) {
  mark_aliases_[dos_upper(path)] = std::string(name);
}

bool HostQueue::keep_marks_record(std::string_view marks, const std::string& boot) {
  // The runs of this run's earlier such commits go in again: the record
  // takes the place of theirs.
  std::string text = std::string(kIntentHeading) + "\nboot=" + boot + "\n";
  text.append(run_.marks_on_their_way).append(marks).append("end\n");
  File f = File::open(run_.fs, kMarksWork, OpenMode::Create, Share::DenyWrite);
  bool ok = f && f.write(text) && f.sync();
  ok = f.close() && ok;
  if (ok && run_.fs.rename(kMarksWork, kMarksRecord) && run_.fs.sync_directory(".")) {
    run_.marks_on_their_way.append(marks);
    return true;
  }
  run_.fs.remove(kMarksWork);
  // Without it the marks reach the disk now, before this commit's record goes.
  return run_.fs.sync_each(mark_paths_, {});
}

void HostQueue::sync_before_commit(std::string_view path) {
  const std::string key = dos_upper(path);
  for (const std::string& p : syncs_) {
    if (dos_upper(p) == key) return;
  }
  syncs_.emplace_back(path);
}

void HostQueue::remove_after_commit(std::string_view path) {
  removes_.emplace_back(path);
}

void HostQueue::place_after_commit(std::string_view path, std::string_view name) {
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
}

std::optional<std::string> HostQueue::replacement_of(std::string_view path) const {
  const std::string key = dos_upper(path);
  for (auto it = replaces_.rbegin(); it != replaces_.rend(); ++it) {
    if (dos_upper(it->second) == key) return it->first;
  }
  return std::nullopt;
}

bool HostQueue::place_queued_as(std::string_view name) const {
  const std::string key = dos_upper(name);
  return std::any_of(places_.begin(), places_.end(),
                     [&](const auto& p) { return dos_upper(p.second) == key; });
}

bool HostQueue::removal_queued(std::string_view path) const {
  const std::string key = dos_upper(path);
  return std::any_of(removes_.begin(), removes_.end(),
                     [&](const std::string& r) { return dos_upper(r) == key; });
}

bool HostQueue::empty() const {
  for (const Work& w : work_) {
    if (w.size > 0) return false;
  }
  return marks_.empty() && removes_.empty() && places_.empty() && syncs_.empty() &&
         replaces_.empty() && patches_.empty() && line_appends_.empty() && writes_.empty() &&
         absorbs_.empty();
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
  syncs_.clear();
  marks_.clear();
  mark_paths_.clear();
  mark_aliases_.clear();
  removes_.clear();
  places_.clear();
  replaces_.clear();
  patches_.clear();
  line_appends_.clear();
  writes_.clear();
  absorbs_.clear();
}

bool HostQueue::commit(Settle when) {
  committed_anyway_ = false;
  Intent in;
  // The commit before goes first: its record must not be replaced until
  // every step it names is on the disk.
  const bool settled = settle();
  committed_anyway_ = false;
  bool ok = settled && !failed_ && !run_.host_queue_blocked;
  // The work files, the files written beside them with their entries, and
  // the record reach the disk together; the record takes its name after.
  Touched before_record;
  for (Work& w : work_) {
    ok = ok && !w.file.error() && w.file.flush();
    // What a caller streamed into the file itself counts too.
    if (std::optional<uint64_t> size = w.file.size()) w.size = *size;
    // On its way to the disk while the record is made.
    if (ok) w.file.start_writeback();
    ok = w.file.close() && ok;
    before_record.file(w.path);
  }
  for (const std::string& path : syncs_) {
    // One that is gone was taken on by its writer (synced and renamed).
    before_record.file(path);
    before_record.dir_of(path);
  }
  auto give_up = [&] {
    for (const auto& r : in.renames) run_.fs.remove(r.first);
    for (const auto& r : replaces_) run_.fs.remove(r.first);
    drop_work();
    clear_actions();
    failed_ = false;
    return false;
  };
  if (!ok) return give_up();
  for (Work& w : work_) {
    if (w.size == 0) {
      run_.fs.remove(w.path);
      continue;
    }
    in.renames.emplace_back(w.path, w.held ? fresh_held_name(w.dir) : fresh_packet_name(w.dir));
  }
  work_.clear();
  pending_ = 0;

  // The marks in file order, each file's in one pass.
  auto in_file_order = [](const Mark& x, const Mark& y) {
    return x.file != y.file ? std::less<File*>()(x.file, y.file) : x.after_header < y.after_header;
  };
  if (!std::is_sorted(marks_.begin(), marks_.end(), in_file_order))
    std::stable_sort(marks_.begin(), marks_.end(), in_file_order);
  // Marks of packets that follow each other go in as one run.
  std::string marks_text;
  marks_text.reserve(marks_.size() * 8 + 64);
  auto end_of = [](const Mark& m) {
    const std::string_view h(m.header.data(), m.header.size());
    return m.after_header + 2 * uint64_t{le16(h, 12)} + le32(h, 18);  // node list, data
  };
  for (size_t i = 0; i < marks_.size();) {
    const Mark& first = marks_[i];
    uint64_t sum =
        header_run_sum(kHeaderRunSeed, std::string_view(first.header.data(), first.header.size()));
    uint64_t end = end_of(first);
    size_t j = i + 1;
    for (; j < marks_.size(); ++j) {
      const Mark& m = marks_[j];
      if (m.file != first.file || m.path != first.path ||
          m.after_header != end + PacketHeader::kSize)
        break;
      sum = header_run_sum(sum, std::string_view(m.header.data(), m.header.size()));
      end = end_of(m);
    }
    if (i == 0 || marks_[i - 1].path != first.path) {
      const std::string& path = mark_paths_[first.path];
      auto alias = mark_aliases_.find(dos_upper(path));
      append_mark_file_text(marks_text, path,
                            alias == mark_aliases_.end() ? std::string_view() : alias->second);
    }
    append_mark_run_text(marks_text, first.after_header, j - i, sum);
    i = j;
  }
  in.removes = removes_;
  in.places = places_;
  in.replaces = replaces_;
  for (const Patch& p : patches_) in.patches.push_back({p.path, p.at, p.bytes});
  in.writes = writes_;
  std::map<std::string, uint64_t> sizes;
  for (const auto& [from, into] : absorbs_) {
    auto it = sizes.find(dos_upper(into));
    if (it == sizes.end()) it = sizes.emplace(dos_upper(into), size_and_line_end(run_, into).first).first;
    in.absorbs.push_back({from, into, it->second});
    File f = File::open(run_.fs, from, OpenMode::Read, Share::DenyNone);
    if (std::optional<uint64_t> n = f ? f.size() : std::nullopt) it->second += *n;
  }
  // Each line after the size its file has now, or after the line before it.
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

  const bool needs_record = !in.renames.empty() || !in.removes.empty() || !in.places.empty() ||
                            !in.replaces.empty() || !in.patches.empty() || !in.appends.empty() ||
                            !in.writes.empty() || !in.absorbs.empty();
  if (needs_record) {
    if (!stage_intent(run_, in, marks_text)) return give_up();
    before_record.file(kIntentWork);
  }
  if (!before_record.sync(run_)) {
    run_.fs.remove(kIntentWork);
    return give_up();
  }
  if (needs_record && !publish_intent(run_)) return give_up();

  // The renames, then the marks through the files their holders have open.
  Touched touched;
  if (!rename_all(run_, in, touched)) {
    committed_anyway_ = true;
    clear_actions();
    return false;  // the record stays: the next start finishes what is left
  }
  // One line a commit says where its packets for the host went.
  std::string made;
  for (const auto& [from, to] : in.renames) {
    if (is_held_name(to)) continue;
    const std::string dir = dos_upper(directory_part(to));
    auto& dirs = run_.committed_dirs;
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    made += made.empty() ? "!  Queued for the host: " : ", ";
    made += run_.fs.shown_path(to);
    for (const NetworkEntry& n : run_.networks.entries) {
      if (dos_upper(dir_text(n.directory())) == dir) {
        made += " (" + n.name() + ")";
        break;
      }
    }
  }

  bool done = true;
  // Only where the system tells which start of it this is: the next run
  // must know whether the cache that holds the marks is still the same.
  const std::optional<std::string> boot =
      when == Settle::MarksLater && !marks_.empty() ? run_.sys.boot_id() : std::nullopt;
  const bool marks_later = boot.has_value();
  std::vector<uint64_t> offsets;
  // What is left to bring to the disk, now or at the next commit.
  Unsettled left;
  for (size_t i = 0; i < marks_.size();) {
    // Each file's marks, in order, in as few writes as they allow.
    File* file = marks_[i].file;
    offsets.clear();
    size_t j = i;
    for (; j < marks_.size() && marks_[j].file == file; ++j)
      offsets.push_back(marks_[j].after_header);
    done = mark_packets_deleted(*file, offsets) && done;
    if (marks_later) {
      i = j;
      continue;
    }
    // On its way to the disk while the steps after go on; synced through
    // the handle its holder has open (a file held without sharing its
    // writes, on Windows, cannot be synced by its name).
    file->start_writeback();
    left.marked.push_back(file);
    left.marked_paths.push_back(mark_paths_[marks_[i].path]);
    i = j;
  }
  done = write_back(run_, in, touched) && done;
  done = place_and_remove(run_, in, touched) && done;
  if (marks_later) {
    // Every step but the marks on the disk, then the record of the marks
    // before this commit's record goes.
    done = touched.sync(run_, true) && done;
    done = done && keep_marks_record(marks_text, *boot);
  } else if (when == Settle::Later && done) {
    touched.take(left.files, left.dirs);
    left.record = needs_record;
    unsettled_ = std::move(left);
  } else {
    for (File* file : left.marked) done = file->sync() && done;
    done = touched.sync(run_) && done;
  }
  clear_actions();
  if (!done) {
    committed_anyway_ = true;
    return false;
  }
  // Once every step is done: a line appended by the commit itself (a
  // learned table line, a log line) finds its place where the record put it.
  if (!made.empty()) append_log(run_.out, run_.fs, run_.network_log, made);
  if (needs_record && !unsettled_) drop_intent(run_);
  return true;
}

// The marks an earlier run left to reach the disk in their own time: any a
// power cut lost are written again, and the files synced, before the record
// of them goes.
bool settle_marks_left(Run& run) {
  run.fs.remove(kMarksWork);
  if (!run.fs.exists(kMarksRecord)) return true;
  std::optional<std::string> text = read_intent_text(run, kMarksRecord);
  std::optional<Intent> in;
  if (text) in = parse_intent(*text);
  if (!in) {
    print(run.out, format("ERROR: %s cannot be read; it is left for the sysop.\n", kMarksRecord));
    append_log(run.out, run.fs, run.network_log,
               format("!*!* %s cannot be read; nothing is queued until it is gone.", kMarksRecord));
    return false;
  }
  Touched touched;
  bool ok = true;
  if (!in->boot.empty() && in->boot == run.sys.boot_id()) {
    // The system has not started again since: the marks are in its cache,
    // whatever the files are called now, and only need bringing to the disk.
    std::set<std::string> files;
    for (const Intent::MarkRun& r : in->mark_runs) {
      files.insert(r.path);
      if (!r.then.empty()) files.insert(r.then);
    }
    for (const std::string& f : files) touched.file(f);
  } else {
    ok = mark_runs_again(run, in->mark_runs, touched);
  }
  ok = touched.sync(run) && ok;
  if (!ok) {
    append_log(run.out, run.fs, run.network_log,
               format("!*!* %s: marks of an earlier run cannot be written yet.", kMarksRecord));
    return false;
  }
  if (run.fs.remove(kMarksRecord)) run.fs.sync_directory(".");
  run.marks_on_their_way.clear();  // on the disk now, this run's too
  return true;
}

bool recover_host_queue(Run& run) {
  if (!settle_marks_left(run)) return false;
  if (run.fs.exists(kIntentRecord)) {
    std::optional<std::string> text = read_intent_text(run);
    std::optional<Intent> in;
    if (text) in = parse_intent(*text);
    if (!in) {
      print(run.out,
            format("ERROR: %s cannot be read; it is left for the sysop.\n", kIntentRecord));
      append_log(
          run.out, run.fs, run.network_log,
          format("!*!* %s cannot be read; nothing is queued until it is gone.", kIntentRecord));
      return false;
    }
    if (!roll_forward(run, *in)) {
      append_log(
          run.out, run.fs, run.network_log,
          format("!*!* %s: a commit of an earlier run cannot be finished yet.", kIntentRecord));
      return false;
    }
    drop_intent(run);
  }
  run.fs.remove(kIntentWork);
  for (const DirEntry& e : run.fs.find(kWriteWorkPattern, false)) run.fs.remove(e.name);
  for (const NetworkEntry& n : run.networks.entries) {
    const std::string dir = dir_text(n.directory());
    for (const char* pattern : {kQueueWorkPattern, kWriteWorkPattern}) {
      for (const DirEntry& e : run.fs.find(dir + pattern, false)) run.fs.remove(dir + e.name);
    }
  }
  return true;
}

}  // namespace vorlix
