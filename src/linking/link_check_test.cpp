#include "linking/link_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/node_lists.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

// WWIVnet node 5 and LinkNet node 9 are link nodes; WWIVnet node 6 is not.
class LinkCheckTest : public ::testing::Test {
 protected:
  LinkCheckTest() {
    tree.network("WWIVnet", 1).network("LinkNet", 2);
    write_contacts(tree, 0, {contact_record(5), contact_record(6)});
    // Network 0 is WWIVnet and 1 is LinkNet, after the order of the network calls. Node 5 and
    // LinkNet's node 9 carry different marks, and either is enough; node 6 has 0, which is what
    // makes it unmarked.
    write_system_list(tree, 0, {system_record(5, kMark4), system_record(6, 0)});
    write_contacts(tree, 1, {contact_record(9)});
    write_system_list(tree, 1, {system_record(9, kMark8)});
  }
  void SetUp() override { use_tree_networks(test.run(), tree); }

  // Replaces the table on each call, so one test can go through many tables with the same run.
  std::vector<std::string> notes(std::string_view table) {
    tree.write_file("LINKNETS.NET", table);
    LinkCheck check = check_link_table(test.run());
    std::vector<std::string> out;
    for (const LinkNote& n : check.notes) {
      out.push_back(std::to_string(n.line) + (n.error ? " error: " : " warning: ") + n.text);
    }
    // Handed over through the fixture because the return value is taken up by the notes.
    links = check.links.size();
    return out;
  }

  HostTree tree;
  TestRun test{tree};
  size_t links = 0;
};

// The wording while KILL_INVALID is off; the case that uses it expects a warning, and the link
// still counts as valid.
const char kUnmarked[] =
    "no link mark in the system list (BBSDATA.NET) for WWIVnet @6; a clean-up (/K) would move "
    "this link to INVALID.INI";

// Each record is reported at the line it begins on, a record cut short
// included; the record after it is read from where it stopped.
TEST_F(LinkCheckTest, RecordsAtTheirLines) {
  struct Case {
    std::string table;
    std::vector<std::string> notes;
    size_t links;
  } cases[] = {
      {"; our links\r\n  ;old: WWIVnet 6 LinkNet 9\r\nWWIVnet 5 LinkNet 9\r\n", {}, 1},
      {"WWIVnet 5 LinkNet 9\r\n\r\nWWIVnet 6 LinkNet 9\r\n",
       {std::string("3 warning: ") + kUnmarked},
       2},
      // A trailing comment is a comment.
      {"WWIVnet 5 LinkNet 9 ; to Bob\r\n", {}, 1},
      {"WWIVnet 7 LinkNet\r\nWWIVnet 5 LinkNet 9\r\nWWIVnet 5 LinkNet 9 9 ; x\r\n",
       {"1 error: \"WWIVnet 7 LinkNet\": the line has 3 of the four fields (a link is: network "
        "node network node)",
        "3 error: \"WWIVnet 5 LinkNet 9 ...\": the line has 5 fields (a link is: network node "
        "network node; a comment begins with ';')"},
       1},
      {"WWIVnet 5 LinkNt 9\r\nWWIVnet 70000 LinkNet 9\r\nWWIVnet -5 LinkNet 9\r\n",
       {"1 error: \"WWIVnet 5 LinkNt 9\": unknown network LinkNt; the networks are WWIVnet, "
        "LinkNet",
        "2 error: \"WWIVnet 70000 LinkNet 9\": field 2, 70000, is not a node number (0 to 65535)",
        "3 error: \"WWIVnet -5 LinkNet 9\": field 2, -5, is not a node number (0 to 65535)"},
       0},
      {"NET=0\r\nLINK=5\r\nTO=9\r\nNET=1\r\n",
       {"0 warning: the table is in the older INI form (NET=, LINK=, TO=); the next run converts "
        "it, and its records are checked after that"},
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notes(c.table), c.notes) << c.table;
    EXPECT_EQ(links, c.links) << c.table;
  }
}

// With KILL_INVALID every run's clean-up moves an unmarked link: it will not
// work as written.
TEST_F(LinkCheckTest, UnmarkedLinkIsAnErrorUnderKillInvalid) {
  // Must be set before the check runs. The same link gives a warning when the setting is off.
  test.run().settings.kill_invalid = true;
  EXPECT_EQ(notes("WWIVnet 6 LinkNet 9\r\n"),
            std::vector<std::string>{
                "1 error: no link mark in the system list (BBSDATA.NET) for WWIVnet @6; "
                "KILL_INVALID is on, so every run moves this link to INVALID.INI"});
}

// An end that is not in its contact list is named with the file that lacks
// it, an empty one as such, rather than the system list, which is whole.
TEST_F(LinkCheckTest, AnEndMissingFromTheContactListNamesThatFile) {
  const std::string contacts =
      test.run().fs.shown_path(test.run().networks.entries[1].directory() + "CONTACT.NET");
  write_contacts(tree, 1, {contact_record(8)});
  EXPECT_EQ(
      notes("WWIVnet 5 LinkNet 9\r\n"),
      std::vector<std::string>{"1 warning: LinkNet @9 is not in the contact list " + contacts +
                               "; a clean-up (/K) would move this link to INVALID.INI"});
  tree.write_file(tree.net_file(1, "CONTACT.NET"), "");
  EXPECT_EQ(notes("WWIVnet 6 LinkNet 9\r\n"),
            std::vector<std::string>{
                "1 warning: the contact list " + contacts +
                " is empty (the host has been in contact with no node yet, or its network1 was "
                "cut off), so LinkNet @9 has no link mark; " +
                kUnmarked});
}

// Calls the check directly, since notes() would write a table first. An empty `file` is how a
// caller can tell that there is no table.
TEST_F(LinkCheckTest, NoTableNothingToSay) {
  LinkCheck check = check_link_table(test.run());
  EXPECT_TRUE(check.file.empty());
  EXPECT_TRUE(check.notes.empty());
}

}  // namespace
}  // namespace vorlix
