#include "queue/host_queue.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>

#include "platform/bytes.h"
#include "platform/fault_fs.h"
#include "tests/support/kill_steps.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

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
  bool rename_new(std::string_view, std::string_view) override { return false; }
};

class HostQueueTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  HostQueueTest() : tree(GetParam()) { tree.network("WWIVNET", 1).network("LINKNET", 20); }
  void SetUp() override { use_tree_networks(test.run(), tree); }

  std::string dir(size_t n) { return test.run().networks.entries[n].directory(); }

  // A commit of c into network 1 with one mark in local.net (holding a and
  // b), cut off right after its intent record was written.
  void cut_off_commit(uint64_t after_header, const TestPacket& marked) {
    cut_off_commit({{after_header, marked}});
  }
  void cut_off_commit(const std::vector<std::pair<uint64_t, TestPacket>>& marks) {
    write_packet_file(tree, tree.net_file(0, "local.net"), {a, b});
    const std::string local_dos = dir(0) + "local.net";
    NoQueueRenameFs fs(test.fs());
    vorlix::Run run(fs, test.system(), test.console(), keys);
    QueueState run_queue;
    use_tree_networks(run, tree);
    File held = File::open(fs, local_dos, OpenMode::ReadWrite, Share::DenyWrite);
    HostQueue q(run, run_queue);
    ASSERT_TRUE(q.add(dir(1), header_of(c), body_of(c)));
    for (const auto& [after_header, marked] : marks)
      q.mark_after_commit(held, local_dos, after_header, header_of(marked));
    const CommitResult result = q.commit();
    EXPECT_FALSE(result);
    EXPECT_EQ(result.outcome(), CommitResult::Unfinished);
    EXPECT_TRUE(result.committed());
  }

  HostTree tree;
  TestRun test{tree};
  QueueState test_queue;
  NoKeyboard keys;
  const TestPacket a = ssm_packet(7, 1, "first notice");
  const TestPacket b = ssm_packet(8, 1, "second notice, somewhat longer");
  const TestPacket c = email_packet(9, 1, 1, 1, "Title", "Sender\r\nDate\r\nBody");
};

TEST_P(HostQueueTest, ACommitLeavesOneWholePacketFilePerDirectoryAndNothingElse) {
  tree.write_file(tree.net_file(1, "P1.NET"), packet_bytes(c));  // the host's own
  {
    HostQueue q(test.run(), test_queue);
    ASSERT_TRUE(q.add(dir(0), header_of(a), body_of(a)));
    ASSERT_TRUE(q.add(dir(1), header_of(b), body_of(b)));
    ASSERT_TRUE(q.add_raw(dir(0), packet_bytes(c)));
    EXPECT_TRUE(host_packet_files(tree, tree.net_dir(0)).empty());  // nothing seen before
    ASSERT_TRUE(q.commit());
  }
  const auto files0 = host_packet_files(tree, tree.net_dir(0));
  ASSERT_EQ(files0.size(), 1u);
  EXPECT_EQ(tree.read_file(files0[0]), packet_file_bytes({a, c}));
  EXPECT_EQ(tree.read_file(tree.net_file(1, "P1.NET")), packet_bytes(c));
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)).size(),
            packet_bytes(c).size() + packet_bytes(b).size());
  EXPECT_TRUE(queue_work_files(tree, tree.net_dir(0)).empty());
  EXPECT_TRUE(queue_work_files(tree, tree.net_dir(1)).empty());
  EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
}

TEST_P(HostQueueTest, WorkNotCommittedIsDroppedAndASavepointTakesBackWhatFollowsIt) {
  {
    HostQueue q(test.run(), test_queue);
    ASSERT_TRUE(q.add(dir(0), header_of(a), body_of(a)));
    EXPECT_FALSE(queue_work_files(tree, tree.net_dir(0)).empty());
  }
  EXPECT_TRUE(queue_work_files(tree, tree.net_dir(0)).empty());
  EXPECT_TRUE(host_packet_files(tree, tree.net_dir(0)).empty());

  HostQueue q(test.run(), test_queue);
  ASSERT_TRUE(q.add(dir(0), header_of(a), body_of(a)));
  const HostQueue::Savepoint sp = q.savepoint();
  ASSERT_TRUE(q.add(dir(0), header_of(b), body_of(b)));
  ASSERT_TRUE(q.add(dir(1), header_of(c), body_of(c)));
  q.roll_back(sp);
  ASSERT_TRUE(q.commit());
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(0)), packet_bytes(a));
  EXPECT_TRUE(host_packet_files(tree, tree.net_dir(1)).empty());
}

