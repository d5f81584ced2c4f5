/*
 * Each test writes the link table as exact text, runs one upkeep, learning or scan function on it,
 * and compares the resulting bytes of the table, INVALID.INI, the console and the log. The fixture
 * supplies two networks, with link marks on one node of each, and a Run bound to the tree's file
 * system. Where a file has to fail, the test wraps that file system in a FaultFs and builds a
 * second Run over it, which needs the network list copied in before the call. Cases in a loop
 * share the tree, so what one case leaves behind is removed before the next one is judged.
 */
#include "linking/link_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "linking/callouts.h"
#include "linking/forward.h"
#include "linking/text_files.h"
#include "platform/fault_fs.h"
#include "tests/support/node_lists.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// Two networks; node 5 on WWIVnet and node 9 on LinkNet are link nodes.
class LinkTableTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  // The order of the networks counts: WWIVnet is position 0 and LinkNet position 1, which the NET=
  // lines and the record_link calls below rely on. Node 6 is listed on WWIVnet with a mark value
  // of 0, so a link to it is well formed and still fails the clean-up.
  LinkTableTest() : tree(GetParam()) {
    tree.network("WWIVnet", 1).network("LinkNet", 2);
    write_contacts(tree, 0, {contact_record(5), contact_record(6)});
    write_system_list(tree, 0, {system_record(5, kMark4), system_record(6, 0)});
    write_contacts(tree, 1, {contact_record(9)});
    write_system_list(tree, 1, {system_record(9, kMark8)});
  }
  // The constructor body fills the tree after `test` has been built, so the networks are taken
  // over here. A Run that a test builds for itself gets neither the networks nor the log path from
  // this.
  void SetUp() override {
    use_tree_networks(test.run(), tree);
    test.run().network_log = log_path();
  }
  vorlix::Run& run() { return test.run(); }
  std::string table() { return tree.read_file(tree.name("LINKNETS.NET")); }
  // Writes the bytes as given, so a table may hold bare "\n" ends, no last line end or a 0x1A, and
  // an untouched table can be told from a rewritten one.
  void give_table(std::string_view text) { tree.write_file(tree.name("LINKNETS.NET"), text); }
  // Reading empties the console, so each call gives what was written since the last one. A test
  // that checks one output twice has to keep the string.
  std::string console() {
    std::string c = test.console_bytes();
    test.clear_console();
    return c;
  }
  std::string log_path() { return tree.gfiles_file("NETDAT0.LOG"); }
  std::string log() { return tree.read_file(log_path()); }

  // Must stand before `test`, whose initializer takes it: members are built in the order of their
  // declaration.
  HostTree tree;
  TestRun test{tree};
  QueueState test_queue;
};

// What the console shows of an invalid record.
std::string link_error(int line, const std::string& why) {
  // `why` comes without its full stop, which the console adds. INVALID.INI holds the same reason
  // without one, so both expectations can be built from one text.
  return "Error in LINKNETS.NET, line " + std::to_string(line) + "\n  " + why + ".\n";
}
// Follows the order of the fixture's network table. A test that adds a network cannot use it for
// its messages.
const std::string kNetworks = "; the networks are WWIVnet, LinkNet";
// Ends the message for a line with too few fields. A line with more than four has its own wording,
// which also mentions the comment sign.
const std::string kForm = "(a link is: network node network node)";
// `n` counts both kinds of dropped line, links without marks and lines that are no link: one of
// each gives 2.
std::string moved(int n) {
  return std::to_string(n) + " Invalid connects found in LINKNETS.NET moved to INVALID.INI\n";
}

// `table` is the input, the other three texts what is expected after it. Lines given with "\n"
// come out with "\r\n" in both `kept` and `moved`.
struct CleanUpCase {
  const char* what;
  std::string table;
  std::string kept;
  std::string moved;  // INVALID.INI
  std::string console;
};

