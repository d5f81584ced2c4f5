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
#include "tests/support/descriptor_limit.h"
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
  bool rename_new(std::string_view from, std::string_view to) override {
    if (dos_upper(from).ends_with(".VLQ")) return false;
    return target_.rename_new(from, to);
  }
};

// Notes every sync of a file and by what handle: one opened to write, one
// kept from such a one (FileHandle::sync_handle), or one opened to read,
// which is how a file is opened again by its name to be synced.
class SyncRecordingFs : public DosFsWrapper {
 public:
  struct Sync {
    std::string path;  // as the file was opened
    std::string by;    // "writer", "kept" or "reopened"
  };
  using DosFsWrapper::DosFsWrapper;
  std::unique_ptr<FileHandle> open(std::string_view p, OpenMode m, Share s) override {
    opened.emplace_back(p);
    auto h = target_.open(p, m, s);
    if (!h) return h;
    return std::make_unique<Handle>(std::move(h), *this, std::string(p),
                                    m == OpenMode::Read ? "reopened" : "writer");
  }
  std::vector<Sync> syncs;
  std::vector<std::string> opened;

 private:
  class Handle : public FileHandleWrapper {
   public:
    Handle(std::unique_ptr<FileHandle> h, SyncRecordingFs& fs, std::string path, std::string by)
        : FileHandleWrapper(std::move(h)), fs_(fs), path_(std::move(path)), by_(std::move(by)) {}
    bool sync() override {
      fs_.syncs.push_back({path_, by_});
      return target_->sync();
    }
    std::unique_ptr<FileHandle> sync_handle() override {
      std::unique_ptr<FileHandle> kept = target_->sync_handle();
      if (!kept) return nullptr;
      return std::make_unique<Handle>(std::move(kept), fs_, path_, "kept");
    }

   private:
    SyncRecordingFs& fs_;
    std::string path_, by_;
  };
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
  EXPECT_TRUE(commit_records(tree).empty());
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
  q.mark_after_commit(held, local_dos, packet_bytes(a).size() + PacketHeader::kSize, header_of(b));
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
  for (const std::string& f : tree.list_dir("")) EXPECT_FALSE(dos_upper(f).ends_with(".VLW")) << f;
}

// No commit writes bytes at an offset any more; a record of a run before
// that holds such a step is still finished, once.
TEST_P(HostQueueTest, BytesAtAnOffsetThatARecordNotesAreWrittenAtTheNextStart) {
  tree.write_file(tree.name("COUNTS.DAT"), std::string(8, '\0'));
  tree.write_file(tree.name("VORLIX.JNL"),
                  "VORLIX commit 3\npatch=COUNTS.DAT\nat=4\nbytes=0700\nend\n");
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(tree.read_file(tree.name("COUNTS.DAT")), std::string("\0\0\0\0\x07\0\0\0", 8));
  EXPECT_TRUE(commit_records(tree).empty());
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
  ASSERT_FALSE(commit_records(tree).empty());

  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));
  TestPacket b_deleted = b;
  b_deleted.main_type = 65535;
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({a, b_deleted}));
  EXPECT_TRUE(commit_records(tree).empty());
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
  EXPECT_NE(tree.read_file(commit_records(tree).at(0)).find("\nrun=24 2 "), std::string::npos);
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
  tree.write_file(tree.name("VORLIX.JNL"),
                  "VORLIX commit 3\nmark=" + dir(0) +
                      "local.net\nat=24\nheader=" + hex_of(packet_header_bytes(a)) + "\nend\n");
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
    EXPECT_TRUE(commit_records(tree).empty());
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

  // No new start: the given-back file, marked, is synced by its name; a new
  // file the host made under it since (it read and removed ours) is not
  // ours to wait for.
  for (const bool host_made_a_new_one : {false, true}) {
    SCOPED_TRACE(host_made_a_new_one ? "a new local.net" : "ours, marked");
    commit_and_give_back();
    if (host_made_a_new_one) {
      write_packet_file(tree, given_back, {c, a});
    } else {
      write_packet_file(tree, given_back, {a_deleted, b_deleted});
    }
    SyncRecordingFs fs(test.fs());
    vorlix::Run run(fs, test.system(), test.console(), keys);
    use_tree_networks(run, tree);
    ASSERT_TRUE(recover_host_queue(run, test_queue));
    const bool synced = std::any_of(fs.syncs.begin(), fs.syncs.end(), [](const auto& sync) {
      return dos_upper(sync.path).ends_with("LOCAL.NET");
    });
    EXPECT_EQ(synced, !host_made_a_new_one);
    EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNM")));
  }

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
  EXPECT_TRUE(commit_records(tree).empty());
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
    EXPECT_TRUE(commit_records(tree).empty());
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
  EXPECT_FALSE(commit_records(tree).empty());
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
    EXPECT_TRUE(commit_records(tree).empty());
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
    EXPECT_FALSE(commit_records(tree).empty());
    ASSERT_TRUE(q.add(dir(0), header_of(c), body_of(c)));
    q.mark_after_commit(held, local_dos, after_b, header_of(b));
    ASSERT_TRUE(q.commit());
    EXPECT_TRUE(commit_records(tree).empty());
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
  ASSERT_FALSE(commit_records(tree).empty());
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_TRUE(commit_records(tree).empty());
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));
  EXPECT_EQ(tree.read_file(local), packet_file_bytes({a, b_deleted}));
