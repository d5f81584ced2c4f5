// For the platform tests: a real temporary directory (mkdtemp) that the test
// works in, made the working directory for its lifetime and removed with
// everything in it afterwards; plus raw helpers to lay out and read back
// files without going through the layer under test.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace vorlix::fs_testing {

class TempTree {
 public:
  TempTree() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) old_cwd_ = cwd;
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorlix-fs-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    char real[4096];
    root_ = realpath(templ.c_str(), real) ? real : templ;
    if (::chdir(root_.c_str()) != 0) ADD_FAILURE() << "chdir failed";
  }
  ~TempTree() {
    if (!old_cwd_.empty() && ::chdir(old_cwd_.c_str()) != 0) std::perror("chdir");
    if (!root_.empty()) {
      nftw(
          root_.c_str(),
          [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
          FTW_DEPTH | FTW_PHYS);
    }
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The absolute host path of a path below the tree ("" for the tree).
  std::string path(std::string_view rel = {}) const {
    return rel.empty() ? root_ : root_ + "/" + std::string(rel);
  }
  void mkdir(std::string_view rel) const { ::mkdir(path(rel).c_str(), 0755); }
  void chdir(std::string_view rel) const {
    if (::chdir(path(rel).c_str()) != 0) ADD_FAILURE() << "chdir " << rel;
  }
  void write(std::string_view rel, std::string_view bytes) const {
    std::FILE* f = std::fopen(path(rel).c_str(), "wb");
    ASSERT_NE(f, nullptr) << rel;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // The bytes of a file; "<missing>" when it cannot be read.
  std::string read(std::string_view rel) const { return read_host(path(rel)); }
  static std::string read_host(const std::string& host) {
    std::FILE* f = std::fopen(host.c_str(), "rb");
    if (f == nullptr) return "<missing>";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  bool exists(std::string_view rel) const {
    struct stat st {};
    return ::lstat(path(rel).c_str(), &st) == 0;
  }

 private:
  std::string old_cwd_;
  std::string root_;
};

}  // namespace vorlix::fs_testing
