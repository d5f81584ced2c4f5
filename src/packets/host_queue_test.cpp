/*
 * Runs HostQueue against a tree of files and checks what is left there, once for each tree
 * flavour. Added packets wait in work files in a network's directory; a commit turns these into
 * the host's packet files and then writes the marks into local.net. VORLIX.JNL is the record from
 * which recover_host_queue finishes a commit that was cut off. The fixture holds the tree, a run
 * over it and the packets a, b and c, and the tests read the results back through the tree, not
 * through the queue.
 */
#include "packets/host_queue.h"

#include <gtest/gtest.h>

#include "platform/fault_fs.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

// Together with body_of this splits one packet at byte 24, because HostQueue::add takes the header
// and the body as separate arguments.
PacketHeader header_of(const TestPacket& p) {
  PacketHeader h;
  h.raw = packet_header_bytes(p);
  return h;
}

std::string body_of(const TestPacket& p) {
  return packet_bytes(p).substr(PacketHeader::kSize);
}

// A file system on which the rename into the queue fails, as if the run were
// cut off right after its intent record was written.
class NoQueueRenameFs : public DosFsWrapper {
 public:
  using DosFsWrapper::DosFsWrapper;
  // Refuses each rename without touching a file, so the work file is still there under its own
  // name when recovery looks for it.
  bool rename_new(std::string_view, std::string_view) override { return false; }
};

class HostQueueTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  // This body runs after test has been built from tree, so the networks come too late for
  // TestRun's constructor and SetUp has to hand them to the run. WWIVNET has index 0 and LINKNET
  // index 1.
  HostQueueTest() : tree(GetParam()) { tree.network("WWIVNET", 1).network("LINKNET", 20); }
  void SetUp() override { use_tree_networks(test.run(), tree); }

  // The directory as the run names it, ending in a separator, since file names are appended
  // directly. The tests use tree.net_dir(n) to look at the same directory from outside.
  std::string dir(size_t n) { return test.run().networks.entries[n].directory(); }

  // A commit of c into network 1 with one mark in local.net (holding a and
  // b), cut off right after its intent record was written.
  void cut_off_commit(uint64_t after_header, const TestPacket& marked) {
    write_packet_file(tree, tree.net_file(0, "local.net"), {a, b});
    const std::string local_dos = dir(0) + "local.net";
    NoQueueRenameFs fs(test.fs());
    vorlix::Run run(fs, test.system(), test.console(), keys);
    use_tree_networks(run, tree);
    File held = File::open(fs, local_dos, OpenMode::ReadWrite, Share::DenyWrite);
    HostQueue q(run);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(q.add(dir(1), header_of(c), body_of(c)));
    q.mark_after_commit(held, local_dos, after_header, header_of(marked));
    // Once the record is written the packets count as committed, although commit returns false. A
    // caller that queued them again would have them sent twice after recovery.
    EXPECT_FALSE(q.commit());
    EXPECT_TRUE(q.committed_anyway());
  }

  // Must stay ahead of test: members are built in the order of declaration, and test takes tree.
  HostTree tree;
  TestRun test{tree};
  NoKeyboard keys;
  const TestPacket a = ssm_packet(7, 1, "first notice");
  const TestPacket b = ssm_packet(8, 1, "second notice, somewhat longer");
  const TestPacket c = email_packet(9, 1, 1, 1, "Title", "Sender\r\nDate\r\nBody");
};

TEST_P(HostQueueTest, ACommitLeavesOneWholePacketFilePerDirectoryAndNothingElse) {
  tree.write_file(tree.net_file(1, "P1.NET"), packet_bytes(c));  // the host's own
  {
    HostQueue q(test.run());
    ASSERT_TRUE(q.add(dir(0), header_of(a), body_of(a)));
    ASSERT_TRUE(q.add(dir(1), header_of(b), body_of(b)));
    // add_raw takes a whole packet, header included; c must land behind a in the same file.
    ASSERT_TRUE(q.add_raw(dir(0), packet_bytes(c)));
    EXPECT_TRUE(host_packet_files(tree, tree.net_dir(0)).empty());  // nothing seen before
    ASSERT_TRUE(q.commit());
  }
  const auto files0 = host_packet_files(tree, tree.net_dir(0));
  ASSERT_EQ(files0.size(), 1u);
  EXPECT_EQ(tree.read_file(files0[0]), packet_file_bytes({a, c}));
  EXPECT_EQ(tree.read_file(tree.net_file(1, "P1.NET")), packet_bytes(c));
  // The host's own P1.NET is counted here too, so the total is its c plus the newly committed b.
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)).size(),
            packet_bytes(c).size() + packet_bytes(b).size());
  EXPECT_TRUE(queue_work_files(tree, tree.net_dir(0)).empty());
  EXPECT_TRUE(queue_work_files(tree, tree.net_dir(1)).empty());
  EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
}