// The clean-up reads the table as every run does, a line at a time: what it
// keeps, what it moves (each line as it stood, after its line and reason)
// and the errors it reports.
TEST_P(LinkTableTest, CleanUpReadsALineAtATimeAndMovesWhatItDrops) {
  // Longer than a message shows: the reason cuts the name to its first 20 characters and "...",
  // while the line moved to INVALID.INI keeps all 200.
  const std::string long_name(200, 'N');
  const CleanUpCase cases[] = {
      {"marked link, names as the table writes them", "wwivnet 5 LINKNET 9\n",
       "WWIVnet 5 LinkNet 9\r\n", "", ""},
      // A node field that is no number never lends the next line's fields.
      {"a line that does not parse", "WWIVnet x LinkNet 30\nWWIVnet 5 LinkNet 9\n",
       "WWIVnet 5 LinkNet 9\r\n",
       "; line 1: field 2, x, is not a node number (0 to 65535)\r\nWWIVnet x LinkNet 30\r\n",
       link_error(1, "field 2, x, is not a node number (0 to 65535)") + moved(1)},
      {"comments and blank lines stay as they stand",
       "; links of this BBS\r\n\r\n  \t\r\nwwivnet 5 LinkNet 9  ; to Bob\r\n  ; WWIVnet 6 LinkNet "
       "9\r\nWWIVnet 5 LinkNet 9;x\r\n",
       "; links of this BBS\r\n\r\n  \t\r\nWWIVnet 5 LinkNet 9  ; to Bob\r\n  ; WWIVnet 6 LinkNet "
       "9\r\nWWIVnet 5 LinkNet 9;x\r\n",
       "", ""},
      {"an end node without marks", "WWIVnet 6 LinkNet 9 ; old\r\nWWIVnet 5 LinkNet 9\r\n",
       "WWIVnet 5 LinkNet 9\r\n",
       "; line 1: no link mark for WWIVnet @6\r\nWWIVnet 6 LinkNet 9 ; old\r\n", moved(1)},
      {"an unknown network (a typo)", "\nWWIVnet 5 LinkNt 9\n", "\r\n",
       "; line 2: unknown network LinkNt" + kNetworks + "\r\nWWIVnet 5 LinkNt 9\r\n",
       link_error(2, "unknown network LinkNt" + kNetworks) + moved(1)},
      {"too few fields, and a line the end cuts short", "WWIVnet 5 LinkNet\nWWIVnet 5", "",
       "; line 1: the line has 3 of the four fields " + kForm +
           "\r\nWWIVnet 5 LinkNet\r\n; line 2: the line has 2 of the four fields " + kForm +
           "\r\nWWIVnet 5\r\n",
       link_error(1, "the line has 3 of the four fields " + kForm) +
           link_error(2, "the line has 2 of the four fields " + kForm) + moved(2)},
      {"more than four fields before a comment", "WWIVnet 5 LinkNet 9 x ; y\n", "",
       "; line 1: the line has 5 fields (a link is: network node network node; a comment "
       "begins with ';')\r\nWWIVnet 5 LinkNet 9 x ; y\r\n",
       link_error(1,
                  "the line has 5 fields (a link is: network node network node; a comment "
                  "begins with ';')") +
           moved(1)},
      {"nodes out of range or signed",
       "WWIVnet 70000 LinkNet 9\nWWIVnet 5 LinkNet -9\nWWIVnet +5 LinkNet 9\n", "",
       "; line 1: field 2, 70000, is not a node number (0 to 65535)\r\nWWIVnet 70000 LinkNet "
       "9\r\n; line 2: field 4, -9, is not a node number (0 to 65535)\r\nWWIVnet 5 LinkNet "
       "-9\r\n; line 3: field 2, +5, is not a node number (0 to 65535)\r\nWWIVnet +5 LinkNet "
       "9\r\n",
       link_error(1, "field 2, 70000, is not a node number (0 to 65535)") +
           link_error(2, "field 4, -9, is not a node number (0 to 65535)") +
           link_error(3, "field 2, +5, is not a node number (0 to 65535)") + moved(3)},
      {"digits glued to a name", "WWIVnet 5LinkNet 9\n", "",
       "; line 1: the line has 3 of the four fields " + kForm + "\r\nWWIVnet 5LinkNet 9\r\n",
       link_error(1, "the line has 3 of the four fields " + kForm) + moved(1)},
      {"a long name", long_name + " 5 LinkNet 9\n", "",
       "; line 1: unknown network " + long_name.substr(0, 20) + "..." + kNetworks + "\r\n" +
           long_name + " 5 LinkNet 9\r\n",
       link_error(1, "unknown network " + long_name.substr(0, 20) + "..." + kNetworks) + moved(1)},
  };
  // The count of moved lines is expected on the console because of this setting; the next test
  // shows that it is left out without it.
  run().settings.verbose = true;
  for (const CleanUpCase& c : cases) {
    SCOPED_TRACE(c.what);
    give_table(c.table);
    // The clean-up appends to INVALID.INI, so the lines of the case before would otherwise show up
    // in this one.
    tree.remove(tree.name("INVALID.INI"));
    kill_invalid_links(run(), "LINKNETS.NET");
    EXPECT_EQ(table(), c.kept);
    EXPECT_EQ(tree.read_file(tree.name("INVALID.INI")), c.moved);
    EXPECT_EQ(console(), c.console);
    // The work file has to be gone whether or not the case dropped anything.
    EXPECT_FALSE(tree.exists(tree.name("TEMP$$$.INI")));
  }
}

