// From DOS path texts to host paths on POSIX: the drive map, the search of a
// copied tree's old drive among the working directory's ancestors, names
// found without regard to case or by their 8.3 cut, and the case a new name
// takes in the tree. The rules are stated at DosFs::resolve.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlix {

// Host roots of the drives A to Z; empty where a drive is not mapped.
using DriveMap = std::array<std::string, 26>;

// "C=/srv/bbs/c,D=/mnt/d"; letters in either case; a relative root is taken
// from the working directory; entries that are not "<letter>=<path>" are
// ignored.
DriveMap parse_drive_map(std::string_view text);

// The working directory; "." when the system cannot tell it.
std::string working_directory();

// A host directory and a name in it as one path.
std::string join_host(const std::string& dir, std::string_view name);

// The spelling on disk of `name` in host directory `dir`: as written, else
// without regard to case (the first of several in byte order), else when
// `by_cut` a directory whose 8.3 cut is `name`. Empty when none.
std::optional<std::string> find_entry(const std::string& dir, std::string_view name, bool by_cut);

// The names in a host directory, for the lookups without regard to case. A
// directory's listing is kept while the directory stays as it was (its
// identity, times and size unchanged), and changes this program makes in it
// are noted in the kept listing (note_change), so that a walk that makes many
// files in one directory does not read it again for each of them. None when
// the directory cannot be read.
#ifndef _WIN32
const std::vector<std::string>* directory_names(const std::string& dir);
// Around a change of a directory's entries by this program: begin before it,
// end after it with the name it added and the one it took away (either may
// be empty). Where something else changed the directory since its listing
// was read, the listing is dropped instead.
struct DirectoryChange {
  std::string dir;
  bool listing_current = false;
};
DirectoryChange begin_directory_change(const std::string& dir);
void end_directory_change(const DirectoryChange& change, std::string_view added,
                          std::string_view removed);
#endif
// The directory part and the last component of a host path.
std::pair<std::string, std::string> split_host(const std::string& path);

// The working directory holds its host files in lower case: config.dat or
// config.json, and no CONFIG.DAT.
bool lower_case_tree();

// A resolved host path as messages show it: below the working directory
// `cwd` relative to it, ending in '/' where the text named a directory.
std::string shown_host_path(std::string host, bool directory, std::string cwd);

// `found`, when given, says whether every component was there when it was
// looked up (the path named something that existed).
std::string resolve_dos_path(const DriveMap& drives, std::string_view dos_path, bool for_create,
                             bool* found = nullptr);
std::string dos_directory_text(const DriveMap& drives);

}  // namespace vorlix
