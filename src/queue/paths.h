// The names the queue makes in a directory: the directory text of a
// network as the queue uses it, the directory part of a path, and fresh
// names for packet files, holding files and work files.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos_rules.h"
#include "queue/name_source.h"
#include "queue/private_names.h"

namespace vorlix {

// A network's directory text, cut at a NUL, ending in a separator.
inline std::string queue_dir_text(std::string_view dir) {
  std::string d(dir.substr(0, dir.find('\0')));
  if (!d.empty() && d.back() != '\\' && d.back() != '/' && d.back() != ':') d += '\\';
  return d;
}

inline std::string directory_part(std::string_view path) {
  return std::string(dos_directory_part(path));
}

// A fresh packet file name in the directory; the rename that takes it never
// replaces a file, so a name taken meanwhile only costs another draw.
inline std::string fresh_packet_name(QueueNames& names, std::string_view dir) {
  return queue_dir_text(dir) + "P" + names.next(7) + ".NET";
}

// A fresh holding file name: packets of ours kept for the next run.
inline std::string fresh_held_name(QueueNames& names, std::string_view dir) {
  return queue_dir_text(dir) + names.next(8) + kHeldExt;
}

inline bool is_held_name(std::string_view path) {
  return path.size() > 4 && dos_upper(path.substr(path.size() - 4)) == kHeldExt;
}

// A fresh work file name beside `path` (in the same directory).
inline std::string fresh_write_work_name(QueueNames& names, std::string_view path) {
  return directory_part(path) + names.next(8) + kWriteWorkExt;
}

}  // namespace vorlix
