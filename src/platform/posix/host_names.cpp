// Names on POSIX: the system compares them byte for byte, so a name written
// in another case is found in the directory's listing.
#include "platform/posix/host_names.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_rules.h"
#include "platform/fs_handle.h"

namespace vorlix {

namespace {

// A directory of at least this many entries keeps its listing. Reading a
// small one again costs a handful of calls, but a walk that looks up many
// names that are not there (a fresh work name, the hidden twin of a name)
// reads it for each of them, so every listing is kept.
constexpr size_t kKeptListing = 1;

bool is_directory_path(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool PosixHostNames::DirectoryState::operator==(const DirectoryState& o) const {
  return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
         ctime.tv_nsec == o.ctime.tv_nsec && size == o.size;
}

std::optional<PosixHostNames::DirectoryState> PosixHostNames::state_of(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return std::nullopt;
  }
  return DirectoryState{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, st.st_size};
}

bool PosixHostNames::exists_path(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  last_found_ = path;
  last_found_directory_ = S_ISDIR(st.st_mode);
  return true;
}

bool PosixHostNames::is_directory(const std::string& path) {
  if (last_found_ == path) {
    last_found_.clear();
    return last_found_directory_;
  }
  return is_directory_path(path);
}

void PosixHostNames::note_failure(const std::string& dir, int error_number) {
  ++failures_.count;
  failures_.dir = dir;
  failures_.reason = system_error_text(error_number);
}

namespace {

void drop_spelling(std::unordered_map<std::string, std::vector<std::string>>& index,
                   const std::string& key, std::string_view name) {
  auto it = index.find(key);
  if (it == index.end()) return;
  std::erase(it->second, name);
  if (it->second.empty()) index.erase(it);
}

}  // namespace

void PosixHostNames::Listing::index() {
  position.clear();
  by_upper.clear();
  by_cut.reset();
  position.reserve(names.size());
  by_upper.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    position.emplace(names[i], i);
    by_upper[dos_upper(names[i])].push_back(names[i]);
  }
}

void PosixHostNames::Listing::add(std::string_view name) {
  std::string entry(name);
  if (!position.emplace(entry, names.size()).second) return;
  by_upper[dos_upper(entry)].push_back(entry);
  if (by_cut) (*by_cut)[dos_upper(cut_to_8_3(entry))].push_back(entry);
  names.push_back(std::move(entry));
}

// The last name takes the place of the one that goes: the order of a
// listing is the directory's own, which no caller relies on.
void PosixHostNames::Listing::remove(std::string_view name) {
  const std::string entry(name);
  auto it = position.find(entry);
  if (it == position.end()) return;
  const size_t at = it->second;
  position.erase(it);
  if (at + 1 != names.size()) {
    names[at] = std::move(names.back());
    position[names[at]] = at;
  }
  names.pop_back();
  drop_spelling(by_upper, dos_upper(entry), entry);
  if (by_cut) drop_spelling(*by_cut, dos_upper(cut_to_8_3(entry)), entry);
}

const std::unordered_map<std::string, std::vector<std::string>>& PosixHostNames::Listing::cuts() {
  if (!by_cut) {
    by_cut.emplace();
    by_cut->reserve(names.size());
    for (const std::string& entry : names) (*by_cut)[dos_upper(cut_to_8_3(entry))].push_back(entry);
  }
  return *by_cut;
}

PosixHostNames::Listing* PosixHostNames::listing(const std::string& dir, bool* unkept) {
  *unkept = false;
  std::optional<DirectoryState> now = state_of(dir);
  if (!now) {
    // Only what is not there is nothing to list.
    if (errno != ENOENT && errno != ENOTDIR) note_failure(dir, errno);
    return nullptr;
  }
  if (auto it = kept_.find(dir); it != kept_.end()) {
    if (it->second.state == *now) return &it->second;
    kept_.erase(it);
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    if (errno != ENOENT && errno != ENOTDIR) note_failure(dir, errno);
    return nullptr;
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = readdir(d);
    if (e == nullptr) break;
    std::string entry = e->d_name;
    if (entry != "." && entry != "..") names.push_back(std::move(entry));
  }
  // A listing read only in part names only some of the files.
  if (const int error_number = errno; error_number != 0) {
    closedir(d);
    note_failure(dir, error_number);
    return nullptr;
  }
  closedir(d);
  // Kept only when nothing changed it while it was read.
  if (names.size() >= kKeptListing && state_of(dir) == now) {
    Listing& l = kept_[dir];
    l.state = *now;
    l.names = std::move(names);
    l.index();
    return &l;
  }
  unkept_ = std::move(names);
  *unkept = true;
  return nullptr;
}

const std::vector<std::string>* PosixHostNames::directory_names(const std::string& dir) {
  bool unkept = false;
  if (Listing* l = listing(dir, &unkept)) return &l->names;
  return unkept ? &unkept_ : nullptr;
}

DirectoryChange PosixHostNames::begin_directory_change(const std::string& dir) {
  DirectoryChange c{dir, false};
  auto it = kept_.find(dir);
  if (it != kept_.end()) {
    std::optional<DirectoryState> now = state_of(dir);
    c.listing_current = now && it->second.state == *now;
  }
  return c;
}

void PosixHostNames::end_directory_change(const DirectoryChange& change, std::string_view added,
                                          std::string_view removed) {
  auto it = kept_.find(change.dir);
  if (it == kept_.end()) return;
  std::optional<DirectoryState> now = state_of(change.dir);
  if (!change.listing_current || !now) {
    kept_.erase(it);
    return;
  }
  if (!removed.empty()) it->second.remove(removed);
  if (!added.empty()) it->second.add(added);
  it->second.state = *now;
}

std::optional<std::string> PosixHostNames::find_entry(const std::string& dir, std::string_view name,
                                                      bool by_cut) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (exists_path(join_host(dir, name))) return std::string(name);
  bool unkept = false;
  Listing* l = listing(dir, &unkept);
  std::optional<std::string> by_case, by_short;
  auto consider_cut = [&](const std::string& entry) {
    if ((!by_short || name_before(entry, *by_short)) && is_directory_path(join_host(dir, entry)))
      by_short = entry;
  };
  if (l == nullptr) {
    if (!unkept) return std::nullopt;
    for (const std::string& entry : unkept_) {
      if (equal_ignoring_case(entry, name)) {
        if (!by_case || entry < *by_case) by_case = entry;
      } else if (by_cut && !by_case && equal_ignoring_case(cut_to_8_3(entry), name)) {
        consider_cut(entry);
      }
    }
    if (by_case) return by_case;
    return by_short;
  }
  const std::string key = dos_upper(name);
  if (auto it = l->by_upper.find(key); it != l->by_upper.end() && !it->second.empty())
    return *std::min_element(it->second.begin(), it->second.end());
  if (!by_cut) return std::nullopt;
  const auto& cuts = l->cuts();
  if (auto it = cuts.find(key); it != cuts.end()) {
    for (const std::string& entry : it->second) consider_cut(entry);
  }
  return by_short;
}

