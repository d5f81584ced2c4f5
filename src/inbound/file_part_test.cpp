#include "inbound/file_part.h"

#include <gtest/gtest.h>

#include "inbound/analysis.h"
#include "inbound/transfer_listing.h"
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "console/version.h"
#include "inbound/transfer_catalogue.h"
#include "inbound/transfer_store.h"
#include "platform/fault_fs.h"
#include "platform/format.h"
#include "queue/host_queue.h"
#include "queue/recovery.h"
#include "tests/support/file_lists.h"
#include "tests/support/kill_steps.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

// Every part carries this one stamp, so the time found on a finished file can only be right if it
// came from the envelope and not from the clock.
constexpr DosFileTime kStamp{0x6C21, 0x5A96};

// The bytes repeat every 61, which does not divide 32000 (the remainder is 36), so a shifted or
// cut block shows up in the joined file. Two seeds give different bytes at each offset, so swapped
// parts show as well.
Bytes pattern(size_t n, char seed) {
  Bytes b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(seed + static_cast<char>(i % 61));
  return b;
}

// This system is node 1 of TestNet; user 7 of node 5 sends. Directory 0 is
// the upload directory; its list holds one older file.
class FilePartTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  // The network and the upload directory have to stand in the tree before load_for_services reads
  // them into the run. The list starts with two records, its header and OLD.TXT, so the tests
  // below expect a list size of two plus the files received.
  FilePartTest() : tree(GetParam()) {
    tree.network("TestNet", 1);
    file_directory(tree, "Uploads", "UPLOADS", "FILES\\UPLOADS",
                   {{"OLD.TXT", "old", "an older file", 3}});
    load_for_services(test);
  }

  // The payload is kept out of it, as receive_file_part takes it as an argument of its own. The
  // header's length depends on the payload, so whoever builds a part sets it afterwards.
  struct Sent {
    PacketHeader header;
    LinkEnvelope envelope;
  };
  static Sent part(std::string_view name, uint16_t number, uint16_t parts,
                   std::string_view text = "A description", uint16_t from = 5) {
    Sent s;
    s.header.set_to_node(1);
    s.header.set_to_user(1);
    s.header.set_from_node(from);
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
               std::string_view text = "A description", uint16_t from = 5) {
    return receive_in(test.run(), name, number, parts, payload, text, from);
  }
  // Takes the run as an argument so that a test can pass one whose file system fails. The commit
  // is expected to succeed even when the part was not taken: a part that could not be held leaves
  // nothing in the queue that stops it.
  static bool receive_in(vorlix::Run& run, std::string_view name, uint16_t number, uint16_t parts,
                         std::string_view payload, std::string_view text = "A description",
                         uint16_t from = 5) {
    Sent s = part(name, number, parts, text, from);
    // The packet's length counts the 97 bytes of envelope in front of the payload: "the contents"
    // (12 bytes) makes 109.
    s.header.set_length(static_cast<uint32_t>(97 + payload.size()));
    // Each delivery a packet of its own, as a sender dates each.
    static uint32_t sent_at = 1000;
    s.header.set_date(++sent_at);
    QueueState run_queue;
    HostQueue queue(run, run_queue);
    const bool taken = receive_file_part(run, queue, s.header, s.envelope, payload);
    EXPECT_TRUE(queue.commit());
    return taken;
  }

  std::string upload(std::string_view name) {
    return tree.name("FILES\\UPLOADS") + "/" + tree.name(name);
  }
  // The same file as upload() names, but written as the run's own file system takes it, for calls
  // made through test.fs().
  std::string upload_dos(std::string_view name) {
    return tree.dir_text("FILES\\UPLOADS") + (tree.lower_case() ? "/" : "") + std::string(name);
  }
  std::vector<std::string> uploads() { return tree.list_dir(tree.name("FILES\\UPLOADS")); }
  // What FILEPART holds of transfers in progress (not the records of those
  // finished).
  std::vector<std::string> held() {
    std::vector<std::string> out;
    for (const std::string& f : tree.list_dir(tree.name("FILEPART")))
      if (dos_upper(f).find(".VLF") == std::string::npos) out.push_back(f);
    return out;
  }
  std::vector<std::string> set_aside() { return tree.list_dir(tree.name("BADLINK")); }
  // The id of the one transfer held.
  std::string held_id() {
    // Only the index has a name of 7 characters, a three-character id and its extension; a part's
    // name, such as the id and "00001.VLP", has 12. With several transfers held, the first index
    // in directory order decides.
    for (const std::string& f : held())
      if (f.size() == 7) return f.substr(0, 3);
    return "?";
  }
  // Element 0 is the list's header and element 1 the newest file. In the header size() gives the
  // number of files, in a file's record its length in bytes.
  std::vector<ParsedFileRecord> list() {
    return parse_file_list(tree.read_file(file_list_file(tree, "UPLOADS")));
  }
  // Reads only what a commit has put into the network's directory, so entries still waiting in a
  // queue do not show.
  std::vector<ParsedPacket> notices() {
    return parse_packet_file(host_packet_bytes(tree, tree.net_dir(0))).packets;
  }
  // The queue's own lines are taken out, which lets a test compare the whole log with the lines
  // about files.
  std::string log() { return without_queue_lines(tree.read_file(tree.gfiles_file("NETDAT0.LOG"))); }

  // Declared ahead of `test`, which is built on it: members are made in this order and destroyed
  // in reverse, so the tree outlives the run that uses it.
  HostTree tree;
  TestRun test{tree};
  // For tests that open several queues one after another and need the state kept between them.
  // receive_in makes a fresh state for each call instead.
  QueueState test_queue;
};

TEST_P(FilePartTest, AOnePartFileIsNamedListedFirstAndAnnounced) {
  Bytes header = file_list_header(1, 1000);
  // Marks put in the header show that a new record begins as a copy of it: the nine 'h' at 118 to
  // 126 must turn up in the record, while 127 and 134 must come out as zero.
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
  // The header keeps its other bytes; only the time at 136 and the file count at 140 change, the
  // count to 2 for OLD.TXT and the new file.
  Bytes want_header = header;
  set_le32(want_header, 136, now);
  set_le32(want_header, 140, 2);
  EXPECT_EQ(records[0].raw, want_header);
  // Built from the header as it stood before, then each field the record sets is laid over it.
  // Bytes left out here, such as the 'h' marks, are therefore checked too, since the whole record
  // is compared.
  Bytes want = header;
  set_text_field(want, 0, 13, "FOO     .ZIP");
  set_text_field(want, 13, 59, "A description");
  // The date the test clock starts at, 22 December 2026. The 14-day tests count from it.
  set_text_field(want, 72, 9, "12/22/26");
  set_text_field(want, 81, 37, "7@5 TestNet");
  want[127] = '\0';
  set_le16(want, 128, 0);
  // The sender's node, then the user; the text field at 81 shows the same pair as "7@5".
  set_le16(want, 130, 5);
  set_le16(want, 132, 7);
  set_le16(want, 134, 0);
  set_le32(want, 136, now);
  // At 140 a file's record holds its length, 12 for "the contents", where the header holds the
  // number of files.
  set_le32(want, 140, 12);
  EXPECT_EQ(records[1].raw, want);
  EXPECT_EQ(records[2].raw, file_record({"OLD.TXT", "old", "an older file", 3}));

  const auto sent = notices();
  // One notice stays on this system's node 1, the other goes back to the sending node 5, so the
  // notice counts below are twice the number of finished files.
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
  // The name comes padded with blanks as some senders write it, and the file must still be stored
  // as BIG.BIN.
  ASSERT_TRUE(receive("BIG     .BIN", 1, 3, a));
  ASSERT_TRUE(receive("BIG     .BIN", 2, 3, b));
  // Only OLD.TXT: with part 3 missing, nothing of the file may show in the upload directory, in
  // the list or as a notice.
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_EQ(held().size(), 3u);  // the index and two parts
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(list().size(), 2u);
  ASSERT_TRUE(receive("BIG     .BIN", 3, 3, c));
  // Compared inside EXPECT_TRUE, so a failure does not print two strings of 64005 bytes. The
  // larger files below are compared the same way.
  EXPECT_TRUE(tree.read_file(upload("BIG.BIN")) == a + b + c);
  EXPECT_TRUE(held().empty());
  EXPECT_EQ(test.fs().get_file_time(upload_dos("BIG.BIN")), kStamp);
  const auto records = list();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].size(), 2u);
  EXPECT_EQ(records[1].file_name(), "BIG     .BIN");
  // Two full parts of 32000 bytes and one of 5.
  EXPECT_EQ(records[1].size(), 64005u);
  EXPECT_EQ(notices().size(), 2u);
}