#endif
}

// Where what a commit left to settle cannot be brought to the disk, its
// record stays and no later commit takes its place.
// No file of this run is opened again by its name to be synced: by then the
// name may lead to another file (the host renames and replaces its files).
TEST_P(HostQueueTest, EveryFileACommitSyncsIsSyncedThroughTheHandleThatWroteIt) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps no second handle of a file: it is flushed through the writer's "
                  "handle before that closes (platform/dos_fs.h)";
#endif
  const std::string local_dos = dir(0) + "local.net";
  write_packet_file(tree, tree.net_file(0, "local.net"), {a, b});
  tree.write_file(tree.name("LOG.TXT"), "before\r\n");
  tree.write_file(tree.name("LIST.DIR"), "old list");
  SyncRecordingFs fs(test.fs());
  vorlix::Run run(fs, test.system(), test.console(), keys);
  use_tree_networks(run, tree);
  File held = File::open(fs, local_dos, OpenMode::ReadWrite, Share::DenyWrite);
  HostQueue q(run, test_queue);
  ASSERT_TRUE(q.add(dir(0), header_of(c), body_of(c)));
  ASSERT_TRUE(q.add(dir(1), header_of(c), body_of(c)));
  q.mark_after_commit(held, local_dos, PacketHeader::kSize, header_of(a));
  File part = File::open(fs, "PART.VLP", OpenMode::Create, Share::DenyWrite);
  ASSERT_TRUE(part.write("a part"));
  q.sync_before_commit("PART.VLP", part.close_for_sync());
  std::optional<HostQueue::Replacement> list = q.replacement_file("LIST.DIR");
  ASSERT_TRUE(list && list->file.write("new list") && list->file.close());
  q.replace_after_commit(list->work_path, "LIST.DIR");
  q.write_after_commit("STATE.TXT", "state");
  q.append_line_after_commit("LOG.TXT", "after");
  ASSERT_TRUE(q.commit());

  std::vector<std::string> synced;
  for (const auto& [path, by] : fs.syncs) {
    EXPECT_NE(by, "reopened") << path;
    const std::string name = dos_upper(path.substr(path.find_last_of("\\/") + 1));
    synced.push_back(name.ends_with(".VLQ") || name.ends_with(".VLW") ? name.substr(8) : name);
  }
  std::sort(synced.begin(), synced.end());
  // The work files of both directories, the record, the marked file, the
  // part, the replacement and the small file's work file, the file a line
  // went to.
  EXPECT_EQ(synced, (std::vector<std::string>{".VLQ", ".VLQ", ".VLW", ".VLW", "LOCAL.NET",
                                              "LOG.TXT", "PART.VLP", "VORLIX.JN$"}));
  EXPECT_EQ(tree.read_file(tree.name("LIST.DIR")), "new list");
}

// Under the POSIX rules a new file's name is on the disk only once its
// directory is synced. A record on the disk whose work file a power cut
// lost would be taken for one whose rename is done, its packets gone: so
// the directory of every work file (packets and held packets) is synced
// before the record takes its name.
class DirectoryOrderFs : public DosFsWrapper {
 public:
  using DosFsWrapper::DosFsWrapper;
  bool sync_directory(std::string_view d) override {
    events.push_back("sync " + dos_upper(d));
    return target_.sync_directory(d);
  }
  PendingSync directory_for_sync(std::string_view d) override {
    events.push_back("sync " + dos_upper(d));
    return target_.directory_for_sync(d);
  }
  bool rename_new(std::string_view from, std::string_view to) override {
    if (dos_upper(to).ends_with(".VLC")) events.push_back("record");
    return target_.rename_new(from, to);
  }
  std::vector<std::string> events;
};

