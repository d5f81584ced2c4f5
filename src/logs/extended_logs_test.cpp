// The Extended Logs and Extended Post Log tables, byte for byte in CP437.
#include "logs/extended_logs.h"

#include <gtest/gtest.h>

#include <optional>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "queue/recovery.h"
#include "subs/post_tally.h"
#include "subs/sub_test_tree.h"
#include "tests/support/kill_steps.h"
#include "tests/support/message_base.h"
#include "tests/support/packet_files.h"

namespace vorlix {
namespace {

class ExtendedLogsTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  ExtendedLogsTest() {
    tree.network("WWIVnet", 1).network("TestNet", 2).settings_file("PACKSCAN=PACK.LOG\n");
    tree.subboard("General", "GENERAL");
    write_subs_xtr(tree, "!0\n$WWIVnet GENERAL 1\n$TestNet 1234 1\n");
  }
  std::string log() { return tree.read_file(tree.name("PACK.LOG")); }
  HostTree tree{GetParam()};
  QueueState queue;
};

// The borders are spelled out apart from the code that draws them, so a change there shows as a
// difference. Each is 40 characters wide: 4, 26 and 6 double lines, two corners and two joints.
const std::string kTop =
    "\xC9\xCD\xCD\xCD\xCD\xCB" + std::string(26, '\xCD') + "\xCB" + std::string(6, '\xCD') + "\xBB";
const std::string kSeparator =
    "\xCC\xCD\xCD\xCD\xCD\xCE" + std::string(26, '\xCD') + "\xCE" + std::string(6, '\xCD') + "\xB9";
const std::string kBottom =
    "\xC8\xCD\xCD\xCD\xCD\xCA" + std::string(26, '\xCD') + "\xCA" + std::string(6, '\xCD') + "\xBC";

TEST_P(ExtendedLogsTest, WritesBothTablesAndDeletesTheTallies) {
  tree.write_text(tree.name("L1234.$$$"), "1\n1024");
  tree.write_text(tree.name("LGENERAL.$$$"), "2\n1025");
  TestRun t(tree);
  SubsState subs;
  start_sub_run(t.run(), subs);
  ASSERT_TRUE(t.run().packscan);
  t.run().packscan->count[3] = 3;
  t.run().packscan->bytes[3] = 2500;
  t.run().packscan->count[26] = 1;
  t.run().packscan->count[0] = 2;
  t.run().packscan->bytes[0] = 1;
  write_extended_logs(t.run(), subs, queue);
  const std::string want =
      "\r\n WWIVnet, Tue Dec 22 14:11:10 2026\r\n" + kTop + "\r\n" +
      "\xBA  # \xBA  Vorlix Extended Logs    \xBA  k   \xBA\r\n" + kSeparator + "\r\n" +
      "\xBA   2\xBA Unidentified type(s)     \xBA    1k\xBA\r\n"
      "\xBA   3\xBA Post(s)                  \xBA    3k\xBA\r\n"
      "\xBA   1\xBA Post by Sub name post(s) \xBA    0k\xBA\r\n" +
      kBottom + "\r\n\r\n" + kTop + "\r\n" +
      "\xBA  # \xBA Vorlix Extended Post Log \xBA  k   \xBA\r\n" + kSeparator + "\r\n" +
      "\xBA   1\xBA Sub Type: 1234    [NotR] \xBA    1k\xBA\r\n"
      "\xBA   2\xBA Sub Type: GENERAL [Rcvd] \xBA    2k\xBA\r\n" +
      kBottom + "\r\n";
  EXPECT_EQ(log(), want);
  EXPECT_TRUE(t.run().fs.find(kTallyPattern, true).empty());
}

TEST_P(ExtendedLogsTest, NothingCountedWritesNothingAndKeepsTheTallies) {
  tree.write_text(tree.name("L42.$$$"), "1\n10");
  TestRun t(tree);
  SubsState subs;
  start_sub_run(t.run(), subs);
  write_extended_logs(t.run(), subs, queue);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(tree.read_file(tree.name("L42.$$$")), "1\r\n10");
}

TEST_P(ExtendedLogsTest, TheMarksFollowTheCurrentNetwork) {
  TestRun t(tree);
  SubsState subs;
  start_sub_run(t.run(), subs, 1);
  t.run().packscan->count[15] = 1;
  t.run().packscan->bytes[15] = 2049;
  count_post(t.run(), subs, 26, 0, 1, std::string("GENERAL\0", 8));
  count_post(t.run(), subs, 3, 1234, 1, "");
  write_extended_logs(t.run(), subs, queue);
  const std::string log_text = log();
  EXPECT_NE(log_text.find("\r\n TestNet, "), std::string::npos);
  EXPECT_NE(log_text.find("\xBA   1\xBA SSM(s)                   \xBA    3k\xBA\r\n"),
            std::string::npos);
  // On TestNet the sub is carried under 1234, not GENERAL.
  EXPECT_NE(log_text.find("Sub Type: 1234    [Rcvd] "), std::string::npos);
  EXPECT_NE(log_text.find("Sub Type: GENERAL [NotR] "), std::string::npos);
}

// A tally file of an earlier run, the tallies commits kept for the post log
// and this run's count of the same sub type make one row; a kept line that
// names no tally file shows nothing.
TEST_P(ExtendedLogsTest, ThisRunsCountJoinsTheTallyFileOfItsSubType) {
  tree.write_text(tree.name("L42.$$$"), "1\n1000");
  tree.write_text(tree.name(kCommittedTallies),
                  "L42.$$$ 2 2000\nL7.$$$ 1 1\n..\\X.$$$ 5 5\nLPT1.$$$ 5 5\nL9.$$$ x 1\n");
  TestRun t(tree);
  SubsState subs;
  start_sub_run(t.run(), subs);
  t.run().packscan->count[3] = 1;
  count_post(t.run(), subs, 3, 42, 100, "");
  count_post(t.run(), subs, 3, 7, 1, "");
  write_extended_logs(t.run(), subs, queue);
  const std::string text = log();
  EXPECT_NE(text.find(kSeparator +
                      "\r\n"
                      "\xBA   4\xBA Sub Type: 42      [NotR] \xBA    4k\xBA\r\n"
                      "\xBA   2\xBA Sub Type: 7       [NotR] \xBA    1k\xBA\r\n" +
                      kBottom),
            std::string::npos)
      << text;
  EXPECT_TRUE(t.run().fs.find(kTallyPattern, true).empty());
  EXPECT_FALSE(tree.exists(tree.name(kCommittedTallies)));
}

#ifndef _WIN32  // kills in a forked child
// The post log's rows and the removal of the tallies they show are one
// commit. Killed at every step, and where its record is on the disk (the
// steps after it may not be), in every state a power cut may leave: as it
// was left; the removals on the disk but not the rows (ext4 may commit a
// removal first); the rows but not the removals (weaker POSIX rules); the
// rows' size but NULs for their bytes. After the next start and a later
// post log, every post is shown once and no NUL is in the log.
TEST_P(ExtendedLogsTest, APowerCutShowsEachTallyOnceInThePostLog) {
  const std::string tally = tree.name("L42.$$$");
  const std::string committed = tree.name("ABCDEFGH.VLY");
  auto posts_shown = [&] {
    const std::string text = tree.exists(tree.name("PACK.LOG")) ? log() : "";
    unsigned shown = 0;
    for (size_t at = text.find(" Sub Type: 42 "); at != std::string::npos;
         at = text.find(" Sub Type: 42 ", at + 1))
      shown += static_cast<unsigned>(std::stoul(text.substr(at - 5, 4)));
    return shown;
  };
  auto post_log = [](vorlix::Run& run, QueueState& state) {
    SubsState subs;
    start_sub_run(run, subs);
    run.packscan->count[3] = 1;
    write_extended_logs(run, subs, state);
  };
  // Every step killed with each cut in turn: a cut's states, then the next cut's.
  unsigned cuts = 0;
  for (int cut = 0; cut < 4; ++cut) {
    std::optional<TestRun> t;  // a fresh one for every child
    KillSteps steps;
    steps.label = "cut " + std::to_string(cut) + ", ";
    steps.set_up = [&] {
      t.reset();
      for (const std::string& f : commit_records(tree)) tree.remove(f);
      tree.remove(tree.name("PACK.LOG"));
      tree.write_text(tally, "1\n100");
      tree.write_file(committed, "L42.$$$ 2 200\r\n");
      t.emplace(tree);
    };
    steps.run = [&](DosFs& fs) -> int {
      NoKeyboard keys;
      vorlix::Run run(fs, t->system(), t->console(), keys);
      QueueState state;
      post_log(run, state);
      _exit(0);  // not through the destructors, which add steps
    };
    steps.check = [&](const KilledStep& end) {
      const std::string pack = tree.name("PACK.LOG");
      if (end.killed && !commit_records(tree).empty() && tree.exists(pack)) {
        ++cuts;
        const std::string now = tree.read_file(pack);
        // Where the post log's table begins: after the line end of the table before.
        const size_t rows = now.find("\r\n\r\n\xC9");
        const size_t at = rows == std::string::npos ? now.size() : rows + 2;
        if (cut == 1) tree.write_file(pack, now.substr(0, at));
        if (cut == 2 && !tree.exists(tally)) tree.write_text(tally, "1\n100");
        if (cut == 2 && !tree.exists(committed)) tree.write_file(committed, "L42.$$$ 2 200\r\n");
        if (cut == 3) tree.write_file(pack, now.substr(0, at) + std::string(now.size() - at, '\0'));
      }
      // The next start, then a later run's post log.
      {
        QueueState state;
        ASSERT_TRUE(recover_host_queue(t->run(), state));
        post_log(t->run(), state);
      }
      EXPECT_EQ(posts_shown(), 3u);
      EXPECT_EQ(log().find('\0'), std::string::npos);
      EXPECT_FALSE(tree.exists(tally));
      EXPECT_FALSE(tree.exists(committed));
      EXPECT_TRUE(commit_records(tree).empty());
    };
    kill_at_every_step([&]() -> DosFs& { return t->fs(); }, steps);
    if (HasFailure()) return;
  }
  EXPECT_GT(cuts, 4u);
}
#endif

// Both flavours have to give the same log bytes, CR LF line ends included.
INSTANTIATE_TEST_SUITE_P(Flavours, ExtendedLogsTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
