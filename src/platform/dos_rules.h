// The MS-DOS naming and time rules, as pure functions over text: upper-casing,
// 8.3 cutting, wildcard matching, and the packed date and time of a directory
// entry. The file system layer builds on these; tests check them with tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix {

// ASCII upper/lower case, as DOS compares names (bytes >= 0x80 unchanged).
char dos_upper(char c);
std::string dos_upper(std::string_view s);
std::string dos_lower(std::string_view s);
bool equal_ignoring_case(std::string_view a, std::string_view b);

// A name that DOS and Windows take for a device wherever it stands, with any
// extension and in any case: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9
// ("nul.tar.gz", "Com1.NET", "CON .TXT": blanks before the dot are dropped
// as Windows drops them). `name` is one component, without a directory.
// Free of calls and allocations (the Ctrl-Break handler draws names too).
bool is_dos_device_name(std::string_view name) noexcept;

// One name cut to 8.3 as DOS cut it when the name was made: the base (before
// the first '.') cut to 8 characters, the extension (after it, up to any
// further '.') to 3. Case is kept. "verylongname.text" -> "verylong.tex";
// "name." -> "name"; "." and ".." stay as they are.
std::string cut_to_8_3(std::string_view name);

// DOS wildcard match of one name against a pattern, without regard to case.
// Base (before the first '.') and extension (after it) are matched
// separately: '*' stands for any run of characters within its part, '?' for
// one character, or for none at the end of a part (DOS pads names with
// blanks, so "????????.???" matches every name). A pattern without '.' has an
// empty extension, as in DOS: "*" matches "README" but not "P1.NET"; "*.*"
// matches both; "*.NET" matches "p1.net"; "S*.NET" matches "S1234.NET".
bool dos_wildcard_match(std::string_view pattern, std::string_view name);
bool has_wildcards(std::string_view name);

// A directory text as the host wrote it, read as if it ended in a separator:
// "data" -> "data\\" ("data/" when the text uses '/' and no '\\'),
// "C:\\WWIV\\" unchanged, "" and a bare "C:" unchanged (a current directory:
// a separator would turn it into a root).
std::string with_trailing_separator(std::string_view dir);

// Where the last component of a DOS path begins: after its last '\\', '/' or
// ':' ("C:\\NET\\P1.NET" 7, "C:P1.NET" 2, "P1.NET" 0); the text before it is
// the directory part, separator included.
size_t dos_name_start(std::string_view path);
inline std::string_view dos_directory_part(std::string_view path) {
  return path.substr(0, dos_name_start(path));
}
inline std::string_view dos_name_part(std::string_view path) {
  return path.substr(dos_name_start(path));
}
// A find pattern's directory part and its last component: split after the
// last separator, else after a drive ("C:*.NET"); the directory part is
// empty for the working directory.
struct DosPattern {
  std::string_view dir;
  std::string_view name;
};
DosPattern split_dos_pattern(std::string_view pattern);

// A DOS path split into its parts: the drive letter (0 when none), whether it
// starts at the root, and its components ("..", "." kept as written).
// Both '\' and '/' separate components.
// The drive letter is given in upper case; empty components ("a\\\\b") are
// dropped; `directory` tells that the text ended in a separator.
struct DosPath {
  char drive = 0;
  bool absolute = false;
  std::vector<std::string> components;
  bool directory = false;
};
DosPath split_dos_path(std::string_view path);

// The packed DOS date and time of a file: time = hours<<11 | minutes<<5 |
// seconds/2; date = (year-1980)<<9 | month<<5 | day.
struct DosFileTime {
  uint16_t time = 0;
  uint16_t date = 0;
  bool operator==(const DosFileTime&) const = default;
};
// Times before 1980 give the first representable moment (1980-01-01 00:00:00),
// times after 2107 the last one (2107-12-31 23:59:58).
DosFileTime pack_dos_time(const std::tm& local);
// The local broken-down time a packed value stands for (seconds even).
std::tm unpack_dos_time(DosFileTime t);

}  // namespace vorlix
