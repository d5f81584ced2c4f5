#include "fileserv/file_request.h"

#include <gtest/gtest.h>

#include <functional>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "fileserv/file_list_service.h"
#include "fileserv/send_parts.h"
#include "packets/envelope.h"
#include "packets/packet.h"
#include "platform/bytes.h"
#include "platform/fault_fs.h"
#include "platform/format.h"
#include "queue/host_queue.h"
#include "tests/support/file_lists.h"
#include "tests/support/kill_steps.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

// This system is node 1 of TESTNET; node 5 asks. Directories 0 and 2 are
// offered (DIRS block), directory 1 is not.
class FileRequestTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  FileRequestTest() : tree(GetParam()) {
    tree.network("TestNet", 1);
    tree.settings_file("DIRS\n0\n2\nENDDIRS\n");
  }

  void load() { load_for_services(test); }
  // Requests go into one queue, committed by sent(), so that the host
  // finds their answers in one file, in order.
  void request(const std::string& name, uint16_t node = 5) {
    serve_file_request(test.run(), files, queue, node, name);
  }
  std::vector<ParsedPacket> sent() {
    EXPECT_TRUE(queue.commit());
    return parse_packet_file(host_packet_bytes(tree, tree.net_dir(0))).packets;
  }
  std::string log() { return without_queue_lines(tree.read_file(tree.gfiles_file("NETDAT0.LOG"))); }
  std::vector<ParsedFileRecord> list(std::string_view stem) {
    return parse_file_list(tree.read_file(file_list_file(tree, stem)));
  }

  HostTree tree;
  TestRun test{tree};
  QueueState test_queue;
  HostQueue queue{test.run(), test_queue};
  FileServState files;  // one run
};

// A request as the first of a run of its own.
bool request_in_a_run(vorlix::Run& run, HostQueue& queue, uint16_t node, const std::string& name) {
  FileServState run_files;
  return serve_file_request(run, run_files, queue, node, name);
}

// A pattern that shows swapped or repeated parts. Multiples of 7 alone repeat after 256 bytes, so
// i / 251 shifts them slowly: byte 0 is 0, while byte 32000, the first of the second part, is 127.
Bytes contents_of(size_t n) {
  Bytes b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return b;
}

// What the host was given, one line a packet: a part as "@<to> <file name>
// <part>/<parts>", a notice as "@<to> <text>".
std::vector<std::string> answers_in(const HostTree& t) {
  std::vector<std::string> out;
  for (const ParsedPacket& p : parse_packet_file(host_packet_bytes(t, t.net_dir(0))).packets) {
    if (p.minor_type() == 515) {
      out.push_back(format("@%u %s %u/%u", unsigned{p.to_node()},
                           text_field(p.data, 16, 13).c_str(), unsigned{le16(p.data, 88)},
                           unsigned{le16(p.data, 90)}));
    } else {
      out.push_back(format("@%u ", unsigned{p.to_node()}) + p.data);
    }
  }
  return out;
}

