// Names on Windows: FindFirstFileW matches without regard to case and gives
// the spelling on disk; only a directory found by its 8.3 cut needs a
// listing, and only of the names that begin as the cut does.
#include "platform/win/host_names.h"

#include "platform/dos_rules.h"
#include "platform/win/text.h"

namespace vorlix {

namespace {

bool is_directory_path(const std::string& path) {
  DWORD a = GetFileAttributesW(host_wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The names in a directory that `pattern` matches ("." and ".." left out);
// empty when it cannot be read. The system matches an 8.3 alias too, so a
// caller filters them by its own rule.
std::vector<std::string> names_matching(const std::string& dir, std::string_view pattern) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(host_wide(join_host(dir, pattern)).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::string name = from_wide(fd.cFileName);
    if (name != "." && name != "..") out.push_back(std::move(name));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

}  // namespace

std::optional<std::string> WinHostNames::find_entry(const std::string& dir, std::string_view name,
                                                    bool by_cut) {
  if (name.empty() ||
      name.find_first_of(std::string_view("\0*?<>\"|:/\\", 10)) != std::string_view::npos)
    return std::nullopt;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(host_wide(join_host(dir, name)).c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    FindClose(h);
    return from_wide(fd.cFileName);
  }
  if (!by_cut) return std::nullopt;
  // Every name whose cut this is begins with the cut's base (the base is cut
  // to 8, never changed), so only those are listed: a walk that looks up a
  // fresh name in a directory of ten thousand files does not read them all.
  // A cut without a base ("." and after) may come of any name.
  const std::string_view base = name.substr(0, name.find('.'));
  const std::string pattern = base.empty() ? std::string("*") : std::string(base) + "*";
  std::optional<std::string> by_short;
  for (const std::string& entry : names_matching(dir, pattern)) {
    if (equal_ignoring_case(cut_to_8_3(entry), name) &&
        (!by_short || name_before(entry, *by_short)) && is_directory_path(join_host(dir, entry)))
      by_short = entry;
  }
  return by_short;
}

bool WinHostNames::is_directory(const std::string& path) {
  return is_directory_path(path);
}

bool lower_case_tree() {
  // Names compare without regard to case here: the spelling on disk decides.
  bool upper = false, lower = false;
  for (const std::string& name : names_matching(working_directory(), "config.*")) {
    if (name == "CONFIG.DAT") upper = true;
    if (name == "config.dat" || name == "config.json") lower = true;
  }
  return lower && !upper;
}

std::string working_directory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return ".";
  std::wstring buf(n, L'\0');
  DWORD got = GetCurrentDirectoryW(n, buf.data());
  if (got == 0 || got >= n) return ".";
  buf.resize(got);
  std::string dir = forward_slashes(from_wide(buf));
  const bool root = !dir.empty() && dir.back() == '/' && host_root_length(dir) == dir.size();
  if (dir.size() > 1 && dir.back() == '/' && !root) dir.pop_back();
  return dir;
}

size_t host_root_length(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && path[2] == '/' ? 3 : 2;
  if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    size_t server = path.find('/', 2);
    if (server == std::string::npos) return path.size();
    size_t share = path.find('/', server + 1);
    return share == std::string::npos ? path.size() : share + 1;
  }
  return !path.empty() && path[0] == '/' ? 1 : 0;
}

std::string host_root_text(std::string text) {
  std::string root = forward_slashes(std::move(text));
  if (root.size() == 2 && root[1] == ':') root += '/';
  return root;
}

std::optional<std::string> unmapped_drive_root(char drive) {
  return std::string(1, drive) + ":/";
}

// The working directory's own drive.
std::optional<std::string> own_drive_text(const std::string& cwd) {
  std::string own = cwd;
  for (char& c : own) {
    if (c == '/') c = '\\';
  }
  if (own.size() == 2 && own[1] == ':') own += '\\';
  return own;
}

}  // namespace vorlix