TEST_P(HostQueueTest, TheDirectoryOfEveryWorkFileIsSyncedBeforeTheRecordTakesItsName) {
  write_packet_file(tree, tree.net_file(0, "local.net"), {a, b});
  const std::string local_dos = dir(0) + "local.net";
  DirectoryOrderFs fs(test.fs());
  vorlix::Run run(fs, test.system(), test.console(), keys);
  use_tree_networks(run, tree);
  File held = File::open(fs, local_dos, OpenMode::ReadWrite, Share::DenyWrite);
  HostQueue q(run, test_queue);
  ASSERT_TRUE(q.add(dir(1), header_of(c), body_of(c)));
  ASSERT_TRUE(q.hold(dir(0), packet_bytes(b)));
  q.mark_after_commit(held, local_dos, PacketHeader::kSize, header_of(a));
  ASSERT_TRUE(q.commit());
  const auto record = std::find(fs.events.begin(), fs.events.end(), "record");
  ASSERT_NE(record, fs.events.end());
  for (const std::string& d : {dir(0), dir(1)}) {
    std::string synced = "sync " + dos_upper(d);
    while (synced.ends_with("\\")) synced.pop_back();
    EXPECT_TRUE(std::any_of(fs.events.begin(), record, [&](const std::string& e) {
      std::string shown = e;
      while (shown.ends_with("\\")) shown.pop_back();
      return shown == synced;
    })) << d;
  }
}

// A batch of many files written beside the queue holds no descriptor for
// each until its commit, and still syncs every one through its own handle.
TEST_P(HostQueueTest, ManyFilesWrittenBesideTheQueueAreEachSyncedThroughTheirHandles) {
  SyncRecordingFs fs(test.fs());
  vorlix::Run run(fs, test.system(), test.console(), keys);
  use_tree_networks(run, tree);
  HostQueue q(run, test_queue);
  ASSERT_TRUE(q.add(dir(0), header_of(c), body_of(c)));
  constexpr int kFiles = 100;  // more than a commit keeps handles for
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "PART" + std::to_string(i) + ".VLP";
    File part = File::open(fs, name, OpenMode::Create, Share::DenyWrite);
    ASSERT_TRUE(part.write(name));
    q.sync_before_commit(name, part.close_for_sync());
  }
  ASSERT_TRUE(q.commit());
  size_t parts = 0;
  for (const auto& [path, by] : fs.syncs) {
    EXPECT_NE(by, "reopened") << path;
    if (path.ends_with(".VLP")) ++parts;
  }
  EXPECT_EQ(parts, size_t{kFiles});
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(0)), packet_bytes(c));
}

#ifndef _WIN32  // the limit on open descriptors is a POSIX one
// A batch of more files than the process may hold open at once (a record
// for each of thousands of files received, written with the commit, and
// as many files synced by their names): the commit holds only a group of
// them open at a time, and goes through.
TEST_P(HostQueueTest, ABatchOfMoreFilesThanDescriptorsLeftCommits) {
  constexpr int kFiles = 300;
  HostQueue q(test.run(), test_queue);
  ASSERT_TRUE(q.add(dir(0), header_of(c), body_of(c)));
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "REC" + std::to_string(i) + ".VLF";
    q.write_after_commit(name, name);
    const std::string part = "PART" + std::to_string(i) + ".VLP";
    tree.write_file(tree.name(part), part);
    q.sync_before_commit(part);
  }
  DescriptorsLeft few_left(100);
  ASSERT_TRUE(few_left.set());
  const bool committed = static_cast<bool>(q.commit());
  ASSERT_TRUE(few_left.restore());
  EXPECT_TRUE(committed);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "REC" + std::to_string(i) + ".VLF";
    EXPECT_EQ(tree.read_file(tree.name(name)), name);
  }
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(0)), packet_bytes(c));
  EXPECT_TRUE(commit_records(tree).empty());
}
#endif

// A commit that leaves its sync to the next one reaches the file it marked
// even where the holder has given it back and the host has put another file
// under its name meanwhile.
TEST_P(HostQueueTest, ALaterSyncReachesTheMarkedFileWhateverItsNameLeadsToByThen) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps no second handle of a file: it is flushed through the writer's "
                  "handle before that closes (platform/dos_fs.h)";