// Whatever kind of step follows a savepoint, rolling back to it drops it;
// what came before stays.
TEST_P(HostQueueTest, ASavepointDropsEveryKindOfStepAddedAfterIt) {
  const std::string local = tree.net_file(0, "local.net");
  const std::string local_dos = dir(0) + "local.net";
  write_packet_file(tree, local, {a, b});
  tree.write_file(tree.name("GONE.TXT"), "stays");
  tree.write_file(tree.name("LOG.TXT"), "first\r\n");
  tree.write_file(tree.name("LIST.DIR"), "old list");
  tree.write_file(tree.name("FROM.VLA"), "absorbed");
  File held = File::open(test.fs(), local_dos, OpenMode::ReadWrite, Share::DenyWrite);
  HostQueue q(test.run(), test_queue);
  ASSERT_TRUE(q.add(dir(0), header_of(c), body_of(c)));
  q.mark_after_commit(held, local_dos, PacketHeader::kSize, header_of(a));
  q.append_line_after_commit("LOG.TXT", "before");
  q.write_after_commit("STATE.TXT", "before");
  const HostQueue::Savepoint sp = q.savepoint();
  ASSERT_TRUE(q.add(dir(0), header_of(b), body_of(b)));
  ASSERT_TRUE(q.hold(dir(1), packet_bytes(a)));
  q.mark_after_commit(held, local_dos, packet_bytes(a).size() + PacketHeader::kSize,
                      header_of(b));
  q.remove_after_commit("GONE.TXT");
  q.place_after_commit("FROM.VLA", "PLACED.TXT");
  q.append_line_after_commit("LOG.TXT", "after");
  q.write_after_commit("STATE.TXT", "after");
  q.write_after_commit("OTHER.TXT", "after");
  q.absorb_after_commit("FROM.VLA", "LOG.TXT");
  std::optional<HostQueue::Replacement> list = q.replacement_file("LIST.DIR");
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->file.write("new list") && list->file.close());
  q.replace_after_commit(list->work_path, "LIST.DIR");
  q.roll_back(sp);
  ASSERT_TRUE(q.commit());
  held.close();

  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(0)), packet_bytes(c));
  for (const std::string& f : tree.list_dir(tree.net_dir(1)))
    EXPECT_FALSE(dos_upper(f).ends_with(".VLH")) << f;
  TestPacket a_deleted = a;
  a_deleted.main_type = 65535;
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({a_deleted, b}));
  EXPECT_EQ(tree.read_file(tree.name("GONE.TXT")), "stays");
  EXPECT_EQ(tree.read_file(tree.name("LOG.TXT")), "first\r\nbefore\r\n");
  EXPECT_EQ(tree.read_file(tree.name("STATE.TXT")), "before");
  EXPECT_FALSE(tree.exists(tree.name("OTHER.TXT")));
  EXPECT_FALSE(tree.exists(tree.name("PLACED.TXT")));
  EXPECT_EQ(tree.read_file(tree.name("FROM.VLA")), "absorbed");
  EXPECT_EQ(tree.read_file(tree.name("LIST.DIR")), "old list");
  for (const std::string& f : tree.list_dir(""))
    EXPECT_FALSE(dos_upper(f).ends_with(".VLW")) << f;
}

