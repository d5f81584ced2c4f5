/*
 * Checks the process services: allocation under a limit, the free memory figure, and starting a
 * program in place of this one. A successful exec never returns, so those cases run in a forked
 * child that sets its own working directory and PATH. The parent judges by the exit status and,
 * where a script ran, by the arguments it recorded.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vorlix {
namespace {

namespace fs = std::filesystem;

// Removes its tree when it goes out of scope. The forked children leave by exec or _exit, which
// run no destructors, so they do not delete the directory under the parent.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/vorlix_system_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void write_script(const std::string& path, const std::string& body) {
  // The temporary stream closes at the end of this statement, so the script is complete before
  // anything runs it.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

// A file that cannot be opened reads as empty, so a script that recorded nothing fails the
// comparison.
std::string read_all(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Refuses every block larger than a limit, as a short-memory host would.
class ShortMemory : public SystemWrapper {
 public:
  ShortMemory(System& s, uint64_t limit) : SystemWrapper(s), limit_(limit) {}
  bool may_allocate(uint64_t bytes) override {
    asked.push_back(bytes);
    return bytes <= limit_;
  }
  std::vector<uint64_t> asked;

 private:
  uint64_t limit_;
};

TEST(TryAllocate, GivesAZeroFilledBlockOrNone) {
  auto sys = make_posix_system();
  ShortMemory short_memory(*sys, 1000);
  auto ok = try_allocate(short_memory, 1000);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, std::string(1000, '\0'));
  // The limit itself is allowed and one byte more is refused; the refusal is an empty optional,
  // not an exception.
  EXPECT_FALSE(try_allocate(short_memory, 1001).has_value());
  EXPECT_EQ(short_memory.asked, (std::vector<uint64_t>{1000, 1001}));
  EXPECT_EQ(try_allocate(*sys, 0), std::string());
}

TEST(FreeMemory, IsSomeOfThePhysicalMemory) {
  auto sys = make_posix_system();
  uint64_t total =
      static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t free = sys->free_memory();
  // free_memory gives 0 when no figure can be had, so 0 must not pass.
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, total);
}

// Where the program files lie, which name the caller gives, and what must
// happen: the exit status of the started script, or 99 when nothing started.
struct ExecCase {
  const char* name;
  std::vector<std::string> here;     // files in the working directory
  std::vector<std::string> on_path;  // files in a directory on PATH
  const char* program;
  int status;
};

class ExecInPlace : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecInPlace, FindsTheProgramWithoutRegardToCase) {
  const ExecCase& c = GetParam();
  TempDir dir;
  std::string bin = dir.path() + "/bin";
  fs::create_directory(bin);
  std::string record = dir.path() + "/args.txt";
  for (const auto& f : c.here) {
    // The exit status tells where the program was found: 7 in the working directory, 8 along PATH.
    write_script(dir.path() + "/" + f, "echo \"$@\" > " + record + "\nexit 7\n");
  }
  for (const auto& f : c.on_path) {
    write_script(bin + "/" + f, "echo \"$@\" > " + record + "\nexit 8\n");
  }

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(98);
    // The first directory does not exist, so the search must go on past one it cannot open.
    setenv("PATH", ("/nonexistent:" + bin + ":/bin:/usr/bin").c_str(), 1);
    auto sys = make_posix_system();
    // The first argument becomes argv[0], which the script's "$@" leaves out; hence ".1 /I" in the
    // record.
    sys->exec_in_place(c.program, {c.program, ".1", "/I"});
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), c.status);
  if (c.status != 99) {
    EXPECT_EQ(read_all(record), ".1 /I\n");
  }
}

// Names match only at equal length: net2.exe.bak has 12 characters against 8 in NET2.EXE. In
// WorkingDirectoryFirst a match by case alone in the working directory wins over the exact
// spelling on PATH, so the status is 7.
INSTANTIATE_TEST_SUITE_P(
    Table, ExecInPlace,
    ::testing::Values(ExecCase{"LowerCaseFile", {"net2.exe"}, {}, "NET2.EXE", 7},
                      ExecCase{"ExactName", {"NET2.EXE"}, {}, "NET2.EXE", 7},
                      ExecCase{"MixedCase", {"Net2.Exe"}, {}, "NET2.EXE", 7},
                      ExecCase{"AlongPath", {}, {"net2.exe"}, "NET2.EXE", 8},
                      ExecCase{"WorkingDirectoryFirst", {"net2.exe"}, {"NET2.EXE"}, "NET2.EXE", 7},
                      ExecCase{"NoSuchProgram", {"net3.exe"}, {}, "NET2.EXE", 99},
                      ExecCase{"NotALongerName", {"net2.exe.bak"}, {}, "NET2.EXE", 99}),
    [](const ::testing::TestParamInfo<ExecCase>& i) { return std::string(i.param.name); });

TEST(ExecInPlaceFile, AFileThatCannotBeRunIsPassedOver) {
  TempDir dir;
  std::ofstream(dir.path() + "/net2.exe") << "not a program";
  // Mode 0644 has no execute bit, so the name matches but is_executable_file refuses it, and
  // exec_in_place returns to the _exit(99).
  chmod((dir.path() + "/net2.exe").c_str(), 0644);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(98);
    setenv("PATH", "/nonexistent", 1);
    make_posix_system()->exec_in_place("NET2.EXE", {"NET2.EXE"});
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 99);
}

}  // namespace
}  // namespace vorlix