TEST_P(FileRequestTest, AFileGoesOutInPartsOf32000Bytes) {
  struct Case {
    size_t size;
    size_t parts;
  } cases[] = {{0, 0}, {1, 1}, {32000, 1}, {32001, 2}, {64005, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    HostTree t(GetParam());
    t.network("TestNet", 1).settings_file("DIRS\n0\nENDDIRS\n");
    file_directory(t, "Sysop files", "SYSOP", "FILES\\SYSOP",
                   {{"FOO.ZIP", contents_of(c.size), "The foo archive", 41}});
    TestRun tr(t);
    QueueState tr_queue;
    load_for_services(tr);
    const DosFileTime stamp{0x6C21, 0x5A96};
    ASSERT_TRUE(tr.fs().set_file_time(
        t.dir_text("FILES\\SYSOP") + (t.lower_case() ? "/foo.zip" : "FOO.ZIP"), stamp));
    {
      HostQueue q(tr.run(), tr_queue);
      request_in_a_run(tr.run(), q, 5, "FOO.ZIP");
      ASSERT_TRUE(q.commit());
    }
    const auto packets = parse_packet_file(host_packet_bytes(t, t.net_dir(0))).packets;
    ASSERT_EQ(packets.size(), c.parts);
    Bytes data;
    for (size_t i = 0; i < packets.size(); ++i) {
      const ParsedPacket& p = packets[i];
      EXPECT_EQ(p.to_node(), 5);
      EXPECT_EQ(p.to_user(), 1);
      EXPECT_EQ(p.from_node(), 1);
      EXPECT_EQ(p.from_user(), 1);
      EXPECT_EQ(p.main_type(), 10);
      EXPECT_EQ(p.minor_type(), 515);
      EXPECT_EQ(p.list_len(), 0);
      EXPECT_EQ(p.method(), 0);
      EXPECT_EQ(p.date(), static_cast<uint32_t>(tr.system().now()));
      ASSERT_GE(p.data.size(), 97u);
      EXPECT_EQ(p.length(), p.data.size());
      EXPECT_EQ(p.data.size() - 97, i + 1 < c.parts ? 32000u : c.size - 32000 * i);
      Bytes envelope(97, '\0');
      set_text_field(envelope, 0, 16, "TESTNET");
      set_text_field(envelope, 16, 13, "FOO     .ZIP");
      set_text_field(envelope, 29, 59, "The foo archive");
      set_le16(envelope, 88, static_cast<uint16_t>(i + 1));
      set_le16(envelope, 90, static_cast<uint16_t>(c.parts));
      set_le16(envelope, 92, stamp.time);
      set_le16(envelope, 94, stamp.date);
      EXPECT_EQ(p.data.substr(0, 97), envelope);
      data += p.data.substr(97);
    }
    EXPECT_TRUE(data == contents_of(c.size));
    EXPECT_EQ(without_queue_lines(t.read_file(t.gfiles_file("NETDAT0.LOG"))),
              "!  The file FOO     .ZIP was sent in " + std::to_string(c.parts) +
                  " part(s) to @5.TestNet.\r\n");
    const auto records = parse_file_list(t.read_file(file_list_file(t, "SYSOP")));
    ASSERT_EQ(records.size(), 2u);
    Bytes want = file_record({"FOO.ZIP", contents_of(c.size), "The foo archive", 42});
    EXPECT_EQ(records[1].raw, want);
  }
}

TEST_P(FileRequestTest, TheRequestIsPaddedAndTheFirstOfferedCopyWins) {
  file_directory(tree, "Offered", "ONE", "FILES\\ONE",
                 {{"OTHER.TXT", "other", "x"}, {"FOO.ZIP", "first copy", "first"}});
  file_directory(tree, "Not offered", "TWO", "FILES\\TWO", {{"BAR.ZIP", "bar", "bar"}});
  file_directory(tree, "Offered too", "THREE", "FILES\\THREE",
                 {{"FOO.ZIP", "second copy", "second"}, {"BAR.ZIP", "bar", "bar"}});
  load();
  request("FOO.ZIPX");  // the extension is cut to 3
  request("BAR.ZIP");   // only in an offered directory further down
  request("FOO");       // "FOO     .   " holds no record's name
  request("BAR.ZIP", 6);
  const auto packets = sent();
  // The answers stand in the order of the requests, with the notice for "FOO" third, between the
  // two copies of BAR.ZIP.
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[0].data.substr(97), "first copy");
  EXPECT_EQ(packets[1].data.substr(97), "bar");
  EXPECT_EQ(packets[1].data.substr(29, 3), "bar");
  EXPECT_EQ(packets[2].main_type(), 15);
  EXPECT_EQ(packets[2].data, "FILE NOT FOUND: the file FOO     .   , was not found on @1.TestNet.");
  EXPECT_EQ(packets[3].to_node(), 6);
  EXPECT_EQ(list("ONE")[2].downloads(), 1);
  // The second FOO.ZIP keeps its count of 0 because the search ended in the first directory.
  EXPECT_EQ(list("THREE")[1].downloads(), 0);
  // Both raises happen before a single commit. A result of 2 shows that the second answer built on
  // the list copy of the first.
  EXPECT_EQ(list("THREE")[2].downloads(), 2);
  EXPECT_EQ(list("TWO")[1].downloads(), 0);
  // What was sent is logged with the commit that sends it, after the lines
  // of the batch.
  EXPECT_EQ(log(),
            "-* The file FOO     .    was requested by @5, but not found *-\r\n"
            "!  The file FOO     .ZIP was sent in 1 part(s) to @5.TestNet.\r\n"
            "!  The file BAR     .ZIP was sent in 1 part(s) to @5.TestNet.\r\n"
            "!  The file BAR     .ZIP was sent in 1 part(s) to @6.TestNet.\r\n");
}

TEST_P(FileRequestTest, UnusableListsAndUnsafeRecordsArePassedOver) {
  file_directory(tree, "Damaged", "ONE", "FILES\\ONE", {{"FOO.ZIP", "one", "one"}});
  // Replaces the good list with one whose record 0 is a file record, so the header check fails and
  // the directory is treated as having no list.
  write_file_list(tree, "ONE", file_record({"FOO.ZIP", "one", "one"}));  // no header record
  tree.directory("No list", "NOLIST", tree.dir_text("FILES\\NOLIST"));
  // The last field but one sets the name in the record apart from the file's own: the first points
  // outside the directory and the second is empty. The third record is plain, but its file is not
  // on the disk.
  file_directory(tree, "Tricky", "THREE", "FILES\\THREE",
                 {{"SECRET", "secret", "up", 0, {}, "..\\SECRET"},
                  {"X", "", "empty", 0, {}, ""},
                  {"MISSING.ZIP", "", "gone", 3, {}, {}, false}});
  tree.write_file("SECRET", "must not be sent");
  load();
  request("..\\SECRET");
  request("EVIL.ZIP");  // would match the empty record name
  request("MISSING.ZIP");
  const auto packets = sent();
  // Three requests give two packets, as MISSING.ZIP brings no notice.
  ASSERT_EQ(packets.size(), 2u);
  // The name is split at its first dot. Nothing stands before it, which gives eight blanks, and
  // the extension ".\SECRET" is cut to ".\S".
  EXPECT_EQ(packets[0].data,
            "FILE NOT FOUND: the file         ..\\S, was not found on @1.TestNet.");
  EXPECT_EQ(packets[1].data, "FILE NOT FOUND: the file EVIL    .ZIP, was not found on @1.TestNet.");
  // A listed file that is missing: nothing sent, no notice, but counted.
  EXPECT_EQ(list("THREE")[3].downloads(), 4);
  EXPECT_EQ(list("THREE")[1].downloads(), 0);
  EXPECT_EQ(log(),
            "-* The file         ..\\S was requested by @5, but not found *-\r\n"
            "-* The file EVIL    .ZIP was requested by @5, but not found *-\r\n");
}

// The clock of the test system, `hours` after the start of the runs
// (22 December 2026, 14:11:10).
void set_clock_hours_on(TestRun& test, int hours) {
  test.system().set_clock(2026, 12, 22 + (14 + hours) / 24, (14 + hours) % 24, 11, 10);
}

