// Post texts from every storage kind of the host's message base, the block
// file's chains and what a damaged one does.
#include "subs/message_base.h"

#include <gtest/gtest.h>

#include "subs/sub_test_tree.h"
#include "tests/support/message_base.h"

namespace vorlix {
namespace {

// Runs each case on both tree flavours. The cases write files into the tree and then read them
// back through read_post_text, with the sub's file name fixed as GENERAL.
class MessageBaseTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  MessageBaseTest() { tree.network("WWIVnet", 1); }
  // Starts a new run for each read, so the file is opened again and changes made between two reads
  // are seen.
  std::string read(uint8_t kind, uint32_t location) {
    TestRun t(tree);
    SubsState subs;
    start_sub_run(t.run(), subs);
    return read_post_text(t.run(), {kind, location}, "GENERAL");
  }
  void write_blocks(const BlockFileBytes& b) {
    tree.write_file(block_file_path(tree, "GENERAL"), b.bytes());
  }
  HostTree tree{GetParam()};
};

// A file of its own is not cut at a Ctrl-Z, unlike a block chain. Kind 255 is read with location 7
// to show that the location plays no part, and kind 3 gives nothing although a file of that number
// exists.
TEST_P(MessageBaseTest, FilesOfTheirOwnAreReadWhole) {
  tree.write_file(message_file_path(tree, "GENERAL", 0, 0x1A2B), "kind 0\r\n\x1A tail");
  tree.write_file(message_file_path(tree, "GENERAL", 1, 0xFF), "kind 1");
  tree.write_file(message_file_path(tree, "GENERAL", 255, 0), "kind 255");
  EXPECT_EQ(read(0, 0x1A2B), "kind 0\r\n\x1A tail");
  EXPECT_EQ(read(1, 0xFF), "kind 1");
  EXPECT_EQ(read(255, 7), "kind 255");
  EXPECT_EQ(read(0, 0x1A2C), "");
  EXPECT_EQ(read(3, 0x1A2B), "");
}

TEST_P(MessageBaseTest, BlockChainsAreReadInOrderUpToTheCtrlZOfTheLastBlock) {
  BlockFileBytes b;
  const std::string first(512, 'a');
  const std::string second = "bbb\x1A" + std::string(100, 'z');
  uint32_t two = b.add(first + second, 0, {5, 9});
  // A Ctrl-Z more than 512 bytes before the end is text.
  const std::string early = "x\x1Ay" + std::string(509, 'c') + std::string(512, 'd') + "end";
  // The chain runs 20, 3, 700, so the order must come from the table and not from the place in the
  // file.
  uint32_t three = b.add(early, 0, {20, 3, 700});
  // Block 2,047 is the highest a table can name, here in the second section.
  uint32_t other_section = b.add("in section 1\x1A", 1, {2047});
  write_blocks(b);
  EXPECT_EQ(read(2, two), first + "bbb");
  std::string got = read(2, three);
  // No Ctrl-Z stands in the last block, so its padding is returned too: three full blocks, 1,536
  // bytes.
  ASSERT_EQ(got.size(), 3 * 512u);
  EXPECT_EQ(got.substr(0, 1024), early.substr(0, 1024));
  EXPECT_EQ(got.substr(1024, 3), "end");
  EXPECT_EQ(read(2, other_section), "in section 1");
  EXPECT_EQ(read(2, block_location(0, 0)), "");  // block 0 carries no text
}

TEST_P(MessageBaseTest, DamagedChainsEndTheRead) {
  BlockFileBytes b;
  uint32_t circle = b.add(std::string(512, 'a') + std::string(512, 'b'), 0, {5, 9});
  // Leads the second block back to the first; the read must still give both blocks once.
  b.set_next(0, 9, 5);
  uint32_t self = b.add("self", 0, {30});
  b.set_next(0, 30, 30);
  b.add("last", 0, {150});
  b.set_next(0, 150, 2000);  // past the end of the file
  write_blocks(b);
  EXPECT_EQ(read(2, circle), std::string(512, 'a') + std::string(512, 'b'));
  EXPECT_EQ(read(2, self).substr(0, 4), "self");
  EXPECT_EQ(read(2, self).size(), 512u);
  EXPECT_EQ(read(2, block_location(0, 150)).substr(0, 4), "last");
  EXPECT_EQ(read(2, block_location(0, 150)).size(), 512u);
  EXPECT_EQ(read(2, block_location(0, 2000)), "");
  EXPECT_EQ(read(2, block_location(9, 1)), "");  // a section the file does not hold
  // A file cut inside a block gives what is there.
  tree.truncate(block_file_path(tree, "GENERAL"), 4096 + 5 * 512 + 100);
  // Block 5 starts at 6,656, so 100 bytes of it remain; block 9 would start at 8,704 and is
  // dropped.
  EXPECT_EQ(read(2, circle), std::string(100, 'a'));
}

TEST_P(MessageBaseTest, AMissingBlockFileIsMadeEmpty) {
  // Its first block holds nothing but NULs.
  EXPECT_EQ(read(2, block_location(0, 1)), std::string(512, '\0'));
  // Read after the call above, which is what creates the file.
  Bytes made = tree.read_file(block_file_path(tree, "GENERAL"));
  if (tree.lower_case()) made = tree.read_file(tree.messages_dir() + "/general.dat");
  // A zeroed table of 4,096 bytes and 150 blocks of 512.
  EXPECT_EQ(made, Bytes(80896, '\0'));
}

TEST_P(MessageBaseTest, ATextThatCannotBeHeldIsNone) {
  BlockFileBytes b;
  uint32_t two = b.add(std::string(1024, 'a'), 0, {5, 9});
  write_blocks(b);
  tree.write_file(message_file_path(tree, "GENERAL", 0, 1), std::string(4000, 'x'));
  TestRun t(tree);
  SubsState subs;
  start_sub_run(t.run(), subs);
  // Set after the run has started, so that the limit meets the texts: the chain asks for 1,025
  // bytes and the file for 4,001.
  t.system().set_allocation_limit(1000);
  EXPECT_EQ(read_post_text(t.run(), {2, two}, "GENERAL"), "");
  EXPECT_EQ(read_post_text(t.run(), {0, 1}, "GENERAL"), "");
}

INSTANTIATE_TEST_SUITE_P(Flavours, MessageBaseTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
