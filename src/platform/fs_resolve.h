// From DOS path texts to host paths on POSIX: the drive map, the search of a
// copied tree's old drive among the working directory's ancestors, names
// found without regard to case or by their 8.3 cut, and the case a new name
// takes in the tree. The rules are stated at DosFs::resolve.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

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

// The working directory holds its host files in lower case: config.dat or
// config.json, and no CONFIG.DAT.
bool lower_case_tree();

std::string resolve_dos_path(const DriveMap& drives, std::string_view dos_path, bool for_create);
std::string dos_directory_text(const DriveMap& drives);

}  // namespace vorlix