TEST_P(FilePartTest, ATakenNameGetsANumberedExtension) {
  ASSERT_TRUE(receive("OLD.TXT", 1, 1, "second"));
  ASSERT_TRUE(receive("OLD.TXT", 1, 1, "third"));
  EXPECT_EQ(tree.read_file(upload("OLD.TXT")), "old");
  // The number takes the place of the extension, so the second OLD.TXT becomes OLD.0 and the third
  // OLD.1, while the file that was there first is not touched.
  EXPECT_EQ(tree.read_file(upload("OLD.0")), "second");
  EXPECT_EQ(tree.read_file(upload("OLD.1")), "third");
  const auto records = list();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].file_name(), "OLD     .1  ");
  EXPECT_EQ(records[2].file_name(), "OLD     .0  ");
  EXPECT_EQ(records[3].file_name(), "OLD     .TXT");
  const auto sent = notices();
  ASSERT_EQ(sent.size(), 4u);
  // sent[2] is the first notice of the third file. It gives the name as it was sent, OLD.TXT, not
  // OLD.1 under which it is stored.
  EXPECT_NE(sent[2].data.find("Received File OLD.TXT by"), std::string::npos);
}

TEST_P(FilePartTest, ListsWithoutAHeaderRecord) {
  // A sound file record, but no header in front of it. Such a list is left byte for byte as it
  // was, and the file is still stored and announced.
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
      // A fresh header and one file record of 144 bytes each. A list that is missing or empty is
      // begun anew, because there is nothing in it to lose.
      ASSERT_EQ(after.size(), 288u);
      EXPECT_EQ(after.substr(0, 144), fresh);
      EXPECT_EQ(text_field(after, 144, 13), padded_name(name));
    } else {
      EXPECT_EQ(after, *c.list);
    }
  }
  // Four files with two notices each: whether the list could take an entry makes no difference to
  // them.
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
  // Counted from the three records that stand, plus the new one. Adding to the header's own count
  // would give 10.
  EXPECT_EQ(records[0].size(), 4u);
  EXPECT_EQ(records[1].file_name(), "NEW     .TXT");
  EXPECT_EQ(records[2].raw, file_record({"A.TXT", "", "A.TXT"}));
  EXPECT_EQ(records[3].raw, file_record({"B.TXT", "", "B.TXT"}));
  EXPECT_EQ(records[4].raw, file_record({"C.TXT", "", "C.TXT"}));
}

TEST_P(FilePartTest, PartsAreTakenInAnyOrderAndAnySize) {
  // Parts of 16000 bytes are below the 32000 a part may have, so joining cannot work out a part's
  // place from its number and the full size; it has to use the lengths of the parts themselves.
  const Bytes a = pattern(16000, 'a'), b = pattern(16000, 'b'), c = pattern(100, 'c');
  struct Case {
    const char* name;
    std::vector<uint16_t> order;
  } cases[] = {{"SMALL.BIN", {1, 2, 3}}, {"BACK.BIN", {3, 2, 1}}, {"MIDDLE.BIN", {1, 3, 2}}};
  const Bytes payload[] = {a, b, c};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (size_t i = 0; i < k.order.size(); ++i) {
      // Asked before each part, the last included: whichever part fills the last gap finishes the
      // file, be it number 3, 1 or 2.
      EXPECT_FALSE(tree.exists(upload(k.name)));
      // Part numbers start at 1 and the payload array at 0.
      ASSERT_TRUE(receive(k.name, k.order[i], 3, payload[k.order[i] - 1]));
    }
    EXPECT_TRUE(tree.read_file(upload(k.name)) == a + b + c);
  }
  const auto records = list();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[1].file_name(), "MIDDLE  .BIN");
  EXPECT_EQ(records[1].size(), 32100u);
  EXPECT_TRUE(held().empty());
  EXPECT_EQ(notices().size(), 6u);
}

TEST_P(FilePartTest, OneNameFromTwoSendersOrTwoNamesWithOneBaseNeverMeet) {
  const Bytes zip1 = pattern(32000, 'z'), zip2 = pattern(10, 'y');
  ASSERT_TRUE(receive("FOO.ZIP", 1, 2, zip1, "zip", 7));
  ASSERT_TRUE(receive("FOO.TXT", 1, 1, "text", "txt", 8));
  // Now two transfers named FOO.ZIP are open, from nodes 7 and 9. If the sender were not part of a
  // transfer's identity, this part 1 would replace the one from node 7.
  ASSERT_TRUE(receive("FOO.ZIP", 1, 2, "other sender", "zip", 9));
  ASSERT_TRUE(receive("FOO.ZIP", 2, 2, zip2, "zip", 7));
  EXPECT_EQ(tree.read_file(upload("FOO.TXT")), "text");
  // Node 7 finishes first and gets the name itself; node 9's file then finds it taken and becomes
  // FOO.0. The name is settled when a file finishes, not when its transfer begins.
  EXPECT_TRUE(tree.read_file(upload("FOO.ZIP")) == zip1 + zip2);
  ASSERT_TRUE(receive("FOO.ZIP", 2, 2, "!", "zip", 9));
  EXPECT_EQ(tree.read_file(upload("FOO.0")), "other sender!");
  const auto records = list();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[1].file_name(), "FOO     .0  ");
  EXPECT_EQ(records[1].owner_node(), 9);
  EXPECT_EQ(records[2].file_name(), "FOO     .ZIP");
  EXPECT_EQ(records[2].owner_node(), 7);
  EXPECT_EQ(records[3].file_name(), "FOO     .TXT");
}

