#include "platform/host_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vorlix {
namespace {

namespace fs = std::filesystem;

class HostAccessTest : public ::testing::Test {
 protected:
  HostAccessTest() {
    char name[] = "/tmp/vorlix_access_XXXXXX";
    dir = mkdtemp(name);
    fs::create_directories(dir + "/bin");
    fs::create_directories(dir + "/bbs");
  }
  ~HostAccessTest() override { fs::remove_all(dir); }

  void script(const std::string& path, const std::string& body, mode_t mode = 0755) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), mode);
  }

  std::string dir;
};

// As the shell finds a command: a word with a '/' is a path (from the working
// directory when relative), any other word is looked up along PATH, where an
// empty entry is the working directory; only executable files count.
TEST_F(HostAccessTest, FindCommandAsTheShellDoes) {
  script(dir + "/bin/VORLIX.EXE", "exit 0\n");
  script(dir + "/bin/notes", "", 0644);
  script(dir + "/bbs/here", "exit 0\n");
  const std::string bbs = dir + "/bbs";
  const std::string path = "/nonexistent:" + dir + "/bin";
  EXPECT_EQ(find_command("VORLIX.EXE", path, bbs), dir + "/bin/VORLIX.EXE");
  EXPECT_EQ(find_command("vorlix.exe", path, bbs), std::nullopt);  // the shell minds the case
  EXPECT_EQ(find_command("notes", path, bbs), std::nullopt);       // not executable
  EXPECT_EQ(find_command("here", path, bbs), std::nullopt);  // the working directory is not on it
  EXPECT_EQ(find_command("here", path + ":", bbs), bbs + "/here");
  EXPECT_EQ(find_command("./here", "", bbs), bbs + "/./here");
  EXPECT_EQ(find_command(dir + "/bin/VORLIX.EXE", "", bbs), dir + "/bin/VORLIX.EXE");
  EXPECT_EQ(find_command("bin", dir, bbs), std::nullopt);  // a directory
  EXPECT_EQ(find_command("", path, bbs), std::nullopt);
}

TEST_F(HostAccessTest, CommandOutputOnlyOfASuccess) {
  script(dir + "/bin/says", "printf 'line 1\\nline 2\\n'\necho noise >&2\n");
  script(dir + "/bin/fails", "echo partial\nexit 1\n");
  script(dir + "/bin/hangs", "sleep 30\n");
  EXPECT_EQ(command_output({dir + "/bin/says"}, 5000), "line 1\nline 2\n");
  EXPECT_EQ(command_output({dir + "/bin/fails"}, 5000), std::nullopt);
  EXPECT_EQ(command_output({dir + "/bin/no-such-program"}, 5000), std::nullopt);
  EXPECT_EQ(command_output({dir + "/bin/hangs"}, 200), std::nullopt);
}

TEST_F(HostAccessTest, OwnerAndAccess) {
  const std::string file = dir + "/bbs/CONFIG.DAT";
  std::ofstream(file) << "x";
  std::optional<FileOwner> owner = owner_of(file);
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->uid, geteuid());
  EXPECT_EQ(owner->name, current_user().name);
  EXPECT_EQ(access_problem(file, true), std::nullopt);
  EXPECT_EQ(owner_of(dir + "/bbs/none"), std::nullopt);
  EXPECT_EQ(access_problem(dir + "/bbs/none", false), "No such file or directory");
}

}  // namespace
}  // namespace vorlix
