#include "tests/support/tree_snapshot.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorlix {

TreeSnapshot snapshot_tree(const std::string& root) {
  namespace fs = std::filesystem;
  TreeSnapshot shot;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    std::ostringstream what;
    what << "mode " << std::oct << st.st_mode << std::dec << " size " << st.st_size << " mtime "
         << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      what << " bytes " << bytes.str();
    } else if (S_ISLNK(st.st_mode)) {
      what << " link " << fs::read_symlink(it->path(), ec).string();
    }
    shot[it->path().lexically_relative(root).string()] = what.str();
  }
  return shot;
}

}  // namespace vorlix
