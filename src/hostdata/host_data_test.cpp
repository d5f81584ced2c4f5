// The start-up load of the host's data files, in both tree flavours.
#include "hostdata/host_data.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos_rules.h"
#include "platform/fault_fs.h"
#include "tests/support/host_tree.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

// Builds a host tree on disk for each case, runs the start-up load on it and compares the loaded
// records, console bytes and exit code with what the tree holds. The HostData tests run once for
// each tree flavour, so CONFIG.DAT and config.json have to lead to the same results. A tree must
// be complete before load_host_data is called, because the load reads the files at that moment.
// Failures leave through exit_program, which exit_code_of turns into a value to compare. The tests
// after the suite cover drive-letter paths, WWIV_NET.DAT and allocate_or_exit.
class HostData : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  // Made anew for each test, so a file that one test removes is still there for the next. Tests
  // that damage the tree differently per case build their own local one.
  HostTree tree{GetParam()};

  // The data directory text as the program forms its file names from it.
  std::string data_path(const char* name) {
    return with_trailing_separator(tree.data_dir_text()) + name;
  }
};

TEST_P(HostData, LoadsTheTreesRecords) {
  tree.system_name("Night Owl BBS").max_dirs(10);
  tree.network("WWIVnet", 4003).network("Fidonet", 77);
  tree.directory("Uploads", "UPLOADS", "C:\\FILES\\UP\\").directory("Games", "GAMES", "GAMES");
  TestRun t(tree);
  auto& run = t.run();
  // A stale value, so that the 0 expected below can only come from the load resetting it.
  run.networks.current = 5;
  load_host_data(run);

  // The whole image is compared, not single fields, so a config.json tree must fill the same bytes
  // as a CONFIG.DAT tree.
  EXPECT_EQ(run.config.raw, tree.config().substr(0, HostConfig::kSize));
  EXPECT_EQ(run.config.system_name(), "Night Owl BBS");
  EXPECT_EQ(run.networks.current, 0);
  ASSERT_EQ(run.networks.count(), 2);
  EXPECT_EQ(run.networks.entries[0].name(), "WWIVnet");
  EXPECT_EQ(run.networks.entries[0].node(), 4003);
  EXPECT_EQ(run.networks.entries[1].name(), "Fidonet");
  EXPECT_EQ(run.networks.entries[1].directory(), with_trailing_separator(tree.net_dir_text(1)));
  EXPECT_TRUE(run.networks.entries[1].contacts.empty());
  ASSERT_EQ(run.dirs.size(), 2u);
  EXPECT_EQ(run.dirs[1].name(), "Games");
  // The record holds "GAMES" without a separator; path() adds it, so callers can append a file
  // name directly.
  EXPECT_EQ(run.dirs[1].path(), "GAMES\\");
  EXPECT_EQ(run.settings.allowed_directories, std::vector<bool>(2, false));
  // Neither SUBSEND nor PACKSCAN: the sub-boards are not read.
  EXPECT_TRUE(run.subs.empty());
  EXPECT_EQ(t.console_bytes(), "");
}

// Records are 100 bytes: 250 / 100 gives 2, only 200 bytes are read, and the 50 stray ones never
// reach the table.
TEST_P(HostData, PartialNetworkRecordIsIgnored) {
  tree.network("WWIVnet", 1).network("IceNet", 2).network_raw(Bytes(50, 'x'));
  ASSERT_EQ(tree.read_file(tree.data_file("NETWORKS.DAT")).size(), 250u);
  TestRun t(tree);
  load_host_data(t.run());
  ASSERT_EQ(t.run().networks.count(), 2);
  EXPECT_EQ(t.run().networks.entries[1].name(), "IceNet");
}