#endif
  const std::string local_dos = dir(0) + "local.net";
  write_packet_file(tree, tree.net_file(0, "local.net"), {a, b});
  SyncRecordingFs fs(test.fs());
  vorlix::Run run(fs, test.system(), test.console(), keys);
  use_tree_networks(run, tree);
  HostQueue q(run, test_queue);
  {
    File held = File::open(fs, local_dos, OpenMode::ReadWrite, Share::DenyWrite);
    ASSERT_TRUE(q.add(dir(1), header_of(c), body_of(c)));
    q.mark_after_commit(held, local_dos, PacketHeader::kSize, header_of(a));
    ASSERT_TRUE(q.commit(HostQueue::Settle::Later));
  }
  ASSERT_TRUE(test.fs().rename(local_dos, dir(0) + "LOCAL.OLD"));
  write_packet_file(tree, tree.net_file(0, "local.net"), {c});
  fs.syncs.clear();
  fs.opened.clear();
  ASSERT_TRUE(q.settle());

  EXPECT_TRUE(fs.opened.empty());
  ASSERT_EQ(fs.syncs.size(), 1u);
  EXPECT_EQ(fs.syncs[0].path, local_dos);
  EXPECT_EQ(fs.syncs[0].by, "kept");
  EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
  TestPacket a_deleted = a;
  a_deleted.main_type = 65535;
  EXPECT_EQ(tree.read_file(tree.net_file(0, "LOCAL.OLD")), packet_file_bytes({a_deleted, b}));
  EXPECT_EQ(tree.read_file(tree.net_file(0, "local.net")), packet_file_bytes({c}));
}

TEST_P(HostQueueTest, ACommitThatCannotSettleKeepsItsRecordAndStopsTheQueue) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps no second handle of a file: it is flushed through the writer's "
                  "handle before that closes (platform/dos_fs.h)";
#endif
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
    const std::string record = tree.read_file(commit_records(tree).at(0));
    fs.plan().fail_sync = true;
    ASSERT_TRUE(q.add(dir(0), header_of(b), body_of(b)));
    EXPECT_FALSE(q.commit());
    EXPECT_FALSE(q.commit());
    ASSERT_EQ(commit_records(tree).size(), 1u);
    EXPECT_EQ(tree.read_file(commit_records(tree).at(0)), record);
    EXPECT_TRUE(host_packet_files(tree, tree.net_dir(0)).empty());
  }
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_TRUE(commit_records(tree).empty());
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
    if (tree.lower_case()) return shown_form(file);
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

// A file system on which renames into one network's queue fail as a full
// disk or a failing disk makes them fail (a rename may need a directory
// block), with the system's reason.
class QueueRenameFailsFs : public DosFsWrapper {
 public:
  QueueRenameFailsFs(DosFs& real, std::string dir, std::string reason)
      : DosFsWrapper(real), dir_(dos_upper(dir)), reason_(std::move(reason)) {}
  bool failing = true;
  bool rename_new(std::string_view from, std::string_view to) override {
    const std::string t = dos_upper(to);
    if (failing && t.starts_with(dir_) && t.ends_with(".NET")) {
      failed_ = true;
      return false;
    }
    failed_ = false;
    return target_.rename_new(from, to);
  }
  std::string last_error() override { return failed_ ? reason_ : target_.last_error(); }

 private:
  std::string dir_, reason_;
  bool failed_ = false;
};