// A try counts only 12 hours after the last counted one, so a request tried
// by many runs is told "try N of 3" with N never above 3, and the third
// counted try, a day after the first, gives up: the request is answered as
// not found. Each run fails in its own way.
TEST_P(FileRequestTest, AFileThatCannotBeSentNowWaitsThenIsAnsweredAsNotFound) {
  // 41 parts: more than the queue buffers, so its work file is written while
  // the parts are added. The first two writes make the copy of the list with
  // the count raised, the third is the queue's.
  const Bytes big = contents_of(40 * 32000 + 5);
  file_directory(tree, "Offered", "ONE", "FILES\\ONE", {{"BIG.BIN", big, "big"}});
  load();
  const std::string waits = "!*!* The file BIG     .BIN requested by @5 cannot be sent now: ";
  const std::string read = "it cannot be read or queued";
  struct Case {
    int hours;
    unsigned failing_write;  // 0: BIG.BIN cannot be opened
    std::string log;
    std::vector<std::string> answers;
  } cases[] = {
      {0,
       1,
       waits +
           "its file list cannot be written; the request stays for the next run (try 1 of 3)\r\n",
       {}},
      // A failed write of the queue drops its batch: nothing counted, nothing said.
      {1, 3, "", {}},
      {13, 0, waits + read + "; the request stays for the next run (try 2 of 3)\r\n", {}},
      {20, 0, waits + read + "; the request stays for the next run (try 2 of 3)\r\n", {}},
      {26,
       0,
       "!*!* The file BIG     .BIN requested by @5 could not be sent in 3 tries: " + read +
           "; answered as not found\r\n"
           "-* The file BIG     .BIN was requested by @5, but not found *-\r\n",
       {"@5 FILE NOT FOUND: the file BIG     .BIN, was not found on @1.TestNet."}},
  };
  // The work file of the versions before, left by a run cut off.
  tree.write_file(tree.net_file(0, "REQUESTS.VL$"), "5 1 1 00\n");
  for (const Case& c : cases) {
    SCOPED_TRACE("+" + std::to_string(c.hours) + " h");
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    set_clock_hours_on(test, c.hours);
    {
      FaultFs faulty(test.fs());
      NoKeyboard keyboard;
      vorlix::Run run(faulty, test.system(), test.console(), keyboard);
      QueueState run_queue;
      load_for_services_of(run);
      HostQueue q(run, run_queue);
      if (c.failing_write) {
        faulty.fail_write_number(c.failing_write);
      } else {
        faulty.fail_open_of("BIG.BIN");
      }
      EXPECT_EQ(request_in_a_run(run, q, 5, "BIG.BIN"), !c.answers.empty());
      EXPECT_EQ(static_cast<bool>(q.commit()), !c.log.empty());
    }
    EXPECT_EQ(answers_in(tree), c.answers);
    EXPECT_TRUE(queue_work_files(tree, tree.net_dir(0)).empty());
    EXPECT_EQ(list("ONE")[1].downloads(), 0);
    EXPECT_EQ(log(), c.log);
    EXPECT_FALSE(tree.exists(tree.net_file(0, "REQUESTS.VL$")));
  }
  // The count starts again: a request that can be served now is, and the
  // file the give-up left empty goes.
  for (const std::string& f : host_packet_files(tree, tree.net_dir(0))) tree.remove(f);
  request("BIG.BIN");
  const auto packets = sent();
  ASSERT_EQ(packets.size(), 41u);
  EXPECT_EQ(packets[40].data.substr(97), big.substr(40 * 32000));
  EXPECT_EQ(list("ONE")[1].downloads(), 1);
  EXPECT_FALSE(tree.exists(tree.net_file(0, "REQUESTS.VLR")));
}

// A send that fails halfway takes back only what it added: an answer queued
// before it in the same batch goes out with its count and its log line,
// whichever write of the failed send fails.
TEST_P(FileRequestTest, ASendThatFailsHalfwayLeavesTheAnswersBeforeItInTheBatch) {
  const Bytes big = contents_of(40 * 32000 + 5);
  file_directory(tree, "Offered", "ONE", "FILES\\ONE",
                 {{"BAR.ZIP", "bar", "bar", 7}, {"BIG.BIN", big, "big"}});
  load();
  const Bytes list_before = tree.read_file(file_list_file(tree, "ONE"));
  unsigned bar_alone = 0;
  for (unsigned n = 1; n <= 8; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " of the second send fails");
    tree.write_file(file_list_file(tree, "ONE"), list_before);
    for (const std::string& f : host_packet_files(tree, tree.net_dir(0))) tree.remove(f);
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    tree.remove(tree.net_file(0, "REQUESTS.VLR"));
    {
      FaultFs faulty(test.fs());
      NoKeyboard keyboard;
      vorlix::Run run(faulty, test.system(), test.console(), keyboard);
      QueueState run_queue;
      load_for_services_of(run);
      HostQueue q(run, run_queue);
      FileServState run_files;
      ASSERT_TRUE(serve_file_request(run, run_files, q, 5, "BAR.ZIP"));
      faulty.fail_write_number(n);
      serve_file_request(run, run_files, q, 5, "BIG.BIN");
      if (!q.commit()) continue;  // the batch's own buffer lost its bytes: none of it went
    }
    const auto packets = parse_packet_file(host_packet_bytes(tree, tree.net_dir(0))).packets;
    const auto records = list("ONE");
    const std::string l = log();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets[0].data.substr(16, 12), "BAR     .ZIP");
    EXPECT_EQ(records[1].downloads(), 8);
    EXPECT_NE(l.find("!  The file BAR     .ZIP was sent in 1 part(s) to @5.TestNet.\r\n"),
              std::string::npos);
    if (packets.size() == 1) {
      ++bar_alone;
      EXPECT_EQ(records[2].downloads(), 0);
      EXPECT_EQ(l.find("BIG     .BIN was sent"), std::string::npos);
    } else {
      EXPECT_EQ(packets.size(), 42u);
      EXPECT_EQ(records[2].downloads(), 1);
    }
  }
  EXPECT_GT(bar_alone, 0u);
}