// No commit writes bytes at an offset any more; a record of a run before
// that holds such a step is still finished, once.
TEST_P(HostQueueTest, BytesAtAnOffsetThatARecordNotesAreWrittenAtTheNextStart) {
  tree.write_file(tree.name("COUNTS.DAT"), std::string(8, '\0'));
  tree.write_file(tree.name("VORLIX.JNL"),
                  "VORLIX commit 3\npatch=COUNTS.DAT\nat=4\nbytes=0700\nend\n");
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(tree.read_file(tree.name("COUNTS.DAT")), std::string("\0\0\0\0\x07\0\0\0", 8));
  EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
  tree.write_file(tree.name("VORLIX.JNL"),
                  "VORLIX commit 5\npatch=COUNTS.DAT\nat=6\nbytes=09\nend\n");
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(tree.read_file(tree.name("COUNTS.DAT")), std::string("\0\0\0\0\x07\0\x09\0", 8));
}

TEST_P(HostQueueTest, AFailedWriteCommitsNothingAndMarksNothing) {
  const std::string local = tree.net_file(0, "local.net");
  write_packet_file(tree, local, {a, b});
  FaultFs fs(test.fs());
  fs.fail_write_number(1);
  vorlix::Run run(fs, test.system(), test.console(), keys);
  QueueState run_queue;
  use_tree_networks(run, tree);
  File held = File::open(fs, run.networks.entries[0].directory() + "local.net", OpenMode::ReadWrite,
                         Share::DenyWrite);
  ASSERT_TRUE(held);
  HostQueue q(run, run_queue);
  q.add(dir(1), header_of(c), body_of(c));
  q.mark_after_commit(held, "local.net", PacketHeader::kSize, header_of(a));
  EXPECT_FALSE(q.commit());
  held.close();
  EXPECT_TRUE(host_packet_files(tree, tree.net_dir(1)).empty());
  EXPECT_TRUE(queue_work_files(tree, tree.net_dir(1)).empty());
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({a, b}));
}

TEST_P(HostQueueTest, ACommitCutOffAfterItsRecordIsFinishedAtTheNextStart) {
  const std::string local = tree.net_file(0, "local.net");
  cut_off_commit(packet_bytes(a).size() + PacketHeader::kSize, b);
  // Not yet in the host's queue, and b still live.
  EXPECT_TRUE(host_packet_files(tree, tree.net_dir(1)).empty());
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({a, b}));
  ASSERT_TRUE(tree.exists(tree.name("VORLIX.JNL")));

  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));
  TestPacket b_deleted = b;
  b_deleted.main_type = 65535;
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({a, b_deleted}));
  EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
  EXPECT_TRUE(queue_work_files(tree, tree.net_dir(1)).empty());

  // Done once: a second start changes nothing.
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));
}

TEST_P(HostQueueTest, AMarkIsNotWrittenAgainIntoAFileThatIsNoLongerTheSame) {
  const std::string local = tree.net_file(0, "local.net");
  cut_off_commit(PacketHeader::kSize, a);
  // The host took local.net and a new one came in meanwhile.
  write_packet_file(tree, local, {c, b});
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({c, b}));
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));
}

// Marks of packets that follow each other are noted as one run, written
// again only where every packet of it is still the one noted.
TEST_P(HostQueueTest, ARunOfMarksIsWrittenAgainOnlyWhereEveryPacketIsTheSame) {
  const std::string local = tree.net_file(0, "local.net");
  const uint64_t after_b = packet_bytes(a).size() + PacketHeader::kSize;
  TestPacket a_deleted = a, b_deleted = b;
  a_deleted.main_type = b_deleted.main_type = 65535;
  cut_off_commit({{PacketHeader::kSize, a}, {after_b, b}});
  EXPECT_NE(tree.read_file(tree.name("VORLIX.JNL")).find("\nrun=24 2 "), std::string::npos);
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({a_deleted, b_deleted}));

  for (const std::string& f : host_packet_files(tree, tree.net_dir(1))) tree.remove(f);
  cut_off_commit({{PacketHeader::kSize, a}, {after_b, b}});
  TestPacket other = b;
  other.from_node = 9;
  write_packet_file(tree, local, {a, other});
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({a, other}));
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));

  // The record of the version before holds a mark for each packet.
  tree.write_file(tree.name("VORLIX.JNL"), "VORLIX commit 3\nmark=" + dir(0) +
                                               "local.net\nat=24\nheader=" +
                                               hex_of(packet_header_bytes(a)) + "\nend\n");
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({a_deleted, other}));
}