// A commit whose step fails after its record keeps that record; a later
// commit that covers the same files waits, one that covers others goes on
// with a record of its own; the next start finishes the first, once.
TEST_P(HostQueueTest, AStepFailingAfterTheRecordKeepsItAndHoldsOnlyWhatItCovers) {
  for (const char* reason : {"No space left on device", "Input/output error"}) {
    SCOPED_TRACE(reason);
    const std::string local = tree.net_file(0, "local.net");
    const std::string local_dos = dir(0) + "local.net";
    for (size_t n = 0; n < 2; ++n)
      for (const std::string& f : host_packet_files(tree, tree.net_dir(n))) tree.remove(f);
    write_packet_file(tree, local, {a, b});
    tree.write_file(tree.name("OTHER.OUT"), "forwarded");
    tree.remove(tree.gfiles_file("NETDAT0.LOG")).remove(tree.name("STATE.TXT"));
    QueueRenameFailsFs fs(test.fs(), dir(1), reason);
    vorlix::Run run(fs, test.system(), test.console(), keys);
    run.network_log = tree.gfiles_file("NETDAT0.LOG");
    QueueState run_queue;
    use_tree_networks(run, tree);
    {
      File held = File::open(fs, local_dos, OpenMode::ReadWrite, Share::DenyWrite);
      HostQueue q(run, run_queue);
      ASSERT_TRUE(q.add(dir(1), header_of(c), body_of(c)));
      q.mark_after_commit(held, local_dos, PacketHeader::kSize, header_of(a));
      q.write_after_commit("STATE.TXT", "resume here");
      EXPECT_EQ(q.commit().outcome(), CommitResult::Unfinished);
      ASSERT_EQ(commit_records(tree).size(), 1u);
      const std::string first = commit_records(tree)[0];
      const std::string record = tree.read_file(first);
      // The pass that would set ours aside covers the same file: it waits.
      q.mark_after_commit(held, local_dos, packet_bytes(a).size() + PacketHeader::kSize,
                          header_of(b));
      q.write_after_commit("STATE.TXT", "further on");
      EXPECT_EQ(q.commit().outcome(), CommitResult::Dropped);
      // Another network's commit goes on.
      ASSERT_TRUE(q.add(dir(0), header_of(b), body_of(b)));
      q.remove_after_commit("OTHER.OUT");
      EXPECT_TRUE(q.commit());
      EXPECT_EQ(commit_records(tree), std::vector<std::string>{first});
      EXPECT_EQ(tree.read_file(first), record);
    }
    EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(0)), packet_bytes(b));
    EXPECT_FALSE(tree.exists(tree.name("OTHER.OUT")));
    EXPECT_TRUE(host_packet_files(tree, tree.net_dir(1)).empty());
    EXPECT_EQ(tree.read_file(local), packet_file_bytes({a, b}));
    EXPECT_FALSE(tree.exists(tree.name("STATE.TXT")));
    const std::string log = tree.read_file(tree.gfiles_file("NETDAT0.LOG"));
    EXPECT_NE(log.find(std::string(reason) + "); " + commit_records(tree)[0] +
                       " is kept for the next run."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("waits for " + commit_records(tree)[0]), std::string::npos) << log;

    // A start on which the step still fails keeps the record and says why.
    QueueState again;
    ASSERT_TRUE(recover_host_queue(run, again));
    EXPECT_TRUE(again.holds(local_dos));
    EXPECT_FALSE(again.holds("OTHER.OUT"));
    EXPECT_EQ(commit_records(tree).size(), 1u);
    EXPECT_NE(tree.read_file(tree.gfiles_file("NETDAT0.LOG"))
                  .find("cannot be finished yet (cannot rename "),
              std::string::npos);
    EXPECT_FALSE(queue_work_files(tree, tree.net_dir(1)).empty());  // not swept

    // Once the disk is freed: every step once.
    fs.failing = false;
    QueueState freed;
    ASSERT_TRUE(recover_host_queue(run, freed));
    EXPECT_TRUE(freed.held.empty());
    EXPECT_TRUE(commit_records(tree).empty());
    EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));
    EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(0)), packet_bytes(b));
    TestPacket a_deleted = a;
    a_deleted.main_type = 65535;
    EXPECT_EQ(tree.read_file(local), packet_file_bytes({a_deleted, b}));
    EXPECT_EQ(tree.read_file(tree.name("STATE.TXT")), "resume here");
    if (HasFailure()) return;
  }
}

// Every record is rolled forward in the order its commit was made, the one
// of the versions before (VORLIX.JNL) first; one that waits for an earlier
// record that cannot be finished waits whole.
TEST_P(HostQueueTest, RecordsAreRolledForwardInTheOrderTheirCommitsWereMade) {
  tree.write_file(tree.name("LOG.TXT"), "");
  tree.write_file(tree.name("00000002.VLC"), "VORLIX commit 5\nappend=LOG.TXT\nsize=10\nbytes=" +
                                                 hex_of("three\r\n") + "\nend\n");
  tree.write_file(tree.name("00000001.VLC"), "VORLIX commit 5\nappend=LOG.TXT\nsize=5\nbytes=" +
                                                 hex_of("two\r\n") + "\nend\n");
  tree.write_file(tree.name("VORLIX.JNL"), "VORLIX commit 5\nappend=LOG.TXT\nsize=0\nbytes=" +
                                               hex_of("one\r\n") + "\nend\n");
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(tree.read_file(tree.name("LOG.TXT")), "one\r\ntwo\r\nthree\r\n");
  EXPECT_TRUE(commit_records(tree).empty());

  // The first cannot be finished (its work file cannot be renamed): the
  // second, which writes the same file, waits for it; a third on another
  // file goes on, and so does a fourth that only appends a line.
  tree.write_file(tree.name("SEVEN.VLW"), "seven");
  tree.write_file(tree.name("00000007.VLC"),
                  "VORLIX commit 5\nreplace=SEVEN.VLW\nover=STATE.TXT\nend\n");
  tree.write_file(tree.name("00000009.VLC"),
                  "VORLIX commit 5\nwrite=STATE.TXT\nbytes=" + hex_of("nine") + "\nend\n");
  tree.write_file(tree.name("00000010.VLC"),
                  "VORLIX commit 5\nwrite=OTHER.TXT\nbytes=" + hex_of("ten") + "\nend\n");
  tree.write_file(tree.name("00000011.VLC"), "VORLIX commit 5\nappend=LOG.TXT\nsize=18\nbytes=" +
                                                 hex_of("four\r\n") + "\nend\n");
  FaultFs fs(test.fs());
  fs.fail_rename_of("SEVEN.VLW");
  vorlix::Run run(fs, test.system(), test.console(), keys);
  use_tree_networks(run, tree);
  QueueState held;
  ASSERT_TRUE(recover_host_queue(run, held));
  EXPECT_EQ(commit_records(tree),
            (std::vector<std::string>{tree.name("00000007.VLC"), tree.name("00000009.VLC")}));
  EXPECT_FALSE(tree.exists(tree.name("STATE.TXT")));
  EXPECT_TRUE(tree.exists(tree.name("SEVEN.VLW")));  // not swept: its record names it
  EXPECT_EQ(tree.read_file(tree.name("OTHER.TXT")), "ten");
  EXPECT_EQ(tree.read_file(tree.name("LOG.TXT")), "one\r\ntwo\r\nthree\r\nfour\r\n");
  EXPECT_EQ(held.next_record, 10u);
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(tree.read_file(tree.name("STATE.TXT")), "nine");
  EXPECT_TRUE(commit_records(tree).empty());
}

