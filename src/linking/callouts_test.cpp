/*
 * Runs the call-out upkeep on CALLOUT.NET files in a host tree built for the test, then checks the
 * bytes, the time stamp and that no work file is left. The fixture writes the contact and system
 * lists first and then gives the tree's networks to the run, through which the upkeep finds its
 * directory and link marks. Each test runs once per tree flavour.
 */
#include "linking/callouts.h"

#include <gtest/gtest.h>

#include "platform/fault_fs.h"
#include "tests/support/node_lists.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

// Node 1234 of LinkNet is a link node; 77 is in the contact list without a
// mark, 88 has a mark but is no contact.
class CalloutsTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  CalloutsTest() : tree(GetParam()) {
    tree.network("WWIVnet", 1).network("LinkNet", 2);
    write_contacts(tree, 1, {contact_record(77), contact_record(1234)});
    write_system_list(
        tree, 1, {system_record(77, 0), system_record(1234, kMark4), system_record(88, kMark8)});
  }
  void SetUp() override { use_tree_networks(test.run(), tree); }
  std::string callout() { return tree.net_file(1, "CALLOUT.NET"); }
  std::string callout_dos() { return test.run().networks.entries[1].directory() + "CALLOUT.NET"; }

  // Must stay declared before test, which is constructed from it.
  HostTree tree;
  TestRun test{tree};
};

TEST_P(CalloutsTest, TheSemicolonOfALinkNodeBecomesABlank) {
  const DosFileTime old_time{0x5000, 0x4A21};
  // The number ends at the first non-digit, so "@1234x;" is still node 1234 while "@12345;" is
  // another node. The last case passes its length, 27, because the NUL inside would otherwise end
  // the literal.
  struct Case {
    const char* what;
    Bytes before;
    Bytes after;  // empty: unchanged, with its old date and time
  } cases[] = {
      {"link node", "@1234   ;&  !\r\n@77 ;\r\n", "@1234    &  !\r\n@77 ;\r\n"},
      {"no link mark", "@77   ;&\r\n@88 ;\r\n", ""},
      {"before the first entry", ";x @1234 ;\r\n", ";x @1234  \r\n"},
      {"two entries on one line", "@77 ; @1234 ; @88 ;", "@77 ; @1234   @88 ;"},
      {"digits glued to the flags", "@1234;@12345;@1234x;", "@1234 @12345;@1234x "},
      {"no digits, huge number, binary bytes", Bytes("@;@99999999999999;\0\xff@1234\x1a;", 27),
       Bytes("@;@99999999999999;\0\xff@1234\x1a ", 27)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.write_file(callout(), c.before);
    // Set after the write, which would itself stamp the file.
    ASSERT_TRUE(test.fs().set_file_time(callout_dos(), old_time));
    update_callouts(test.run(), 1);
    const Bytes expected = c.after.empty() ? c.before : c.after;
    EXPECT_EQ(tree.read_file(callout()), expected);
    if (c.after.empty()) {
      EXPECT_EQ(test.fs().get_file_time(callout_dos()), old_time);
    } else {
      EXPECT_NE(test.fs().get_file_time(callout_dos()), old_time);
    }
    EXPECT_FALSE(tree.exists(tree.net_file(1, "TEMP$$$.NET")));
  }
}

// Each entry is 9 bytes, 54000 in all, read in chunks of 16383. The first chunk ends 3 bytes into
// an entry, right after "@77", so the node must carry over to the next chunk.
TEST_P(CalloutsTest, ALargeFileIsWalkedAcrossItsChunks) {
  Bytes before, after;
  for (int i = 0; i < 6000; ++i) {
    const Bytes entry = i % 3 ? "@77 ;  \r\n" : "@1234 ;\r\n";
    before += entry;
    after += i % 3 ? entry : "@1234  \r\n";
  }
  tree.write_file(callout(), before);
  update_callouts(test.run(), 1);
  EXPECT_TRUE(tree.read_file(callout()) == after);
}

TEST_P(CalloutsTest, NothingHappensWithoutTheFileOrItsWorkFile) {
  update_callouts(test.run(), 1);
  EXPECT_FALSE(tree.exists(callout()));
  // Index 5 is past the networks set up here and must return before it is used.
  update_callouts(test.run(), 5);

  tree.write_file(callout(), "@1234 ;\r\n");
  for (int fault = 0; fault < 2; ++fault) {
    FaultFs faulty(test.fs());
    if (fault == 0) faulty.fail_open_of("TEMP$$$.NET");
    if (fault == 1) faulty.fail_rename_of("TEMP$$$.NET");
    NoKeyboard keyboard;
    vorlix::Run r(faulty, test.system(), test.console(), keyboard);
    // Without network 1 in this run's own list, the range check would return before either fault
    // is reached.
    r.networks = test.run().networks;
    update_callouts(r, 1);
    EXPECT_EQ(tree.read_file(callout()), "@1234 ;\r\n");
    EXPECT_FALSE(tree.exists(tree.net_file(1, "TEMP$$$.NET")));
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, CalloutsTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