TEST_P(HostData, DefaultNetworkWhenNoneIsListed) {
  // Size 0 stands for no file at all. With 99 bytes the file opens, but 99 / 100 gives 0 records,
  // so both cases end with an empty table and get the default entry.
  for (size_t size : {size_t{0}, size_t{99}}) {
    SCOPED_TRACE(size);
    tree.node(17);
    if (size == 0) {
      tree.remove(tree.data_file("NETWORKS.DAT"));
    } else {
      tree.write_file(tree.data_file("NETWORKS.DAT"), Bytes(size, 'n'));
    }
    TestRun t(tree);
    load_host_data(t.run());
    ASSERT_EQ(t.run().networks.count(), 1);
    // Comparing the raw record also proves that the bytes outside name, directory and node stay
    // zero.
    Bytes expected(NetworkEntry::kSize, '\0');
    set_text_field(expected, 1, 16, "WWIVnet");
    set_text_field(expected, 17, 69, tree.data_dir_text());
    set_le16(expected, 86, le16(tree.config(), 954));  // config.json has no node: 0
    EXPECT_EQ(t.run().networks.entries[0].raw, expected);
    EXPECT_EQ(t.run().networks.entries[0].directory(), data_path(""));
  }
}

// The table takes the smaller of the configured maximum and the whole records in the file. Records
// are 141 bytes: with maximum 10, two records and 70 extra bytes, the 1410-byte block shrinks to
// 352, which holds 2. With maximum 3 the block is 423 bytes, so the 140 extra bytes are not even
// read.
TEST_P(HostData, DirectoriesUpToTheMaximumAndWholeRecordsOnly) {
  struct Case {
    uint16_t max;
    int records;
    size_t extra;
    size_t expected;
  } cases[] = {{2, 3, 0, 2}, {10, 2, 70, 2}, {0, 3, 0, 0}, {3, 3, 140, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    HostTree local(GetParam());
    local.max_dirs(c.max);
    for (int i = 0; i < c.records; ++i) local.directory("Dir " + std::to_string(i), "D", "X");
    local.append_file(local.data_file("DIRS.DAT"), std::string(c.extra, 'p'));
    TestRun t(local);
    load_host_data(t.run());
    EXPECT_EQ(t.run().dirs.size(), c.expected);
    EXPECT_EQ(t.run().settings.allowed_directories.size(), c.expected);
  }
}

TEST_P(HostData, SubboardsWhenBackIssuesOrPackscanNeedThem) {
  tree.max_subs(2);
  // A name of the full 40 characters, its network number right after it.
  const std::string general = "General discussion for every sysop, 40ch";
  ASSERT_EQ(general.size(), 40u);
  tree.subboard(general, "GENERAL", 1, 2010).subboard("Chat", "CHAT").subboard("Third", "T3");
  tree.append_file(tree.data_file("SUBS.DAT"), "part");
  // Either setting alone makes reads_subboards true. The file holds three records and 4 stray
  // bytes, but max_subs limits the block to two.
  for (const char* settings : {"SUBSEND=5\n", "PACKSCAN=PACK.LOG\n"}) {
    SCOPED_TRACE(settings);
    tree.settings_file(settings);
    TestRun t(tree);
    load_host_data(t.run());
    ASSERT_EQ(t.run().subs.size(), 2u);
    EXPECT_EQ(t.run().subs[0].name(), general);
    EXPECT_EQ(t.run().subs[0].file_name(), "GENERAL");
    EXPECT_EQ(t.run().subs[0].network(), 1);
    EXPECT_EQ(t.run().subs[0].network_sub_type(), 2010);
  }
}

TEST_P(HostData, SubboardsNotNeededNeedNotExist) {
  tree.remove(tree.data_file("SUBS.DAT"));
  TestRun t(tree);
  EXPECT_EQ(exit_code_of([&] { load_host_data(t.run()); }), kNoExit);
}

TEST_P(HostData, MissingFilesEndTheRunWithTheirMessage) {
  struct Case {
    std::string file;
    std::string message;
    const char* settings;
  } cases[] = {
      // Neither CONFIG.DAT nor config.json.
      {tree.has_config_dat() ? tree.name("CONFIG.DAT") : "config.json",
       "ERROR: no config.json or CONFIG.DAT in %ROOT%: run vorlix in the BBS main directory\n", ""},
      {tree.data_file("STATUS.DAT"), data_path("STATUS.DAT") + " NOT FOUND.\n", ""},
      {tree.data_file("DIRS.DAT"), data_path("DIRS.DAT") + " NOT FOUND.\n", ""},
      {tree.data_file("SUBS.DAT"), data_path("SUBS.DAT") + " NOT FOUND.\n", "SUBSEND=3\n"},
  };
  // The expected paths come from the fixture's tree while the load runs in a local one, so both
  // must give the same data directory text. The root differs from tree to tree, hence the %ROOT%
  // mark filled in below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    HostTree local(GetParam());
    local.settings_file(c.settings).remove(c.file);
    TestRun t(local);
    EXPECT_EQ(exit_code_of([&] { load_host_data(t.run()); }), 1);
    std::string message = c.message;
    if (size_t at = message.find("%ROOT%"); at != std::string::npos) {
      message.replace(at, 6, shown_form(local.root()));
    }
    EXPECT_EQ(t.console_bytes(), message);
  }
}

