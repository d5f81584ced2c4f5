// The post tally files L<key>.$$$ in the BBS main directory.
#include "subs/post_tally.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "subs/sub_test_tree.h"

namespace vorlix {
namespace {

class PostTallyTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  PostTallyTest() { tree.network("WWIVnet", 1).settings_file("PACKSCAN=PACK.LOG\n"); }
  // Gives the raw bytes of a key's tally file, line ends included. A file not written yet reads as
  // empty text, which is how a test sees that counts are still held in memory.
  std::string tally(std::string_view key) {
    return tree.read_file(tree.name("L" + std::string(key) + ".$$$"));
  }
  HostTree tree{GetParam()};
};

TEST_P(PostTallyTest, CountsPostsAndBytesPerSubType) {
  // The file holds the count on its first line and the bytes on its second. The one post of 11
  // bytes counted for type 7 adds to these: 3 + 1 = 4 and 400 + 11 = 411.
  tree.write_text(tree.name("L7.$$$"), "3\n400");
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  count_post(t.run(), subs, 3, 42, 100, "title");
  count_post(t.run(), subs, 5, 42, 50, "title");
  count_post(t.run(), subs, 3, 7, 11, "");
  // The length is needed because the data holds NULs: 7 + 1 + 5 + 1 + 4 = 18 bytes. The next call
  // spells the name in another case but goes to the same file, so the bytes come to 30 + 5 = 35.
  count_post(t.run(), subs, 26, 0, 30, std::string("genchat\0title\0text", 18));
  count_post(t.run(), subs, 26, 0, 5, std::string("GenChat\0", 8));
  EXPECT_EQ(tally("42"), "");  // held until the end of the analysis
  flush_post_tallies(t.run(), subs);
  EXPECT_EQ(tally("42"), "2\r\n150");
  EXPECT_EQ(tally("7"), "4\r\n411");
  EXPECT_EQ(tally("GENCHAT"), "2\r\n35");
}

// A commit carries what was counted in a file of its own (no commit
// rewrites another's), read with those of earlier commits; the tally files
// stay as they were.
TEST_P(PostTallyTest, EachCommitKeepsItsCountsInAFileOfItsOwn) {
  tree.write_text(tree.name("L7.$$$"), "3\n400");
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  // Both rounds share one SubsState, so queueing must empty the pending counts. If they stayed,
  // the second file would say 2 200 for L42.$$$ instead of 1 100.
  for (int round = 0; round < 2; ++round) {
    count_post(t.run(), subs, 3, 42, 100, "");
    count_post(t.run(), subs, 26, 0, 5, std::string("GenChat\0", 8));
    HostQueue queue(t.run(), t_queue);
    queue_post_tallies(t.run(), subs, queue);
    EXPECT_TRUE(subs.pending_tallies.by_file.empty());
    ASSERT_TRUE(queue.commit());
  }
  std::vector<std::string> kept;
  for (const std::string& f : tree.list_dir("")) {
    if (dos_upper(f).ends_with(".VLY")) kept.push_back(f);
  }
  ASSERT_EQ(kept.size(), 2u);
  for (const std::string& f : kept)
    EXPECT_EQ(tree.read_file(f), "L42.$$$ 1 100\r\nLGENCHAT.$$$ 1 5\r\n");
  std::vector<std::string> read;
  const std::map<std::string, Tally> all = read_committed_tallies(t.run(), &read);
  EXPECT_EQ(read.size(), 2u);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.at("L42.$$$").count, 2u);
  EXPECT_EQ(all.at("L42.$$$").bytes, 200u);
  EXPECT_EQ(all.at("LGENCHAT.$$$").bytes, 10u);
  EXPECT_EQ(tally("7"), "3\r\n400");
  EXPECT_FALSE(tree.exists(tree.name("L42.$$$")));
}

TEST_P(PostTallyTest, AnUnreadableTallyStartsAfresh) {
  // An empty file has no numbers to add to, so the one post of 9 bytes makes up the whole tally.
  tree.write_file(tree.name("L42.$$$"), "");
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  count_post(t.run(), subs, 3, 42, 9, "");
  flush_post_tallies(t.run(), subs);
  EXPECT_EQ(tally("42"), "1\r\n9");
}

// The sub type name of a remote post names the file: it stays in the main
// directory and 8.3, whatever the name holds.
TEST_P(PostTallyTest, RemoteSubTypeNamesNeverLeaveTheMainDirectory) {
  tree.make_dir("sub");
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  const std::vector<std::string> before = tree.list_dir("");
  // A name is cut at the first character that a tally name cannot hold, so sub/x counts as SUB and
  // C:X as C. A name with nothing before that character gets no file, and neither does PT1, which
  // would make LPT1, a DOS device name.
  for (const char* name : {"../../evil", "..", "sub/x", "\\abs", "C:X", "PT1", " x", "*", "."}) {
    count_post(t.run(), subs, 26, 0, 1, std::string(name) + std::string(1, '\0'));
  }
  // Without a NUL the whole data is the name, of which seven letters fit behind the L.
  count_post(t.run(), subs, 26, 0, 1, "ABCDEFGHIJKLMNOP");
  flush_post_tallies(t.run(), subs);
  std::vector<std::string> added;
  for (const std::string& n : tree.list_dir("")) {
    if (std::find(before.begin(), before.end(), n) == before.end()) added.push_back(n);
  }
  const std::vector<std::string> want =
      tree.lower_case() ? std::vector<std::string>{"labcdefg.$$$", "lc.$$$", "lsub.$$$"}
                        : std::vector<std::string>{"LABCDEFG.$$$", "LC.$$$", "LSUB.$$$"};
  EXPECT_EQ(added, want);
  EXPECT_TRUE(tree.list_dir("sub").empty());
  EXPECT_EQ(tally("SUB"), "1\r\n1");
}

TEST_P(PostTallyTest, ManySubTypesAreWrittenOutOnTheWay) {
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  // One type more than may be pending: the count that goes past the limit writes out the whole
  // map, itself included, so the first and the last type are both on disk with no flush called.
  for (uint16_t type = 1; type <= kPendingTallies + 1; ++type)
    count_post(t.run(), subs, 3, type, 2, "");
  EXPECT_EQ(tally("1"), "1\r\n2");
  EXPECT_EQ(tally(std::to_string(kPendingTallies + 1)), "1\r\n2");
  EXPECT_TRUE(subs.pending_tallies.by_file.empty());
}

TEST(TallyFileName, IsCutToEightThree) {
  EXPECT_EQ(tally_file_name("GENCHAT"), "LGENCHAT.$$$");
  EXPECT_EQ(tally_file_name("genchat2"), "LGENCHAT.$$$");
  EXPECT_EQ(tally_file_name("1234"), "L1234.$$$");
  EXPECT_EQ(tally_file_name("a.b"), "LA.$$$");
  EXPECT_EQ(tally_file_name(""), std::nullopt);
  EXPECT_EQ(tally_file_name("PT9"), std::nullopt);
  EXPECT_EQ(tally_file_name("PT10"), "LPT10.$$$");
}

INSTANTIATE_TEST_SUITE_P(Flavours, PostTallyTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