// Copies of a file and names with the same contents are each a file of
// their own: nothing looks at contents or at the list to guess otherwise.
TEST_P(FilePartTest, EveryDeliveryIsKeptAndListed) {
  ASSERT_TRUE(receive("SAME.TXT", 1, 1, "same"));
  ASSERT_TRUE(receive("SAME.TXT", 1, 1, "same"));
  for (const char* n : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"})
    ASSERT_TRUE(receive(n, 1, 1, "same"));
  EXPECT_EQ(tree.read_file(upload("SAME.0")), "same");
  // The header, OLD.TXT and the seven files received.
  EXPECT_EQ(list().size(), 9u);
  EXPECT_EQ(notices().size(), 14u);

  // The newest record names a file that is gone: a new file of that name is
  // put in place and listed.
  tree.remove(upload("E.TXT"));
  // Whether a name is taken depends on the files that are there, not on the list: E.TXT gets its
  // own name back although its old record remains, so the list now has that name twice.
  ASSERT_TRUE(receive("E.TXT", 1, 1, "same"));
  EXPECT_EQ(tree.read_file(upload("E.TXT")), "same");
  const auto records = list();
  ASSERT_EQ(records.size(), 10u);
  EXPECT_EQ(records[1].file_name(), "E       .TXT");
  EXPECT_EQ(records[2].file_name(), "E       .TXT");
}

// Two deliveries of one file in one batch (the same packets twice, then a
// second version of the same size): each is a file of its own, listed and
// announced; a part after the last missing one begins the next transfer.
TEST_P(FilePartTest, EveryDeliveryInOneBatchIsAFileOfItsOwn) {
  // One queue for all six parts and one commit at the end. Names and list entries of the earlier
  // files are still waiting in the queue when the later ones finish.
  HostQueue queue(test.run(), test_queue);
  auto take = [&](uint16_t n, std::string_view payload, uint32_t date) {
    Sent s = part("TWO.BIN", n, 2);
    s.header.set_date(date);
    s.header.set_length(static_cast<uint32_t>(97 + payload.size()));
    return receive_file_part(test.run(), queue, s.header, s.envelope, payload);
  };
  const Bytes one = pattern(32000, '1');
  // Both rounds use dates 77 and 78, so the second brings the very same headers. With the first
  // file not yet committed this still makes a second file, unlike a repeat after the commit, which
  // is recognised as used already.
  for (uint32_t copy = 0; copy < 2; ++copy) {
    ASSERT_TRUE(take(1, one, 77));
    ASSERT_TRUE(take(2, "tail", 78));
  }
  // The third delivery begins with part 2. Had it counted as a late copy for the second file,
  // TWO.1 could not come out whole.
  ASSERT_TRUE(take(2, "other", 79));
  ASSERT_TRUE(take(1, one, 80));
  ASSERT_TRUE(queue.commit());
  EXPECT_TRUE(tree.read_file(upload("TWO.BIN")) == one + "tail");
  EXPECT_TRUE(tree.read_file(upload("TWO.0")) == one + "tail");
  EXPECT_TRUE(tree.read_file(upload("TWO.1")) == one + "other");
  const auto records = list();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[1].file_name(), "TWO     .1  ");
  EXPECT_EQ(records[2].file_name(), "TWO     .0  ");
  EXPECT_EQ(records[3].file_name(), "TWO     .BIN");
  EXPECT_EQ(records[1].size(), 32005u);
  EXPECT_EQ(notices().size(), 6u);
  EXPECT_TRUE(held().empty());
  // Deliveries with the same number of parts are not taken for versions that clash, so nothing is
  // put in BADLINK\.
  EXPECT_TRUE(set_aside().empty());
}

// A name field of 13 bytes without a NUL is those 13 bytes: its transfer
// reads back across runs, shows in the listing, finishes, and is set aside
// by the 14-day rule when idle.
TEST_P(FilePartTest, AThirteenByteNameReadsBack) {
  const std::string name = "ABCDEFGHI.ZIP";
  auto receive13 = [&](uint16_t n, std::string_view payload) {
    Sent s = part("", n, 2);
    // Writes the name over the whole 13-byte field at offset 16 of the envelope, leaving no room
    // for a NUL. The check below makes sure that it reads back as all 13 characters.
    s.envelope.raw.replace(16, 13, name);
    s.header.set_length(static_cast<uint32_t>(97 + payload.size()));
    s.header.set_date(600 + n);
    EXPECT_EQ(s.envelope.file_name(), name);
    HostQueue queue(test.run(), test_queue);
    const bool taken = receive_file_part(test.run(), queue, s.header, s.envelope, payload);
    EXPECT_TRUE(queue.commit());
    return taken;
  };
  ASSERT_TRUE(receive13(1, pattern(32000, 'x')));
  const auto listed = list_transfers(test.run());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, name);
  EXPECT_EQ(listed[0].missing, (std::vector<uint16_t>{2}));
  ASSERT_TRUE(receive13(2, "end"));
  // The base name is cut from nine characters to eight only for the stored file; the transfer
  // itself is still known by the full name, as the listing above shows.
  EXPECT_TRUE(tree.read_file(upload("ABCDEFGH.ZIP")) == pattern(32000, 'x') + "end");
  EXPECT_TRUE(held().empty());

  // The date is again 601, but the length is 101 instead of 32097, so the header differs from the
  // one used in the finished file and a new transfer begins.
  ASSERT_TRUE(receive13(1, "idle"));
  test.system().set_clock(2027, 1, 5);
  tidy_transfers(test.run());
  EXPECT_TRUE(held().empty());
  // The index and the one part held.
  EXPECT_EQ(set_aside().size(), 2u);
}