// A WWIV 5 tree always has config.json; config.dat only once converted.
// Asked for every name a walk makes, so the answer is kept with the state of
// the working directory it was found in, by the rule of the listings.
bool PosixHostNames::lower_case_tree() {
  std::optional<DirectoryState> now = state_of(".");
  if (now && lower_tree_in_ && *lower_tree_in_ == *now) return lower_tree_;
  lower_tree_ =
      !exists_path("CONFIG.DAT") && (exists_path("config.dat") || exists_path("config.json"));
  if (now && state_of(".") == now) {
    lower_tree_in_ = now;
  } else {
    lower_tree_in_.reset();
  }
  return lower_tree_;
}

bool lower_case_tree() {
  struct stat st {};
  auto there = [&st](const char* name) { return stat(name, &st) == 0; };
  return !there("CONFIG.DAT") && (there("config.dat") || there("config.json"));
}

std::string working_directory() {
  std::string buf(256, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(buf.find('\0'));
      return buf;
    }
    if (errno != ERANGE || buf.size() > 65536) return ".";
    buf.resize(buf.size() * 2);
  }
}

size_t host_root_length(const std::string& path) {
  return !path.empty() && path[0] == '/' ? 1 : 0;
}

std::string host_root_text(std::string text) {
  return text;
}

std::optional<std::string> unmapped_drive_root(char) {
  return std::nullopt;
}

std::optional<std::string> own_drive_text(const std::string&) {
  return std::nullopt;
}

}  // namespace vorlix
