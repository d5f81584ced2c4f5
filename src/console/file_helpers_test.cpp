// The log paths, fresh packet names, the colour-code filter and the date text.
#include "console/file_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "tests/support/host_tree.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

// The file system with a fixed current directory text.
class CurrentDirectoryFs : public DosFsWrapper {
 public:
  CurrentDirectoryFs(DosFs& target, std::string current)
      : DosFsWrapper(target), current_(std::move(current)) {}
  std::string current_directory_text() override { return current_; }

 private:
  std::string current_;
};

struct LogPathCase {
  const char* current;
  const char* gfiles;
  const char* packscan;
  const char* network_log;
  const char* packscan_log;
};

class LogPathsTest : public ::testing::TestWithParam<LogPathCase> {};

TEST_P(LogPathsTest, ShortenedToTheCurrentDirectory) {
  HostTree tree;
  TestRun t(tree);
  const LogPathCase& c = GetParam();
  CurrentDirectoryFs fs(t.fs(), c.current);
  LogPaths paths = set_log_paths(fs, c.gfiles, c.packscan);
  EXPECT_EQ(paths.network_log, c.network_log);
  EXPECT_EQ(paths.packscan_log, c.packscan_log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogPathsTest,
    ::testing::Values(LogPathCase{"C:\\WWIV", "C:\\WWIV\\GFILES\\", "C:\\WWIV\\GFILES\\980729.LOG",
                                  "GFILES\\NETDAT0.LOG", "GFILES\\980729.LOG"},
                      // Relative texts and other drives stay as they are.
                      LogPathCase{"C:\\WWIV", "GFILES\\", "D:\\LOGS\\PACK.LOG",
                                  "GFILES\\NETDAT0.LOG", "D:\\LOGS\\PACK.LOG"},
                      // Another spelling of the current directory is shortened where it is
                      // the current directory on disk (the test's tree lies in WWIV).
                      LogPathCase{"C:\\WWIV", "c:\\wwiv\\gfiles\\", "", "gfiles\\NETDAT0.LOG", ""},
                      // A longer directory name that begins with the current one lies elsewhere.
                      LogPathCase{"C:\\WWIV", "C:\\WWIV2\\GFILES\\", "C:\\WWIVLOG",
                                  "C:\\WWIV2\\GFILES\\NETDAT0.LOG", "C:\\WWIVLOG"},
                      // A drive's root already ends in its backslash.
                      LogPathCase{"C:\\", "C:\\GFILES\\", "C:\\PACK.LOG", "GFILES\\NETDAT0.LOG",
                                  "PACK.LOG"},
                      // WWIV 5 writes directories without their separator.
                      LogPathCase{"C:\\BBS", "gfiles/", "", "gfiles/NETDAT0.LOG", ""}));

TEST(LogPaths, RealTreeOnAMappedDrive) {
  HostTree tree(HostTreeOptions{.drive_letters = true, .use_drive_map = true});
  TestRun t(tree);
  ASSERT_EQ(t.fs().current_directory_text(), "C:\\WWIV");
  LogPaths paths = set_log_paths(t.fs(), tree.gfiles_dir_text(), "");
  EXPECT_EQ(paths.network_log, "GFILES\\NETDAT0.LOG");
  EXPECT_EQ(paths.packscan_log, "");
}

// Drive C found by the ancestor rule: the current directory's text is the
// host's ("C:\tmp\...\WWIV"), the host files' is "C:\WWIV\...". The log
// is shortened all the same, and the network log by another spelling is one
// log.
TEST(LogPaths, RealTreeOnADriveFoundByTheAncestorRule) {
  HostTree tree(HostTreeOptions{.drive_letters = true});
  TestRun t(tree);
  ASSERT_NE(t.fs().current_directory_text(), "C:\\WWIV");
  const std::string gfiles = tree.gfiles_dir_text();
  ASSERT_EQ(gfiles, "C:\\WWIV\\GFILES\\");
  struct Case {
    const char* packscan;
    const char* shown;
  } cases[] = {
      {"GFILES\\NETDAT0.LOG", "GFILES\\NETDAT0.LOG"},
      {"C:\\WWIV\\GFILES\\NETDAT0.LOG", "GFILES\\NETDAT0.LOG"},
      {"gfiles\\netdat0.log", "GFILES\\NETDAT0.LOG"},
      {"C:\\WWIV\\GFILES\\PACK.LOG", "GFILES\\PACK.LOG"},
      {"PACK.LOG", "PACK.LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packscan);
    LogPaths paths = set_log_paths(t.fs(), gfiles, c.packscan);
    EXPECT_EQ(paths.network_log, "GFILES\\NETDAT0.LOG");
    EXPECT_EQ(paths.packscan_log, c.shown);
  }
}

// WWIV 5 may write an absolute host path: shortened all the same.
TEST(LogPaths, AnAbsoluteHostPathToTheCurrentDirectory) {
  HostTree tree(TreeFlavour::Wwiv5);
  TestRun t(tree);
  LogPaths paths = set_log_paths(t.fs(), tree.root() + "/gfiles/", tree.root() + "/gfiles/x.log");
  EXPECT_EQ(paths.network_log, "gfiles/NETDAT0.LOG");
  EXPECT_EQ(paths.packscan_log, "gfiles/x.log");
}

class PacketName : public ::testing::TestWithParam<TreeFlavour> {};

TEST_P(PacketName, PAndSevenCharactersOfTheUniqueNameInTheTreesCase) {
  HostTree tree(GetParam());
  tree.make_dir(tree.name("BADLINK"));
  TestRun t(tree);
  std::optional<std::string> name = make_unique_packet_name(t.fs(), "BADLINK\\");
  ASSERT_TRUE(name);
  // Spelled out rather than as a regular expression: GoogleTest on Windows
  // knows no character classes.
  const bool lower = tree.lower_case();
  const std::string dir = lower ? "badlink\\p" : "BADLINK\\P";
  ASSERT_EQ(name->size(), dir.size() + 7 + 4) << *name;
  EXPECT_EQ(name->substr(0, dir.size()), dir);
  EXPECT_EQ(name->substr(dir.size() + 7), lower ? ".net" : ".NET");
  for (char c : name->substr(dir.size(), 7)) {
    EXPECT_TRUE((c >= '0' && c <= '9') || (lower ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')))
        << *name;
  }
  // The unique file the system made is gone again.
  EXPECT_TRUE(tree.list_dir(tree.name("BADLINK")).empty());
  // Two calls give two names.
  EXPECT_NE(make_unique_packet_name(t.fs(), "BADLINK\\"), name);
}

INSTANTIATE_TEST_SUITE_P(Flavours, PacketName,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

// Hands out the given unique names in turn, each made as the system makes it.
class ScriptedUniqueNames : public DosFsWrapper {
 public:
  ScriptedUniqueNames(DosFs& target, std::deque<std::string> names)
      : DosFsWrapper(target), names_(std::move(names)) {}
  std::optional<std::string> create_unique_file(std::string_view dir) override {
    if (names_.empty()) return std::nullopt;
    std::string path = std::string(dir) + names_.front();
    names_.pop_front();
    File::open(target_, path, OpenMode::Create, Share::DenyWrite);
    return path;
  }

 private:
  std::deque<std::string> names_;
};

TEST(PacketName, NeverANameThatIsTaken) {
  HostTree tree;
  tree.make_dir("BADLINK").write_file("BADLINK/PBCDEFGH.NET", "packets");
  TestRun t(tree);
  ScriptedUniqueNames fs(t.fs(), {"ABCDEFGH", "X1234567"});
  EXPECT_EQ(make_unique_packet_name(fs, "BADLINK\\"), "BADLINK\\P1234567.NET");
  EXPECT_EQ(tree.read_file("BADLINK/PBCDEFGH.NET"), "packets");
}

TEST(PacketName, NoneWhenNoUniqueFileCanBeMade) {
  HostTree tree;
  TestRun t(tree);
  ScriptedUniqueNames fs(t.fs(), {});
  EXPECT_EQ(make_unique_packet_name(fs, "BADLINK\\"), std::nullopt);
}

TEST(StripColourCodes, DropsEachControlCAndItsColour) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"one \x03"
       "5two",
       "one two"},
      {"\x03"
       "1\x03"
       "2red",
       "red"},
      {"end\x03", "end"},
      {std::string(100, 'a'), std::string(80, 'a')},
      // Codes do not count towards the 80 characters.
      {"\x03"
       "7" +
           std::string(90, 'b'),
       std::string(80, 'b')},
      {"\xB3 box \xB3", "\xB3 box \xB3"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_colour_codes(c.in), c.out) << c.in;
}

TEST(TodayText, TwoDigitYear) {
  std::tm t{};
  t.tm_year = 98;
  t.tm_mon = 6;
  t.tm_mday = 29;
  EXPECT_EQ(today_text(t), "07/29/98");
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 22;
  EXPECT_EQ(today_text(t), "12/22/26");
  t.tm_year = 100;
  t.tm_mon = 0;
  t.tm_mday = 1;
  EXPECT_EQ(today_text(t), "01/01/00");
}

}  // namespace
}  // namespace vorlix