// --- Kills and faults at every step -------------------------------------------

// The requests of local.net as the analysis takes them, in one run: each
// answered, its packet marked deleted with the commit of the answer; an
// empty name with the text "+" asks for the file list. Whether the run's
// commit reached the host.
bool take_requests(vorlix::Run& run, QueueState& run_queue, const std::string& local_path) {
  if (!recover_host_queue(run, run_queue)) _exit(3);
  File local = File::open(run.fs, local_path, OpenMode::ReadWrite, Share::DenyWrite);
  if (!local) return false;
  PacketWalker walk(local, run.sys);
  Packet p;
  HostQueue queue(run, run_queue);
  FileServState files;
  while (walk.next_live(p) == PacketRead::Ok) {
    const std::optional<LinkEnvelope> envelope = LinkEnvelope::from(p.data);
    const uint16_t from = p.header.from_node();
    const bool handled =
        envelope->file_name().empty()
            ? serve_file_list(run, files, queue, from)
            : serve_file_request(run, files, queue, from, dos_upper(envelope->file_name()));
    if (handled) queue.mark_after_commit(local, local_path, p.after_header(), p.header);
  }
  return queue.commit().committed();
}

struct Asked {
  std::string name;  // "+": the file list
  uint16_t node = 5;
};

Bytes requests_of(const std::vector<Asked>& asked) {
  std::vector<TestPacket> packets;
  for (const Asked& a : asked) {
    TestPacket t;
    t.to_node = 1;
    t.from_node = a.node;
    t.main_type = 10;
    t.minor_type = 513;
    t.data = Bytes(97, '\0');
    if (a.name == "+") {
      set_text_field(t.data, 29, 59, "+");
    } else {
      set_text_field(t.data, 16, 13, a.name);
    }
    packets.push_back(t);
  }
  return packet_file_bytes(packets);
}

Bytes requests_of(std::initializer_list<const char*> names) {
  std::vector<Asked> asked;
  for (const char* name : names) asked.push_back({name});
  return requests_of(asked);
}

#ifndef _WIN32  // kills in a forked child
// Whatever step a run is killed at, or fails at, the file goes out as often
// as its download count says, its sent line says so as often, and the day's
// count of bytes sent to the node holds exactly what went. The repeat of
// FOO.ZIP in the same run is marked deleted with one line and no answer.
TEST_P(FileRequestTest, ACountIsRaisedExactlyWhenTheFileIsSent) {
  file_directory(tree, "Offered", "ONE", "FILES\\ONE",
                 {{"FOO.ZIP", contents_of(40000), "foo"}, {"BAR.ZIP", "bar", "bar", 7}});
  load();
  const Bytes given = requests_of({"FOO.ZIP", "BAR.ZIP", "FOO.ZIP"});
  const std::string local = tree.net_file(0, "local.net");
  const std::string local_dos = test.run().current_network().directory() + "local.net";
  const Bytes list_before = tree.read_file(file_list_file(tree, "ONE"));
  auto reset = [&] {
    tree.write_file(file_list_file(tree, "ONE"), list_before);
    for (const std::string& f : host_packet_files(tree, tree.net_dir(0))) tree.remove(f);
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    tree.remove(tree.net_file(0, "REQUESTS.VLR"));
    tree.remove(tree.net_file(0, "FILEREQ.VLD"));
    tree.write_file(local, given);
  };
  auto check = [&] {
    const auto packets = parse_packet_file(host_packet_bytes(tree, tree.net_dir(0))).packets;
    unsigned foo = 0, bar = 0;
    for (const ParsedPacket& p : packets) {
      if (p.data.substr(16, 3) == "FOO" && le16(p.data, 88) == 1) ++foo;
      if (p.data.substr(16, 3) == "BAR") ++bar;
    }
    EXPECT_EQ(foo, 1u);
    EXPECT_EQ(bar, 1u);
    EXPECT_EQ(packets.size(), 3u);
    const auto records = list("ONE");
    EXPECT_EQ(records[1].downloads(), 1);
    EXPECT_EQ(records[2].downloads(), 8);
    const std::string l = log();
    auto lines_with = [&](const std::string& text) {
      size_t lines = 0;
      for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++lines;
      return lines;
    };
    EXPECT_EQ(lines_with("was sent in"), 2u) << l;
    EXPECT_EQ(lines_with("-* The file FOO     .ZIP was requested by @5 again in this run; only "
                         "the first request is answered *-\r\n"),
              1u)
        << l;
    EXPECT_EQ(tree.read_file(tree.net_file(0, "FILEREQ.VLD")), "2026-12-22 5 40003\n");
    for (const ParsedPacket& p : parse_packet_file(tree.read_file(local)).packets)
      EXPECT_EQ(p.main_type(), 65535);
  };

  KillSteps steps;
  steps.set_up = reset;
  steps.run = [&](DosFs& fs) {
    NoKeyboard keyboard;
    vorlix::Run run(fs, test.system(), test.console(), keyboard);
    QueueState run_queue;
    load_for_services_of(run);
    take_requests(run, run_queue, local_dos);
    return 0;
  };
  steps.check = [&](const KilledStep&) {
    take_requests(test.run(), test_queue, local_dos);
    check();
  };
  steps.more_kills_than = 20;
  kill_at_every_step(test.fs(), steps);

  // A write or a sync that fails: nothing of that commit counts, the next
  // run does it.
  for (unsigned n = 1; n < 60; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " fails");
    reset();
    {
      FaultFs faulty(test.fs());
      NoKeyboard keyboard;
      vorlix::Run run(faulty, test.system(), test.console(), keyboard);
      QueueState run_queue;
      load_for_services_of(run);
      faulty.fail_write_number(n);
      faulty.plan().fail_sync = n % 7 == 0;
      take_requests(run, run_queue, local_dos);
    }
    take_requests(test.run(), test_queue, local_dos);
    take_requests(test.run(), test_queue, local_dos);
    check();
    if (HasFailure()) break;
  }
}
#endif