TEST_P(HostQueueTest, WorkNotCommittedIsDroppedAndASavepointTakesBackWhatFollowsIt) {
  {
    HostQueue q(test.run());
    ASSERT_TRUE(q.add(dir(0), header_of(a), body_of(a)));
    EXPECT_FALSE(queue_work_files(tree, tree.net_dir(0)).empty());
  }
  // Destroying a queue that was not committed takes its work files with it.
  EXPECT_TRUE(queue_work_files(tree, tree.net_dir(0)).empty());
  EXPECT_TRUE(host_packet_files(tree, tree.net_dir(0)).empty());

  HostQueue q(test.run());
  ASSERT_TRUE(q.add(dir(0), header_of(a), body_of(a)));
  const HostQueue::Savepoint sp = q.savepoint();
  ASSERT_TRUE(q.add(dir(0), header_of(b), body_of(b)));
  ASSERT_TRUE(q.add(dir(1), header_of(c), body_of(c)));
  // b must leave a file that keeps a, while network 1 was first used after the savepoint and must
  // end up with no packet file.
  q.roll_back(sp);
  ASSERT_TRUE(q.commit());
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(0)), packet_bytes(a));
  EXPECT_TRUE(host_packet_files(tree, tree.net_dir(1)).empty());
}

TEST_P(HostQueueTest, AFailedWriteCommitsNothingAndMarksNothing) {
  const std::string local = tree.net_file(0, "local.net");
  write_packet_file(tree, local, {a, b});
  FaultFs fs(test.fs());
  fs.fail_write_number(1);
  vorlix::Run run(fs, test.system(), test.console(), keys);
  use_tree_networks(run, tree);
  File held = File::open(fs, run.networks.entries[0].directory() + "local.net", OpenMode::ReadWrite,
                         Share::DenyWrite);
  ASSERT_TRUE(held);
  HostQueue q(run);
  // The result is left unchecked; what counts is that commit reports the failure.
  q.add(dir(1), header_of(c), body_of(c));
  q.mark_after_commit(held, "local.net", PacketHeader::kSize, header_of(a));
  EXPECT_FALSE(q.commit());
  held.close();
  EXPECT_TRUE(host_packet_files(tree, tree.net_dir(1)).empty());
  EXPECT_TRUE(queue_work_files(tree, tree.net_dir(1)).empty());
  // Both packets must still be live: a mark without its commit would lose a with nothing queued in
  // its place.
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({a, b}));
}

TEST_P(HostQueueTest, ACommitCutOffAfterItsRecordIsFinishedAtTheNextStart) {
  const std::string local = tree.net_file(0, "local.net");
  // The size of a's packet plus 24 is the position just after b's header, so the mark is for the
  // second packet.
  cut_off_commit(packet_bytes(a).size() + PacketHeader::kSize, b);
  // Not yet in the host's queue, and b still live.
  EXPECT_TRUE(host_packet_files(tree, tree.net_dir(1)).empty());
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({a, b}));
  ASSERT_TRUE(tree.exists(tree.name("VORLIX.JNL")));

  ASSERT_TRUE(recover_host_queue(test.run()));
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));
  TestPacket b_deleted = b;
  // The mark changes main_type alone; the rest of b must come back byte for byte.
  b_deleted.main_type = 65535;
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({a, b_deleted}));
  EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
  EXPECT_TRUE(queue_work_files(tree, tree.net_dir(1)).empty());

  // Done once: a second start changes nothing.
  ASSERT_TRUE(recover_host_queue(test.run()));
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));
}

TEST_P(HostQueueTest, AMarkIsNotWrittenAgainIntoAFileThatIsNoLongerTheSame) {
  const std::string local = tree.net_file(0, "local.net");
  cut_off_commit(PacketHeader::kSize, a);
  // The host took local.net and a new one came in meanwhile.
  write_packet_file(tree, local, {c, b});
  // The recorded mark is for a at offset 0, where c now stands. Recovery still succeeds and queues
  // the committed packet; it leaves out only the mark, which would delete a packet nobody has
  // handled.
  ASSERT_TRUE(recover_host_queue(test.run()));
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({c, b}));
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));
}

TEST_P(HostQueueTest, WorkFilesOfARunThatStoppedBeforeItsCommitAreRemovedAtStart) {
  // With no VORLIX.JNL in the tree nothing says this file was committed, so it is removed and not
  // renamed into the queue.
  tree.write_file(tree.net_dir(1) + "/" + tree.name("ABCDEFGH.VLQ"), packet_bytes(a));
  ASSERT_TRUE(recover_host_queue(test.run()));
  EXPECT_TRUE(queue_work_files(tree, tree.net_dir(1)).empty());
  EXPECT_TRUE(host_packet_files(tree, tree.net_dir(1)).empty());
}

TEST_P(HostQueueTest, ARecordThatCannotBeReadStopsTheQueueAndIsKept) {
  tree.write_file(tree.name("VORLIX.JNL"), "VORLIX commit 2\nrename=x\n");
  // The record is the only note of what a commit still had to do, so it must outlast a failed
  // reading.
  EXPECT_FALSE(recover_host_queue(test.run()));
  EXPECT_TRUE(tree.exists(tree.name("VORLIX.JNL")));
}

INSTANTIATE_TEST_SUITE_P(Trees, HostQueueTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
