/*
 * Runs the intake of linked packets against a test host tree and checks the files and log lines it
 * leaves behind. A test writes an envelope with its data to the one input path, calls take_in(),
 * then looks at the host's packets for a network, at BADLINK and at the network log. Files and log
 * text last from one call to the next within a test; the split-packet test relies on this.
 */
#include "linking/intake.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "console/version.h"
#include "tests/support/linked_packets.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

using ::testing::HasSubstr;

// The host runs DE512 on LinkNet (node 2 there) with a file holding the data
// of a linked packet that node 1 of WWIVnet wrapped.
class IntakeTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  IntakeTest() : tree(GetParam()) {
    // The order sets the indexes used below: LinkNet is 0 and WWIVnet is 1 in host() and
    // net_dir().
    tree.network("LinkNet", 2).network("WWIVnet", 7);
    tree.make_dir(tree.name("BADLINK"));
    tree.write_file("vorlix-binary", "the program");
  }
  void SetUp() override {
    use_tree_networks(test.run(), tree);
    // log() reads this same file, so the two names must stay equal.
    test.run().network_log = tree.gfiles_file("NETDAT0.LOG");
  }
  // The host hands over an absolute Linux path.
  std::string input() { return tree.scratch() + "/in/p123.net"; }
  // This path is relative to the tree and must lead to the same file as the absolute one from
  // input().
  void give(const Bytes& data) { tree.write_file("../scratch/in/p123.net", data); }
  void take_in() { take_in_linked_packet(test.run(), test_queue, "vorlix-binary", input()); }
  // An empty file would count as gone too; the shortest input given here has 60 bytes, so the two
  // are not confused.
  bool input_there() { return !tree.read_file("../scratch/in/p123.net").empty(); }
  Bytes host(size_t network) { return host_packet_bytes(tree, tree.net_dir(network)); }
  std::string log() { return tree.read_file(tree.gfiles_file("NETDAT0.LOG")); }

  HostTree tree;
  TestRun test{tree};
  QueueState test_queue;
};

// The letters run from A to Z and start over, so a lost piece shifts the rest unless its length is
// a multiple of 26. With size 300 the last letter is 'A' + 299 % 26, an N.
Bytes inner(size_t size) {
  TestPacket p;
  p.to_node = 7;
  p.from_node = 1;
  p.main_type = 9;
  for (size_t i = 0; i < size; ++i) p.data += static_cast<char>('A' + i % 26);
  return packet_bytes(p);
}

// The envelope spells the name in lower case, yet the packet lands in WWIVnet and the log shows
// the table's spelling.
TEST_P(IntakeTest, TheInnerPacketBecomesAPacketFileOfTheEnvelopesNetwork) {
  const Bytes x = inner(300);
  give(link_envelope("wwivnet", "1") + x);
  take_in();
  EXPECT_TRUE(host(1) == x);
  EXPECT_TRUE(host(0).empty());
  EXPECT_FALSE(input_there());
  EXPECT_THAT(log(), HasSubstr(std::string("+Got Linked packet for LinkNet [via Vorlix ") +
                               kVersionText + " 512 Method], from @1.WWIVnet\r\n"));
  EXPECT_THAT(test.console_bytes(), HasSubstr("Linked packet found useing DE512.EXE...\n"));
  EXPECT_EQ(tree.read_file(tree.name("VORLIX.EXE")), "the program");
}

#ifndef _WIN32  // POSIX file times set by utimensat
TEST_P(IntakeTest, ThePacketFileCarriesTheInputFilesDateAndTime) {
  const Bytes x = inner(300);
  give(link_envelope("WWIVNET", "1") + x);
  const timespec dated[2] = {{978350400, 0}, {978350400, 0}};  // 1 January 2001, 12:00 UTC
  // This has to follow give(), since writing the file would renew its time.
  ASSERT_EQ(::utimensat(AT_FDCWD, (tree.scratch() + "/in/p123.net").c_str(), dated, 0), 0);
  take_in();
  const std::vector<std::string> files = host_packet_files(tree, tree.net_dir(1));
  ASSERT_EQ(files.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(tree.path(files[0]).c_str(), &st), 0);
  // DOS times have two-second steps: the same even second.
  EXPECT_EQ(st.st_mtime, 978350400);
}
#endif