TEST_P(LinkTableTest, CleanUpAppendsToInvalidIniAndIsQuietWithoutVerbose) {
  tree.write_text(tree.name("INVALID.INI"), "LinkNet 1 WWIVnet 2\n");
  give_table("WWIVnet 6 LinkNet 9\nWWIVnet 5 LinkNet 8\n");
  run().settings.verbose = false;
  kill_invalid_links(run(), "LINKNETS.NET");
  // With every link dropped the table becomes empty; it does not fall back to its old text.
  EXPECT_EQ(table(), "");
  EXPECT_EQ(tree.read_file(tree.name("INVALID.INI")),
            "LinkNet 1 WWIVnet 2\r\n; line 1: no link mark for WWIVnet @6\r\nWWIVnet 6 LinkNet "
            "9\r\n; line 2: no link mark for LinkNet @8\r\nWWIVnet 5 LinkNet 8\r\n");
  EXPECT_EQ(console(), "");
}

TEST_P(LinkTableTest, OfTwoNetworksOfOneNameTheLaterCounts) {
  tree.network("LINKNET", 3);
  // The Run holds the list taken over in SetUp, so the third network is unknown to it until the
  // list is taken over again.
  use_tree_networks(run(), tree);
  write_contacts(tree, 2, {contact_record(7)});
  write_system_list(tree, 2, {system_record(7, kMark8)});
  give_table("WWIVnet 5 linknet 7\nWWIVnet 5 LinkNet 9\n");
  kill_invalid_links(run(), "LINKNETS.NET");
  // Node 9 is marked on the second network only, which the name no longer
  // reaches.
  EXPECT_EQ(table(), "WWIVnet 5 LINKNET 7\r\n");
  EXPECT_EQ(tree.read_file(tree.name("INVALID.INI")),
            "; line 2: no link mark for LINKNET @9\r\nWWIVnet 5 LinkNet 9\r\n");
}

TEST_P(LinkTableTest, CleanUpLeavesTheTableWhenItsFilesFail) {
  const std::string text = "WWIVnet 6 LinkNet 9\r\n";
  // The two files the clean-up writes to: the new table and the list of dropped lines. If either
  // cannot be opened, the table must stay, since the link would otherwise be lost.
  for (const char* refused : {"TEMP$$$.INI", "INVALID.INI"}) {
    SCOPED_TRACE(refused);
    give_table(text);
    // Everything but the refused name still reaches the real tree, so the checks through `tree`
    // see what the call did.
    FaultFs faulty(test.fs());
    faulty.fail_open_of(refused);
    NoKeyboard keyboard;
    vorlix::Run r(faulty, test.system(), test.console(), keyboard);
    QueueState r_queue;
    // Without the networks each name would be unknown, and the line would be dropped for another
    // reason than its missing mark.
    r.networks = run().networks;
    kill_invalid_links(r, "LINKNETS.NET");
    EXPECT_EQ(table(), text);
    EXPECT_FALSE(tree.exists(tree.name("TEMP$$$.INI")));
  }
  // A table that cannot be put in place keeps its links, and the moved ones
  // are in INVALID.INI as well (never in neither).
  FaultFs faulty(test.fs());
  // Fails the last step. The dropped line is in INVALID.INI by then, so it ends up in both files.
  faulty.fail_rename_of("TEMP$$$.INI");
  NoKeyboard keyboard;
  vorlix::Run r(faulty, test.system(), test.console(), keyboard);
  QueueState r_queue;
  r.networks = run().networks;
  kill_invalid_links(r, "LINKNETS.NET");
  EXPECT_EQ(table(), text);
  EXPECT_EQ(tree.read_file(tree.name("INVALID.INI")),
            "; line 1: no link mark for WWIVnet @6\r\n" + text);
  EXPECT_FALSE(tree.exists(tree.name("TEMP$$$.INI")));
}

// `invalid` stands last with an empty default because few cases send a record to INVALID.INI.
struct ConversionCase {
  const char* what;
  std::string ini;
  std::string table;
  std::string console;
  std::string invalid = "";
};

