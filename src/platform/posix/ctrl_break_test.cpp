/*
 * Runs the break handler in forked children, because it ends the process that receives the signal.
 * Each child installs the handler, publishes its plan if the case has one, and raises SIGINT on
 * itself. The parent waits for it, then judges it by its exit status and by what it left under a
 * temporary directory. Parent and child share nothing but that directory, so every expectation is
 * checked against files.
 */
#include "platform/ctrl_break.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace vorlix {
namespace {

namespace fs = std::filesystem;

// The length is given because the bytes hold NULs: 4 header bytes and 7 letters make 11, where a
// plain literal would stop after the first byte.
const std::string kPackets("\x02\x00\x01\x00packets", 11);

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A directory that is missing gives an empty list instead of throwing, which the case without
// BADLINK relies on. The order is whatever the file system gives.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  if (fs::is_directory(dir)) {
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  }
  return names;
}

// The defaults describe a complete plan, so a row in the table names only what it changes. With
// `publish` false the plan is built but never handed over.
struct BreakCase {
  const char* name;
  bool publish = true;
  bool lower_case = false;
  bool name_local_net = true;
  bool badlink_exists = true;
  const char* badlink_suffix = "";  // the directory text with or without its separator
  bool log = true;
  const char* moved_name = "";  // pattern of the name local.net gets in BADLINK; "" not moved
};

class CtrlBreak : public ::testing::TestWithParam<BreakCase> {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp puts the final name in place of the X's.
    char name[] = "/tmp/vorlix_break_XXXXXX";
    root_ = mkdtemp(name);
    fs::create_directories(root_ / "net");
    fs::create_directories(root_ / "gfiles");
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // the test body forks.
    std::ofstream(root_ / "net" / "local.net", std::ios::binary) << kPackets;
    std::ofstream(root_ / "gfiles" / "NETDAT0.LOG", std::ios::binary) << "old line\r\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

// A child publishes a plan, is interrupted, and must end with status 130
// having written its lines, moved local.net and logged.
TEST_P(CtrlBreak, RunsThePublishedPlanAndEnds) {
  const BreakCase& c = GetParam();
  if (c.badlink_exists) fs::create_directory(root_ / "BADLINK");
  BreakPlan plan;
  plan.console_first = "Control-Break pressed.\n";
  plan.console_second = "Cannot continue with LOCAL.NET analyzation renaming to BADLINK\\\n";
  if (c.name_local_net) plan.local_net = root_ / "net" / "local.net";
  plan.badlink_dir = (root_ / "BADLINK").string() + c.badlink_suffix;
  plan.lower_case_names = c.lower_case;
  if (c.log) plan.log_path = root_ / "gfiles" / "NETDAT0.LOG";
  plan.log_line = "! CTRL-Break Pressed net\\local.net copied to BADLINK\\.\r\n";
  plan.terminal_reset = "\x1b[0m\x1b[?25h";
  const fs::path console = root_ / "console.out";

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Descriptor 1 becomes the console file, so what the handler prints can be read back by the
    // parent. Status 2 marks a failed setup, apart from 130 and 3.
    if (out < 0 || dup2(out, 1) < 0) _exit(2);
    int held = open((root_ / "net" / "local.net").c_str(), O_RDONLY);
    register_open_fd(held);
    install_break_handler();
    if (c.publish) {
      // Differs in its first line and names no file to move, so a handler that still used it would
      // fail both the console and the BADLINK checks.
      BreakPlan older = plan;  // an earlier plan, superseded by the next
      older.console_first = "older plan\n";
      older.local_net.clear();
      publish_break_plan(older);
      publish_break_plan(plan);
    }
    raise(SIGINT);
    // Reached only if the signal did not end the child. _exit keeps the child from running the
    // test runner's exit handlers and flushing its inherited buffers.
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // 130 is 128 plus SIGINT's 2, as a shell reports it. The handler has to exit with it even when
  // nothing was published.
  EXPECT_EQ(WEXITSTATUS(status), 130);

  if (!c.publish) {
    EXPECT_EQ(read_all(console), "");
  } else {
    EXPECT_EQ(read_all(console), plan.console_first + plan.console_second + plan.terminal_reset);
  }
  // The log line is expected even where no file could be moved, and it must follow the old
  // content, not replace it.
  EXPECT_EQ(read_all(root_ / "gfiles" / "NETDAT0.LOG"),
            c.log && c.publish ? "old line\r\n" + plan.log_line : "old line\r\n");

  std::vector<std::string> bad = names_in(root_ / "BADLINK");
  if (*c.moved_name) {
    EXPECT_FALSE(fs::exists(root_ / "net" / "local.net"));
    // Stops here on any other count, since the next checks index the first entry.
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_TRUE(std::regex_match(bad[0], std::regex(c.moved_name))) << bad[0];
    EXPECT_EQ(read_all(root_ / "BADLINK" / bad[0]), kPackets);
  } else {
    // Without a file to name or a directory to move it into, local.net must keep its place and its
    // bytes.
    EXPECT_EQ(read_all(root_ / "net" / "local.net"), kPackets);
    EXPECT_TRUE(bad.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CtrlBreak,
    ::testing::Values(
        BreakCase{.name = "MovesIntoBadlink", .moved_name = "P[0-9A-Z]{7}\\.NET"},
        BreakCase{.name = "DirectoryTextWithSeparator",
                  .badlink_suffix = "/",
                  .moved_name = "P[0-9A-Z]{7}\\.NET"},
        BreakCase{.name = "LowerCaseTree", .lower_case = true, .moved_name = "p[0-9a-z]{7}\\.net"},
        BreakCase{.name = "NoLocalNetYet", .name_local_net = false},
        BreakCase{.name = "NoBadlinkDirectory", .badlink_exists = false},
        BreakCase{.name = "NoLogYet", .log = false, .moved_name = "P[0-9A-Z]{7}\\.NET"},
        BreakCase{.name = "NothingPublished", .publish = false}),
    [](const ::testing::TestParamInfo<BreakCase>& i) { return std::string(i.param.name); });

// Two breaks in a row in one BADLINK give two packet files, never one over
// the other.
TEST(CtrlBreakNames, EachBreakFindsAFreshName) {
  char name[] = "/tmp/vorlix_break_XXXXXX";
  fs::path root = mkdtemp(name);
  // Made once, outside the loop, so the second break meets the name left by the first.
  fs::create_directory(root / "BADLINK");
  for (int i = 0; i < 2; ++i) {
    // The first round moved local.net away, so the second creates it anew with a different text
    // that tells the two apart.
    std::ofstream(root / "local.net", std::ios::binary) << "run " << i;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      BreakPlan plan;
      plan.local_net = root / "local.net";
      plan.badlink_dir = root / "BADLINK";
      install_break_handler();
      publish_break_plan(plan);
      raise(SIGINT);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130);
  }
  std::vector<std::string> bad = names_in(root / "BADLINK");
  ASSERT_EQ(bad.size(), 2u);
  std::string a = read_all(root / "BADLINK" / bad[0]), b = read_all(root / "BADLINK" / bad[1]);
  // Together with the next check this means one file per run, in either order, as the names and
  // the listing order are not fixed.
  EXPECT_NE(a, b);
  EXPECT_TRUE((a == "run 0" || a == "run 1") && (b == "run 0" || b == "run 1"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace vorlix
