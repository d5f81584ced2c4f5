#include "inbound/file_part.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>

#include "console/version.h"
#include "packets/host_queue.h"
#include "platform/fault_fs.h"
#include "tests/support/file_lists.h"
#include "tests/support/killing_fs.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

constexpr DosFileTime kStamp{0x6C21, 0x5A96};

Bytes pattern(size_t n, char seed) {
  Bytes b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(seed + static_cast<char>(i % 61));
  return b;
}

// This system is node 1 of TestNet; user 7 of node 5 sends. Directory 0 is
// the upload directory; its list holds one older file.
class FilePartTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  FilePartTest() : tree(GetParam()) {
    tree.network("TestNet", 1);
    file_directory(tree, "Uploads", "UPLOADS", "FILES\\UPLOADS",
                   {{"OLD.TXT", "old", "an older file", 3}});
    load_for_services(test);
  }

  struct Sent {
    PacketHeader header;
    LinkEnvelope envelope;
  };
  static Sent part(std::string_view name, uint16_t number, uint16_t parts,
                   std::string_view text = "A description") {
    Sent s;
    s.header.set_to_node(1);
    s.header.set_to_user(1);
    s.header.set_from_node(5);
    s.header.set_from_user(7);
    s.header.set_main_type(10);
    s.header.set_minor_type(515);
    s.envelope.set_net_name("TESTNET");
    s.envelope.set_file_name(name);
    s.envelope.set_text(text);
    s.envelope.set_part(number);
    s.envelope.set_parts(parts);
    s.envelope.set_file_time(kStamp);
    return s;
  }
  // One part, in a run of its own (its queue committed when it was taken).
  bool receive(std::string_view name, uint16_t number, uint16_t parts, std::string_view payload,
               std::string_view text = "A description") {
    return receive_in(test.run(), name, number, parts, payload, text);
  }
  static bool receive_in(vorlix::Run& run, std::string_view name, uint16_t number, uint16_t parts,
                         std::string_view payload, std::string_view text = "A description") {
    Sent s = part(name, number, parts, text);
    s.header.set_length(static_cast<uint32_t>(97 + payload.size()));
    HostQueue queue(run);
    const bool taken = receive_file_part(run, queue, s.header, s.envelope, payload);
    EXPECT_TRUE(queue.commit());
    return taken;
  }

  std::string upload(std::string_view name) {
    return tree.name("FILES\\UPLOADS") + "/" + tree.name(name);
  }
  std::string upload_dos(std::string_view name) {
    return tree.dir_text("FILES\\UPLOADS") + (tree.lower_case() ? "/" : "") + std::string(name);
  }
  std::vector<std::string> uploads() { return tree.list_dir(tree.name("FILES\\UPLOADS")); }
  std::vector<ParsedFileRecord> list() {
    return parse_file_list(tree.read_file(file_list_file(tree, "UPLOADS")));
  }
  std::vector<ParsedPacket> notices() {
    return parse_packet_file(host_packet_bytes(tree, tree.net_dir(0))).packets;
  }
  std::string log() { return tree.read_file(tree.gfiles_file("NETDAT0.LOG")); }

  HostTree tree;
  TestRun test{tree};
};