// The second NET= closes a record: NET=0, LINK=5, TO=9, NET=1 gives "WWIVnet 5 LinkNet 9". Node
// values outlive it, so a following NET=1, NET=0 gives "LinkNet 5 WWIVnet 9", and nodes not yet
// given are 0. The conversion checks network numbers but not the four-field lines it carries over;
// those are left to the reader.
TEST_P(LinkTableTest, ConversionFromTheIniForm) {
  const ConversionCase cases[] = {
      {"one record", "NET=0\nLINK=5\nTO=9\nNET=1\n", "WWIVnet 5 LinkNet 9\r\n", ""},
      {"node values stay in force", "NET=0\nLINK=5\nTO=9\nNET=1\nNET=1\nNET=0\n",
       "WWIVnet 5 LinkNet 9\r\nLinkNet 5 WWIVnet 9\r\n", ""},
      // What lies between the INI lines stays as it stands.
      {"keys in any case; section lines dropped, the others carried as they stand",
       "[Link]\nWWIVnet 7 LinkNet 8 ; to Bob\nnet=1\nlink=3\r\nto=4\nnet=0\n; comment\n\nLinkNet  "
       "1\tWWIVnet 2 x",
       "WWIVnet 7 LinkNet 8 ; to Bob\r\nLinkNet 3 WWIVnet 4\r\n; comment\r\n\r\nLinkNet  "
       "1\tWWIVnet 2 x\r\n",
       ""},
      {"lines the reader rejects later are carried as written",
       "NoNet 5 LinkNet +9 WWIVnet 70000 LinkNet 9\nNET=1\nNET=0\n",
       "NoNet 5 LinkNet +9 WWIVnet 70000 LinkNet 9\r\nLinkNet 0 WWIVnet 0\r\n", ""},
      {"first record without node lines", "NET=1\nNET=0\n", "LinkNet 0 WWIVnet 0\r\n", ""},
      {"a comment on the record's last line stays with it", "NET=0\nLINK=5\nTO=9\nNET=1 ; to Bob\n",
       "WWIVnet 5 LinkNet 9 ; to Bob\r\n", ""},
      {"a network number the table does not have", "NET=0\nLINK=5\nNET=7\nNET=1\nNET=0\n",
       "LinkNet 5 WWIVnet 0\r\n",
       link_error(3,
                  "NET=7 names no network (the networks are WWIVnet, LinkNet, from 0); the "
                  "record is kept in INVALID.INI"),
       "NET=0\r\nLINK=5\r\nTO=0\r\nNET=7\r\n"},
      {"NET=-1 is no network", "NET=-1\nLINK=5\nTO=9\nNET=1\n", "",
       link_error(4,
                  "NET=-1 names no network (the networks are WWIVnet, LinkNet, from 0); the "
                  "record is kept in INVALID.INI"),
       "NET=-1\r\nLINK=5\r\nTO=9\r\nNET=1\r\n"},
      // Kept as written, so the reader reports it rather than a wrong node.
      {"a node beyond 16 bits", "NET=0\nLINK=99999999999\nNET=1\n",
       "WWIVnet 4294967295 LinkNet 0\r\n", ""},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.what);
    give_table(c.ini);
    tree.remove(tree.name("INVALID.INI"));
    convert_link_ini(run(), "LINKNETS.NET");
    EXPECT_EQ(table(), c.table);
    EXPECT_EQ(console(), c.console);
    EXPECT_EQ(tree.read_file(tree.name("INVALID.INI")), c.invalid);
    // The conversion works through TEMP.INI, not the TEMP$$$.INI of the clean-up.
    EXPECT_FALSE(tree.exists(tree.name("TEMP.INI")));
  }
}

TEST_P(LinkTableTest, ConversionLeavesTheTableWhenTheWorkFileFails) {
  give_table("NET=0\nLINK=5\nTO=9\nNET=1\n");
  FaultFs faulty(test.fs());
  faulty.fail_open_of("TEMP.INI");
  NoKeyboard keyboard;
  vorlix::Run r(faulty, test.system(), test.console(), keyboard);
  QueueState r_queue;
  r.networks = run().networks;
  convert_link_ini(r, "LINKNETS.NET");
  // The bare "\n" ends show that the table was not rewritten at all.
  EXPECT_EQ(table(), "NET=0\nLINK=5\nTO=9\nNET=1\n");
}

TEST_P(LinkTableTest, MergedIniLinksAreConvertedAndSurviveTheCleanUpInOneRun) {
  // The table ends in 0x1A with no line end. The merge has to drop that byte and end the line
  // first, or the added text would run on from the last link.
  give_table("WWIVnet 5 LinkNet 9\x1A");
  const std::string pebro = "[PEBRO]\r\nNET=1\r\nLINK=9\r\nTO=5\r\nNET=0\r\n";
  tree.write_file(tree.name("PEBRO.INI"), pebro);
  const DosFileTime stamp{0x7000, 0x5A21};
  // Set before the upkeep so that the time of PEBRO.BAK can be compared below; a copy that did not
  // carry the time over would have another one.
  ASSERT_TRUE(test.fs().set_file_time("PEBRO.INI", stamp));
  run().settings.kill_invalid = true;

  run_link_table_upkeep(run());
  // The "[PEBRO]" line goes in the conversion. The two links lead back to each other, yet both
  // stay: the clean-up looks at the form and the marks, not at loops.
  EXPECT_EQ(table(), "WWIVnet 5 LinkNet 9\r\nLinkNet 9 WWIVnet 5\r\n");
  EXPECT_EQ(console(), "");
  EXPECT_FALSE(tree.exists(tree.name("PEBRO.INI")));
  EXPECT_EQ(tree.read_file(tree.name("PEBRO.BAK")), pebro);
  EXPECT_EQ(test.fs().get_file_time("PEBRO.BAK"), stamp);
  EXPECT_EQ(tree.read_file(tree.name("INVALID.INI")), "");
}