// A file handed over at once (local.net given back) does not wait for its
// marks to reach the disk: their record stays for the next start, which
// writes them again only where the system has started since (a power cut
// may have lost them), finding the file under the name it was given.
TEST_P(HostQueueTest, MarksLeftToTheCacheAreWrittenAgainOnlyAfterTheSystemStartedAgain) {
  const std::string taken = tree.net_file(0, "LOCAL.VLN");
  const std::string given_back = tree.net_file(0, "local.net");
  const std::string taken_dos = dir(0) + "LOCAL.VLN";
  TestPacket a_deleted = a, b_deleted = b;
  a_deleted.main_type = b_deleted.main_type = 65535;
  const uint64_t after_b = packet_bytes(a).size() + PacketHeader::kSize;
  auto commit_and_give_back = [&] {
    for (const std::string& f : host_packet_files(tree, tree.net_dir(1))) tree.remove(f);
    write_packet_file(tree, taken, {a, b});
    {
      File held = File::open(test.fs(), taken_dos, OpenMode::ReadWrite, Share::DenyWrite);
      HostQueue q(test.run(), test_queue);
      ASSERT_TRUE(q.add(dir(1), header_of(c), body_of(c)));
      q.mark_after_commit(held, taken_dos, PacketHeader::kSize, header_of(a));
      q.mark_after_commit(held, taken_dos, after_b, header_of(b));
      q.marked_file_may_become(taken_dos, dir(0) + "LOCAL.NET");
      ASSERT_TRUE(q.commit(HostQueue::Settle::MarksLater));
    }
    EXPECT_EQ(tree.read_file(taken), packet_file_bytes({a_deleted, b_deleted}));
    EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));
    EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
    const std::string record = tree.read_file(tree.name("VORLIX.JNM"));
    EXPECT_NE(record.find("\nboot=" + *test.system().boot_id() + "\n"), std::string::npos);
    EXPECT_NE(record.find("\nthen=" + dir(0) + "LOCAL.NET\nrun=24 2 "), std::string::npos);
    tree.remove(taken);
  };

  test.system().set_boot_id("0d7c1a52-5c1e-4a51-9d1e-3f2b1c0a9e11");
  // A power cut lost the marks; the file was given back before it.
  commit_and_give_back();
  write_packet_file(tree, given_back, {a, b});
  test.system().set_boot_id("7f3e2b10-0a4d-4c8e-b6a1-52c9d0e4f3a7");
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(tree.read_file(given_back), packet_file_bytes({a_deleted, b_deleted}));
  EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNM")));

  // No new start: what the file holds now is what someone made of it since
  // (the sysop put the packets back), and stays.
  commit_and_give_back();
  write_packet_file(tree, given_back, {a, b});
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(tree.read_file(given_back), packet_file_bytes({a, b}));
  EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNM")));

  // Where the system does not tell, the marks reach the disk with the commit.
  test.system().set_boot_id(std::nullopt);
  write_packet_file(tree, taken, {a, b});
  {
    File held = File::open(test.fs(), taken_dos, OpenMode::ReadWrite, Share::DenyWrite);
    HostQueue q(test.run(), test_queue);
    ASSERT_TRUE(q.add(dir(1), header_of(c), body_of(c)));
    q.mark_after_commit(held, taken_dos, PacketHeader::kSize, header_of(a));
    ASSERT_TRUE(q.commit(HostQueue::Settle::MarksLater));
  }
  EXPECT_EQ(tree.read_file(taken), packet_file_bytes({a_deleted, b}));
  EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNM")));
  EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
}