TEST_P(FilePartTest, AOnePartFileIsNamedListedFirstAndAnnounced) {
  Bytes header = file_list_header(1, 1000);
  for (size_t i = 118; i < 127; ++i) header[i] = 'h';
  header[127] = 'x';
  header[134] = 'y';
  write_file_list(tree, "UPLOADS", header + file_record({"OLD.TXT", "old", "an older file", 3}));

  ASSERT_TRUE(receive("FOO.ZIP", 1, 1, "the contents"));
  EXPECT_EQ(tree.read_file(upload("FOO.ZIP")), "the contents");
  EXPECT_EQ(test.fs().get_file_time(upload_dos("FOO.ZIP")), kStamp);
  EXPECT_EQ(uploads(), (std::vector<std::string>{tree.name("FOO.ZIP"), tree.name("OLD.TXT")}));

  const auto records = list();
  ASSERT_EQ(records.size(), 3u);
  const uint32_t now = static_cast<uint32_t>(test.system().now());
  Bytes want_header = header;
  set_le32(want_header, 136, now);
  set_le32(want_header, 140, 2);
  EXPECT_EQ(records[0].raw, want_header);
  Bytes want = header;
  set_text_field(want, 0, 13, "FOO     .ZIP");
  set_text_field(want, 13, 59, "A description");
  set_text_field(want, 72, 9, "12/22/126");
  set_text_field(want, 81, 37, "7@5 TestNet");
  want[127] = '\0';
  set_le16(want, 128, 0);
  set_le16(want, 130, 5);
  set_le16(want, 132, 7);
  set_le16(want, 134, 0);
  set_le32(want, 136, now);
  set_le32(want, 140, 12);
  EXPECT_EQ(records[1].raw, want);
  EXPECT_EQ(records[2].raw, file_record({"OLD.TXT", "old", "an older file", 3}));

  const auto sent = notices();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].to_node(), 1);
  EXPECT_EQ(sent[0].main_type(), 15);
  EXPECT_EQ(sent[0].data,
            std::string("Received File FOO.ZIP by @5.TestNet [via Vorlix ") + kVersionText + "]");
  EXPECT_EQ(sent[1].to_node(), 5);
  EXPECT_EQ(sent[1].data,
            std::string("@1.TestNet Received File FOO.ZIP [via Vorlix ") + kVersionText + "]");
  EXPECT_EQ(log(),
            std::string("+Got file FOO.ZIP [via Vorlix ") + kVersionText + "], part 1 of 1\r\n");
}

TEST_P(FilePartTest, PartsAreJoinedInOrderAcrossRuns) {
  const Bytes a = pattern(32000, 'a'), b = pattern(32000, 'b'), c = pattern(5, 'c');
  ASSERT_TRUE(receive("BIG     .BIN", 1, 3, a));
  ASSERT_TRUE(receive("BIG     .BIN", 2, 3, b));
  EXPECT_EQ(tree.read_file(upload("BIG.TMP")).size(), 64000u);
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(list().size(), 2u);
  ASSERT_TRUE(receive("BIG     .BIN", 3, 3, c));
  EXPECT_TRUE(tree.read_file(upload("BIG.BIN")) == a + b + c);
  EXPECT_FALSE(tree.exists(upload("BIG.TMP")));
  EXPECT_EQ(test.fs().get_file_time(upload_dos("BIG.BIN")), kStamp);
  const auto records = list();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].size(), 2u);
  EXPECT_EQ(records[1].file_name(), "BIG     .BIN");
  EXPECT_EQ(records[1].size(), 64005u);
  EXPECT_EQ(notices().size(), 2u);
}

TEST_P(FilePartTest, ATakenNameGetsANumberedExtension) {
  ASSERT_TRUE(receive("OLD.TXT", 1, 1, "second"));
  ASSERT_TRUE(receive("OLD.TXT", 1, 1, "third"));
  EXPECT_EQ(tree.read_file(upload("OLD.TXT")), "old");
  EXPECT_EQ(tree.read_file(upload("OLD.0")), "second");
  EXPECT_EQ(tree.read_file(upload("OLD.1")), "third");
  const auto records = list();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].file_name(), "OLD     .1  ");
  EXPECT_EQ(records[2].file_name(), "OLD     .0  ");
  EXPECT_EQ(records[3].file_name(), "OLD     .TXT");
  const auto sent = notices();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_NE(sent[2].data.find("Received File OLD.TXT by"), std::string::npos);
}