// The try counts go with the commit of the run: a run whose commit fails
// (its record cannot be named, or any write fails) leaves REQUESTS.VLR as
// it was, and the request stays live; the next run counts the try once.
// The counts of the versions before (no last try, counted past 3) are read.
TEST_P(FileRequestTest, ATryCountsOnlyWithTheCommitOfItsRun) {
  file_directory(tree, "Offered", "ONE", "FILES\\ONE",
                 {{"BIG.BIN", "big", "big"}, {"BAR.ZIP", "bar", "bar"}});
  load();
  const Bytes given = requests_of({"BIG.BIN", "BAR.ZIP"});
  const std::string local = tree.net_file(0, "local.net");
  const std::string local_dos = test.run().current_network().directory() + "local.net";
  const Bytes list_before = tree.read_file(file_list_file(tree, "ONE"));
  const std::string t0 = std::to_string(test.system().now());
  const std::string big_key = hex_of("BIG     .BIN"), old_key = hex_of("OLD     .ZIP");
  const Bytes counts_before = "5 " + t0 + " 1 " + big_key + "\n6 " + t0 + " 5 " + old_key + "\n";
  set_clock_hours_on(test, 13);
  const Bytes counts_after = "5 " + t0 + " 2 " + big_key + " " +
                             std::to_string(test.system().now()) + "\n6 " + t0 + " 3 " + old_key +
                             " " + t0 + "\n";
  auto reset = [&] {
    tree.write_file(file_list_file(tree, "ONE"), list_before);
    for (const std::string& f : host_packet_files(tree, tree.net_dir(0))) tree.remove(f);
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    tree.remove(tree.net_file(0, "FILEREQ.VLD"));
    tree.write_file(tree.net_file(0, "REQUESTS.VLR"), counts_before);
    tree.write_file(local, given);
  };
  auto live = [&] {
    std::vector<bool> out;
    for (const ParsedPacket& p : parse_packet_file(tree.read_file(local)).packets)
      out.push_back(p.main_type() != 65535);
    return out;
  };
  // A run in which BIG.BIN cannot be opened, with the fault: whether the
  // fault came before the run's last write, and whether its commit went.
  auto run_with = [&](const std::function<void(FaultFs&)>& fault) {
    FaultFs faulty(test.fs());
    NoKeyboard keyboard;
    vorlix::Run run(faulty, test.system(), test.console(), keyboard);
    QueueState run_queue;
    load_for_services_of(run);
    fault(faulty);
    faulty.fail_open_of("BIG.BIN");
    const bool committed = take_requests(run, run_queue, local_dos);
    return std::pair{faulty.plan().writes >= faulty.plan().fail_write_number, committed};
  };
  std::vector<std::pair<std::string, std::function<void(FaultFs&)>>> faults = {
      {"the record cannot be named", [](FaultFs& f) { f.fail_rename_of("VORLIX.JN$"); }}};
  for (unsigned n = 1; n < 200; ++n)
    faults.push_back(
        {"write " + std::to_string(n) + " fails", [n](FaultFs& f) { f.fail_write_number(n); }});
  unsigned dropped = 0;
  bool every_write = false;
  for (const auto& [title, fault] : faults) {
    SCOPED_TRACE(title);
    reset();
    const auto [hit, committed] = run_with(fault);
    if (!hit) {
      every_write = true;
      break;
    }
    // A commit that went may have counted a try of BAR.ZIP (a write of its
    // answer failed): the next run, which answers it, forgets that.
    EXPECT_TRUE(live()[0]);
    if (!committed) {
      ++dropped;
      EXPECT_EQ(tree.read_file(tree.net_file(0, "REQUESTS.VLR")), counts_before);
      EXPECT_TRUE(answers_in(tree).empty());
      EXPECT_TRUE(live()[1]);
      EXPECT_EQ(log().find("(try "), std::string::npos);
    }
    EXPECT_TRUE(run_with([](FaultFs&) {}).second);
    EXPECT_EQ(tree.read_file(tree.net_file(0, "REQUESTS.VLR")), counts_after);
    EXPECT_EQ(answers_in(tree), std::vector<std::string>{"@5 BAR     .ZIP 1/1"});
    EXPECT_EQ(live(), (std::vector<bool>{true, false}));
    EXPECT_NE(log().find("; the request stays for the next run (try 2 of 3)\r\n"),
              std::string::npos);
    if (HasFailure()) break;
  }
  EXPECT_TRUE(every_write);
  EXPECT_GT(dropped, 1u);
}