// MAXFILE= bounds a transfer by its part count: one over it is refused at
// its first part, the packet kept whole in BADLINK\, one log line for the
// transfer; one at the bound is taken.
TEST_P(FilePartTest, ATransferOverMaxFileIsRefusedIntoBadlink) {
  // The bound is the part count times 32000 against MAXFILE in bytes. 65536 KiB is 67108864 bytes:
  // 2097 parts come to 67104000 and fit, 2098 to 67136000 and do not. 128 KiB is 131072 bytes: 4
  // parts come to 128000, 5 to 160000.
  struct Case {
    uint32_t max_kib;
    uint16_t parts;
    bool refused;
  } cases[] = {{65536, 2098, true}, {65536, 2097, false}, {128, 5, true}, {128, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(format("MAXFILE=%u, %u parts", c.max_kib, unsigned{c.parts}));
    // The cases share one file name, so parts or refused packets left by the case before would be
    // counted in this one.
    for (const std::string& f : set_aside()) tree.remove(tree.name("BADLINK") + "/" + f);
    for (const std::string& f : tree.list_dir(tree.name("FILEPART")))
      tree.remove(tree.name("FILEPART") + "/" + f);
    test.run().settings.max_file_kib = c.max_kib;
    // As the analysis takes them: one catalogue for the run.
    HostQueue queue(test.run(), test_queue);
    TransferCatalogue catalogue(test.run());
    std::vector<Bytes> packets;
    // Part 2 goes first: the transfer is refused at the part that happens to arrive first, which
    // need not be number 1.
    for (uint16_t n : {uint16_t{2}, uint16_t{1}}) {
      Sent s = part("HUGE.BIN", n, c.parts);
      s.header.set_date(500 + n);
      s.header.set_length(97 + 4);
      // True for a refused part as well, since it is dealt with for good and its packet must not
      // wait for another run.
      ASSERT_TRUE(receive_file_part(test.run(), queue, catalogue, s.header, s.envelope, "data"));
      packets.push_back(s.header.raw + s.envelope.raw + "data");
    }
    ASSERT_TRUE(catalogue.before_commit(queue));
    ASSERT_TRUE(queue.commit());
    const std::string line = format(
        "!*!* File HUGE.BIN from @5.TestNet: %u part(s) of up to 32000 bytes are more than "
        "MAXFILE=%u KiB; refused, its parts go to BADLINK\\\r\n",
        unsigned{c.parts}, c.max_kib);
    const std::string logged = log();
    size_t lines = 0;
    for (size_t at = logged.find(line); at != std::string::npos; at = logged.find(line, at + 1))
      ++lines;
    EXPECT_EQ(lines, c.refused ? 1u : 0u);
    std::multiset<Bytes> in_badlink;
    for (const std::string& f : set_aside())
      in_badlink.insert(tree.read_file(tree.name("BADLINK") + "/" + f));
    EXPECT_EQ(in_badlink, c.refused ? std::multiset<Bytes>(packets.begin(), packets.end())
                                    : std::multiset<Bytes>{});
    // The index and two parts when the transfer was taken. A refused one leaves nothing in
    // FILEPART\.
    EXPECT_EQ(held().size(), c.refused ? 0u : 3u);
    // Emptied so that the next case counts only its own lines.
    tree.write_file(tree.gfiles_file("NETDAT0.LOG"), "");
  }
}

// A part held that is shorter than its header says (a power cut before its
// bytes reached the disk) never goes into a file: it is dropped, logged, and
// the file is finished once its packet comes again.
TEST_P(FilePartTest, APartNotWholeIsTakenAgainFromItsPacket) {
  const Bytes a = pattern(32000, 'a');
  ASSERT_TRUE(receive("CUT.BIN", 1, 2, a));
  const std::string id = held_id();
  const std::string part1 = tree.name("FILEPART") + "/" + tree.name(id + "00001.VLP");
  // Keeps the first 4120 bytes of the held file, so most of the 32000-byte payload is gone while
  // the index still counts the part as held.
  tree.write_file(part1, tree.read_file(part1).substr(0, 24 + 4096));
  // Part 2 itself is taken, and as the last missing one it starts the joining. Only there does the
  // damage to part 1 come to light, so the call returns true and yet no file appears.
  ASSERT_TRUE(receive("CUT.BIN", 2, 2, "end"));
  EXPECT_FALSE(tree.exists(upload("CUT.BIN")));
  EXPECT_EQ(list().size(), 2u);
  EXPECT_TRUE(notices().empty());
  EXPECT_NE(log().find("!*!* File CUT.BIN from @5.TestNet: part 1 of 2 held is not whole; it is "
                       "taken again from its packet\r\n"),
            std::string::npos);
  // Sending part 1 alone is enough, because dropping the damaged part left part 2 held.
  ASSERT_TRUE(receive("CUT.BIN", 1, 2, a));
  EXPECT_TRUE(tree.read_file(upload("CUT.BIN")) == a + "end");
  ASSERT_EQ(list().size(), 3u);
  EXPECT_EQ(list()[1].size(), 32003u);
}

// The rename that puts a finished file in place fails (a full disk): the
// commit keeps its record, nothing says the file is there or back, nothing
// goes to BADLINK\, and the next start puts it in place, listed once.
TEST_P(FilePartTest, AFinishedFileThatCannotBePutInPlaceIsPutThereByTheNextStart) {
  ASSERT_TRUE(receive("PLACE.BIN", 1, 2, pattern(32000, 'p')));
  const std::string id = held_id();
  {
    FaultFs faulty(test.fs());
    NoKeyboard keyboard;
    vorlix::Run run(faulty, test.system(), test.console(), keyboard);
    QueueState run_queue;
    load_for_services_of(run);
    // The joined file is written as <id>.VLJ first and renamed to its final name by the commit, so
    // this failure strikes after the records are written.
    faulty.fail_rename_of(id + ".VLJ");
    Sent s = part("PLACE.BIN", 2, 2);
    s.header.set_length(97 + 3);
    HostQueue queue(run, run_queue);
    // Taken, because joining and queueing worked; the failure appears only in the commit below.
    ASSERT_TRUE(receive_file_part(run, queue, s.header, s.envelope, "end"));
    EXPECT_FALSE(queue.commit());
  }
  EXPECT_FALSE(tree.exists(upload("PLACE.BIN")));
  EXPECT_EQ(log().find("back already"), std::string::npos);
  EXPECT_TRUE(set_aside().empty());
  // A new state, as a new start of the program has it: recovery can rely only on what the failed
  // commit left on disk.
  QueueState next;
  ASSERT_TRUE(recover_host_queue(test.run(), next));
  EXPECT_TRUE(tree.read_file(upload("PLACE.BIN")) == pattern(32000, 'p') + "end");
  const auto records = list();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].file_name(), "PLACE   .BIN");
  // One pair of notices, so the failed commit and the recovery together announced the file once.
  EXPECT_EQ(notices().size(), 2u);
  EXPECT_TRUE(held().empty());
}

// BADLINK\ over 256 MiB: the log says so once a day.
TEST_P(FilePartTest, AFullBadlinkIsLoggedOnceADay) {
  tree.write_file(tree.name("BADLINK") + "/" + tree.name("PBIG.NET"), "x");
  // Sets the length directly instead of writing 256 MiB of data. The one extra byte puts the
  // directory over the limit.
  std::filesystem::resize_file(
      tree.root() + "/" + tree.name("BADLINK") + "/" + tree.name("PBIG.NET"),
      (uint64_t{256} << 20) + 1);
  // The size is given in whole MiB, rounded down: 268435457 bytes are logged as 256.
  const std::string line =
      "!*!* BADLINK\\ holds 256 MiB, more than 256 MiB: files sent to this BBS wait or are set "
      "aside there; look at them and remove what is not wanted\r\n";
  auto count = [&] {
    const std::string logged = log();
    size_t n = 0;
    for (size_t at = logged.find(line); at != std::string::npos; at = logged.find(line, at + 1))
      ++n;
    return n;
  };
  tidy_transfers(test.run());
  // A second call on the same day must add no line.
  tidy_transfers(test.run());
  EXPECT_EQ(count(), 1u);
  test.system().set_clock(2027, 1, 5);
  tidy_transfers(test.run());
  EXPECT_EQ(count(), 2u);
}

TEST_P(FilePartTest, ASecondCopyOfAPartReplacesTheOneHeld) {
  const Bytes a = pattern(32000, 'a');
  EXPECT_TRUE(receive("AGAIN.BIN", 1, 3, pattern(32000, 'x')));
  // Only 3 bytes where the next copy of part 2 has 32000, so a replacement must put in the new
  // length along with the new bytes.
  EXPECT_TRUE(receive("AGAIN.BIN", 2, 3, "two"));
  // The sender starts over: its parts replace the ones held, one by one.
  EXPECT_TRUE(receive("AGAIN.BIN", 1, 3, a));
  EXPECT_TRUE(receive("AGAIN.BIN", 2, 3, pattern(32000, 'b')));
  EXPECT_TRUE(receive("AGAIN.BIN", 3, 3, "end"));
  EXPECT_TRUE(tree.read_file(upload("AGAIN.BIN")) == a + pattern(32000, 'b') + "end");
  // Replacing a part is ordinary: as long as the number of parts stays 3 there is no warning, and
  // no second transfer begins.
  EXPECT_EQ(log().find("!*!*"), std::string::npos);
  EXPECT_EQ(list().size(), 3u);
}