TEST_P(HostData, AllocationFailureEndsTheRunWithCodeZero) {
  struct Case {
    const char* what;
    uint16_t max_dirs;
    uint64_t limit;
    const char* message;
  } cases[] = {
      {"networks", 10, 1999, "ERROR: Not enough memory for Network Data, 2000 bytes needed.\n"},
      {"dirs", 100, 14099, "ERROR: Not enough memory for directories, 14100 bytes needed.\n"},
      {"subs", 10, 6299, "ERROR: Not enough memory for subboards, 6300 bytes needed.\n"},
  };
  // Each limit is one byte below the block under test and must stay above all blocks allocated
  // earlier. That is why the subs case has only 10 directories: they take 1410 bytes, while 100
  // would take 14100 and fail before the 6300 for the sub-boards.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostTree local(GetParam());
    local.max_dirs(c.max_dirs).max_subs(100).settings_file("SUBSEND=1\n");
    if (std::string(c.what) == "networks") {
      for (int i = 0; i < 20; ++i) local.network("Net" + std::to_string(i), 1);
    }
    TestRun t(local);
    t.system().set_allocation_limit(c.limit);
    EXPECT_EQ(exit_code_of([&] { load_host_data(t.run()); }), 0);
    EXPECT_EQ(t.console_bytes(), c.message);
  }
}

// A CONFIG.DAT that names no data directory is reported as what it is, not
// as a missing STATUS.DAT in the main directory.
TEST_P(HostData, ConfigWithoutADataDirectoryIsReported) {
  // The directory text starts at offset 204: 0 and 100 bytes end before it, and the full size
  // holds only zeros there. Writing CONFIG.DAT into a config.json tree makes it take precedence,
  // so both flavours report the same message.
  for (size_t size : {size_t{0}, size_t{100}, HostConfig::kSize}) {
    SCOPED_TRACE(size);
    HostTree local(GetParam());
    local.write_file(local.name("CONFIG.DAT"), Bytes(size, '\0'));
    TestRun t(local);
    EXPECT_EQ(exit_code_of([&] { load_host_data(t.run()); }), 1);
    EXPECT_EQ(t.console_bytes(),
              "ERROR: CONFIG.DAT (" + std::to_string(size) + " bytes) names no data directory.\n");
  }
}

// A network table that is there but cannot be read is not the missing one:
// the load says so and gives no network of its own making as the host's.
TEST_P(HostData, NetworkTableThatCannotBeReadIsNotTheMissingOne) {
  tree.network("WWIVnet", 1).network("LinkNet", 2);
  for (const char* how : {"refused open", "failed read"}) {
    SCOPED_TRACE(how);
    TestRun t(tree);
    FaultFs faulty(t.fs());
    if (std::string(how) == "refused open") {
      faulty.fail_open_of("NETWORKS.DAT");
    } else {
      // A config.json is also read with a single call, so the second read is NETWORKS.DAT in both
      // flavours.
      faulty.fail_read_number(2);  // CONFIG.DAT's read is the first
    }
    NoKeyboard keyboard;
    // Qualified because inside a test body plain Run would find the member function of
    // testing::Test.
    vorlix::Run r(faulty, t.system(), t.console(), keyboard);
    load_host_data(r);
    EXPECT_TRUE(r.networks.unreadable);
    EXPECT_EQ(r.networks.count(), 1);
  }
  TestRun t(tree);
  load_host_data(t.run());
  EXPECT_FALSE(t.run().networks.unreadable);
  tree.remove(tree.data_file("NETWORKS.DAT"));
  // The second load in the same run must drop the two networks of the first; a missing table gives
  // the default entry without the unreadable mark.
  load_host_data(t.run());
  EXPECT_FALSE(t.run().networks.unreadable);
  EXPECT_EQ(t.run().networks.count(), 1);
}