TEST_P(LinkTableTest, IniLinksThatCannotBeConvertedAreNotCleanedAway) {
  const std::string ini = "NET=0\r\nLINK=5\r\nTO=9\r\nNET=1\r\n";
  give_table(ini);
  FaultFs faulty(test.fs());
  // Stops the conversion, so the INI lines stay. Read as links they have one field each, and a
  // clean-up would move all four to INVALID.INI.
  faulty.fail_open_of("TEMP.INI");
  NoKeyboard keyboard;
  vorlix::Run r(faulty, test.system(), test.console(), keyboard);
  QueueState r_queue;
  r.networks = run().networks;
  r.network_log = log_path();
  r.settings.kill_invalid = true;
  run_link_table_upkeep(r);
  EXPECT_EQ(table(), ini);
  const std::string why =
      "LINKNETS.NET holds INI lines that could not be converted; no link clean-up in this run.";
  // One text goes to both places: after "ERROR: " on the console, after "!*!* " and with "\r\n" in
  // the log.
  EXPECT_EQ(console(), "ERROR: " + why + "\n");
  EXPECT_EQ(log(), "!*!* " + why + "\r\n");
  EXPECT_FALSE(tree.exists(tree.name("INVALID.INI")));

  // A clean-up whose files fail says so too.
  give_table("WWIVnet 6 LinkNet 9\r\n");
  // The check of the log below looks at its beginning, where the earlier message would still
  // stand.
  tree.remove(log_path());
  // The table has no INI lines now, so the upkeep gets as far as the clean-up, and this refusal
  // stops it there.
  faulty.fail_open_of("INVALID.INI");
  run_link_table_upkeep(r);
  EXPECT_EQ(table(), "WWIVnet 6 LinkNet 9\r\n");
  EXPECT_THAT(console(), ::testing::HasSubstr("no link clean-up in this run.\n"));
  EXPECT_THAT(log(), ::testing::StartsWith("!*!* LINKNETS.NET, TEMP$$$.INI or INVALID.INI"));
}

// Only a line that begins with an INI key makes the table look unconverted;
// a key inside a line is a field like any other, and the clean-up runs.
TEST_P(LinkTableTest, AKeyInsideALineDoesNotHoldTheCleanUpBack) {
  run().settings.kill_invalid = true;
  run().network_log = log_path();
  // Each text holds "LINK=" inside a field, once in the carrier name and once in the queue name.
  // Both have four fields and fail as an unknown network.
  for (const std::string first : {"WWIVnet 21 XLINK=net 5", "WWIV..nLINK=et 5 LinkNet 9"}) {
    SCOPED_TRACE(first);
    give_table(first + "\nWWIVnet 6 LinkNet 9\nWWIVnet 5 LinkNet 9\n");
    tree.remove(tree.name("INVALID.INI"));
    run_link_table_upkeep(run());
    EXPECT_EQ(table(), "WWIVnet 5 LinkNet 9\r\n");
    const std::string invalid = tree.read_file(tree.name("INVALID.INI"));
    EXPECT_THAT(invalid, StartsWith("; line 1: unknown network "));
    // The line after the first still gets its own reason, which shows that the clean-up ran
    // through the whole table.
    EXPECT_THAT(invalid, EndsWith("\r\n" + first +
                                  "\r\n; line 2: no link mark for WWIVnet @6\r\nWWIVnet 6 "
                                  "LinkNet 9\r\n"));
    // Kept in a string because two checks follow and console() empties what it reads.
    const std::string error = console();
    EXPECT_THAT(error, StartsWith("Error in LINKNETS.NET, line 1\n  "));
    EXPECT_THAT(error,
                EndsWith(".\n2 Invalid connects found in LINKNETS.NET moved to INVALID.INI\n"));
    EXPECT_THAT(log(), StartsWith("!*!* Error in LINKNETS.NET, line 1: "));
    tree.remove(log_path());
  }
}