TEST_P(FilePartTest, ListsWithoutAHeaderRecord) {
  const Bytes damaged = file_record({"OLD.TXT", "old", "no header"});
  struct Case {
    const char* what;
    std::optional<Bytes> list;  // none: missing
    bool entered;
  } cases[] = {{"missing", std::nullopt, true},
               {"empty", Bytes(), true},
               {"no marker", damaged, false},
               {"cut short", Bytes(100, 'x'), false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "NEW" + std::to_string(n++) + ".TXT";
    if (c.list) {
      write_file_list(tree, "UPLOADS", *c.list);
    } else {
      tree.remove(file_list_file(tree, "UPLOADS"));
    }
    ASSERT_TRUE(receive(name, 1, 1, "data"));
    EXPECT_EQ(tree.read_file(upload(name)), "data");
    const Bytes after = tree.read_file(file_list_file(tree, "UPLOADS"));
    if (c.entered) {
      Bytes fresh = file_list_header(1, static_cast<uint32_t>(test.system().now()));
      ASSERT_EQ(after.size(), 288u);
      EXPECT_EQ(after.substr(0, 144), fresh);
      EXPECT_EQ(text_field(after, 144, 13), padded_name(name));
    } else {
      EXPECT_EQ(after, *c.list);
    }
  }
  EXPECT_EQ(notices().size(), 8u);
}

TEST_P(FilePartTest, ANewRecordGoesFirstAndTheOthersKeepTheirOrder) {
  // The header says 9 files where 3 stand; bytes after the records are kept.
  Bytes old = file_list_header(9, 1000);
  for (const char* n : {"A.TXT", "B.TXT", "C.TXT"}) old += file_record({n, "", n});
  write_file_list(tree, "UPLOADS", old);
  ASSERT_TRUE(receive("NEW.TXT", 1, 1, "new"));
  const auto records = list();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].size(), 4u);
  EXPECT_EQ(records[1].file_name(), "NEW     .TXT");
  EXPECT_EQ(records[2].raw, file_record({"A.TXT", "", "A.TXT"}));
  EXPECT_EQ(records[3].raw, file_record({"B.TXT", "", "B.TXT"}));
  EXPECT_EQ(records[4].raw, file_record({"C.TXT", "", "C.TXT"}));
}

TEST_P(FilePartTest, APartThatDoesNotFollowIsNotAppended) {
  const Bytes a = pattern(32000, 'a'), b = pattern(32000, 'b');
  // A part 2 with no part file, a part 3 after part 1, numbers that cannot be.
  EXPECT_TRUE(receive("GAP.BIN", 2, 3, b));
  EXPECT_FALSE(tree.exists(upload("GAP.TMP")));
  EXPECT_TRUE(receive("GAP.BIN", 1, 3, a));
  EXPECT_TRUE(receive("GAP.BIN", 3, 3, "end"));
  EXPECT_TRUE(receive("GAP.BIN", 0, 3, "zero"));
  EXPECT_TRUE(receive("GAP.BIN", 4, 3, "four"));
  EXPECT_TRUE(tree.read_file(upload("GAP.TMP")) == a);
  EXPECT_FALSE(tree.exists(upload("GAP.BIN")));
  EXPECT_EQ(list().size(), 2u);
  EXPECT_TRUE(notices().empty());
  const std::string v = kVersionText;
  EXPECT_EQ(
      log(),
      "+Got file GAP.BIN [via Vorlix " + v +
          "], part 2 of 3\r\n"
          "!*!* File GAP.BIN: part 2 of 3 does not follow the 0 bytes received, not appended\r\n"
          "+Got file GAP.BIN [via Vorlix " +
          v +
          "], part 1 of 3\r\n"
          "+Got file GAP.BIN [via Vorlix " +
          v +
          "], part 3 of 3\r\n"
          "!*!* File GAP.BIN: part 3 of 3 does not follow the 32000 bytes received, not "
          "appended\r\n"
          "+Got file GAP.BIN [via Vorlix " +
          v +
          "], part 0 of 3\r\n"
          "!*!* File GAP.BIN: part 0 of 3 cannot be, not taken\r\n"
          "+Got file GAP.BIN [via Vorlix " +
          v +
          "], part 4 of 3\r\n"
          "!*!* File GAP.BIN: part 4 of 3 cannot be, not taken\r\n");

  // A new part 1 starts over, and a short part before the last stops it.
  EXPECT_TRUE(receive("GAP.BIN", 1, 2, b));
  EXPECT_TRUE(receive("GAP.BIN", 2, 2, "tail"));
  EXPECT_TRUE(tree.read_file(upload("GAP.BIN")) == b + "tail");
  EXPECT_TRUE(receive("SHORT.BIN", 1, 2, "short"));
  EXPECT_TRUE(receive("SHORT.BIN", 2, 2, "tail"));
  EXPECT_EQ(tree.read_file(upload("SHORT.TMP")), "short");
  EXPECT_FALSE(tree.exists(upload("SHORT.BIN")));
}

