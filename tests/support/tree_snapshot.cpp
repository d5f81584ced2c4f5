#include "tests/support/tree_snapshot.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/host_files.h"

namespace vorlix {

TreeSnapshot snapshot_tree(const std::string& root) {
  namespace fs = std::filesystem;
  TreeSnapshot shot;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(fs_path(root), ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path& path = it->path();
    fs::file_status st = fs::symlink_status(path, ec);
    if (ec) continue;
    std::ostringstream what;
    what << "type " << static_cast<int>(st.type()) << " perms " << std::oct
         << static_cast<unsigned>(st.permissions()) << std::dec;
    // last_write_time follows a link, so it would report the target's time, or fail where the
    // target is absent.
    if (!fs::is_symlink(st)) {
      what << " mtime " << fs::last_write_time(path, ec).time_since_epoch().count();
    }
    if (fs::is_regular_file(st)) {
      what << " size " << fs::file_size(path, ec);
      std::ifstream in(path, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      what << " bytes " << bytes.str();
    } else if (fs::is_symlink(st)) {
      what << " link " << fs::read_symlink(path, ec).string();
    }
    // generic_string writes forward slashes on every platform, so keys look like "dir/file".
    shot[it->path().lexically_relative(fs_path(root)).generic_string()] = what.str();
  }
  return shot;
}

}  // namespace vorlix