TEST_P(IntakeTest, AnEmptyOrDamagedPayloadNeverReachesTheHost) {
  give(link_envelope("WwivNet", "1"));
  take_in();
  EXPECT_FALSE(input_there());
  EXPECT_TRUE(tree.list_dir(tree.name("BADLINK")).empty());
  EXPECT_THAT(log(),
              HasSubstr("!*!* Linked packet " + input() + " carries no packet; nothing to keep."));

  // The values 0 and 256 lie on either side of 1 to 255, and both count as a damaged header. After
  // the two rounds BADLINK holds a single file.
  for (uint16_t main_type : {uint16_t{0}, uint16_t{256}}) {
    TestPacket p;
    p.to_node = 7;
    p.main_type = main_type;
    p.data = "text";
    give(link_envelope("WwivNet", "1") + packet_bytes(p));
    take_in();
    EXPECT_FALSE(input_there());
    EXPECT_TRUE(host(1).empty());
  }
  EXPECT_THAT(log(), HasSubstr(" holds a damaged packet header; saved to BADLINK\\DWWIVNET.NET"));
  EXPECT_EQ(tree.list_dir(tree.name("BADLINK")),
            std::vector<std::string>{tree.name("DWWIVNET.NET")});
}

// The fallback is index 0, and the log names LinkNet as the source network instead of FIDONET.
TEST_P(IntakeTest, AnUnknownNetworkGoesToTheCurrentOne) {
  const Bytes x = inner(10);
  give(link_envelope("FIDONET", "3") + x);
  take_in();
  EXPECT_TRUE(host(0) == x);
  EXPECT_THAT(log(), HasSubstr("from @3.LinkNet\r\n"));
}

TEST_P(IntakeTest, SplitPartsAreJoinedAcrossRunsInEitherOrder) {
  for (uint16_t first : {uint16_t{1}, uint16_t{2}}) {
    SCOPED_TRACE(first);
    const Bytes x = inner(40000 + first);
    const SplitPayload parts = split_payload(x, 32503);
    const uint16_t second = first == 1 ? 2 : 1;
    // Number and data must match: the round that starts with part 2 gives parts.second first, and
    // the intake still has to join them in packet order.
    give(link_envelope("WWIVNET", "1", first, 2) + (first == 1 ? parts.first : parts.second));
    take_in();
    EXPECT_TRUE(host(1).empty());
    // The input goes although the packet is incomplete, so the waiting part now exists in BADLINK
    // alone.
    EXPECT_FALSE(input_there());
    give(link_envelope("WWIVNET", "1", second, 2) + (first == 1 ? parts.second : parts.first));
    take_in();
    EXPECT_TRUE(host(1) == x);
    EXPECT_FALSE(input_there());
    EXPECT_TRUE(tree.list_dir(tree.name("BADLINK")).empty());
    // Without this the next round's host(1) would still hold this round's packet.
    for (const std::string& f : host_packet_files(tree, tree.net_dir(1))) tree.remove(f);
  }
}

TEST_P(IntakeTest, WhatIsNotAWholeEnvelopeAndPacketIsNeverHandedOn) {
  give(link_envelope("WWIVNET", "1").substr(0, 60));
  take_in();
  EXPECT_TRUE(input_there());
  EXPECT_THAT(log(), HasSubstr("holds no whole envelope (60 bytes); it stays as it is."));

  const Bytes cut = inner(300).substr(0, 200);
  give(link_envelope("WWIVNET", "1") + cut);
  take_in();
  EXPECT_TRUE(host(1).empty());
  EXPECT_FALSE(input_there());
  // What is saved is the cut packet without its envelope.
  EXPECT_EQ(tree.read_file(tree.name("BADLINK") + "/" + tree.name("DWWIVNET.NET")), cut);

  take_in_linked_packet(test.run(), test_queue, "vorlix-binary", tree.scratch() + "/in/none.net");
  EXPECT_THAT(log(), HasSubstr("Cannot open linked packet "));
}

INSTANTIATE_TEST_SUITE_P(Trees, IntakeTest, ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
