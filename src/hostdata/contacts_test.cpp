/*
 * Checks the contact list, the system list and the link marks against real files in a temporary
 * host tree, once for each tree flavour. The tests write CONTACT.NET and BBSDATA.NET for one of
 * two networks, call the loading, saving or lookup functions on the fixture's run, and compare the
 * lists in memory, the bytes on disk or the marks returned. Since a lookup reads both files again,
 * a test can change a file between two calls and expect the next result to follow. Networks are
 * given by index: 0 is WWIVNET and 1 is LINKNET.
 */
#include "hostdata/contacts.h"

#include <gtest/gtest.h>

#include "platform/fault_fs.h"
#include "tests/support/node_lists.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

class ContactsTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  ContactsTest() : tree(GetParam()) { tree.network("WWIVNET", 1).network("LINKNET", 2); }
  void SetUp() override { use_tree_networks(test.run(), tree); }
  // The type is qualified because inside a fixture plain Run would find the member function of
  // ::testing::Test.
  vorlix::Run& run() { return test.run(); }

  // This must stay above test, which is built from it: members are initialised in the order of
  // their declaration.
  HostTree tree;
  TestRun test{tree};
};

// Order matters when a system is listed twice. With two contact records, mark 8 first gives 0 + 2
// * 2 = 4, and a record with both marks then sets the result to 3. The other way round, 3 comes
// first and mark 8 adds 4, which makes 7. Flag bits other than 4 and 8 change nothing.
TEST_P(ContactsTest, LinkMarksCountEveryMatchingPair) {
  struct Case {
    const char* what;
    std::vector<uint16_t> contacts;
    std::vector<std::pair<uint16_t, uint16_t>> systems;  // node, flags
    uint16_t expected;
  } cases[] = {
      {"no mark", {5}, {{5, 0x0001}}, 0},
      {"mark 4", {5}, {{5, kMark4}}, 1},
      {"mark 8", {3, 5}, {{4, kMark8}, {5, kMark8 | 0x0100}}, 2},
      {"both marks", {5}, {{5, kMark4 | kMark8}}, 3},
      {"marked but not a contact", {6}, {{5, kMark4 | kMark8}}, 0},
      {"mark 8, contact listed twice", {5, 7, 5}, {{5, kMark8}}, 4},
      {"mark 8, system listed twice", {5}, {{5, kMark8}, {5, kMark8}}, 4},
      {"mark 8 twice by two, then both", {5, 5}, {{5, kMark8}, {5, kMark4 | kMark8}}, 3},
      {"both, then mark 8 by two", {5, 5}, {{5, kMark4 | kMark8}, {5, kMark8}}, 7},
      {"contact without a system record", {5}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> contacts, systems;
    for (uint16_t n : c.contacts) contacts.push_back(contact_record(n));
    for (auto [n, flags] : c.systems) systems.push_back(system_record(n, flags, '\x0C'));
    // Each case overwrites the lists of the one before.
    write_contacts(tree, 1, contacts);
    write_system_list(tree, 1, systems);
    EXPECT_EQ(node_link_marks(run(), 1, 5), c.expected);
    EXPECT_EQ(node_link_marks(run(), 0, 5), 0);  // the other network's lists are empty
  }
}

TEST_P(ContactsTest, MissingListsGiveNoMarks) {
  write_contacts(tree, 0, {contact_record(5)});
  EXPECT_EQ(node_link_marks(run(), 0, 5), 0);  // no BBSDATA.NET
  // The first lookup left node 5 in the loaded contact list. That list is emptied before the file
  // is opened; if it were kept, mark 8 would now give 2.
  tree.remove(contacts_file(tree, 0));
  write_system_list(tree, 0, {system_record(5, kMark8)});
  EXPECT_EQ(node_link_marks(run(), 0, 5), 0);  // no CONTACT.NET
  EXPECT_EQ(node_link_marks(run(), 7, 5), 0);  // no such network
  EXPECT_EQ(node_link_marks(run(), -1, 5), 0);
}

TEST_P(ContactsTest, APartialLastRecordIsLeftOutAndKeptOnDisk) {
  TestContact a;
  a.node = 5;
  // This word and host_dword are not changed after loading, so finding them in the saved file
  // shows that records are written back with all their bytes.
  a.host_word = 0xBEEF;
  a.failed_attempts = 3;
  a.host_dword = 0xCAFEF00D;
  a.bytes_sent = 100;
  // Two records of 34 bytes and 2 bytes more: 70 / 34 gives 2 whole records.
  write_contacts(tree, 0, {contact_record(a), contact_record(9)}, "\x7F\x7E");  // 70 bytes
  load_contacts(run(), 0);
  auto& list = run().networks.entries[0].contacts;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].node(), 5);
  EXPECT_EQ(list[0].failed_attempts(), 3);
  EXPECT_EQ(list[1].node(), 9);

  list[0].set_failed_attempts(0);
  list[0].set_last_contact(0x11223344);
  list[0].set_bytes_sent(5555);
  ASSERT_TRUE(save_contacts(run(), 0));
  a.failed_attempts = 0;
  a.last_contact = 0x11223344;
  a.bytes_sent = 5555;
  // Saving writes 68 bytes from the start and does not shorten the file, so the two bytes after
  // them survive.
  EXPECT_EQ(tree.read_file(contacts_file(tree, 0)),
            contact_record(a) + contact_record(9) + "\x7F\x7E");
}

