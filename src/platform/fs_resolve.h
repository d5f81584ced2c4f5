// From DOS path texts to host paths, written once for every system: the
// drive map, the search of a copied tree's old drive among the working
// directory's ancestors, names found without regard to case or by their 8.3
// cut, and the case a new name takes in the tree. The rules are stated at
// DosFs::resolve. What differs between systems is asked of `HostNames` (how a
// directory's names are looked up) and of the few functions at the end, which
// posix/ and win/ each define.
//
// Host paths separate with '/' on every system; on Windows they begin with
// their drive ("C:/wwiv/data"), and that drive's root plays the part of "/".
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorlix {

// Host roots of the drives A to Z; empty where a drive is not mapped.
using DriveMap = std::array<std::string, 26>;

// "C=/srv/bbs/c,D=/mnt/d"; letters in either case; a relative root is taken
// from the working directory; entries that are not "<letter>=<path>" are
// ignored.
DriveMap parse_drive_map(std::string_view text);

// A host directory and a name in it as one path.
std::string join_host(const std::string& dir, std::string_view name);

// The directory part and the last component of a host path.
std::pair<std::string, std::string> split_host(const std::string& path);

// Case-insensitive order, ties by bytes, so that a choice among names that
// differ only in case is repeatable.
bool name_before(std::string_view a, std::string_view b);

// A resolved host path as messages show it: below the working directory
// `cwd` relative to it, ending in '/' where the text named a directory.
std::string shown_host_path(std::string host, bool directory, std::string cwd);

// What resolution asks of the host's directories. Each system's DosFs holds
// one; the POSIX one keeps the listings it read (posix/host_names.h).
class HostNames {
 public:
  virtual ~HostNames() = default;
  // The spelling on disk of `name` in host directory `dir`: as written, else
  // without regard to case (the first of several in byte order), else when
  // `by_cut` a directory whose 8.3 cut is `name`. Empty when none.
  virtual std::optional<std::string> find_entry(const std::string& dir, std::string_view name,
                                                bool by_cut) = 0;
  // Whether the path a walk ended on, found by find_entry, is a directory.
  virtual bool is_directory(const std::string& path) = 0;
  // The working directory holds its host files in lower case: config.dat or
  // config.json, and no CONFIG.DAT.
  virtual bool lower_case_tree() = 0;
};

// `found`, when given, says whether every component was there when it was
// looked up (the path named something that existed). `as_written`, when
// given, is the path the same walk gives without `for_create` (a missing
// last name as written), so that one walk serves a caller that needs both.
std::string resolve_dos_path(HostNames& names, const DriveMap& drives, std::string_view dos_path,
                             bool for_create, bool* found = nullptr,
                             std::string* as_written = nullptr);
// See DosFs::current_directory_text.
std::string dos_directory_text(const DriveMap& drives);

// Defined by each system (posix/host_names.cpp, win/host_names.cpp).

// The working directory; "." when the system cannot tell it.
std::string working_directory();
// Length of the root that begins a host path: "/" (1); on Windows also
// "C:/" (3), "C:" (2) and "//server/share/"; 0 for a relative one.
size_t host_root_length(const std::string& path);
// A drive map's root as the sysop wrote it, in the form of a host path
// ("D:\\bbs" is "D:/bbs" on Windows).
std::string host_root_text(std::string text);
// Where an absolute path on an unmapped drive is tried first, and the root
// it falls back to: the drive itself on Windows ("C:/"), where "C:\\WWIV" is
// a real place; none on POSIX, whose fallback is "/".
std::optional<std::string> unmapped_drive_root(char drive);
// The working directory in DOS form when no drive of the map holds it, where
// the system has drives of its own ("C:\\WWIV" on Windows); none on POSIX.
std::optional<std::string> own_drive_text(const std::string& cwd);
// HostNames::lower_case_tree for callers that hold no file system.
bool lower_case_tree();

}  // namespace vorlix
