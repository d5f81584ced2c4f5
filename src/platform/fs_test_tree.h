// For the platform tests: a real temporary directory (mkdtemp) that the test
// works in, made the working directory for its lifetime and removed with
// everything in it afterwards; plus raw helpers to lay out and read back
// files without going through the layer under test.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "gtest/gtest.h"
#include "tests/support/host_files.h"

namespace vorlix::fs_testing {

class TempTree {
 public:
  TempTree() {
    std::error_code ec;
    old_cwd_ = std::filesystem::current_path(ec);
    try {
      root_ = make_temp_directory("vorlix-fs-");
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      return;
    }
    std::filesystem::current_path(fs_path(root_), ec);
    if (ec) ADD_FAILURE() << "chdir failed";
  }
  ~TempTree() {
    std::error_code ec;
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_, ec);
    if (!root_.empty()) std::filesystem::remove_all(fs_path(root_), ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The absolute host path of a path below the tree ("" for the tree).
  std::string path(std::string_view rel = {}) const {
    return rel.empty() ? root_ : root_ + "/" + std::string(rel);
  }
  void mkdir(std::string_view rel) const {
    std::error_code ec;
    std::filesystem::create_directory(fs_path(path(rel)), ec);
  }
  void chdir(std::string_view rel) const {
    std::error_code ec;
    std::filesystem::current_path(fs_path(path(rel)), ec);
    if (ec) ADD_FAILURE() << "chdir " << rel;
  }
  void write(std::string_view rel, std::string_view bytes) const {
    try {
      write_host_file(path(rel), bytes);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  // The bytes of a file; "<missing>" when it cannot be read.
  std::string read(std::string_view rel) const { return read_host(path(rel)); }
  static std::string read_host(const std::string& host) {
    return read_host_file(host).value_or("<missing>");
  }
  bool exists(std::string_view rel) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(fs_path(path(rel)), ec));
  }

 private:
  std::filesystem::path old_cwd_;
  std::string root_;
};

}  // namespace vorlix::fs_testing