#ifndef _WIN32  // POSIX modes and owners
// A rewritten table, call-out list or preprocessor list keeps the mode the
// sysop gave it, and its owner where the system lets us.
TEST_P(LinkTableTest, RewritesKeepTheFilesModeAndOwner) {
  // Giving a file to another user takes root, so the owner is set and compared only then;
  // otherwise the mode alone is.
  const bool root = geteuid() == 0;
  // A failed ASSERT in a lambda leaves the lambda, not the test, which then goes on.
  auto give_mode = [&](const std::string& file, mode_t mode) {
    ASSERT_EQ(chmod(tree.path(file).c_str(), mode), 0);
    if (root) {
      ASSERT_EQ(chown(tree.path(file).c_str(), 4321, 4322), 0);
    }
  };
  auto expect_mode = [&](const std::string& file, mode_t mode) {
    struct stat st {};
    ASSERT_EQ(stat(tree.path(file).c_str(), &st), 0) << file;
    // The mask takes off the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, mode) << file;
    if (root) {
      EXPECT_EQ(st.st_uid, 4321u) << file;
      EXPECT_EQ(st.st_gid, 4322u) << file;
    }
  };
  const std::string links = tree.name("LINKNETS.NET");
  // One mode could come about by chance: a new file gets 0664 under a umask of 002 and 0640 under
  // 027. Under any one umask at least one of the two passes tells a kept mode from a fresh one.
  for (mode_t mode : {mode_t{0640}, mode_t{0664}}) {
    SCOPED_TRACE(mode);
    // An INI record for the conversion and an unmarked link for the clean-up, so both have
    // something to change. The mode is set once and has to last through these two rewrites and the
    // merge.
    give_table("NET=0\nLINK=5\nTO=9\nNET=1\nWWIVnet 6 LinkNet 9\n");
    give_mode(links, mode);
    convert_link_ini(run(), "LINKNETS.NET");
    expect_mode(links, mode);
    kill_invalid_links(run(), "LINKNETS.NET");
    EXPECT_EQ(table(), "WWIVnet 5 LinkNet 9\r\n");
    expect_mode(links, mode);
    tree.write_file(tree.name("PEBRO.INI"), "LinkNet 9 WWIVnet 5\r\n");
    merge_pebro_ini(run());
    expect_mode(links, mode);

    const std::string callout = tree.net_file(1, "CALLOUT.NET");
    write_contacts(tree, 1, {contact_record(9)});
    // Node 9 goes from kMark8 to kMark4, which makes update_callouts change its line below. The
    // clean-up takes either mark, so the link to node 9 is kept in the second pass as well.
    write_system_list(tree, 1, {system_record(9, kMark4)});
    tree.write_file(callout, "@9 ;\r\n");
    give_mode(callout, mode);
    update_callouts(run(), 1);
    // Shows that the list was really rewritten, the ";" becoming a blank; an untouched file would
    // keep its mode anyway.
    EXPECT_EQ(tree.read_file(callout), "@9  \r\n");
    expect_mode(callout, mode);

    const std::string epreproc = tree.net_file(1, "EPREPROC.NET");
    tree.write_file(epreproc, "pebro.exe\r\nvorlix.exe\r\n");
    give_mode(epreproc, mode);
    // The names are joined to it directly, so directory() has to end in a separator.
    const std::string dir = run().networks.entries[1].directory();
    ASSERT_EQ(remove_lines_containing(run(), dir + "EPREPROC.NET", dir + "TEMPEPR.$$$", "PEBRO"),
              0);
    expect_mode(epreproc, mode);
  }
}
#endif

TEST_P(LinkTableTest, MergeMakesTheTableAndKeepsPebroWhenItCannotBeBackedUp) {
  tree.write_file(tree.name("PEBRO.INI"), "LinkNet 9 WWIVnet 5\r\n");
  // There is no table yet; the merge makes one from the text of PEBRO.INI.
  merge_pebro_ini(run());
  EXPECT_EQ(table(), "LinkNet 9 WWIVnet 5\r\n");
  EXPECT_FALSE(tree.exists(tree.name("PEBRO.INI")));

  tree.write_file(tree.name("PEBRO.INI"), "WWIVnet 5 LinkNet 9\r\n");
  FaultFs faulty(test.fs());
  // The merge ends by removing PEBRO.INI, so without a backup it must not begin: the table gains
  // nothing and PEBRO.INI stays.
  faulty.fail_open_of("PEBRO.BAK");
  NoKeyboard keyboard;
  vorlix::Run r(faulty, test.system(), test.console(), keyboard);
  QueueState r_queue;
  r.networks = run().networks;
  merge_pebro_ini(r);
  EXPECT_EQ(table(), "LinkNet 9 WWIVnet 5\r\n");
  EXPECT_TRUE(tree.exists(tree.name("PEBRO.INI")));

  // A table that is there but cannot be read keeps its links.
  FaultFs locked(test.fs());
  // A table that cannot be opened must not pass for a missing one, as in the first merge above, or
  // PEBRO's text alone would take the place of the sysop's links.
  locked.fail_open_of("LINKNETS.NET");
  vorlix::Run locked_run(locked, test.system(), test.console(), keyboard);
  locked_run.networks = run().networks;
  merge_pebro_ini(locked_run);
  EXPECT_EQ(table(), "LinkNet 9 WWIVnet 5\r\n");
  EXPECT_TRUE(tree.exists(tree.name("PEBRO.INI")));
  EXPECT_FALSE(tree.exists(tree.name("TEMP.INI")));
}