// One batch that answers the only request counted and counts another: the
// queue removes after it replaces, so the emptied file must not be removed
// there; the new count stays, and the file emptied later goes.
TEST_P(FileRequestTest, ACountAfterTheLastOneIsForgottenInTheSameBatchStays) {
  file_directory(tree, "Offered", "ONE", "FILES\\ONE",
                 {{"FOO.ZIP", "foo", "foo"}, {"BIG.BIN", "big", "big"}});
  load();
  const std::string local = tree.net_file(0, "local.net");
  const std::string local_dos = test.run().current_network().directory() + "local.net";
  const std::string t0 = std::to_string(test.system().now());
  tree.write_file(tree.net_file(0, "REQUESTS.VLR"),
                  "5 " + t0 + " 1 " + hex_of("FOO     .ZIP") + " " + t0 + "\n");
  tree.write_file(local, requests_of({"FOO.ZIP", "BIG.BIN"}));
  {
    FaultFs faulty(test.fs());
    NoKeyboard keyboard;
    vorlix::Run run(faulty, test.system(), test.console(), keyboard);
    QueueState run_queue;
    load_for_services_of(run);
    faulty.fail_open_of("BIG.BIN");
    EXPECT_TRUE(take_requests(run, run_queue, local_dos));
  }
  EXPECT_EQ(answers_in(tree), std::vector<std::string>{"@5 FOO     .ZIP 1/1"});
  EXPECT_EQ(tree.read_file(tree.net_file(0, "REQUESTS.VLR")),
            "5 " + t0 + " 1 " + hex_of("BIG     .BIN") + " " + t0 + "\n");
  take_requests(test.run(), test_queue, local_dos);
  EXPECT_EQ(answers_in(tree),
            (std::vector<std::string>{"@5 FOO     .ZIP 1/1", "@5 BIG     .BIN 1/1"}));
  EXPECT_EQ(tree.read_file(tree.net_file(0, "REQUESTS.VLR")), "");
  request("FOO.ZIP");
  sent();
  EXPECT_FALSE(tree.exists(tree.net_file(0, "REQUESTS.VLR")));
}

// --- Once a run, and within the day's limit ------------------------------------

std::vector<Asked> copies(size_t n, const Asked& a) {
  return std::vector<Asked>(n, a);
}

std::string repeat_line(const std::string& what, unsigned node) {
  return format(
      "-* %s requested by @%u again in this run; only the first request is answered *-\r\n",
      what.c_str(), node);
}