TEST_P(FilePartTest, APartTakenInByARunThatWasCutOffIsNotTakenTwice) {
  const Bytes a = pattern(32000, 'a'), b = pattern(32000, 'b');
  // Parts 1 and 2 again, as when a run ended before its packets were marked.
  EXPECT_TRUE(receive("AGAIN.BIN", 1, 3, a));
  EXPECT_TRUE(receive("AGAIN.BIN", 1, 3, a));
  EXPECT_TRUE(receive("AGAIN.BIN", 2, 3, b));
  EXPECT_TRUE(receive("AGAIN.BIN", 2, 3, b));
  EXPECT_TRUE(receive("AGAIN.BIN", 3, 3, "end"));
  EXPECT_TRUE(tree.read_file(upload("AGAIN.BIN")) == a + b + "end");
  EXPECT_EQ(log().find("!*!*"), std::string::npos);
  // The last part again after the file was finished: announced, not refused.
  EXPECT_TRUE(receive("AGAIN.BIN", 3, 3, "end"));
  EXPECT_EQ(log().find("!*!*"), std::string::npos);
  EXPECT_EQ(notices().size(), 4u);
  // A one-part file again, after it was finished: kept and listed once.
  EXPECT_TRUE(receive("ONCE.TXT", 1, 1, "once"));
  EXPECT_TRUE(receive("ONCE.TXT", 1, 1, "once"));
  EXPECT_FALSE(tree.exists(upload("ONCE.0")));
  EXPECT_FALSE(tree.exists(upload("ONCE.TMP")));
  const auto records = list();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].file_name(), "ONCE    .TXT");
  EXPECT_EQ(records[2].file_name(), "AGAIN   .BIN");
  // The second delivery is announced again: the notices of a run that was
  // cut off were never committed.
  EXPECT_EQ(notices().size(), 8u);
}

