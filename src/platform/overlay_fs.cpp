/*
 * Carries out a run's file changes on a map of entries, so that the tree beneath is only read.
 * Every path is resolved to a host path and then to a lowercase key; an entry under that key
 * overrides the tree, and a name without one is answered by the wrapped file system. An entry
 * points at its bytes through its source, which is either a tree file that was merely renamed or a
 * numbered scratch file. Writing goes through a scratch copy first, while removal and renaming
 * only alter entries. The report of changes is worked out at the end from the same map.
 */
#include "platform/overlay_fs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/format.h"
#include "platform/fs_handle.h"
#include "platform/fs_resolve.h"
#include "platform/unique_name.h"

namespace vorlix {

namespace {

// Host paths use '/' here. "/a/b" gives "/a", "/a" gives "/", and "C:/x" gives "C:/" with its
// slash, since "C:" alone would not name the root. A path without a slash gives an empty string,
// which parent_present takes as no parent.
std::string parent_of(const std::string& host) {
  size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  if (slash == 2 && host[1] == ':') return host.substr(0, 3);  // "C:/"
  return host.substr(0, slash);
}

std::string last_component(const std::string& host) {
  size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// Copies from the current position of both handles until a read returns 0. A failure can leave
// part of the data in the target, so the caller must not use the copy when this returns false.
bool copy_bytes(FileHandle& from, FileHandle& to) {
  char buf[65536];
  for (;;) {
    long n = from.read(buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!to.write(buf, static_cast<size_t>(n))) return false;
  }
}

// True when two host files hold the same bytes.
bool same_bytes(const std::string& a, const std::string& b) {
  std::unique_ptr<FileHandle> fa = open_host_handle(a, OpenMode::Read, Share::DenyNone);
  std::unique_ptr<FileHandle> fb = open_host_handle(b, OpenMode::Read, Share::DenyNone);
  // A file that cannot be opened counts as different, so a change is reported rather than dropped.
  // Comparing the sizes first spares reading files that cannot match.
  if (!fa || !fb || fa->size() != fb->size()) return false;
  char ba[65536], bb[65536];
  for (;;) {
    long na = fa->read(ba, sizeof ba);
    long nb = fb->read(bb, sizeof bb);
    // Two failed reads would return equal counts, hence the separate test for a negative one.
    if (na != nb || na < 0) return false;
    if (na == 0) return true;
    if (std::memcmp(ba, bb, static_cast<size_t>(na)) != 0) return false;
  }
}

// A hidden file is tried under its full name and then without the leading dot: ".x" is matched as
// ".x" and, failing that, as "x".
bool name_matches(std::string_view pattern, const std::string& name) {
  if (dos_wildcard_match(pattern, name)) return true;
  return !name.empty() && name[0] == '.' &&
         dos_wildcard_match(pattern, std::string_view(name).substr(1));
}

}  // namespace

OverlayDosFs::OverlayDosFs(DosFs& target, std::string_view scratch_parent) : DosFsWrapper(target) {
  std::string parent(scratch_parent);
  if (parent.empty()) parent = temp_directory();
  scratch_ = make_temp_directory(parent, "vorlix-dry-run-");
  // Kept from the start, so that a later change of working directory does not alter how changes()
  // shortens paths.
  start_dir_ = working_directory();
}

OverlayDosFs::~OverlayDosFs() {
  // Without a scratch directory there is nothing to delete, and an empty path must not reach the
  // recursive removal.
  if (scratch_.empty()) return;
  remove_host_tree(scratch_);
}

// Folds only the ASCII letters, byte by byte and whatever the locale, so "/bbs/FOO.DAT" and
// "/bbs/foo.dat" share one entry. The spelling for display is kept in the entry's host.
std::string OverlayDosFs::key_of(std::string_view host) {
  std::string key(host);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Where the tree's own file system would put the name: the file that is
// there, else the name it would be created under.
std::string OverlayDosFs::host_of(std::string_view dos_path) {
  // Trailing slashes are dropped so that "/t/sub/" and "/t/sub" get the same key; the size test
  // keeps "/" from becoming empty.
  std::string host = target_.resolve(dos_path, true);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

OverlayDosFs::Entry* OverlayDosFs::entry(std::string_view dos_path) {
  auto it = entries_.find(key_of(host_of(dos_path)));
  return it == entries_.end() ? nullptr : &it->second;
}

const OverlayDosFs::Entry* OverlayDosFs::entry_at(const std::string& host) const {
  auto it = entries_.find(key_of(host));
  return it == entries_.end() ? nullptr : &it->second;
}

bool OverlayDosFs::file_present(std::string_view dos_path) {
  // An entry has the last word even when it says the file is gone, because the tree still holds a
  // file that the run removed.
  if (const Entry* e = entry(dos_path)) return e->present && !e->directory;
  return target_.exists(dos_path) && !target_.is_directory(dos_path);
}

bool OverlayDosFs::directory_present(const std::string& host) {
  if (const Entry* e = entry_at(host)) return e->present && e->directory;
  std::optional<HostStat> st = host_stat(host);
  return st && st->directory;
}

bool OverlayDosFs::parent_present(const std::string& host) {
  std::string parent = parent_of(host);
  return !parent.empty() && directory_present(parent);
}

std::string OverlayDosFs::new_scratch_file() {
  // The number grows with each call and is never reused. Scratch names have no tie to the DOS
  // names, so a rename need not move the scratch file.
  return scratch_ + "/" + format("%08u", ++next_scratch_);
}

OverlayDosFs::Entry& OverlayDosFs::fresh_entry(const std::string& host) {
  // Indexing adds an empty entry for a new key, and its empty host marks it as new. Later calls
  // leave existed alone, so it goes on telling what the tree had before the run.
  Entry& e = entries_[key_of(host)];
  if (e.host.empty()) {
    // The first time the run touches the name: note whether the tree has it.
    e.existed = host_name_taken(host);
    e.host = host;
  }
  return e;
}

OverlayDosFs::Entry* OverlayDosFs::writable_copy(std::string_view dos_path) {
  if (!usable() || !file_present(dos_path)) return nullptr;
  std::string host = host_of(dos_path);
  Entry* known = entry(dos_path);
  // Already in scratch, so it can be written in place; copying again would only repeat the work.
  // An entry without scratch is a renamed file whose source is still a tree file, and that is what
  // gets copied below.
  if (known != nullptr && known->scratch) return known;
  std::unique_ptr<FileHandle> from =
      known != nullptr ? open_host_handle(known->source, OpenMode::Read, Share::DenyNone)
                       : target_.open(dos_path, OpenMode::Read, Share::DenyNone);
  if (!from) return nullptr;
  std::string copy = new_scratch_file();
  std::unique_ptr<FileHandle> to = open_host_handle(copy, OpenMode::Create, Share::DenyNone);
  if (!to) return nullptr;
  bool ok = copy_bytes(*from, *to);
  // The copy keeps the time and mode of what it stands for.
  if (std::optional<DosFileTime> t = from->get_time()) to->set_time(*t);
  from->close();
  // Closing can report a write error that came late, so its result counts too. The entry is
  // touched only after this point: a failed copy leaves the overlay's view as it was.
  if (!to->close() || !ok) return nullptr;
  copy_host_mode(known != nullptr ? known->source : target_.resolve(dos_path), copy);
  // The from field is not reset, so a renamed file that is then written is still reported as
  // renamed, with its change added.
  Entry& e = fresh_entry(host);
  e.present = true;
  e.directory = false;
  e.source = copy;
  e.scratch = true;
  return &e;
}

std::unique_ptr<FileHandle> OverlayDosFs::open(std::string_view p, OpenMode m, Share s) {
  Entry* e = entry(p);
  if (m == OpenMode::Read) {
    if (e == nullptr) return target_.open(p, m, s);
    if (!e->present || e->directory) return nullptr;
    return open_host_handle(e->source, m, s);
  }
  if (!usable()) return nullptr;
  if (m == OpenMode::Create || !file_present(p)) {
    // A new file, or one whose old bytes do not count.
    if (m == OpenMode::ReadWrite) return nullptr;
    std::string host = host_of(p);
    if (directory_present(host) || !parent_present(host)) return nullptr;
    // A scratch file is reused only while its entry is present. After a rename the old name's
    // entry still holds the source that now belongs to the new name, and creating through it would
    // overwrite the moved file.
    if (e == nullptr || !e->scratch || !e->present) {
      Entry& fresh = fresh_entry(host);
      fresh.present = true;
      fresh.directory = false;
      fresh.source = new_scratch_file();
      fresh.scratch = true;
      e = &fresh;
    }
    return open_host_handle(e->source, OpenMode::Create, s);
  }
  Entry* copy = writable_copy(p);
  if (copy == nullptr) return nullptr;
  return open_host_handle(copy->source, m, s);
}

std::vector<DirEntry> OverlayDosFs::find(std::string_view pattern, bool include_hidden) {
  pattern = pattern.substr(0, pattern.find('\0'));
  const auto [dir_text, name_pattern] = split_dos_pattern(pattern);
  std::vector<DirEntry> out;
  if (name_pattern.empty()) return out;
  std::string dir = host_of(dir_text);
  // The tree may still have a directory's name that the overlay marks as gone, so the entry is
  // asked before the tree is searched.
  if (const Entry* d = entry_at(dir); d != nullptr && !d->present) return out;
  for (DirEntry& found : target_.find(pattern, include_hidden)) {
    // The overlay's view of a name replaces the tree's.
    if (entry_at(dir + "/" + found.name) == nullptr) out.push_back(std::move(found));
  }
  const std::string dir_key = key_of(dir);
  // Adds the files the overlay holds in this directory. Size and time come from the source, but
  // the name comes from the entry, since a scratch file is called only by its number.
  for (const auto& [key, e] : entries_) {
    if (!e.present || e.directory || key_of(parent_of(e.host)) != dir_key) continue;
    std::string name = last_component(e.host);
    bool hidden = !name.empty() && name[0] == '.';
    if ((hidden && !include_hidden) || !name_matches(name_pattern, name)) continue;
    std::optional<HostStat> st = host_stat(e.source);
    if (!st) continue;
    DirEntry item;
    item.name = name;
    item.size = st->size;
    item.time = st->time.value_or(DosFileTime{});
    item.hidden = hidden;
    out.push_back(std::move(item));
  }
  // The results come from two lists, the tree's and the map's, so they are put in one order here.
  std::sort(out.begin(), out.end(), found_before);
  return out;
}

std::optional<std::string> OverlayDosFs::create_unique_file(std::string_view dos_dir) {
  dos_dir = dos_dir.substr(0, dos_dir.find('\0'));
  if (!usable() || !directory_present(host_of(dos_dir))) return std::nullopt;
  std::string dir_text(dos_dir);
  // An empty directory and one ending in ':' get no separator, because a backslash there would
  // turn a relative path into one from the root.
  if (!dir_text.empty() && dir_text.back() != '\\' && dir_text.back() != '/' &&
      dir_text.back() != ':') {
    dir_text.push_back('\\');
  }
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = drawn_name(names_drawn_, kLettersAndDigits, 8);
    // The case the tree gives new names.
    std::string host = host_of(dir_text + name);
    // Asks the overlay, so a name taken earlier in this run is refused and one the run removed may
    // be drawn again.
    if (exists(dir_text + name)) continue;
    Entry& e = fresh_entry(host);
    e.present = true;
    e.directory = false;
    e.source = new_scratch_file();
    e.scratch = true;
    std::unique_ptr<FileHandle> made =
        open_host_handle(e.source, OpenMode::Create, Share::DenyNone);
    if (!made || !made->close()) return std::nullopt;
    return dir_text + last_component(host);
  }
  return std::nullopt;
}

bool OverlayDosFs::exists(std::string_view p) {
  if (const Entry* e = entry(p)) return e->present;
  return target_.exists(p);
}

bool OverlayDosFs::is_directory(std::string_view p) {
  if (const Entry* e = entry(p)) return e->present && e->directory;
  return target_.is_directory(p);
}

std::optional<DosFileTime> OverlayDosFs::get_file_time(std::string_view p) {
  const Entry* e = entry(p);
  if (e == nullptr) return target_.get_file_time(p);
  if (!e->present || e->directory) return std::nullopt;
  std::optional<HostStat> st = host_stat(e->source);
  if (!st) return std::nullopt;
  return st->time;
}

bool OverlayDosFs::set_file_time(std::string_view p, DosFileTime t) {
  // The time is set on the scratch copy. A file not renamed whose bytes stay equal does not appear
  // in changes(), even with a new time.
  Entry* e = writable_copy(p);
  if (e == nullptr) return false;
  return set_host_file_time(e->source, t);
}

bool OverlayDosFs::rename(std::string_view from, std::string_view to) {
  if (!file_present(from)) return false;
  std::string to_host = host_of(to);
  if (directory_present(to_host) || !parent_present(to_host)) return false;
  Entry moved;
  // A file already in the overlay brings its from along, so a tree file renamed A to B to C is
  // reported as A to C. One met for the first time keeps its bytes in the tree and notes its path
  // as from.
  if (const Entry* e = entry(from)) {
    moved = *e;
  } else {
    moved.source = target_.resolve(from);
    moved.from = moved.source;
  }
  Entry& gone = fresh_entry(host_of(from));
  gone.present = false;
  gone.directory = false;
  // Filled in after the old name is marked gone: when both names share one key this is the same
  // entry, and it must end up present.
  Entry& target = fresh_entry(to_host);
  target.present = true;
  target.directory = false;
  target.source = moved.source;
  target.scratch = moved.scratch;
  target.from = moved.from;
  return true;
}

bool OverlayDosFs::rename_new(std::string_view from, std::string_view to) {
  if (exists(to)) return false;
  return rename(from, to);
}

std::optional<FileId> OverlayDosFs::file_id(std::string_view p) {
  const Entry* e = entry(p);
  if (e == nullptr) return target_.file_id(p);
  if (!e->present) return std::nullopt;
  return host_file_id(e->directory ? e->host : e->source);
}

WriterCheck OverlayDosFs::await_no_writers(std::string_view p, unsigned ms) {
  const Entry* e = entry(p);
  if (e == nullptr) return target_.await_no_writers(p, ms);
  if (!e->present || e->directory) return WriterCheck::None;
  return await_no_writers_of(e->source, ms);
}

// Handles files only; a directory gives false. The scratch file, if there was one, stays on disk
// until the destructor deletes the whole directory.
bool OverlayDosFs::remove(std::string_view p) {
  if (!file_present(p)) return false;
  Entry& e = fresh_entry(host_of(p));
  e.present = false;
  e.directory = false;
  e.scratch = false;
  e.source.clear();
  return true;
}

// Only records the directory. Files can still be created in it, since parent_present consults the
// entries and their bytes go to the scratch directory.
bool OverlayDosFs::make_directory(std::string_view p) {
  std::string host = host_of(p);
  if (exists(p) || !parent_present(host)) return false;
  Entry& e = fresh_entry(host);
  e.present = true;
  e.directory = true;
  e.scratch = false;
  e.source.clear();
  return true;
}

// Nothing was written to the tree, so there is nothing to flush; the answer is just whether the
// directory is there.
bool OverlayDosFs::sync_directory(std::string_view d) {
  return directory_present(host_of(d));
}

bool OverlayDosFs::can_list(std::string_view d) {
  if (const Entry* e = entry(d)) return e->present && e->directory;
  return target_.can_list(d);
}

bool OverlayDosFs::keep_mode_of(std::string_view original, std::string_view copy) {
  if (!file_present(original)) return false;
  const Entry* o = entry(original);
  // Taken as a string before writable_copy runs, which may give an entry another source when both
  // paths name the same file.
  std::string source = o != nullptr ? o->source : target_.resolve(original);
  if (!host_stat(source)) return false;
  Entry* c = writable_copy(copy);
  return c != nullptr && copy_host_mode(source, c->source);
}

std::string OverlayDosFs::shown(const std::string& host) const {
  // The '/' must follow the prefix directly: with a start of "/srv/bbs", "/srv/bbs/x" becomes "x"
  // but "/srv/bbs2/x" stays whole.
  if (!start_dir_.empty() && host.size() > start_dir_.size() &&
      host.compare(0, start_dir_.size(), start_dir_) == 0 && host[start_dir_.size()] == '/') {
    return host.substr(start_dir_.size() + 1);
  }
  return host;
}

std::vector<std::string> OverlayDosFs::changes() const {
  std::vector<std::pair<std::string, std::string>> lines;  // path, line
  std::vector<std::string> renamed_away;
  // A file put back under its own name is no rename.
  auto renamed = [](const std::string& key, const Entry& e) {
    return e.present && !e.from.empty() && key_of(e.from) != key;
  };
  // A separate pass, because the old name of a rename can come before the new one in key order and
  // must not be listed as removed.
  for (const auto& [key, e] : entries_) {
    if (renamed(key, e)) renamed_away.push_back(key_of(e.from));
  }
  auto size_of = [](const std::string& path) {
    std::optional<HostStat> st = host_stat(path);
    return st ? static_cast<unsigned long long>(st->size) : 0ull;
  };
  for (const auto& [key, e] : entries_) {
    std::string path = shown(e.host);
    if (e.present && e.directory) {
      if (!e.existed) lines.emplace_back(e.host, "new      " + path + "/");
    } else if (renamed(key, e)) {
      std::string line = "renamed  " + shown(e.from) + " to " + path;
      if (e.scratch) line += format(", changed (%llu bytes)", size_of(e.source));
      lines.emplace_back(e.host, line);
    } else if (e.present) {
      // Back under its own name, or written with the bytes it had.
      if (!e.scratch || (e.existed && same_bytes(e.source, e.host))) continue;
      lines.emplace_back(e.host, format("%s %s (%llu bytes)", e.existed ? "changed " : "new     ",
                                        path.c_str(), size_of(e.source)));
    } else if (e.existed &&
               std::find(renamed_away.begin(), renamed_away.end(), key) == renamed_away.end()) {
      // A file the run both created and removed gets no line, since the tree never had it.
      lines.emplace_back(e.host, "removed  " + path);
    }
  }
  // Sorts by host path first; the map's order is that of the lowercase keys, which can differ.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> out;
  for (auto& [host, line] : lines) out.push_back(std::move(line));
  return out;
}

}  // namespace vorlix