// A repeat in the same run, under any name that finds the same file, is
// marked deleted like the first and gets one log line for all its repeats.
TEST_P(FileRequestTest, ARequestIsAnsweredOnceARun) {
  struct Case {
    const char* title;
    std::vector<Asked> asked;
    std::vector<std::string> answers;
    std::string log;
  } cases[] = {
      {"twenty copies",
       copies(20, {"FOO.ZIP"}),
       {"@5 FOO     .ZIP 1/1"},
       "!  The file FOO     .ZIP was sent in 1 part(s) to @5.TestNet.\r\n" +
           repeat_line("The file FOO     .ZIP was", 5)},
      {"each node its own",
       {{"FOO.ZIP", 5}, {"FOO.ZIP", 6}, {"FOO.ZIP", 5}, {"FOO.ZIP", 6}},
       {"@5 FOO     .ZIP 1/1", "@6 FOO     .ZIP 1/1"},
       "!  The file FOO     .ZIP was sent in 1 part(s) to @5.TestNet.\r\n"
       "!  The file FOO     .ZIP was sent in 1 part(s) to @6.TestNet.\r\n" +
           repeat_line("The file FOO     .ZIP was", 5) +
           repeat_line("The file FOO     .ZIP was", 6)},
      {"two names that find one file",
       {{"XDEFGHIJK.Z"}, {"YDEFGHIJK.Z"}, {"YDEFGHIJK.Z"}},
       {"@5 DEFGHIJK.Z   1/1"},
       "!  The file DEFGHIJK.Z   was sent in 1 part(s) to @5.TestNet.\r\n" +
           repeat_line("The file YDEFGHIJK.Z   was", 5)},
      {"twenty file lists",
       copies(20, {"+"}),
       {"@5 L1.LST 1/1"},
       "!  The file L1.LST was sent in 1 part(s) to @5.TestNet.\r\n" +
           repeat_line("File list was", 5)},
      {"a refused node",
       copies(20, {"FOO.ZIP", 7}),
       {"@7 Your request for the file FOO.ZIP, was rejected by @1.TestNet"},
       "-* The file FOO.ZIP was requested by @7, but was rejected *-\r\n" +
           repeat_line("The file FOO     .ZIP was", 7)},
      {"a name not there",
       copies(20, {"NOPE.ZIP"}),
       {"@5 FILE NOT FOUND: the file NOPE    .ZIP, was not found on @1.TestNet."},
       "-* The file NOPE    .ZIP was requested by @5, but not found *-\r\n" +
           repeat_line("The file NOPE    .ZIP was", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    HostTree t(GetParam());
    t.network("TestNet", 1).settings_file("DIRS\n0\nENDDIRS\n");
    file_directory(t, "Offered", "ONE", "FILES\\ONE",
                   {{"FOO.ZIP", "foo", "foo"}, {"DEFGHIJK.Z", "defg", "defg"}});
    t.write_text(t.net_file(0, "FILEDIS.NET"), "7\n");
    const Bytes given = requests_of(c.asked);
    t.write_file(t.net_file(0, "local.net"), given);
    TestRun tr(t);
    QueueState tr_queue;
    load_for_services(tr);
    take_requests(tr.run(), tr_queue, tr.run().current_network().directory() + "local.net");
    EXPECT_EQ(answers_in(t), c.answers);
    EXPECT_EQ(without_queue_lines(t.read_file(t.gfiles_file("NETDAT0.LOG"))), c.log);
    for (const ParsedPacket& p : parse_packet_file(t.read_file(t.net_file(0, "local.net"))).packets)
      EXPECT_EQ(p.main_type(), 65535);
  }
}

// A request that cannot be served now keeps its repeats with it, without a
// word; the run that serves it takes them all, with the one line.
TEST_P(FileRequestTest, TheRepeatsOfARequestThatWaitsWaitWithIt) {
  file_directory(tree, "Offered", "ONE", "FILES\\ONE", {{"FOO.ZIP", "foo", "foo"}});
  load();
  const Bytes given = requests_of({"FOO.ZIP", "FOO.ZIP", "FOO.ZIP"});
  tree.write_file(tree.net_file(0, "local.net"), given);
  const std::string local = test.run().current_network().directory() + "local.net";
  {
    FaultFs faulty(test.fs());
    NoKeyboard keyboard;
    vorlix::Run run(faulty, test.system(), test.console(), keyboard);
    QueueState run_queue;
    load_for_services_of(run);
    faulty.fail_open_of("FOO.ZIP");
    take_requests(run, run_queue, local);
  }
  EXPECT_TRUE(tree.read_file(tree.net_file(0, "local.net")) == given);
  EXPECT_TRUE(answers_in(tree).empty());
  EXPECT_EQ(log(),
            "!*!* The file FOO     .ZIP requested by @5 cannot be sent now: it cannot be read or "
            "queued; the request stays for the next run (try 1 of 3)\r\n");
  take_requests(test.run(), test_queue, local);
  EXPECT_EQ(answers_in(tree), std::vector<std::string>{"@5 FOO     .ZIP 1/1"});
  for (const ParsedPacket& p :
       parse_packet_file(tree.read_file(tree.net_file(0, "local.net"))).packets)
    EXPECT_EQ(p.main_type(), 65535);
  EXPECT_EQ(log().substr(log().find("\r\n") + 2),
            "!  The file FOO     .ZIP was sent in 1 part(s) to @5.TestNet.\r\n" +
                repeat_line("The file FOO     .ZIP was", 5));
}

// FILEREQ_LIMIT=100: a node may have 100 KiB a day. A file that would pass
// what is left gets the notice and is not counted; a smaller one that fits
// still goes; each node has its own day, and the next day starts afresh,
// yesterday's counts dropped from the file.
TEST_P(FileRequestTest, ANodeGetsNoMoreThanTheDaysLimit) {
  tree.settings_file("DIRS\n0\nENDDIRS\nFILEREQ_LIMIT=100\n");
  file_directory(tree, "Offered", "ONE", "FILES\\ONE",
                 {{"A.BIN", contents_of(60 * 1024), "a"},
                  {"B.BIN", contents_of(50 * 1024), "b"},
                  {"C.BIN", contents_of(40 * 1024), "c"}});
  load();
  request("A.BIN");
  request("B.BIN");
  request("C.BIN");  // 60 + 40: just the limit
  request("B.BIN", 6);
  const auto packets = sent();
  EXPECT_EQ(answers_in(tree),
            (std::vector<std::string>{
                "@5 A       .BIN 1/2", "@5 A       .BIN 2/2",
                "@5 Your request for the file B       .BIN, was not sent by @1.TestNet: it passes "
                "the limit of 100 KiB a day for each node, which renews at 00:00 on 2026-12-23 "
                "(our local time).",
                "@5 C       .BIN 1/2", "@5 C       .BIN 2/2", "@6 B       .BIN 1/2",
                "@6 B       .BIN 2/2"}));
  const ParsedPacket& notice = packets[2];
  EXPECT_EQ(notice.from_node(), 1);
  EXPECT_EQ(notice.to_user(), 1);
  EXPECT_EQ(notice.main_type(), 15);
  EXPECT_EQ(notice.minor_type(), 0);
  EXPECT_EQ(notice.length(), notice.data.size());
  EXPECT_EQ(log(),
            "!  The file A       .BIN was sent in 2 part(s) to @5.TestNet.\r\n"
            "-* The file B       .BIN was requested by @5, but not sent: 50k more would pass the "
            "limit of 100k a day (60k sent today) *-\r\n"
            "!  The file C       .BIN was sent in 2 part(s) to @5.TestNet.\r\n"
            "!  The file B       .BIN was sent in 2 part(s) to @6.TestNet.\r\n");
  EXPECT_EQ(tree.read_file(tree.net_file(0, "FILEREQ.VLD")),
            "2026-12-22 5 102400\n2026-12-22 6 51200\n");
  const auto records = list("ONE");
  EXPECT_EQ(records[1].downloads() + records[2].downloads() + records[3].downloads(), 3);

  // The next day.
  for (const std::string& f : host_packet_files(tree, tree.net_dir(0))) tree.remove(f);
  test.system().set_clock(2026, 12, 23, 0, 0, 5);
  load();
  FileServState next_run;
  serve_file_request(test.run(), next_run, queue, 5, "B.BIN");
  sent();
  EXPECT_EQ(answers_in(tree),
            (std::vector<std::string>{"@5 B       .BIN 1/2", "@5 B       .BIN 2/2"}));
  EXPECT_EQ(tree.read_file(tree.net_file(0, "FILEREQ.VLD")), "2026-12-23 5 51200\n");
}

// The notice names the day after the run's local date, across a month's
// and a year's end and a leap day.
TEST_P(FileRequestTest, TheLimitRenewsTheNextDay) {
  tree.settings_file("DIRS\n0\nENDDIRS\nFILEREQ_LIMIT=0\n");
  file_directory(tree, "Offered", "ONE", "FILES\\ONE", {{"A.BIN", "a", "a"}});
  struct Case {
    int year, month, day;
    const char* renews;
  } cases[] = {{2026, 4, 30, "2026-05-01"},
               {2026, 12, 31, "2027-01-01"},
               {2028, 2, 28, "2028-02-29"},
               {2027, 2, 28, "2027-03-01"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.renews);
    for (const std::string& f : host_packet_files(tree, tree.net_dir(0))) tree.remove(f);
    test.system().set_clock(c.year, c.month, c.day, 23, 59, 0);
    load();
    FileServState run_files;
    serve_file_request(test.run(), run_files, queue, 5, "A.BIN");
    const auto packets = sent();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].data.substr(packets[0].data.size() - 37),
              format("00:00 on %s (our local time).", c.renews));
  }
  EXPECT_FALSE(tree.exists(tree.net_file(0, "FILEREQ.VLD")));
}

