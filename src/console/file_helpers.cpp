// The opening rules, the existence test, fresh packet names, the colour-code
// filter, today's date text and the log paths.
#include "console/file_helpers.h"

#include "platform/dos_rules.h"
#include "platform/format.h"

namespace vorlix {

namespace {

constexpr size_t kMaxStripped = 80;
// A fresh name that collides with an existing packet file is drawn again;
// the system's names make a second collision all but impossible.
constexpr int kNameAttempts = 32;

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// Whether a new file of this name would be made in lower case (a tree whose
// own host files are lower case).
bool created_in_lower_case(DosFs& fs, const std::string& dos_path, const std::string& name) {
  std::string host = fs.resolve(dos_path, true);
  size_t slash = host.find_last_of('/');
  std::string made = slash == std::string::npos ? host : host.substr(slash + 1);
  return made != name && made == dos_lower(name);
}

// The path without the current directory text and the separator after it, so
// that a log in the BBS tree is named relative to it.
std::string relative_to(std::string_view current, const std::string& path) {
  if (current.empty() || path.compare(0, current.size(), current) != 0) return path;
  if (is_separator(current.back())) return path.substr(current.size());  // a drive's root
  if (path.size() > current.size() && is_separator(path[current.size()])) {
    return path.substr(current.size() + 1);
  }
  // C:\WWIV2\... begins with C:\WWIV but lies elsewhere.
  return path;
}

}  // namespace

TextStream open_stream_shared(DosFs& fs, std::string_view path, std::string_view mode) {
  return TextStream::open(fs, path, mode);
}

File open_read_shared(DosFs& fs, std::string_view path) {
  return File::open(fs, path, OpenMode::Read, Share::DenyWrite);
}

File open_update_shared(DosFs& fs, std::string_view path) {
  return File::open(fs, path, OpenMode::Update, Share::DenyWrite);
}

bool file_exists(DosFs& fs, std::string_view path) {
  return !fs.find(path, true).empty();
}

std::optional<std::string> make_unique_packet_name(DosFs& fs, std::string_view dir) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::optional<std::string> made = fs.create_unique_file(dir);
    if (!made) return std::nullopt;
    fs.remove(*made);
    size_t cut = made->find_last_of("\\/");
    size_t start = cut == std::string::npos ? 0 : cut + 1;
    if (start >= made->size()) return std::nullopt;
    std::string prefix = made->substr(0, start);
    std::string name = dos_upper(std::string_view(*made).substr(start));
    name[0] = 'P';
    name += ".NET";
    // The name is put in upper case as a whole; a tree whose own files are
    // lower case gets it in lower case, as every file made in it.
    std::string result = dos_upper(prefix) + name;
    if (created_in_lower_case(fs, result, name)) result = dos_lower(result);
    // Renaming onto an existing packet file would replace it: never hand out
    // a name that is taken.
    if (!file_exists(fs, result)) return result;
  }
  return std::nullopt;
}

std::string without_colour_codes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x03') {
      ++i;  // the colour character goes with it
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string strip_colour_codes(std::string_view text) {
  std::string out = without_colour_codes(text);
  if (out.size() > kMaxStripped) out.resize(kMaxStripped);
  return out;
}

std::string today_text(const std::tm& today) {
  return format("%02d/%02d/%02d", today.tm_mon + 1, today.tm_mday, today.tm_year % 100);
}

std::string path_and_reason(DosFs& fs, std::string_view path) {
  const std::string reason = fs.last_error();
  std::string text = fs.shown_path(path);
  if (!reason.empty()) text += ": " + reason;
  return text;
}

namespace {

std::string without_trailing_separator(std::string path) {
  while (path.size() > 1 && is_separator(path.back())) path.pop_back();
  return path;
}

// A path shortened by the current directory: by its text ("C:\WWIV"), else,
// where the path reaches the current directory by another way (a drive
// found by the ancestor rule or a drive map, whose text the current
// directory's does not share), by the first of its leading directories that
// is the current directory on disk.
std::string shortened(DosFs& fs, std::string_view current, const std::string& path) {
  std::string r = relative_to(current, path);
  if (r != path || path.empty()) return r;
  const std::string here = without_trailing_separator(fs.resolve("."));
  for (size_t cut = path.find_first_of("\\/"); cut != std::string::npos;
       cut = path.find_first_of("\\/", cut + 1)) {
    // "C:" alone is drive C's current directory, not its root.
    if (cut == 0 || cut + 1 >= path.size() || path[cut - 1] == ':') continue;
    if (without_trailing_separator(fs.resolve(path.substr(0, cut))) == here)
      return path.substr(cut + 1);
  }
  return path;
}

}  // namespace

LogPaths set_log_paths(DosFs& fs, std::string_view gfiles_dir, std::string_view packscan_log) {
  std::string current = fs.current_directory_text();
  LogPaths paths;
  paths.network_log = shortened(fs, current, std::string(gfiles_dir) + "NETDAT0.LOG");
  paths.packscan_log = shortened(fs, current, std::string(packscan_log));
  // The network log by another spelling ("GFILES\NETDAT0.LOG" beside
  // "C:\WWIV\GFILES\"): one file (names are found without regard to case,
  // so two spellings meet in one file once it is there), so the statistics
  // go there once.
  if (!paths.packscan_log.empty() &&
      dos_upper(fs.resolve(paths.packscan_log)) == dos_upper(fs.resolve(paths.network_log))) {
    paths.packscan_log = paths.network_log;
  }
  return paths;
}

}  // namespace vorlix
