// Path resolution for a WWIV tree that may have been copied from a DOS drive,
// or kept by WWIV 5 on Linux with lower-case and long names, or on Windows.
// Host paths separate with '/' on every system; on Windows they begin with
// their drive ("C:/wwiv/data"), and that drive's root plays the part of "/".
#include "platform/fs_resolve.h"

#ifdef _WIN32
#include "platform/win_text.h"
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "platform/dos_rules.h"

namespace vorlix {

namespace {

#ifdef _WIN32
bool is_directory_path(const std::string& path) {
  DWORD a = GetFileAttributesW(to_wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The names in a directory ("." and ".." left out); empty when it cannot be read.
std::vector<std::string> directory_names(const std::string& dir) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(to_wide(join_host(dir, "*")).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::string name = from_wide(fd.cFileName);
    if (name != "." && name != "..") out.push_back(std::move(name));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

// Length of the root that begins a host path: "C:/" (3), "//server/share/",
// "/" (1, a path on the working directory's drive); 0 for a relative one.
size_t root_length(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && path[2] == '/' ? 3 : 2;
  if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    size_t server = path.find('/', 2);
    if (server == std::string::npos) return path.size();
    size_t share = path.find('/', server + 1);
    return share == std::string::npos ? path.size() : share + 1;
  }
  return !path.empty() && path[0] == '/' ? 1 : 0;
}
#else
bool is_directory_path(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The kind of the path the last exists_path found, so that a walk that ends
// on it need not ask again; taken by the walk right after.
struct LastFound {
  std::string path;
  bool directory = false;
};
LastFound last_found;

bool exists_path(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  last_found.path = path;
  last_found.directory = S_ISDIR(st.st_mode);
  return true;
}

bool leaf_is_directory(const std::string& path) {
  if (last_found.path == path) {
    last_found.path.clear();
    return last_found.directory;
  }
  return is_directory_path(path);
}

size_t root_length(const std::string& path) {
  return !path.empty() && path[0] == '/' ? 1 : 0;
}
#endif

// The root of an absolute host path ("/", "C:/").
std::string root_of(const std::string& path) {
  std::string root = path.substr(0, root_length(path));
  if (root.empty() || root.back() != '/') root += '/';
  return root;
}

bool is_root(const std::string& path) {
  return !path.empty() && path.back() == '/' && root_length(path) == path.size();
}

// Case-insensitive order, ties by bytes, so that a choice among names that
// differ only in case is repeatable.
bool name_before(const std::string& a, const std::string& b) {
  std::string ua = dos_upper(a), ub = dos_upper(b);
  if (ua != ub) return ua < ub;
  return a < b;
}

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return path;
  if (slash < root_length(path)) return root_of(path);
  return path.substr(0, slash);
}

// "/a/./b/../c/" -> "/a/c", lexically; the root ("C:/") is kept.
std::string normalize_host(std::string_view whole) {
  const std::string root = root_of(std::string(whole));
  std::string_view path = whole.substr(std::min(whole.size(), root_length(std::string(whole))));
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = root;
  for (std::string_view p : parts) {
    if (out.back() != '/') out += '/';
    out += p;
  }
  return out;
}

// The root of `drives` that holds `dir` (the deepest one), as a letter index.
int drive_holding(const DriveMap& drives, const std::string& dir) {
  int best = -1;
  for (int d = 0; d < 26; ++d) {
    const std::string& root = drives[static_cast<size_t>(d)];
    if (root.empty()) continue;
    bool holds = is_root(root) ? dir.compare(0, root.size(), root) == 0 ||
                                     dir + "/" == root
                               : dir == root ||
                 (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 &&
                  dir[root.size()] == '/');
    if (holds && (best < 0 || root.size() > drives[static_cast<size_t>(best)].size())) best = d;
  }
  return best;
}

struct Walk {
  std::string path;
  size_t found = 0;  // components found on disk
  bool complete = false;
  bool directory = false;  // the path names an existing directory
};

// Follows the components from `base`, never climbing above `floor`.
Walk walk_from(const std::string& base, const std::string& floor,
               const std::vector<std::string>& comps, bool for_create) {
  size_t last = comps.size();
  for (size_t i = comps.size(); i-- > 0;) {
    if (comps[i] != "." && comps[i] != "..") {
      last = i;
      break;
    }
  }
  bool lower = for_create && lower_case_tree();
  struct Step {
    std::string name;
    bool found;
  };
  std::vector<Step> steps;
  std::string cur = base;
  Walk w;
  for (size_t i = 0; i < comps.size(); ++i) {
    const std::string& c = comps[i];
    if (c == ".") continue;
    if (c == "..") {
      if (!steps.empty()) {
        steps.pop_back();
        cur = parent_of(cur);
      } else if (cur != floor && cur.size() > floor.size()) {
        cur = parent_of(cur);
      }
      continue;
    }
    bool missing = !steps.empty() && !steps.back().found;
    if (!missing) {
      if (auto name = find_entry(cur, c, true)) {
        cur = join_host(cur, *name);
        steps.push_back({*name, true});
        ++w.found;
        continue;
      }
    }
    std::string name = c;
    if (for_create && i == last) {
      name = cut_to_8_3(c);
      if (lower) name = dos_lower(name);
    }
    cur = join_host(cur, name);
    steps.push_back({name, false});
  }
  w.path = cur;
  w.complete = steps.empty() || steps.back().found;
#ifdef _WIN32
  w.directory = w.complete && is_directory_path(cur);
#else
  w.directory = w.complete && leaf_is_directory(cur);
#endif
  return w;
}

// The ancestors of `dir`, itself first, the host root last.
std::vector<std::string> ancestors(const std::string& dir) {
  std::vector<std::string> out;
  std::string cur = dir;
  for (;;) {
    out.push_back(cur);
    if (is_root(cur) || cur.find('/') == std::string::npos) break;
    cur = parent_of(cur);
  }
  if (!is_root(out.back())) out.push_back(root_of(dir));
  return out;
}

// The first base that holds the whole path wins; else the one holding the
// longest leading part of it; else the host root (`root`).
Walk walk_best(const std::vector<std::string>& bases, const std::vector<std::string>& comps,
               bool for_create, const std::string& root) {
  // A bare root ("C:\\", "\\") names no component to look for: the host root.
  bool names_any = false;
  for (const std::string& c : comps) names_any = names_any || (c != "." && c != "..");
  if (!names_any) return walk_from(root, root, comps, for_create);
  std::optional<Walk> best;
  for (const std::string& base : bases) {
    Walk w = walk_from(base, base, comps, for_create);
    if (w.complete) return w;
    if (!best || w.found > best->found) best = std::move(w);
  }
  if (!best || best->found == 0) return walk_from(root, root, comps, for_create);
  return *best;
}

}  // namespace

#ifdef _WIN32
std::string working_directory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return ".";
  std::wstring buf(n, L'\0');
  DWORD got = GetCurrentDirectoryW(n, buf.data());
  if (got == 0 || got >= n) return ".";
  buf.resize(got);
  std::string dir = forward_slashes(from_wide(buf));
  if (dir.size() > 1 && dir.back() == '/' && !is_root(dir)) dir.pop_back();
  return dir;
}
#else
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
#endif

std::string join_host(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

DriveMap parse_drive_map(std::string_view text) {
  DriveMap map;
  std::string cwd;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find(',', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view entry = text.substr(i, j - i);
    i = j + 1;
    if (entry.size() < 3 || entry[1] != '=') continue;
    char letter = dos_upper(entry[0]);
    if (letter < 'A' || letter > 'Z') continue;
    std::string root(entry.substr(2));
#ifdef _WIN32
    root = forward_slashes(root);
    if (root.size() == 2 && root[1] == ':') root += '/';
#endif
    if (root_length(root) == 0) {
      if (cwd.empty()) cwd = working_directory();
      root = join_host(cwd, root);
    }
    map[static_cast<size_t>(letter - 'A')] = normalize_host(root);
  }
  return map;
}

#ifdef _WIN32
// Windows finds names without regard to case itself (and by their 8.3 alias
// where the volume keeps one); FindFirstFileW gives the spelling on disk.
std::optional<std::string> find_entry(const std::string& dir, std::string_view name, bool by_cut) {
  if (name.empty() || name.find_first_of(std::string_view("\0*?<>\"|:/\\", 10)) !=
                          std::string_view::npos)
    return std::nullopt;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(to_wide(join_host(dir, name)).c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    FindClose(h);
    return from_wide(fd.cFileName);
  }
  if (!by_cut) return std::nullopt;
  std::optional<std::string> by_short;
  for (const std::string& entry : directory_names(dir)) {
    if (equal_ignoring_case(cut_to_8_3(entry), name) &&
        (!by_short || name_before(entry, *by_short)) && is_directory_path(join_host(dir, entry)))
      by_short = entry;
  }
  return by_short;
}

bool lower_case_tree() {
  // Names compare without regard to case here: the spelling on disk decides.
  bool upper = false, lower = false;
  for (const std::string& name : directory_names(working_directory())) {
    if (name == "CONFIG.DAT") upper = true;
    if (name == "config.dat" || name == "config.json") lower = true;
  }
  return lower && !upper;
}
#else
namespace {

// A directory of at least this many entries keeps its listing. Reading a
// small one again costs a handful of calls, but a walk that looks up many
// names that are not there (a fresh work name, the hidden twin of a name)
// reads it for each of them, so every listing is kept.
constexpr size_t kKeptListing = 1;

struct DirectoryState {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  off_t size = 0;
  bool operator==(const DirectoryState& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec && size == o.size;
  }
};

std::optional<DirectoryState> state_of(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return DirectoryState{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, st.st_size};
}

struct Listing {
  DirectoryState state;
  std::vector<std::string> names;
};

// The program is single-threaded; the Ctrl-Break handler never looks here.
std::map<std::string, Listing>& kept_listings() {
  static std::map<std::string, Listing> listings;
  return listings;
}

std::vector<std::string> scratch_names;

}  // namespace

std::pair<std::string, std::string> split_host(const std::string& path) {
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return {".", path};
  return {cut == 0 ? std::string("/") : path.substr(0, cut), path.substr(cut + 1)};
}

const std::vector<std::string>* directory_names(const std::string& dir) {
  std::optional<DirectoryState> now = state_of(dir);
  if (!now) return nullptr;
  auto& kept = kept_listings();
  if (auto it = kept.find(dir); it != kept.end()) {
    if (it->second.state == *now) return &it->second.names;
    kept.erase(it);
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return nullptr;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string entry = e->d_name;
    if (entry != "." && entry != "..") names.push_back(std::move(entry));
  }
  closedir(d);
  // Kept only when nothing changed it while it was read.
  if (names.size() >= kKeptListing && state_of(dir) == now) {
    Listing& l = kept[dir];
    l.state = *now;
    l.names = std::move(names);
    return &l.names;
  }
  scratch_names = std::move(names);
  return &scratch_names;
}

DirectoryChange begin_directory_change(const std::string& dir) {
  DirectoryChange c{dir, false};
  auto& kept = kept_listings();
  auto it = kept.find(dir);
  if (it != kept.end()) {
    std::optional<DirectoryState> now = state_of(dir);
    c.listing_current = now && it->second.state == *now;
  }
  return c;
}

void end_directory_change(const DirectoryChange& change, std::string_view added,
                          std::string_view removed) {
  auto& kept = kept_listings();
  auto it = kept.find(change.dir);
  if (it == kept.end()) return;
  std::optional<DirectoryState> now = state_of(change.dir);
  if (!change.listing_current || !now) {
    kept.erase(it);
    return;
  }
  std::vector<std::string>& names = it->second.names;
  if (!removed.empty()) std::erase(names, removed);
  if (!added.empty() && std::find(names.begin(), names.end(), added) == names.end())
    names.emplace_back(added);
  it->second.state = *now;
}

std::optional<std::string> find_entry(const std::string& dir, std::string_view name, bool by_cut) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (exists_path(join_host(dir, name))) return std::string(name);
  const std::vector<std::string>* names = directory_names(dir);
  if (names == nullptr) return std::nullopt;
  std::optional<std::string> by_case, by_short;
  for (const std::string& entry : *names) {
    if (equal_ignoring_case(entry, name)) {
      if (!by_case || entry < *by_case) by_case = entry;
    } else if (by_cut && !by_case && equal_ignoring_case(cut_to_8_3(entry), name)) {
      if ((!by_short || name_before(entry, *by_short)) && is_directory_path(join_host(dir, entry)))
        by_short = entry;
    }
  }
  if (by_case) return by_case;
  return by_short;
}

bool lower_case_tree() {
  // A WWIV 5 tree always has config.json; config.dat only once converted.
  return !exists_path("CONFIG.DAT") && (exists_path("config.dat") || exists_path("config.json"));
}
#endif

std::string shown_host_path(std::string host, bool directory, std::string cwd) {
  if (directory && !host.empty() && host.back() != '/') host.push_back('/');
  if (!directory && host.size() > 1 && host.back() == '/') host.pop_back();
  if (!cwd.empty() && cwd.back() != '/') cwd.push_back('/');
  if (host.size() > cwd.size() && host.compare(0, cwd.size(), cwd) == 0) {
    return host.substr(cwd.size());
  }
  return host;
}

std::string resolve_dos_path(const DriveMap& drives, std::string_view dos_path, bool for_create,
                             bool* found) {
  DosPath dp = split_dos_path(dos_path.substr(0, dos_path.find('\0')));
  const std::string cwd = working_directory();
  Walk w;
  if (dp.drive != 0) {
    const std::string& root = drives[static_cast<size_t>(dp.drive - 'A')];
    if (!root.empty()) {
      bool from_cwd = !dp.absolute && drive_holding(drives, cwd) == dp.drive - 'A';
      w = from_cwd ? walk_from(cwd, root, dp.components, for_create)
                   : walk_from(root, root, dp.components, for_create);
    } else if (!dp.absolute) {
      w = walk_from(cwd, root_of(cwd), dp.components, for_create);
    } else {
#ifdef _WIN32
      // The drive itself first: on Windows "C:\\WWIV" is a real place.
      const std::string drive_root = std::string(1, dp.drive) + ":/";
      std::vector<std::string> bases = ancestors(cwd);
      bases.insert(bases.begin(), drive_root);
      w = walk_best(bases, dp.components, for_create, drive_root);
#else
      w = walk_best(ancestors(cwd), dp.components, for_create, "/");
#endif
    }
  } else if (dp.absolute) {
    std::vector<std::string> bases = ancestors(cwd);
    bases.pop_back();
    bases.insert(bases.begin(), root_of(cwd));
    w = walk_best(bases, dp.components, for_create, root_of(cwd));
  } else {
    w = walk_from(cwd, root_of(cwd), dp.components, for_create);
  }
  if ((dp.directory || w.directory) && w.path.back() != '/') w.path += '/';
  if (found) *found = w.complete;
  return w.path;
}

std::string dos_directory_text(const DriveMap& drives) {
  const std::string cwd = working_directory();
  int drive = drive_holding(drives, cwd);
  std::string rest;
  if (drive >= 0) {
    const std::string& root = drives[static_cast<size_t>(drive)];
    rest = is_root(root) ? cwd.substr(root.size() - 1) : cwd.substr(root.size());
  } else {
#ifdef _WIN32
    // The working directory's own drive.
    std::string own = cwd;
    for (char& c : own) {
      if (c == '/') c = '\\';
    }
    if (own.size() == 2 && own[1] == ':') own += '\\';
    return own;
#endif
    drive = 2;
    while (drive < 25 && !drives[static_cast<size_t>(drive)].empty()) ++drive;
    rest = cwd;
  }
  std::string out;
  out += static_cast<char>('A' + drive);
  out += ":\\";
  for (char c : rest) {
    if (c == '/') {
      if (out.back() != '\\') out += '\\';
    } else {
      out += c;
    }
  }
  if (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

}  // namespace vorlix