// A packet whose part went into a finished file comes again when its mark
// was not committed: it is known by its header and taken once more without
// starting a transfer. A new delivery of the file is a new file.
TEST_P(FilePartTest, APacketOfAFinishedFileThatComesAgainIsKnown) {
  // Kept for the whole test, because the same packet coming back means the same header: same date,
  // same length. The receive() helper could not do this, as it dates each packet anew.
  Sent s = part("TWICE.BIN", 1, 2);
  s.header.set_date(4242);
  s.header.set_length(97 + 5);
  {
    HostQueue queue(test.run(), test_queue);
    ASSERT_TRUE(receive_file_part(test.run(), queue, s.header, s.envelope, "first"));
    ASSERT_TRUE(queue.commit());
  }
  ASSERT_TRUE(receive("TWICE.BIN", 2, 2, "second"));
  ASSERT_EQ(tree.read_file(upload("TWICE.BIN")), "firstsecond");
  {
    HostQueue queue(test.run(), test_queue);
    // Must be true although the part is not used again; otherwise the caller would keep the packet
    // and offer it in run after run.
    ASSERT_TRUE(receive_file_part(test.run(), queue, s.header, s.envelope, "first"));
    ASSERT_TRUE(queue.commit());
  }
  EXPECT_TRUE(held().empty());
  EXPECT_NE(log().find("!  File TWICE.BIN from @5.TestNet: part 1 of 2 is in the file finished "
                       "already\r\n"),
            std::string::npos);
  // Same name, part number and count as before, but a date of its own, so this counts as the
  // sender's second delivery and ends up as TWICE.0.
  ASSERT_TRUE(receive("TWICE.BIN", 1, 2, "again "));
  ASSERT_TRUE(receive("TWICE.BIN", 2, 2, "and again"));
  EXPECT_EQ(tree.read_file(upload("TWICE.0")), "again and again");
  EXPECT_EQ(list().size(), 4u);

  // A file of one part alike, though none of its part was ever held.
  Sent one = part("ONCE.TXT", 1, 1);
  one.header.set_date(4343);
  one.header.set_length(97 + 4);
  // The second round brings the same header. The record kept of the finished file is all that
  // tells the two rounds apart, as a file of one part is joined straight from its packet.
  for (int k = 0; k < 2; ++k) {
    HostQueue queue(test.run(), test_queue);
    ASSERT_TRUE(receive_file_part(test.run(), queue, one.header, one.envelope, "once"));
    ASSERT_TRUE(queue.commit());
  }
  EXPECT_EQ(tree.read_file(upload("ONCE.TXT")), "once");
  EXPECT_FALSE(tree.exists(upload("ONCE.0")));
  EXPECT_NE(log().find("!  File ONCE.TXT from @5.TestNet: part 1 of 1 is in the file finished "
                       "already\r\n"),
            std::string::npos);
  EXPECT_EQ(list().size(), 5u);
}

// Through the analysis: a part that cannot be held waits in a holding file
// of the network (never live in a local.net the host reads) and is taken
// from there by a later run.
TEST_P(FilePartTest, APartNotHeldWaitsInAHoldingFileForALaterRun) {
  InboundServices services;
  services.tidy_transfers = &tidy_transfers;
  auto packet_of = [&](uint16_t n, std::string_view payload) {
    Sent s = part("BIG.BIN", n, 3);
    TestPacket t;
    t.to_node = 1;
    t.to_user = 1;
    t.from_node = 5;
    t.from_user = 7;
    t.main_type = 10;
    t.minor_type = 515;
    // The part's number serves as the date, so the three packets have different headers.
    t.date = n;
    t.data = s.envelope.raw + Bytes(payload);
    return t;
  };
  const std::string local = tree.net_file(0, "local.net");
  auto analyse = [&](vorlix::Run& run, QueueState& run_queue) {
    run.local_net_path = run.current_network().directory() + "local.net";
    run.settings.verbose = false;
    return analyze_local_packets(run, run_queue, services);
  };
  write_packet_file(tree, local, {packet_of(1, "one ")});
  EXPECT_EQ(analyse(test.run(), test_queue), 0);
  const std::string id = held_id();
  {
    FaultFs faulty(test.fs());
    NoKeyboard keyboard;
    vorlix::Run run(faulty, test.system(), test.console(), keyboard);
    QueueState run_queue;
    load_for_services_of(run);
    // A part is first written under a .VL$ name, so refusing to open that one keeps part 2, and no
    // other part, from being held.
    faulty.fail_open_of(id + "00002.VL$");
    // Part 3 stands before part 2 and is held. The failure of part 2 must not undo that, and the
    // last run relies on it.
    write_packet_file(tree, local, {packet_of(3, "three"), packet_of(2, "two ")});
    EXPECT_EQ(analyse(run, run_queue), 0);
  }
  EXPECT_NE(log().find("!*!* File BIG.BIN from @5.TestNet: part 2 of 3 cannot be held now "
                       "(FILEPART\\ cannot be written); it stays for the next run\r\n"),
            std::string::npos);
  // In local.net all packets are marked deleted (type 65535), part 2 among them: by now it waits
  // in the holding file, and a live copy as well would deliver it twice.
  for (const ParsedPacket& p : parse_packet_file(tree.read_file(local)).packets)
    EXPECT_EQ(p.main_type(), 65535);
  bool holding = false;
  for (const std::string& f : tree.list_dir(tree.net_dir(0)))
    holding = holding || dos_upper(f).ends_with(".VLH");
  EXPECT_TRUE(holding);
  EXPECT_FALSE(tree.exists(upload("BIG.BIN")));

  // With local.net gone, part 2 can come only from the holding file.
  tree.remove(local);
  EXPECT_EQ(analyse(test.run(), test_queue), 0);
  EXPECT_EQ(tree.read_file(upload("BIG.BIN")), "one two three");
  // Once its packet has been taken the holding file must go, or part 2 would be delivered again by
  // the next run.
  for (const std::string& f : tree.list_dir(tree.net_dir(0)))
    EXPECT_FALSE(dos_upper(f).ends_with(".VLH")) << f;
  EXPECT_EQ(list().size(), 3u);
}

