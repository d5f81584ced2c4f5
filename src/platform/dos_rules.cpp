// The MS-DOS naming and time rules over plain text; no system calls here.
#include "platform/dos_rules.h"

namespace vorlix {

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// Base and extension of a name, split at its first '.'.
struct NameParts {
  std::string_view base;
  std::string_view ext;
};

// A later dot stays in the extension, so "a.b.c" gives "a" and "b.c", while "name" and "name."
// both give an empty one. The parts are views into the caller's text and live no longer than it.
NameParts split_name(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// One part of a name against one part of a pattern. '*' backtracks over the
// rest of the part; '?' may also stand for a blank past the end of the name.
bool match_part(std::string_view pat, std::string_view name) {
  size_t pi = 0, ni = 0;
  // `star` is the last '*' met and `mark` the first name character not yet given to it. Only the
  // latest '*' needs remembering, since an earlier one could gain nothing by taking more.
  size_t star = std::string_view::npos, mark = 0;
  while (ni < name.size()) {
    if (pi < pat.size() && (pat[pi] == '?' || dos_upper(pat[pi]) == dos_upper(name[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < pat.size() && pat[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      // Give the '*' one more character and retry what follows it. With "*C" against "CC" the
      // first C matches too early and leaves a C over; the retry lets '*' take that one, and the
      // second C ends both texts.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < pat.size() && (pat[pi] == '*' || pat[pi] == '?')) ++pi;
  return pi == pat.size();
}

}  // namespace

// Only the ASCII letters change, whatever the locale; bytes above 127 pass through as they are.
char dos_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string dos_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = dos_upper(c);
  return out;
}

std::string dos_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (dos_upper(a[i]) != dos_upper(b[i])) return false;
  }
  return true;
}

// The extension and blanks before it don't count, so "con .txt" is a device name; "COM0" and
// "COM10" are not.
bool is_dos_device_name(std::string_view name) noexcept {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  // A prefix test only. The length checks below make it exact for the three-letter names and leave
  // the fourth character of COM and LPT to the digit test.
  auto is = [&](std::string_view device) {
    if (base.size() < device.size()) return false;
    for (size_t i = 0; i < device.size(); ++i) {
      if (dos_upper(base[i]) != device[i]) return false;
    }
    return true;
  };
  if (base.size() == 3) return is("CON") || is("PRN") || is("AUX") || is("NUL");
  return base.size() == 4 && (is("COM") || is("LPT")) && base[3] >= '1' && base[3] <= '9';
}

std::string cut_to_8_3(std::string_view name) {
  if (name == "." || name == "..") return std::string(name);
  NameParts parts = split_name(name);
  // Only the piece between the first and second dot survives: "longfilename.text.old" becomes
  // "longfile.tex". Case is left alone.
  std::string_view ext = parts.ext.substr(0, parts.ext.find('.'));
  std::string out(parts.base.substr(0, 8));
  if (!ext.empty()) {
    out += '.';
    out += ext.substr(0, 3);
  }
  // Nothing before the first dot and nothing but dots after it: there is no
  // 8.3 form, and an empty one would name the directory itself.
  if (out.empty()) return std::string(name.substr(0, 12));
  return out;
}

// Base and extension must each match, so "*" takes only names with an empty extension, while "*.*"
// also takes "README".
bool dos_wildcard_match(std::string_view pattern, std::string_view name) {
  NameParts p = split_name(pattern);
  NameParts n = split_name(name);
  return match_part(p.base, n.base) && match_part(p.ext, n.ext);
}

bool has_wildcards(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

// The result equals the path's length when it ends in a separator or colon, which means an empty
// name.
size_t dos_name_start(std::string_view path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? 0 : cut + 1;
}

DosPattern split_dos_pattern(std::string_view pattern) {
  size_t cut = pattern.find_last_of("\\/");
  // The directory part keeps its separator, so joining both parts gives the pattern back, and
  // "\*.NET" still points at the root.
  if (cut != std::string_view::npos) return {pattern.substr(0, cut + 1), pattern.substr(cut + 1)};
  if (pattern.size() >= 2 && pattern[1] == ':') return {pattern.substr(0, 2), pattern.substr(2)};
  return {{}, pattern};
}

std::string with_trailing_separator(std::string_view dir) {
  std::string out(dir);
  if (out.empty() || is_separator(out.back())) return out;
  // "C:" means the current directory of that drive; a separator added here would turn it into the
  // root.
  if (out.size() == 2 && out[1] == ':') return out;
  // '/' is added only when the text uses it and no '\\'; a text with neither gets '\\'.
  bool slash = out.find('/') != std::string::npos && out.find('\\') == std::string::npos;
  out += slash ? '/' : '\\';
  return out;
}

DosPath split_dos_path(std::string_view path) {
  DosPath out;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    out.drive = dos_upper(path[0]);
    path.remove_prefix(2);
  }
  // Tested after the drive is taken off, so "C:\" is absolute and "C:NET" is relative. A lone
  // separator sets both flags and gives no components.
  out.absolute = !path.empty() && is_separator(path.front());
  out.directory = !path.empty() && is_separator(path.back());
  size_t i = 0;
  while (i < path.size()) {
    size_t j = i;
    while (j < path.size() && !is_separator(path[j])) ++j;
    // Runs of separators give no empty components; "." and ".." are kept as components.
    if (j > i) out.components.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

DosFileTime pack_dos_time(const std::tm& local) {
  int year = local.tm_year + 1900;
  // Years outside the seven-bit field are clamped, not wrapped: earlier ones to 1 January 1980 at
  // midnight, later ones to 31 December 2107 at 23:59:58.
  if (year < 1980) return {0, static_cast<uint16_t>((1 << 5) | 1)};
  if (year > 2107) {
    return {static_cast<uint16_t>((23 << 11) | (59 << 5) | 29),
            static_cast<uint16_t>((127 << 9) | (12 << 5) | 31)};
  }
  // Seconds are stored in units of two, so an odd one is lost: 13:45:31 packs as 26624 + 1440 + 15
  // = 28079 and unpacks as 13:45:30.
  unsigned time =
      static_cast<unsigned>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  unsigned date =
      static_cast<unsigned>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return {static_cast<uint16_t>(time), static_cast<uint16_t>(date)};
}

// Fields are not range-checked: a zero date gives day 0 and month -1. The weekday and day of the
// year stay 0.
std::tm unpack_dos_time(DosFileTime t) {
  std::tm out{};
  out.tm_sec = (t.time & 0x1F) * 2;
  out.tm_min = (t.time >> 5) & 0x3F;
  out.tm_hour = t.time >> 11;
  out.tm_mday = t.date & 0x1F;
  out.tm_mon = ((t.date >> 5) & 0x0F) - 1;
  out.tm_year = (t.date >> 9) + 80;
  out.tm_isdst = -1;  // let the host decide summer time
  return out;
}

}  // namespace vorlix