// A file system whose nth change (an open, a write, a sync, a rename, a
// removal) fails as a full or failing disk makes it fail.
class NthChangeFailsFs : public DosFsWrapper {
 public:
  NthChangeFailsFs(DosFs& real, unsigned fail_at, std::string reason)
      : DosFsWrapper(real), fail_at_(fail_at), reason_(std::move(reason)) {}
  unsigned changes = 0;
  bool fails() {
    failed_ = ++changes == fail_at_;
    return failed_;
  }
  std::unique_ptr<FileHandle> open(std::string_view p, OpenMode m, Share s) override {
    if (m != OpenMode::Read && fails()) return nullptr;
    auto h = target_.open(p, m, s);
    if (!h) return h;
    return std::make_unique<Handle>(std::move(h), *this);
  }
  bool rename(std::string_view a, std::string_view b) override {
    return !fails() && target_.rename(a, b);
  }
  bool rename_new(std::string_view a, std::string_view b) override {
    return !fails() && target_.rename_new(a, b);
  }
  bool remove(std::string_view p) override { return !fails() && target_.remove(p); }
  bool sync_directory(std::string_view d) override { return !fails() && target_.sync_directory(d); }
  std::string last_error() override { return failed_ ? reason_ : target_.last_error(); }

 private:
  class Handle : public FileHandleWrapper {
   public:
    Handle(std::unique_ptr<FileHandle> h, NthChangeFailsFs& fs)
        : FileHandleWrapper(std::move(h)), fs_(fs) {}
    bool write(const char* buf, size_t n) override {
      return !fs_.fails() && target_->write(buf, n);
    }
    bool sync() override { return !fs_.fails() && target_->sync(); }
    bool resize(uint64_t size) override { return !fs_.fails() && target_->resize(size); }

   private:
    NthChangeFailsFs& fs_;
  };
  unsigned fail_at_;
  std::string reason_;
  bool failed_ = false;
};