TEST_P(HostData, ShortConfigLeavesTheRestZero) {
  HostTree local(HostTreeOptions{.flavour = GetParam(), .config_dat = true});
  // 300 bytes still cover the data directory field (204 to 284), so the load goes on; the maximum
  // of directories lies beyond the cut and reads as 0.
  local.node(4003).truncate(local.name("CONFIG.DAT"), 300);
  TestRun t(local);
  load_host_data(t.run());
  EXPECT_EQ(t.run().config.raw,
            local.config().substr(0, 300) + Bytes(HostConfig::kSize - 300, '\0'));
  EXPECT_EQ(t.run().config.max_dirs(), 0);
}

TEST_P(HostData, HostStatusGivesTheNetworkVersion) {
  tree.network_version(38);
  TestRun t(tree);
  load_host_data(t.run());
  read_host_status(t.run());
  EXPECT_EQ(t.run().status.network_version(), 38);
  EXPECT_EQ(t.run().status.raw, tree.read_file(tree.data_file("STATUS.DAT")).substr(0, 151));

  // The image is zeroed before each read, so bytes past the 103 cannot keep values from the read
  // above. The version fits in one byte, so losing a high byte would not change it.
  tree.status_size(103);
  read_host_status(t.run());
  EXPECT_EQ(t.run().status.network_version(), 38 & 0xFF);
  EXPECT_EQ(t.run().status.raw.size(), HostStatus::kSize);
}

INSTANTIATE_TEST_SUITE_P(Flavours, HostData,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

// A plain TEST may share the suite's name, since the parameterized tests are registered under the
// Flavours prefix.
TEST(HostData, DriveLetterTexts) {
  for (bool use_map : {false, true}) {
    SCOPED_TRACE(use_map);
    HostTree tree(HostTreeOptions{.drive_letters = true, .use_drive_map = use_map});
    tree.network("WWIVnet", 1).directory("Up", "UP", "C:\\WWIV\\UP\\");
    ASSERT_EQ(tree.data_dir_text(), "C:\\WWIV\\DATA\\");
    TestRun t(tree);
    load_host_data(t.run());
    EXPECT_EQ(t.run().networks.count(), 1);
    EXPECT_EQ(t.run().dirs.size(), 1u);
  }
}

// Blanks are skipped, then one sign and the digits are taken. The value is capped after each
// digit, so 99999999999 stays at 32767 and cannot overflow on the way.
TEST(NetworkNumberFile, LeadingNumber) {
  struct Case {
    std::string text;
    int network;
  } cases[] = {
      {"2\r\n", 2},
      {"  7 networks", 7},
      {"\t3", 3},
      {"", 0},
      {"net", 0},
      {"-3\r\n", 0},
      {"+4", 4},
      {"99999999999", 32767},
      // Only the first 81 bytes are read.
      {std::string(80, ' ') + "5", 5},
      {std::string(81, ' ') + "5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HostTree tree;
    tree.network_number_file(c.text);
    TestRun t(tree);
    t.run().networks.current = 9;
    read_network_number_file(t.run());
    EXPECT_EQ(t.run().networks.current, c.network);
  }
}

TEST(NetworkNumberFile, MissingGivesTheFirstNetwork) {
  HostTree tree(TreeFlavour::Wwiv5);
  TestRun t(tree);
  t.run().networks.current = 9;
  read_network_number_file(t.run());
  EXPECT_EQ(t.run().networks.current, 0);
}

TEST(AllocateOrExit, ZeroFilledBlock) {
  HostTree tree;
  TestRun t(tree);
  EXPECT_EQ(allocate_or_exit(t.run(), 4000, "screen"), std::string(4000, '\0'));
  // Set only after the first call, which needs 4000 bytes itself.
  t.system().set_allocation_limit(100);
  EXPECT_EQ(exit_code_of([&] { allocate_or_exit(t.run(), 4000, "screen"); }), 0);
  EXPECT_EQ(t.console_bytes(), "ERROR: Not enough memory for screen, 4000 bytes needed.\n");
}

}  // namespace
}  // namespace vorlix