// A sync policy that defers nothing: every commit is on the disk, its
// record gone, when it returns, whatever it asked for.
TEST_P(HostQueueTest, APolicyThatDefersNothingSettlesEveryCommitAtOnce) {
  const std::string local = tree.net_file(0, "local.net");
  const std::string local_dos = dir(0) + "local.net";
  test_queue.sync.set_deferring(false);
  for (HostQueue::Settle when : {HostQueue::Settle::Later, HostQueue::Settle::MarksLater}) {
    write_packet_file(tree, local, {a, b});
    File held = File::open(test.fs(), local_dos, OpenMode::ReadWrite, Share::DenyWrite);
    HostQueue q(test.run(), test_queue);
    ASSERT_TRUE(q.add(dir(1), header_of(c), body_of(c)));
    q.mark_after_commit(held, local_dos, PacketHeader::kSize, header_of(a));
    ASSERT_TRUE(q.commit(when));
    EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
    EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNM")));
    TestPacket a_deleted = a;
    a_deleted.main_type = 65535;
    EXPECT_EQ(tree.read_file(local), packet_file_bytes({a_deleted, b}));
  }
}

TEST_P(HostQueueTest, WorkFilesOfARunThatStoppedBeforeItsCommitAreRemovedAtStart) {
  tree.write_file(tree.net_dir(1) + "/" + tree.name("ABCDEFGH.VLQ"), packet_bytes(a));
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_TRUE(queue_work_files(tree, tree.net_dir(1)).empty());
  EXPECT_TRUE(host_packet_files(tree, tree.net_dir(1)).empty());
}

TEST_P(HostQueueTest, ARecordThatCannotBeReadStopsTheQueueAndIsKept) {
  tree.write_file(tree.name("VORLIX.JNL"), "VORLIX commit 2\nrename=x\n");
  EXPECT_FALSE(recover_host_queue(test.run(), test_queue));
  EXPECT_TRUE(tree.exists(tree.name("VORLIX.JNL")));
}


// What one commit with every kind of write-back leaves: a packet for the
// host, a packet held for the next run, a file rewritten, a
// line appended, a small file written, a packet of local.net marked.
struct WriteBackCase {
  void queue(HostQueue& q, File& local, const std::string& local_dos, const std::string& d0,
             const std::string& d1, const PacketHeader& marked) {
    q.add_raw(d1, host);
    q.hold(d0, held);
    q.replace_after_commit("LIST.VLW", "LIST.DIR");
    q.append_line_after_commit("LINKNETS.NET", "WWIVNET 3 LINKNET 3");
    q.write_after_commit("LTNCHAT.$$$", "3\n1200");
    q.mark_after_commit(local, local_dos, PacketHeader::kSize, marked);
  }
  std::string host, held;
};