TEST_P(FilePartTest, WhatCannotBeStoredNowStaysForTheNextRun) {
  const Bytes a = pattern(32000, 'a');
  ASSERT_TRUE(receive("KEEP.BIN", 1, 2, a));
  struct Case {
    const char* what;
    void (*fault)(FaultFs&);
  } cases[] = {
      {"part file cannot be opened", [](FaultFs& f) { f.fail_open_of("KEEP.TMP"); }},
      // The first write is the log line.
      {"append fails", [](FaultFs& f) { f.fail_write_number(2); }},
      {"sync fails", [](FaultFs& f) { f.plan().fail_sync = true; }},
      {"list cannot be written", [](FaultFs& f) { f.fail_open_of("TEMP$$$.DIR"); }},
      {"rename fails", [](FaultFs& f) { f.fail_rename_of("KEEP.TMP"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultFs faulty(test.fs());
    NoKeyboard keyboard;
    vorlix::Run run(faulty, test.system(), test.console(), keyboard);
    load_for_services_of(run);
    c.fault(faulty);
    EXPECT_FALSE(receive_in(run, "KEEP.BIN", 2, 2, "rest"));
    const Bytes held = tree.read_file(upload("KEEP.TMP"));
    EXPECT_TRUE(held == a || held == a + "rest");
    EXPECT_FALSE(tree.exists(upload("KEEP.BIN")));
  }
  ASSERT_TRUE(receive("KEEP.BIN", 2, 2, "rest"));
  EXPECT_TRUE(tree.read_file(upload("KEEP.BIN")) == a + "rest");
  const auto records = list();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].file_name(), "KEEP    .BIN");
  EXPECT_EQ(records[2].file_name(), "OLD     .TXT");
  EXPECT_EQ(log().find("!*!*"), std::string::npos);
}

TEST_P(FilePartTest, RemoteNamesStayInTheUploadDirectory) {
  const std::vector<std::string> before_root = tree.list_dir("");
  for (const char* name :
       {"..\\EVIL.EXE", "C:\\BOOT.INI", "/etc/passwd", "..", "CON", "FILES\\", ".PROFILE"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(receive(name, 1, 1, name));
  }
  EXPECT_EQ(tree.list_dir(""), before_root);
  std::vector<std::string> want;
  for (const char* n : {"_", "_CON", "_PROFILE", "__", "BOOT.INI", "EVIL.EXE", "OLD.TXT", "PASSWD"})
    want.push_back(tree.name(n));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(uploads(), want);
  EXPECT_EQ(tree.read_file(upload("EVIL.EXE")), "..\\EVIL.EXE");
}

// --- A run killed at any step ---------------------------------------------------

#ifndef _WIN32  // kills in a forked child
// The parts' packets as the analysis takes them: each part handed on, its
// packet marked deleted once what it caused is committed.
void take_parts(vorlix::Run& run, const std::string& local_path) {
  if (!recover_host_queue(run)) _exit(3);
  File local = File::open(run.fs, local_path, OpenMode::ReadWrite, Share::DenyWrite);
  PacketWalker walk(local, run.sys);
  Packet p;
  while (walk.next_live(p) == PacketRead::Ok) {
    HostQueue queue(run);
    const std::optional<LinkEnvelope> envelope = LinkEnvelope::from(p.data);
    if (receive_file_part(run, queue, p.header, *envelope,
                          std::string_view(p.data).substr(LinkEnvelope::kSize)))
      queue.mark_after_commit(local, local_path, p.after_header(), p.header);
    queue.commit();
  }
}

TEST_P(FilePartTest, ARunKilledAtAnyStepThenAnOrdinaryRunTakesEveryPartOnce) {
  const Bytes a = pattern(32000, 'a'), b = pattern(32000, 'b');
  std::vector<TestPacket> parts;
  auto add = [&](std::string_view name, uint16_t n, uint16_t of, const Bytes& payload) {
    Sent s = part(name, n, of);
    TestPacket t;
    t.to_node = 1;
    t.to_user = 1;
    t.from_node = 5;
    t.from_user = 7;
    t.main_type = 10;
    t.minor_type = 515;
    t.data = s.envelope.raw + payload;
    parts.push_back(t);
  };
  add("BIG.BIN", 1, 3, a);
  add("BIG.BIN", 2, 3, b);
  add("BIG.BIN", 3, 3, "end");
  add("ONE.TXT", 1, 1, "one");
  const Bytes given = packet_file_bytes(parts);
  const std::string local = tree.net_file(0, "local.net");
  const std::string local_dos = test.run().current_network().directory() + "local.net";
  const Bytes list_before = tree.read_file(file_list_file(tree, "UPLOADS"));

  unsigned kills = 0;
  for (unsigned step = 1;; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    for (const std::string& f : uploads()) tree.remove(tree.name("FILES\\UPLOADS") + "/" + f);
    tree.write_file(upload("OLD.TXT"), "old");
    tree.write_file(file_list_file(tree, "UPLOADS"), list_before);
    for (const std::string& f : host_packet_files(tree, tree.net_dir(0))) tree.remove(f);
    tree.write_file(local, given);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KillingFs fs(test.fs(), step);
      NoKeyboard keyboard;
      vorlix::Run run(fs, test.system(), test.console(), keyboard);
      load_for_services_of(run);
      run.settings.verbose = false;
      take_parts(run, local_dos);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    take_parts(test.run(), local_dos);

    EXPECT_TRUE(tree.read_file(upload("BIG.BIN")) == a + b + "end");
    EXPECT_EQ(tree.read_file(upload("ONE.TXT")), "one");
    EXPECT_EQ(uploads().size(), 3u);
    const auto records = list();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].size(), 3u);
    EXPECT_EQ(records[1].file_name(), "ONE     .TXT");
    EXPECT_EQ(records[2].file_name(), "BIG     .BIN");
    EXPECT_EQ(records[3].file_name(), "OLD     .TXT");
    EXPECT_EQ(notices().size(), 4u);
    for (const ParsedPacket& p : parse_packet_file(tree.read_file(local)).packets)
      EXPECT_EQ(p.main_type(), 65535);
    if (HasFailure() || !killed) break;
    ++kills;
  }
  EXPECT_GT(kills, 20u);
}
#endif

TEST(UploadFileName, IsSafeAndCutTo83) {
  struct Case {
    const char* remote;
    const char* local;
  } cases[] = {
      {"FOO     .ZIP", "FOO.ZIP"},
      {"foo.zip", "FOO.ZIP"},
      {"LONGERNAME.T", "LONGERNA.T"},
      {"A.B.C", "A.B"},
      {"NOEXT", "NOEXT"},
      {"A*B?.C|D", "A_B_.C_D"},
      {"X\x01Y", "X_Y"},
      {"", "_"},
      {"        .   ", "_"},
      {"...", "___"},
      {"nul.txt", "_NUL.TXT"},
      {"COM1.X", "_COM1.X"},
      {"COM10", "COM10"},
      {"CLOCK$", "_CLOCK$"},
      {"D:\\", "_"},
      {"a/b\\c:d.e", "D.E"},
      {"\xE9T\xE9.TXT", "\xE9T\xE9.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    EXPECT_EQ(upload_file_name(c.remote), c.local);
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, FilePartTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