// A linked packet from node 9 on LinkNet, wrapped by the system that is
// node 5 on WWIVnet, teaches the way back: WWIVnet's node 5 over LinkNet to
// node 9; only while the table has no link for WWIVnet's node 5.
TEST_P(LinkTableTest, RecordLinkLearnsTheWayBackOnce) {
  // No table exists at this point, so the first link learned also creates it.
  record_link(run(), 1, 9, 0, "5");
  EXPECT_EQ(table(), "WWIVnet 5 LinkNet 9\r\n");
  record_link(run(), 1, 9, 0, "5");
  EXPECT_EQ(table(), "WWIVnet 5 LinkNet 9\r\n");
  // The sysop's own link for that node, whatever its carrier: nothing to
  // learn, nothing said.
  run().network_log = log_path();
  // The carrier node is 3, not the 9 the packet would teach: the queue end alone decides whether a
  // link is there, without regard to case.
  give_table("; ours\nwwivnet 5 LinkNet 3 ; to Bob\n");
  record_link(run(), 1, 9, 0, "5");
  EXPECT_EQ(table(), "; ours\nwwivnet 5 LinkNet 3 ; to Bob\n");
  EXPECT_FALSE(tree.exists(log_path()));
  // A link the sysop commented out is not learned back.
  give_table(";WWIVnet 5 LinkNet 9\n");
  record_link(run(), 1, 9, 0, "5");
  EXPECT_EQ(table(), ";WWIVnet 5 LinkNet 9\n");
  // Another node is another way back.
  record_link(run(), 1, 9, 0, "6");
  // The new line is added with "\r\n" and the line before it keeps its bare "\n", so learning
  // appends and does not rewrite.
  EXPECT_EQ(table(), ";WWIVnet 5 LinkNet 9\nWWIVnet 6 LinkNet 9\r\n");
  // No link within one network.
  give_table("");
  record_link(run(), 0, 9, 0, "5");
  EXPECT_EQ(table(), "");
}

TEST_P(LinkTableTest, RecordLinkTakesOnlyANodeNumberFromThePacket) {
  give_table("");
  // The first text would bring a second link into the table through its line break. The last is
  // built with an explicit length of 2; without it the view would end before the zero byte and be
  // a plain, valid "9".
  for (std::string_view text :
       {std::string_view("9\r\nWWIVnet 1 LinkNet 2"), std::string_view(""), std::string_view("abc"),
        std::string_view("70000"), std::string_view("-9"), std::string_view("9 x"),
        std::string_view("9\0", 2)}) {
    // The network positions and the node are valid here, so the text is what refuses the line; "9"
    // would give "LinkNet 9 WWIVnet 5".
    record_link(run(), 0, 5, 1, text);
  }
  record_link(run(), 0, 5, 7, "9");   // no such network
  record_link(run(), -1, 5, 1, "9");  // no such network
  EXPECT_EQ(table(), "");
}

struct LoopCase {
  const char* table;
  // Each loop: the record that closes it, then the records it closes it with.
  std::vector<std::vector<int>> loops;
};