#ifndef _WIN32  // kills in a forked child
TEST_P(HostQueueTest, EveryWriteBackOfACommitIsDoneOnceWhereverTheRunIsKilled) {
  const std::string local = tree.net_file(0, "local.net");
  const std::string local_dos = dir(0) + "local.net";
  WriteBackCase wb{packet_bytes(c), packet_bytes(b)};
  auto set_up = [&] {
    for (size_t n = 0; n < 2; ++n) {
      for (const std::string& f : host_packet_files(tree, tree.net_dir(n))) tree.remove(f);
      for (const std::string& f : tree.list_dir(tree.net_dir(n)))
        if (dos_upper(f).ends_with(".VLH")) tree.remove(tree.net_dir(n) + "/" + f);
    }
    write_packet_file(tree, local, {a, b});
    tree.write_file(tree.name("LIST.DIR"), "old list");
    tree.write_file(tree.name("LIST.VLW"), "new list");
    tree.write_file(tree.name("LINKNETS.NET"), "WWIVNET 1 LINKNET 1");  // no line end
    tree.remove(tree.name("LTNCHAT.$$$"));
  };
  auto held_files = [&] {
    std::vector<std::string> found;
    for (const std::string& f : tree.list_dir(tree.net_dir(0)))
      if (dos_upper(f).ends_with(".VLH")) found.push_back(f);
    return found;
  };
  auto expect_once = [&] {
    EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));
    const auto held = held_files();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(tree.read_file(tree.net_dir(0) + "/" + held[0]), packet_bytes(b));
    EXPECT_EQ(tree.read_file(tree.name("LIST.DIR")), "new list");
    EXPECT_EQ(tree.read_file(tree.name("LINKNETS.NET")),
              "WWIVNET 1 LINKNET 1\r\nWWIVNET 3 LINKNET 3\r\n");
    EXPECT_EQ(tree.read_file(tree.name("LTNCHAT.$$$")), "3\n1200");
    TestPacket a_deleted = a;
    a_deleted.main_type = 65535;
    EXPECT_EQ(tree.read_file(local), packet_file_bytes({a_deleted, b}));
    EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
  };
  KillSteps steps;
  steps.set_up = set_up;
  steps.run = [&](DosFs& fs) -> int {
    vorlix::Run run(fs, test.system(), test.console(), keys);
    QueueState run_queue;
    use_tree_networks(run, tree);
    File held = File::open(fs, local_dos, OpenMode::ReadWrite, Share::DenyWrite);
    HostQueue q(run, run_queue);
    wb.queue(q, held, local_dos, dir(0), dir(1), header_of(a));
    _exit(q.commit() ? 0 : 1);  // not through HostQueue's destructor, which adds steps
  };
  steps.check = [&](const KilledStep& end) {
    if (!end.killed) {
      expect_once();
      return;
    }
    // The next start finishes the commit when its record is there; a run
    // killed before it leaves nothing done, and commits the same again.
    ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
    if (host_packet_files(tree, tree.net_dir(1)).empty()) {
      EXPECT_TRUE(held_files().empty());
      EXPECT_EQ(tree.read_file(tree.name("LIST.DIR")), "old list");
      EXPECT_EQ(tree.read_file(local), packet_file_bytes({a, b}));
      File held = File::open(test.fs(), local_dos, OpenMode::ReadWrite, Share::DenyWrite);
      HostQueue q(test.run(), test_queue);
      if (!tree.exists(tree.name("LIST.VLW"))) tree.write_file(tree.name("LIST.VLW"), "new list");
      wb.queue(q, held, local_dos, dir(0), dir(1), header_of(a));
      ASSERT_TRUE(q.commit());
    }
    expect_once();
    ASSERT_TRUE(recover_host_queue(test.run(), test_queue));  // done once: nothing more
    expect_once();
  };
  steps.more_kills_than = 10;
  kill_at_every_step(test.fs(), steps);
}
#endif

// A commit left to settle has made every step, and keeps its record until
// the next commit of its queue has brought them to the disk; a run that ends
// in between is finished by the next start, once.
TEST_P(HostQueueTest, ACommitLeftToSettleKeepsItsRecordUntilTheNextCommit) {
  const std::string local = tree.net_file(0, "local.net");
  const std::string local_dos = dir(0) + "local.net";
  TestPacket a_deleted = a, b_deleted = b;
  a_deleted.main_type = b_deleted.main_type = 65535;
  const uint64_t after_b = packet_bytes(a).size() + PacketHeader::kSize;
  {
    write_packet_file(tree, local, {a, b});
    File held = File::open(test.fs(), local_dos, OpenMode::ReadWrite, Share::DenyWrite);
    HostQueue q(test.run(), test_queue);
    ASSERT_TRUE(q.add(dir(1), header_of(c), body_of(c)));
    q.mark_after_commit(held, local_dos, PacketHeader::kSize, header_of(a));
    ASSERT_TRUE(q.commit(HostQueue::Settle::Later));
    EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));
    EXPECT_EQ(tree.read_file(local), packet_file_bytes({a_deleted, b}));
    EXPECT_TRUE(tree.exists(tree.name("VORLIX.JNL")));
    ASSERT_TRUE(q.add(dir(0), header_of(c), body_of(c)));
    q.mark_after_commit(held, local_dos, after_b, header_of(b));
    ASSERT_TRUE(q.commit());
    EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
  }
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({a_deleted, b_deleted}));
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(0)), packet_bytes(c));
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));
#ifndef _WIN32
  for (const std::string& f : host_packet_files(tree, tree.net_dir(1))) tree.remove(f);
  write_packet_file(tree, local, {a, b});
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    File held = File::open(test.fs(), local_dos, OpenMode::ReadWrite, Share::DenyWrite);
    HostQueue q(test.run(), test_queue);
    q.add(dir(1), header_of(c), body_of(c));
    q.mark_after_commit(held, local_dos, after_b, header_of(b));
    _exit(q.commit(HostQueue::Settle::Later) ? 0 : 1);  // ends before it settles
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(tree.exists(tree.name("VORLIX.JNL")));
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({a, b_deleted}));
#endif
}