TEST_P(FilePartTest, PartsThatCannotBeAreRefusedForGood) {
  struct Case {
    uint16_t part, parts;
    size_t size;
  } cases[] = {{0, 3, 5}, {4, 3, 5}, {1, 0, 5}, {1, 2, 32001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    // True, since no later run could do better with such a part; false would keep its packet
    // waiting for good.
    EXPECT_TRUE(receive("BAD.BIN", c.part, c.parts, Bytes(c.size, 'x')));
    EXPECT_NE(log().find(format("!*!* File BAD.BIN from @5.TestNet: part %u of %u (%zu bytes) "
                                "cannot be, not taken\r\n",
                                unsigned{c.part}, unsigned{c.parts}, c.size)),
              std::string::npos);
  }
  EXPECT_FALSE(tree.exists(tree.name("FILEPART")) && !held().empty());
  EXPECT_EQ(list().size(), 2u);
}

TEST_P(FilePartTest, ANewVersionSetsTheOldPartsAsideAndStartsAnew) {
  ASSERT_TRUE(receive("NL.ZIP", 1, 3, pattern(32000, 'o')));
  ASSERT_TRUE(receive("NL.ZIP", 2, 3, pattern(32000, 'p')));
  ASSERT_TRUE(receive("NL.ZIP", 2, 2, "new end"));
  ASSERT_TRUE(receive("NL.ZIP", 1, 2, pattern(32000, 'n')));
  EXPECT_TRUE(tree.read_file(upload("NL.ZIP")) == pattern(32000, 'n') + "new end");
  // The old version's index and two parts, kept for the sysop.
  const auto aside = set_aside();
  ASSERT_EQ(aside.size(), 3u);
  EXPECT_NE(log().find("!*!* File NL.ZIP from @5.TestNet: a part of another version of it came "
                       "(2 parts); its 3 file(s) are in BADLINK\\ as "),
            std::string::npos);
  EXPECT_TRUE(held().empty());
}

TEST_P(FilePartTest, ATransferIdleForTwoWeeksIsSetAside) {
  ASSERT_TRUE(receive("SLOW.BIN", 1, 2, pattern(32000, 's')));
  // 13 days after the part came on 22 December, so the transfer stays. On 5 January it is 14 days
  // and is set aside.
  test.system().set_clock(2027, 1, 4);
  tidy_transfers(test.run());
  EXPECT_EQ(held().size(), 2u);
  test.system().set_clock(2027, 1, 5);
  tidy_transfers(test.run());
  EXPECT_TRUE(held().empty());
  EXPECT_EQ(set_aside().size(), 2u);
  EXPECT_NE(log().find("!*!* File SLOW.BIN from @5.TestNet: no part for 14 days, 1 of 2 part(s) "
                       "held; its 2 file(s) are in BADLINK\\ as "),
            std::string::npos);
  // A late part starts a transfer of its own.
  ASSERT_TRUE(receive("SLOW.BIN", 2, 2, "late"));
  EXPECT_FALSE(tree.exists(upload("SLOW.BIN")));
  EXPECT_EQ(held().size(), 2u);
}

// A full disk, an I/O error: the part is not taken (its packet waits), what
// was held stays, and the log names the file and the reason.
TEST_P(FilePartTest, APartThatCannotBeHeldNowWaitsAndLosesNothing) {
  const Bytes a = pattern(32000, 'a'), b = pattern(32000, 'b');
  ASSERT_TRUE(receive("KEEP.BIN", 2, 4, b));
  const std::string id = held_id();
  struct Case {
    const char* what;
    uint16_t part;
    std::function<void(FaultFs&)> fault;
    const char* reason;
  } cases[] = {
      // The first write is the log line.
      {"part 3 cannot be written", 3, [](FaultFs& f) { f.fail_write_number(2); },
       "FILEPART\\ cannot be written"},
      {"part 1 cannot be opened", 1, [&](FaultFs& f) { f.fail_open_of(id + "00001.VL$"); },
       "FILEPART\\ cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fault layer and run for each case, so that write counts start again and no failure
    // reaches the next case or the calls made through the fixture's run.
    FaultFs faulty(test.fs());
    NoKeyboard keyboard;
    vorlix::Run run(faulty, test.system(), test.console(), keyboard);
    QueueState run_queue;
    load_for_services_of(run);
    c.fault(faulty);
    EXPECT_FALSE(receive_in(run, "KEEP.BIN", c.part, 4, c.part == 1 ? a : Bytes("three")));
    if (*c.reason) {
      EXPECT_NE(log().find(format("!*!* File KEEP.BIN from @5.TestNet: part %u of 4 cannot be "
                                  "held now (%s); it stays for the next run\r\n",
                                  unsigned{c.part}, c.reason)),
                std::string::npos);
    }
  }
  // The index and part 2, as before the failures: no half-written work file is left beside them.
  EXPECT_EQ(held().size(), 2u);
  // Part 4 comes ahead of 3 and 1, so the end result also shows that the failures did not upset
  // which parts the index counts as held.
  ASSERT_TRUE(receive("KEEP.BIN", 4, 4, "four"));
  ASSERT_TRUE(receive("KEEP.BIN", 3, 4, "three"));
  EXPECT_FALSE(tree.exists(upload("KEEP.BIN")));
  ASSERT_TRUE(receive("KEEP.BIN", 1, 4, a));
  EXPECT_TRUE(tree.read_file(upload("KEEP.BIN")) == a + b + "three" + "four");
}

// The finish cannot be queued: nothing of it is committed, the parts stay,
// and the next delivery of the part finishes the file once.
TEST_P(FilePartTest, AFinishThatCannotBeDoneNowIsDoneOnceLater) {
  ASSERT_TRUE(receive("LAST.BIN", 1, 2, pattern(32000, 'l')));
  const std::string id = held_id();
  // The first two failures strike while the finish is being prepared, so the part is not taken and
  // the log has the reason. In the third all of it is queued and the commit fails, hence no
  // reason: the part counts as taken, and only commit() tells.
  struct Case {
    const char* what;
    std::function<void(FaultFs&)> fault;
    const char* reason;
  } cases[] = {
      {"the joined file cannot be written", [&](FaultFs& f) { f.fail_open_of(id + ".VLJ"); },
       "the upload directory cannot be written"},
      {"the list cannot be read", [](FaultFs& f) { f.fail_open_of("UPLOADS.DIR"); },
       "the upload list cannot be written"},
      {"the commit cannot sync", [](FaultFs& f) { f.plan().fail_sync = true; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultFs faulty(test.fs());
    NoKeyboard keyboard;
    vorlix::Run run(faulty, test.system(), test.console(), keyboard);
    QueueState run_queue;
    load_for_services_of(run);
    c.fault(faulty);
    Sent s = part("LAST.BIN", 2, 2);
    s.header.set_length(97 + 3);
    HostQueue queue(run, run_queue);
    const bool taken = receive_file_part(run, queue, s.header, s.envelope, "end");
    EXPECT_EQ(taken, c.reason == nullptr);
    if (c.reason) {
      EXPECT_NE(log().find(format("cannot be held now (%s)", c.reason)), std::string::npos);
    } else {
      EXPECT_FALSE(queue.commit());
    }
    // However far the attempt got, nothing of it may show: no file, no record, no notice.
    // Otherwise a later success would announce the file twice.
    EXPECT_FALSE(tree.exists(upload("LAST.BIN")));
    EXPECT_EQ(list().size(), 2u);
    EXPECT_TRUE(notices().empty());
  }
  ASSERT_TRUE(receive("LAST.BIN", 2, 2, "end"));
  EXPECT_TRUE(tree.read_file(upload("LAST.BIN")) == pattern(32000, 'l') + "end");
  // OLD.TXT and LAST.BIN alone; joined files from the failed attempts must not stay behind.
  EXPECT_EQ(uploads().size(), 2u);
  EXPECT_EQ(list().size(), 3u);
  EXPECT_EQ(notices().size(), 2u);
  EXPECT_TRUE(held().empty());
}

// Several files finished in one commit: each builds on the list the one
// before it queued, and two with one name get two names.
TEST_P(FilePartTest, FilesFinishedInOneCommitAreAllListed) {
  HostQueue queue(test.run(), test_queue);
  auto take = [&](std::string_view name, uint16_t from, std::string_view payload) {
    Sent s = part(name, 1, 1, "one batch", from);
    s.header.set_length(static_cast<uint32_t>(97 + payload.size()));
    return receive_file_part(test.run(), queue, s.header, s.envelope, payload);
  };
  ASSERT_TRUE(take("ONE.TXT", 5, "1"));
  ASSERT_TRUE(take("TWO.TXT", 5, "2"));
  // TWO.TXT is not in the upload directory yet, since the first one is only queued. The name must
  // count as taken all the same, or the commit would put one file over the other.
  ASSERT_TRUE(take("TWO.TXT", 6, "2 from 6"));
  // A file of one part is joined from its packet: nothing of it is held.
  EXPECT_TRUE(tree.list_dir(tree.name("FILEPART")).empty());
  ASSERT_TRUE(queue.commit());
  EXPECT_EQ(tree.read_file(upload("TWO.TXT")), "2");
  EXPECT_EQ(tree.read_file(upload("TWO.0")), "2 from 6");
  const auto records = list();
  ASSERT_EQ(records.size(), 5u);
  // OLD.TXT and three new files. An entry built on the list as it stands on disk, not on the
  // queued one, would lose those before it.
  EXPECT_EQ(records[0].size(), 4u);
  EXPECT_EQ(records[1].file_name(), "TWO     .0  ");
  EXPECT_EQ(records[2].file_name(), "TWO     .TXT");
  EXPECT_EQ(records[3].file_name(), "ONE     .TXT");
  EXPECT_EQ(records[4].file_name(), "OLD     .TXT");
  EXPECT_EQ(set_aside().size(), 0u);
}

TEST_P(FilePartTest, TransfersInProgressShowTheirHeldAndMissingParts) {
  EXPECT_TRUE(list_transfers(test.run()).empty());
  ASSERT_TRUE(receive("FOO.ZIP", 2, 4, "2"));
  ASSERT_TRUE(receive("FOO.ZIP", 4, 4, "4"));
  // The control character in the name is shown as "?" in the listing, so it cannot reach the
  // sysop's screen.
  ASSERT_TRUE(receive("BAR\x01.TXT", 1, 2, "1", "x", 6));
  ASSERT_TRUE(receive("DONE.TXT", 1, 1, "done"));
  std::vector<HeldTransfer> got = list_transfers(test.run());
  // The listing's order is not part of what is checked, so it is sorted by name to give fixed
  // places.
  std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "BAR?.TXT");
  EXPECT_EQ(got[0].node, 6);
  EXPECT_EQ(got[0].network, "TestNet");
  EXPECT_EQ(got[0].held, (std::vector<uint16_t>{1}));
  EXPECT_EQ(got[0].missing, (std::vector<uint16_t>{2}));
  EXPECT_EQ(got[1].name, "FOO.ZIP");
  EXPECT_EQ(got[1].parts, 4);
  EXPECT_EQ(got[1].held, (std::vector<uint16_t>{2, 4}));
  EXPECT_EQ(got[1].missing, (std::vector<uint16_t>{1, 3}));
  // The payload bytes held, one each for parts 2 and 4.
  EXPECT_EQ(got[1].bytes, 2u);
}

TEST_P(FilePartTest, TheUploadDateHasATwoDigitYear) {
  test.system().set_clock(2026, 12, 24);
  ASSERT_TRUE(receive("DATE.TXT", 1, 1, "d"));
  EXPECT_EQ(list()[1].upload_date(), "12/24/26");
  // The year is taken modulo 100 and padded with a zero: 2000 gives "00", not "100" or "0".
  test.system().set_clock(2000, 1, 2);
  ASSERT_TRUE(receive("DATE2.TXT", 1, 1, "d"));
  EXPECT_EQ(list()[1].upload_date(), "01/02/00");
}

TEST_P(FilePartTest, RemoteNamesStayInTheUploadDirectory) {
  std::vector<std::string> before_root = tree.list_dir("");
  // The one new entry the root may get, as receiving makes FILEPART\. Anything else there would be
  // a file that got out of the upload directory.
  before_root.push_back(tree.name("FILEPART"));
  std::sort(before_root.begin(), before_root.end());
  for (const char* name :
       {"..\\EVIL.EXE", "C:\\BOOT.INI", "/etc/passwd", "..", "CON", "FILES\\", ".PROFILE"}) {
    SCOPED_TRACE(name);
    // The name as sent is also the payload, so the contents tell which name a stored file came
    // from.
    EXPECT_TRUE(receive(name, 1, 1, name));
  }
  EXPECT_EQ(tree.list_dir(""), before_root);
  EXPECT_TRUE(held().empty());
  std::vector<std::string> want;
  // ".." becomes "__"; "FILES\" has nothing after its directory and becomes "_"; ".PROFILE" has
  // its leading dot replaced; "/etc/passwd" keeps its last piece only.
  for (const char* n : {"_", "_CON", "_PROFILE", "__", "BOOT.INI", "EVIL.EXE", "OLD.TXT", "PASSWD"})
    want.push_back(tree.name(n));
  // Sorted after the names have the tree's own case: "_" comes after capital letters but before
  // small ones, so the order is not the same in both kinds of tree.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(uploads(), want);
  EXPECT_EQ(tree.read_file(upload("EVIL.EXE")), "..\\EVIL.EXE");
}

// --- A run killed at any step ---------------------------------------------------

#ifndef _WIN32  // kills in a forked child
// The parts' packets as the analysis takes them: each part handed on, its
// packet marked deleted once what it caused is committed, two packets to a
// commit.
void take_parts(vorlix::Run& run, QueueState& run_queue, const std::string& local_path) {
  // Recovery goes first, so that what a run cut off in its commit is settled before any packet is
  // read. If it fails the process ends at once with status 3.
  if (!recover_host_queue(run, run_queue)) _exit(3);
  tidy_transfers(run);
  File local = File::open(run.fs, local_path, OpenMode::ReadWrite, Share::DenyWrite);
  PacketWalker walk(local, run.sys);
  Packet p;
  HostQueue queue(run, run_queue);
  unsigned n = 0;
  while (walk.next_live(p) == PacketRead::Ok) {
    const std::optional<LinkEnvelope> envelope = LinkEnvelope::from(p.data);
    if (receive_file_part(run, queue, p.header, *envelope,
                          std::string_view(p.data).substr(LinkEnvelope::kSize)))
      queue.mark_after_commit(local, local_path, p.after_header(), p.header);
    // With five packets this commits after the second and the fourth, and the call after the loop
    // commits the fifth. A run can thus stop with some parts marked and others held but still live
    // in the packet file. A part that was not taken is never marked and comes up again.
    if (++n % 2 == 0) queue.commit();
  }
  queue.commit();
}

TEST_P(FilePartTest, ARunKilledAtAnyStepThenAnOrdinaryRunTakesEveryPartOnce) {
  const Bytes a = pattern(32000, 'a'), b = pattern(32000, 'b');
  std::vector<TestPacket> parts;
  auto add = [&](std::string_view name, uint16_t n, uint16_t of, const Bytes& payload,
                 uint16_t from = 5) {
    Sent s = part(name, n, of, "A description", from);
    TestPacket t;
    t.to_node = 1;
    t.to_user = 1;
    t.from_node = from;
    t.from_user = 7;
    t.main_type = 10;
    t.minor_type = 515;
    t.data = s.envelope.raw + payload;
    parts.push_back(t);
  };
  // Parts of several transfers, out of order, one name from two senders.
  add("BIG.BIN", 2, 3, b);
  add("ONE.TXT", 1, 1, "one");
  add("BIG.BIN", 1, 3, a);
  add("ONE.TXT", 1, 1, "one from 6", 6);
  add("BIG.BIN", 3, 3, "end");
  const Bytes given = packet_file_bytes(parts);
  const std::string local = tree.net_file(0, "local.net");
  // The same file as `local`, by the path the program uses.
  const std::string local_dos = test.run().current_network().directory() + "local.net";
  const Bytes list_before = tree.read_file(file_list_file(tree, "UPLOADS"));

  // The tree as every run below finds it.
  auto reset = [&] {
    for (const std::string& f : uploads()) tree.remove(tree.name("FILES\\UPLOADS") + "/" + f);
    tree.write_file(upload("OLD.TXT"), "old");
    tree.write_file(file_list_file(tree, "UPLOADS"), list_before);
    for (const std::string& f : host_packet_files(tree, tree.net_dir(0))) tree.remove(f);
    // The records of finished files go too. Left here, they would make the next run take these
    // same packets for ones used already and build no file.
    for (const std::string& f : tree.list_dir(tree.name("FILEPART")))
      tree.remove(tree.name("FILEPART") + "/" + f);
    tree.write_file(local, given);
  };
  KillSteps steps;
  steps.set_up = reset;
  // Builds everything anew over the file system it is handed, so the run shares no state in memory
  // with the fixture's.
  steps.run = [&](DosFs& fs) -> int {
    NoKeyboard keyboard;
    vorlix::Run run(fs, test.system(), test.console(), keyboard);
    QueueState run_queue;
    load_for_services_of(run);
    run.settings.verbose = false;
    take_parts(run, run_queue, local_dos);
    return 0;
  };
  // One ordinary run over whatever the killed one left must give the same end as a run that was
  // not disturbed.
  steps.check = [&](const KilledStep&) {
    take_parts(test.run(), test_queue, local_dos);

    EXPECT_TRUE(tree.read_file(upload("BIG.BIN")) == a + b + "end");
    EXPECT_EQ(tree.read_file(upload("ONE.TXT")), "one");
    EXPECT_EQ(tree.read_file(upload("ONE.0")), "one from 6");
    EXPECT_EQ(uploads().size(), 4u);
    const auto records = list();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].size(), 4u);
    // Newest first, and BIG.BIN is newest: its last part is the fifth packet, while the two
    // ONE.TXT finish with the second and fourth.
    EXPECT_EQ(records[1].file_name(), "BIG     .BIN");
    EXPECT_EQ(records[2].file_name(), "ONE     .0  ");
    EXPECT_EQ(records[3].file_name(), "ONE     .TXT");
    EXPECT_EQ(records[4].file_name(), "OLD     .TXT");
    EXPECT_EQ(notices().size(), 6u);
    EXPECT_TRUE(held().empty()) << ::testing::PrintToString(tree.list_dir(tree.name("FILEPART")))
                                << log();
    // A run that was cut off must not make its own leftovers look like damage or a second version.
    EXPECT_TRUE(set_aside().empty());
    for (const ParsedPacket& p : parse_packet_file(tree.read_file(local)).packets)
      EXPECT_EQ(p.main_type(), 65535);
  };
  steps.more_kills_than = 20;
  kill_at_every_step(test.fs(), steps);

  // A write or a sync that fails at any step: what it did not commit the
  // next runs do, once (the two copies of ONE.TXT may then finish in the
  // other order).
  for (unsigned n = 1; n < 80 && !HasFailure(); ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " fails");
    reset();
    {
      FaultFs faulty(test.fs());
      NoKeyboard keyboard;
      vorlix::Run run(faulty, test.system(), test.console(), keyboard);
      QueueState run_queue;
      load_for_services_of(run);
      run.settings.verbose = false;
      faulty.fail_write_number(n);
      // At n = 9, 18 and so on up to 72 syncing fails as well, so eight of the 79 rounds meet both
      // failures.
      faulty.plan().fail_sync = n % 9 == 0;
      take_parts(run, run_queue, local_dos);
    }
    take_parts(test.run(), test_queue, local_dos);
    // By the second run nothing should be left to do. It also shows that work done already is not
    // done twice, since the counts below must still hold.
    take_parts(test.run(), test_queue, local_dos);
    EXPECT_TRUE(tree.read_file(upload("BIG.BIN")) == a + b + "end");
    const std::set<Bytes> ones{tree.read_file(upload("ONE.TXT")), tree.read_file(upload("ONE.0"))};
    EXPECT_EQ(ones, (std::set<Bytes>{"one", "one from 6"}));
    EXPECT_EQ(uploads().size(), 4u);
    // A multiset, because a file listed twice would vanish in a set. "|MARKER|" is the name in the
    // list's header record.
    std::multiset<std::string> listed;
    for (const ParsedFileRecord& r : list()) listed.insert(r.file_name());
    EXPECT_EQ(listed, (std::multiset<std::string>{"|MARKER|", "BIG     .BIN", "ONE     .0  ",
                                                  "ONE     .TXT", "OLD     .TXT"}));
    EXPECT_EQ(notices().size(), 6u);
    EXPECT_TRUE(held().empty()) << ::testing::PrintToString(held()) << log();
    for (const ParsedPacket& p : parse_packet_file(tree.read_file(local)).packets)
      EXPECT_EQ(p.main_type(), 65535);
  }
}
#endif