// The count of the day goes with the answer's commit: where the count
// cannot be written the answer is taken back and waits, and a commit that
// fails leaves neither; the next run sends and counts it once.
TEST_P(FileRequestTest, TheDaysCountIsCommittedWithTheAnswer) {
  file_directory(tree, "Offered", "ONE", "FILES\\ONE", {{"FOO.ZIP", "foo", "foo"}});
  load();
  struct Case {
    const char* title;
    unsigned failing_write;  // 0: the commit's sync fails
    const char* line;
  } cases[] = {{"the count cannot be written", 3,
                "!*!* The file FOO     .ZIP requested by @5 cannot be sent now: the count of "
                "what was sent today cannot be written; the request stays for the next run (try "
                "1 of 3)\r\n"},
               {"the commit fails", 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    tree.remove(tree.net_file(0, "REQUESTS.VLR"));
    {
      FaultFs faulty(test.fs());
      NoKeyboard keyboard;
      vorlix::Run run(faulty, test.system(), test.console(), keyboard);
      QueueState run_queue;
      load_for_services_of(run);
      HostQueue q(run, run_queue);
      if (c.failing_write) faulty.fail_write_number(c.failing_write);
      faulty.plan().fail_sync = c.failing_write == 0;
      request_in_a_run(run, q, 5, "FOO.ZIP");
      const CommitResult committed = q.commit();
      if (c.failing_write == 0) {
        EXPECT_FALSE(committed.committed());
      }
    }
    EXPECT_TRUE(host_packet_files(tree, tree.net_dir(0)).empty());
    EXPECT_TRUE(queue_work_files(tree, tree.net_dir(0)).empty());
    EXPECT_FALSE(tree.exists(tree.net_file(0, "FILEREQ.VLD")));
    EXPECT_EQ(list("ONE")[1].downloads(), 0);
    EXPECT_EQ(log(), c.line);
  }
  request("FOO.ZIP");
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(tree.read_file(tree.net_file(0, "FILEREQ.VLD")), "2026-12-22 5 3\n");
  EXPECT_EQ(list("ONE")[1].downloads(), 1);
}

TEST_P(FileRequestTest, RefusedNodesGetOneLogLineAndOneNotice) {
  file_directory(tree, "Offered", "ONE", "FILES\\ONE", {{"FOO.ZIP", "foo", "foo"}});
  // The second line has a blank before its number and words after it, and must still name node 9.
  tree.write_text(tree.net_file(0, "FILEDIS.NET"), "7\n 9 the pest\n");
  load();
  request("FOO.ZIP", 7);
  request("FOO.ZIP", 9);
  request("FOO.ZIP", 5);
  auto packets = sent();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].to_node(), 7);
  // A refusal repeats the name as it was received, without padding, while sent and not-found lines
  // show the padded form.
  EXPECT_EQ(packets[0].data, "Your request for the file FOO.ZIP, was rejected by @1.TestNet");
  EXPECT_EQ(packets[1].to_node(), 9);
  EXPECT_EQ(packets[2].minor_type(), 515);
  EXPECT_EQ(log(),
            "-* The file FOO.ZIP was requested by @7, but was rejected *-\r\n"
            "-* The file FOO.ZIP was requested by @9, but was rejected *-\r\n"
            "!  The file FOO     .ZIP was sent in 1 part(s) to @5.TestNet.\r\n");
  EXPECT_EQ(list("ONE")[1].downloads(), 1);
}

TEST_P(FileRequestTest, ARemnoteListAllowsOnlyTheNodesItNamesForThisNetwork) {
  load();
  vorlix::Run& run = test.run();
  run.settings.remnote_list = "REMNOTE.LST";
  // The run is on network 0, so the entry for node 6 belongs to another network.
  run.remnote = {{0, 0, 5}, {1, 0, 6}};
  EXPECT_FALSE(file_services_refused(run, 5));
  EXPECT_TRUE(file_services_refused(run, 6));  // listed for another network
  EXPECT_TRUE(file_services_refused(run, 7));
  // An empty allow list is not the same as none: while its file name is set, it refuses everybody.
  run.remnote.clear();
  EXPECT_TRUE(file_services_refused(run, 5));
  run.settings.remnote_list.clear();
  EXPECT_FALSE(file_services_refused(run, 5));
}

TEST_P(FileRequestTest, NodeListFilesAreReadByTheirLeadingNumbers) {
  // Numbers are taken modulo 65536, so 65541 and -65531 both mean node 5. A line without a number
  // means node 0, but an empty file has no line and lists nobody.
  struct Case {
    const char* text;
    uint16_t node;
    bool listed;
  } cases[] = {
      {"5\n", 5, true},   {"12\n5 x\n", 5, true}, {"  5\tpest\n", 5, true}, {"x5\n", 5, false},
      {"15\n", 5, false}, {"65541\n", 5, true},   {"-65531\n", 5, true},    {"word\n", 0, true},
      {"", 0, false},     {"5", 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tree.write_text("NODES.TXT", c.text);
    EXPECT_EQ(node_in_list_file(test.run(), c.node, "NODES.TXT"), c.listed);
  }
  // A long line is read in pieces; the piece after 159 characters counts as
  // a line of its own.
  tree.write_text("NODES.TXT", std::string(159, 'x') + "77\n");
  EXPECT_TRUE(node_in_list_file(test.run(), 77, "NODES.TXT"));
  EXPECT_FALSE(node_in_list_file(test.run(), 5, "NO-SUCH.TXT"));
}

// Runs the whole set once for each of the two tree flavours.
INSTANTIATE_TEST_SUITE_P(Trees, FileRequestTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