TEST_P(LinkTableTest, LoopsAreFoundAtTheLinkThatClosesThem) {
  // A third network allows a loop over three links in which no network is a queue end twice.
  tree.network("FILEnet", 3);
  use_tree_networks(run(), tree);
  // In the loop of three, record 3 leads to WWIVnet 3, record 1 from there to LinkNet 4, and
  // record 2 to FILEnet 5, the queue end of record 3: {3, 1, 2}. In the last case record 2 is not
  // taken, so record 3, with the same text, closes the loop with record 1 alone.
  const LoopCase cases[] = {
      {"WWIVnet 3 LinkNet 3\nLinkNet 3 WWIVnet 3\n", {{2, 1}}},
      {"wwivnet 3 linknet 3\nLINKNET 3 WWIVNET 3\n", {{2, 1}}},
      {"WWIVnet 3 LinkNet 3\nLinkNet 3 WWIVnet 4\n", {}},  // another node
      {"WWIVnet 3 LinkNet 4\nLinkNet 4 FILEnet 5\n", {}},  // a chain, no loop
      {"WWIVnet 3 LinkNet 4\nLinkNet 4 FILEnet 5\nFILEnet 5 WWIVnet 3\n", {{3, 1, 2}}},
      {"LinkNet 9 LinkNet 9\nWWIVnet 1 LinkNet 2\n", {{1}}},
      // The closing link is not taken: the next one is judged without it.
      {"WWIVnet 3 LinkNet 3\nLinkNet 3 WWIVnet 3\nLinkNet 3 WWIVnet 3\nWWIVnet 8 LinkNet 8\n",
       {{2, 1}, {3, 1}}},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.table);
    give_table(c.table);
    // The nodes used here have no link marks: a valid record needs its form and known names, while
    // marks matter to the clean-up.
    std::optional<std::vector<LinkEntry>> links = read_valid_links(run(), kLinkTable);
    ASSERT_TRUE(links.has_value());
    std::vector<std::vector<int>> got;
    for (const LinkLoop& loop : find_link_loops(*links)) {
      // The closing record goes first and the chain after it, the layout of LoopCase. A link that
      // closes a loop alone leaves just its own number.
      got.push_back({loop.closing.record});
      for (const LinkEntry& l : loop.chain) got.back().push_back(l.record);
    }
    EXPECT_EQ(got, c.loops);
  }
}

TEST_P(LinkTableTest, RecordLinkLearnsNoLineThatClosesALoopAndNothingWithNolearn) {
  run().network_log = log_path();
  // The line to learn would be "WWIVnet 5 LinkNet 9", and this link leads from LinkNet 9 straight
  // back to WWIVnet 5.
  give_table("LinkNet 9 WWIVnet 5\n");
  record_link(run(), 1, 9, 0, "5");
  EXPECT_EQ(table(), "LinkNet 9 WWIVnet 5\n");
  EXPECT_EQ(log(),
            "!  Link @5.WWIVnet to @9.LinkNet not learned: it would close a loop with @9.LinkNet "
            "to @5.WWIVnet\r\n");
  // From LinkNet 9 the chain goes on to WWIVnet 5 and ends there, not at node 6, so the line is
  // learned.
  record_link(run(), 1, 9, 0, "6");  // no loop
  EXPECT_EQ(table(), "LinkNet 9 WWIVnet 5\nWWIVnet 6 LinkNet 9\r\n");
  // Node 7 would be learned just as node 6 was; the setting alone prevents it.
  run().settings.learn_links = false;
  record_link(run(), 1, 9, 0, "7");
  EXPECT_EQ(table(), "LinkNet 9 WWIVnet 5\nWWIVnet 6 LinkNet 9\r\n");
}

// A link scan that cannot read the table, or cannot look into a network's
// directory, forwards nothing there; it says so rather than nothing.
TEST_P(LinkTableTest, TheScanSaysWhatItCannotSee) {
  run().network_log = log_path();
  tree.network("GoneNet", 3, tree.dir_text("NET\\GONE"));
  use_tree_networks(run(), tree);
  // Two links name the same network in different case, yet one message is expected: the failure is
  // told once for the network, not once for each link.
  give_table("GoneNet 5 LinkNet 9\nGONENET 6 LinkNet 9\nWWIVnet 7 LinkNet 9\n");
  // Errors of the scan have to appear without verbose too.
  run().settings.verbose = false;
  scan_links(run(), test_queue);
  const std::string what =
      "Cannot list " + run().networks.entries[2].directory() + "; its links are not forwarded.";
  EXPECT_EQ(console(), "ERROR: " + what + "\n");
  EXPECT_EQ(log(), "!*!* " + what + "\r\n");

  tree.remove(log_path());
  FaultFs faulty(test.fs());
  // With the table out of reach no network can be looked at, so this one message stands for the
  // whole scan.
  faulty.fail_open_of("LINKNETS.NET");
  NoKeyboard keyboard;
  vorlix::Run r(faulty, test.system(), test.console(), keyboard);
  QueueState r_queue;
  r.networks = run().networks;
  r.network_log = log_path();
  scan_links(r, r_queue);
  EXPECT_EQ(console(), "ERROR: Cannot open LINKNETS.NET; no link is forwarded.\n");
  EXPECT_EQ(log(), "!*!* Cannot open LINKNETS.NET; no link is forwarded.\r\n");
}

// Runs each test on both kinds of tree. The tests therefore reach files through tree.name() and
// net_file(), while the code under test is given the plain DOS names.
INSTANTIATE_TEST_SUITE_P(Trees, LinkTableTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