TEST_P(ContactsTest, ASavedChangeIsSeenByTheNextLookup) {
  write_contacts(tree, 0, {contact_record(4)});
  write_system_list(tree, 0, {system_record(4, kMark8), system_record(5, kMark8)});
  // Node 5 has mark 8 in the system list but is not a contact yet.
  EXPECT_EQ(node_link_marks(run(), 0, 5), 0);
  load_contacts(run(), 0);
  run().networks.entries[0].contacts[0].raw[0] = 5;  // the record now names node 5
  ASSERT_TRUE(save_contacts(run(), 0));
  EXPECT_EQ(node_link_marks(run(), 0, 5), 2);
  // Node 4 keeps its marked system record, but no contact record names it any more.
  EXPECT_EQ(node_link_marks(run(), 0, 4), 0);
}

TEST_P(ContactsTest, SavingCreatesAMissingList) {
  // A missing file is no error: the list is just empty, and the save below creates the file.
  load_contacts(run(), 1);
  EXPECT_TRUE(run().networks.entries[1].contacts.empty());
  ContactRecord r;
  r.raw = contact_record(12);
  run().networks.entries[1].contacts.push_back(r);
  ASSERT_TRUE(save_contacts(run(), 1));
  EXPECT_EQ(tree.read_file(contacts_file(tree, 1)), contact_record(12));
}

TEST_P(ContactsTest, TheSystemListIsReadWholeInPieces) {
  std::vector<Bytes> systems;
  // The list is read in pieces of 256 records, so 600 take three reads: 256, 256 and 88. Only the
  // last record is marked, which shows that the final short piece arrives in its place.
  for (uint16_t n = 1; n <= 600; ++n) systems.push_back(system_record(n, n == 600 ? kMark4 : 0));
  write_system_list(tree, 1, systems, "partial");
  load_system_list(run(), 1);
  ASSERT_EQ(run().system_list.size(), 600u);
  EXPECT_EQ(run().system_list[599].node(), 600);
  EXPECT_EQ(run().system_list[599].flags(), kMark4);
  EXPECT_EQ(run().system_list_network, 1);
  write_contacts(tree, 1, {contact_record(600)});
  EXPECT_EQ(node_link_marks(run(), 1, 600), 1);
}

TEST_P(ContactsTest, ListsThatCannotBeHeldEndTheRunWithCode1) {
  write_contacts(tree, 0, {contact_record(1), contact_record(2)});
  write_system_list(tree, 1, {system_record(1, 0), system_record(2, 0)});
  // Both requests are above 40 bytes: 2 * 34 = 68 for the contacts, and 2 * 68 + 512 = 648 for the
  // system list, which asks for 512 more than the file's size.
  test.system().set_allocation_limit(40);
  EXPECT_EQ(exit_code_of([&] { load_contacts(run(), 0); }), 1);
  EXPECT_EQ(exit_code_of([&] { load_system_list(run(), 1); }), 1);
  EXPECT_EQ(test.console_bytes(), "");
}

// Opens are counted by name, so a test can tell which lists were read.
class CountingFs : public DosFsWrapper {
 public:
  using DosFsWrapper::DosFsWrapper;
  std::unique_ptr<FileHandle> open(std::string_view p, OpenMode m, Share s) override {
    // The name is stored before the call is passed on, so an open that fails is listed too.
    opened.emplace_back(p);
    return target_.open(p, m, s);
  }
  std::vector<std::string> opened;
};

TEST_P(ContactsTest, ASecondEndIsLookedUpOnlyWhenTheFirstIsMarked) {
  write_contacts(tree, 0, {contact_record(5)});
  write_system_list(tree, 0, {system_record(5, kMark4)});
  write_contacts(tree, 1, {contact_record(9)});
  write_system_list(tree, 1, {system_record(9, kMark8)});
  CountingFs fs(test.fs());
  NoKeyboard keyboard;
  vorlix::Run counted(fs, test.system(), test.console(), keyboard);
  // The new run knows no networks of its own; SetUp filled in only the fixture's.
  counted.networks = run().networks;

  // Node 6 is no contact of network 0, so the answer is settled there. The two opens are that
  // network's contact and system lists, which are both read before the node is looked for.
  EXPECT_FALSE(link_ends_marked(counted, 0, 6, 1, 9));
  ASSERT_EQ(fs.opened.size(), 2u);
  for (const std::string& name : fs.opened)
    EXPECT_NE(dos_upper(name).find("WWIVNET"), std::string::npos) << name;

  EXPECT_TRUE(link_ends_marked(counted, 0, 5, 1, 9));
  EXPECT_FALSE(link_ends_marked(counted, 0, 5, 1, 8));
  // Here the second end is marked and the first is not, which is still not enough.
  EXPECT_FALSE(link_ends_marked(counted, 1, 8, 0, 5));
}

// Every test above runs on a DOS tree and on a WWIV 5 tree, with the flavour in the test's name.
INSTANTIATE_TEST_SUITE_P(Trees, ContactsTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         [](const auto& p) { return flavour_name(p.param); });

}  // namespace
}  // namespace vorlix