// Names a DOS or Windows system takes for a device, whatever follows the
// dot: a transfer id is never one, nor is a finished file's base name.
TEST(DeviceNames, AreKnownWithAnyExtension) {
  // Letter case makes no difference, only the part before the dot counts, and COM and LPT need a
  // digit from 1 to 9: COM9.TXT is a device, COM0 and LPT are not.
  for (const char* d :
       {"CON", "con", "AUX", "NUL", "PRN", "NUL.VLT", "COM1", "COM9.TXT", "LPT1", "lpt9", "CLOCK$"})
    EXPECT_TRUE(is_device_base(d)) << d;
  for (const char* d : {"COM0", "LPT", "CONX", "CO", "AUX1", "NULL", "A"})
    EXPECT_FALSE(is_device_base(d)) << d;
  EXPECT_EQ(upload_file_name("aux.txt"), "_AUX.TXT");
}

TEST(UploadFileName, IsSafeAndCutTo83) {
  // A directory ends at "/", "\" or ":", whichever comes last, so "a/b\c:d.e" leaves "D.E". Of
  // "A.B.C" the third piece is lost. COM10 is no device and keeps its name, and bytes such as 0xE9
  // pass unchanged. Where nothing remains, as with "D:\", the result is "_".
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

// Runs each FilePartTest on both kinds of tree, which differ in how they name files. The two tests
// of plain names above need no tree and run once.
INSTANTIATE_TEST_SUITE_P(Trees, FilePartTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