// Two commits of one run, the first of which puts one packet file in
// place and cannot put the other there (a full disk): whatever else fails or wherever the run or
// the start after it is killed, once the disk is freed every packet, mark and write-back is there
// once, and no record is left.
class TwoCommits {
 public:
  TwoCommits(HostTree& tree, const std::string& d0, const std::string& d1, const TestPacket& a,
             const TestPacket& b, const TestPacket& c)
      : tree_(tree), d0_(d0), d1_(d1), a_(a), b_(b), c_(c) {}
  std::string local() const { return tree_.net_file(0, "local.net"); }
  std::string local_dos() const { return d0_ + "local.net"; }
  void set_up() {
    for (size_t n = 0; n < 2; ++n)
      for (const std::string& f : host_packet_files(tree_, tree_.net_dir(n))) tree_.remove(f);
    for (const std::string& f : commit_records(tree_)) tree_.remove(f);
    write_packet_file(tree_, local(), {a_, b_});
    tree_.write_file(tree_.name("OTHER.OUT"), "forwarded");
    tree_.remove(tree_.name("STATE.TXT"));
  }
  // The first commit (into network 1, a mark, a small file) and the second
  // (into network 0, a removal).
  CommitResult first(Run& run, QueueState& state) {
    File held = File::open(run.fs, local_dos(), OpenMode::ReadWrite, Share::DenyWrite);
    HostQueue q(run, state);
    // A packet that could not be queued is not marked (as the callers do).
    if (!q.add(d1_, header_of(c_), body_of(c_)) || !q.add_raw(d0_, packet_bytes(c_)))
      return CommitResult::Dropped;
    q.mark_after_commit(held, local_dos(), PacketHeader::kSize, header_of(a_));
    q.write_after_commit("STATE.TXT", "resume here");
    return q.commit();
  }
  CommitResult second(Run& run, QueueState& state) {
    HostQueue q(run, state);
    if (!q.add(d0_, header_of(b_), body_of(b_))) return CommitResult::Dropped;
    q.remove_after_commit("OTHER.OUT");
    return q.commit();
  }
  // After a start on a freed disk: what never reached its record is
  // committed again, as the next run would.
  void finish(Run& run, QueueState& state) {
    ASSERT_TRUE(recover_host_queue(run, state));
    if (host_packet_files(tree_, tree_.net_dir(1)).empty()) {
      EXPECT_EQ(tree_.read_file(local()), packet_file_bytes({a_, b_}));
      EXPECT_FALSE(tree_.exists(tree_.name("STATE.TXT")));
      ASSERT_TRUE(first(run, state));
    }
    const auto in0 = packet_files(0);
    if (std::find(in0.begin(), in0.end(), packet_bytes(b_)) == in0.end()) {
      EXPECT_TRUE(tree_.exists(tree_.name("OTHER.OUT")));
      ASSERT_TRUE(second(run, state));
    }
  }
  // The packet files for the host in a network's directory, their bytes
  // in order.
  std::vector<std::string> packet_files(size_t n) {
    std::vector<std::string> bytes;
    for (const std::string& f : host_packet_files(tree_, tree_.net_dir(n)))
      bytes.push_back(tree_.read_file(f));
    std::sort(bytes.begin(), bytes.end());
    return bytes;
  }
  void expect_once() {
    EXPECT_EQ(host_packet_bytes(tree_, tree_.net_dir(1)), packet_bytes(c_));
    std::vector<std::string> want = {packet_bytes(b_), packet_bytes(c_)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(packet_files(0), want);
    TestPacket a_deleted = a_;
    a_deleted.main_type = 65535;
    EXPECT_EQ(tree_.read_file(local()), packet_file_bytes({a_deleted, b_}));
    EXPECT_EQ(tree_.read_file(tree_.name("STATE.TXT")), "resume here");
    EXPECT_FALSE(tree_.exists(tree_.name("OTHER.OUT")));
    EXPECT_TRUE(commit_records(tree_).empty());
  }

 private:
  HostTree& tree_;
  std::string d0_, d1_;
  TestPacket a_, b_, c_;
};

TEST_P(HostQueueTest, TwoCommitsOneOfThemHeldAreEachDoneOnceWhateverCallFails) {
  TwoCommits two(tree, dir(0), dir(1), a, b, c);
  for (unsigned fail_at = 1;; ++fail_at) {
    SCOPED_TRACE("change " + std::to_string(fail_at) + " fails");
    two.set_up();
    unsigned changes = 0;
    {
      QueueRenameFailsFs full(test.fs(), dir(1), "No space left on device");
      NthChangeFailsFs fs(full, fail_at,
                          fail_at % 2 ? "Input/output error" : "No space left on device");
      vorlix::Run run(fs, test.system(), test.console(), keys);
      use_tree_networks(run, tree);
      QueueState state;
      EXPECT_FALSE(two.first(run, state));
      two.second(run, state);
      // The start of the next run on the same disk, still full.
      QueueState next;
      recover_host_queue(run, next);
      changes = fs.changes;
    }
    QueueState freed;
    two.finish(test.run(), freed);
    two.expect_once();
    if (HasFailure() || fail_at > changes) break;
  }
}

#ifndef _WIN32  // kills in a forked child
TEST_P(HostQueueTest, TwoCommitsOneOfThemHeldAreEachDoneOnceWhereverTheRunIsKilled) {
  TwoCommits two(tree, dir(0), dir(1), a, b, c);
  unsigned kills = 0;
  // Killed in the run that makes them, then in the start that finishes
  // the one held.
  for (int phase = 0; phase < 2; ++phase) {
    // Each child has its own copy of it, as the fork found it.
    QueueRenameFailsFs disk(test.fs(), dir(1), "No space left on device");
    disk.failing = phase == 0;
    KillSteps steps;
    steps.label = "phase " + std::to_string(phase) + ", ";
    steps.set_up = [&] {
      two.set_up();
      if (phase == 1) {
        QueueRenameFailsFs full(test.fs(), dir(1), "No space left on device");
        vorlix::Run run(full, test.system(), test.console(), keys);
        use_tree_networks(run, tree);
        QueueState state;
        ASSERT_EQ(two.first(run, state).outcome(), CommitResult::Unfinished);
        ASSERT_TRUE(two.second(run, state));
      }
    };
    steps.run = [&](DosFs& fs) -> int {
      vorlix::Run run(fs, test.system(), test.console(), keys);
      use_tree_networks(run, tree);
      QueueState state;
      if (phase == 0) {
        two.first(run, state);
        two.second(run, state);
      } else {
        recover_host_queue(run, state);
      }
      _exit(0);  // not through the destructors, which add steps
    };
    steps.check = [&](const KilledStep&) {
      QueueState freed;
      two.finish(test.run(), freed);
      two.expect_once();
    };
    kills += kill_at_every_step(disk, steps);
    if (HasFailure()) return;
  }
  EXPECT_GT(kills, 20u);
}
#endif

#ifndef _WIN32  // kills in a forked child
// A power cut in a commit that appends a learned line: killed at every
// step, and where the record is on the disk (so the steps after it may not
// be), the file as a cut may leave it: as it was left, without the line, or
// (POSIX rules) with its new size but the line's bytes lost (NULs). The next
// start leaves the line there once, whole, and nothing else.
TEST_P(HostQueueTest, ALineAppendedByACommitIsThereOnceAndWholeAfterAPowerCut) {
  const std::string table = tree.name("LINKNETS.NET");
  const std::string before = "WWIVNET 1 LINKNET 1\r\n";
  const std::string after = before + "WWIVNET 3 LINKNET 3\r\n";
  auto commit = [&](vorlix::Run& run, QueueState& state) {
    HostQueue q(run, state);
    if (!q.add(dir(1), header_of(c), body_of(c))) return false;
    q.append_line_after_commit("LINKNETS.NET", "WWIVNET 3 LINKNET 3");
    return static_cast<bool>(q.commit());
  };
  // Every step killed with each cut in turn: a cut's states, then the next cut's.
  unsigned cuts = 0;
  for (int cut = 0; cut < 3; ++cut) {
    KillSteps steps;
    steps.label = "cut " + std::to_string(cut) + ", ";
    steps.set_up = [&] {
      for (const std::string& f : host_packet_files(tree, tree.net_dir(1))) tree.remove(f);
      for (const std::string& f : commit_records(tree)) tree.remove(f);
      tree.write_file(table, before);
    };
    steps.run = [&](DosFs& fs) -> int {
      vorlix::Run run(fs, test.system(), test.console(), keys);
      use_tree_networks(run, tree);
      QueueState state;
      _exit(commit(run, state) ? 0 : 1);  // not through the destructors, which add steps
    };
    steps.check = [&](const KilledStep& end) {
      if (end.killed && !commit_records(tree).empty()) {
        const std::string now = tree.read_file(table);
        if (cut == 1) tree.write_file(table, before);
        if (cut == 2 && now.size() > before.size())
          tree.write_file(table, before + std::string(now.size() - before.size(), '\0'));
        if (cut == 2 && now.size() == before.size())  // the size reached the disk, not the line
          tree.write_file(table, before + std::string(after.size() - before.size(), '\0'));
        ++cuts;
      }
      ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
      if (host_packet_files(tree, tree.net_dir(1)).empty()) {
        EXPECT_EQ(tree.read_file(table), before);
        ASSERT_TRUE(commit(test.run(), test_queue));
      }
      EXPECT_EQ(tree.read_file(table), after);
      EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)), packet_bytes(c));
      EXPECT_TRUE(commit_records(tree).empty());
    };
    kill_at_every_step(test.fs(), steps);
    if (HasFailure()) return;
  }
  EXPECT_GT(cuts, 10u);
}
#endif

// Where another program appended after the size the record noted, before
// the next start, its bytes stay and the line follows them.
TEST_P(HostQueueTest, ALineOfARecordFollowsWhatAnotherProgramAppendedFirst) {
  tree.write_file(tree.name("NETDAT0.LOG"), "one\r\nthe host's\r\n");
  tree.write_file(tree.name("00000001.VLC"), "VORLIX commit 5\nappend=NETDAT0.LOG\nsize=5\nbytes=" +
                                                 hex_of("ours\r\n") + "\nend\n");
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(tree.read_file(tree.name("NETDAT0.LOG")), "one\r\nthe host's\r\nours\r\n");
}

INSTANTIATE_TEST_SUITE_P(Trees, HostQueueTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
