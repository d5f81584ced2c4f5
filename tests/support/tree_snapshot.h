// Everything a run could change in a directory tree, to compare a tree
// before and after: for every entry below the root its relative name, its
// kind, permission bits, size, modification time (to the nanosecond), the
// bytes of a file and the target of a symbolic link.
#pragma once

#include <map>
#include <string>

namespace vorlix {

using TreeSnapshot = std::map<std::string, std::string>;  // relative name -> what it is

TreeSnapshot snapshot_tree(const std::string& root);

}  // namespace vorlix