// Where what a commit left to settle cannot be brought to the disk, its
// record stays and no later commit takes its place.
TEST_P(HostQueueTest, ACommitThatCannotSettleKeepsItsRecordAndStopsTheQueue) {
  const std::string local = tree.net_file(0, "local.net");
  const std::string local_dos = dir(0) + "local.net";
  write_packet_file(tree, local, {a, b});
  {
    FaultFs fs(test.fs());
    vorlix::Run run(fs, test.system(), test.console(), keys);
    QueueState run_queue;
    use_tree_networks(run, tree);
    File held = File::open(fs, local_dos, OpenMode::ReadWrite, Share::DenyWrite);
    HostQueue q(run, run_queue);
    ASSERT_TRUE(q.add(dir(1), header_of(c), body_of(c)));
    q.mark_after_commit(held, local_dos, PacketHeader::kSize, header_of(a));
    ASSERT_TRUE(q.commit(HostQueue::Settle::Later));
    const std::string record = tree.read_file(tree.name("VORLIX.JNL"));
    fs.plan().fail_sync = true;
    ASSERT_TRUE(q.add(dir(0), header_of(b), body_of(b)));
    EXPECT_FALSE(q.commit());
    EXPECT_FALSE(q.commit());
    EXPECT_EQ(tree.read_file(tree.name("VORLIX.JNL")), record);
    EXPECT_TRUE(host_packet_files(tree, tree.net_dir(0)).empty());
  }
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
  TestPacket a_deleted = a;
  a_deleted.main_type = 65535;
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({a_deleted, b}));
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));
  EXPECT_TRUE(host_packet_files(tree, tree.net_dir(0)).empty());
}

TEST_P(HostQueueTest, EachCommitNamesThePacketFilesItMadeForTheHostInOneLogLine) {
  test.run().network_log = tree.gfiles_file("NETDAT0.LOG");
  {
    HostQueue q(test.run(), test_queue);
    ASSERT_TRUE(q.add(dir(0), header_of(a), body_of(a)));
    ASSERT_TRUE(q.add(dir(1), header_of(b), body_of(b)));
    ASSERT_TRUE(q.hold(dir(0), packet_bytes(c)));  // ours: not for the host
    ASSERT_TRUE(q.commit());
  }
  const auto in0 = host_packet_files(tree, tree.net_dir(0));
  const auto in1 = host_packet_files(tree, tree.net_dir(1));
  ASSERT_EQ(in0.size(), 1u);
  ASSERT_EQ(in1.size(), 1u);
  // As the files are on disk: in a WWIV 5 tree its own names, in a DOS tree
  // the host's path text.
  auto shown = [&](const std::string& file) {
    if (tree.lower_case()) return file;
    std::string dos = file;
    std::replace(dos.begin(), dos.end(), '/', '\\');
    return dos;
  };
  EXPECT_EQ(tree.read_file(tree.gfiles_file("NETDAT0.LOG")),
            "!  Queued for the host: " + shown(in0[0]) + " (WWIVNET), " + shown(in1[0]) +
                " (LINKNET)\r\n");
  // A commit that made none says nothing.
  HostQueue q(test.run(), test_queue);
  ASSERT_TRUE(q.hold(dir(0), packet_bytes(a)));
  ASSERT_TRUE(q.commit());
  EXPECT_EQ(without_queue_lines(tree.read_file(tree.gfiles_file("NETDAT0.LOG"))), "");
  EXPECT_EQ(tree.read_file(tree.gfiles_file("NETDAT0.LOG")).find("Queued", 30), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Trees, HostQueueTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
