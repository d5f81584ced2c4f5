#include "fileserv/file_list_service.h"

#include <gtest/gtest.h>

#include "fileserv/file_request.h"
#include "platform/fault_fs.h"
#include "queue/host_queue.h"
#include "tests/support/file_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

class FileListTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  // The network's node number is 1, which is where "L1.LST" and "@1" in the expected texts come
  // from.
  FileListTest() : tree(GetParam()) { tree.network("TestNet", 1); }

  std::vector<ParsedPacket> serve(uint16_t node = 5) {
    load_for_services(test);
    HostQueue queue(test.run(), test_queue);
    FileServState files;
    serve_file_list(test.run(), files, queue, node);
    EXPECT_TRUE(queue.commit());
    return parse_packet_file(host_packet_bytes(tree, tree.net_dir(0))).packets;
  }
  std::string log() { return without_queue_lines(tree.read_file(tree.gfiles_file("NETDAT0.LOG"))); }
  bool listing_left() {
    for (const std::string& n : tree.list_dir("")) {
      if (n == "L1.LST" || n == "l1.lst") return true;
    }
    return false;
  }

  HostTree tree;
  TestRun test{tree};
  QueueState test_queue;
};

// Ends in CR LF although the service writes "\n": the listing is opened in text mode.
std::string bar(char left, char join) {
  return std::string(1, left) + std::string(12, '\xCD') + join + std::string(5, '\xCD') + join +
         std::string(4, '\xCD') + join + std::string(54, '\xCD') + "\r\n";
}
// The title line has a bar on the left and none on the right.
std::string box_top(const std::string& title) {
  return "\xC9" + std::string(78, '\xCD') + "\r\n\xBA " + title + "\r\n" + bar('\xCC', '\xCB');
}
std::string box_bottom() {
  return bar('\xC8', '\xCA');
}
// The size and the count are passed with their padding already in place, so the expected text
// spells out the column widths. The description is cut or filled to 54 here.
std::string row(const std::string& name, const std::string& k, const std::string& downloads,
                const std::string& description) {
  std::string d = description.substr(0, 54);
  d.resize(54, ' ');
  return "\xBA" + name + "\xBA" + k + "\xBA" + downloads + "\xBA" + d + "\r\n";
}

TEST_P(FileListTest, EveryOfferedDirectoryWithAListGetsABox) {
  // Four characters longer than the description column, to show the cut.
  const std::string long_text(58, 'D');
  // Sizes on both sides of the rounding: 0, 1, 1024 and 1025 bytes become 0k, 1k, 1k and 2k.
  // RAW.ZIP is stored unpadded, so the mask leaves it out and the title counts 4 of the 5 files.
  file_directory(tree, "Sysop files", "SYSOP", "FILES\\SYSOP",
                 {{"EMPTY.TXT", "", "nothing in it"},
                  {"ONE.BIN", "x", long_text, 7},
                  {"KILO.BIN", "", "a kilobyte", 0, 1024},
                  {"MORE.BIN", "", "a little more", 65535, 1025},
                  {"RAW.ZIP", "", "unpadded", 0, {}, "RAW.ZIP"}});
  file_directory(tree, "Not offered", "HIDDEN", "FILES\\HIDDEN", {{"NO.ZIP", "no", "no"}});
  file_directory(tree, "Empty", "EMPTY", "FILES\\EMPTY", {});
  file_directory(tree, "Damaged", "DAMAGED", "FILES\\DAMAGED", {});
  // The first record is an ordinary file instead of a list header, so this directory gets no box.
  write_file_list(tree, "DAMAGED", file_record({"BAD.ZIP", "", "no header"}));
  tree.directory("No list", "NOLIST", tree.dir_text("FILES\\NOLIST"));
  // Directory 1 is left out. Directories 3 and 4 are offered but have no usable list, which leaves
  // boxes #0 and #2.
  tree.settings_file("DIRS\n0\n2\n3\n4\nENDDIRS\n");

  const auto packets = serve();
  ASSERT_EQ(packets.size(), 1u);
  const ParsedPacket& p = packets[0];
  EXPECT_EQ(p.to_node(), 5);
  EXPECT_EQ(p.minor_type(), 515);
  EXPECT_EQ(text_field(p.data, 16, 13), "L1.LST");
  EXPECT_EQ(text_field(p.data, 29, 59), "File listing for @1 TestNet.");
  EXPECT_EQ(le16(p.data, 88), 1);
  EXPECT_EQ(le16(p.data, 90), 1);
  const std::string want = box_top("Sysop files - #0, 4 file(s).") +
                           row("EMPTY   .TXT", "   0k", "   0", "nothing in it") +
                           row("ONE     .BIN", "   1k", "   7", long_text) +
                           row("KILO    .BIN", "   1k", "   0", "a kilobyte") +
                           row("MORE    .BIN", "   2k", "65535", "a little more") + box_bottom() +
                           box_top("Empty - #2, 0 file(s).") + box_bottom();
  // A download count wider than its column pushes the row out, as printf does.
  EXPECT_EQ(p.data.substr(97), want);
  EXPECT_EQ(log(), "!  The file L1.LST was sent in 1 part(s) to @5.TestNet.\r\n");
  EXPECT_FALSE(listing_left());
}

TEST_P(FileListTest, NothingOfferedSendsNoPart) {
  file_directory(tree, "Not offered", "HIDDEN", "FILES\\HIDDEN", {{"NO.ZIP", "no", "no"}});
  // With no box written the listing is an empty file: it goes out in 0 parts, which counts as
  // served and is logged, and no packet results.
  tree.settings_file("DIRS\nENDDIRS\n");
  EXPECT_TRUE(serve().empty());
  EXPECT_EQ(log(), "!  The file L1.LST was sent in 0 part(s) to @5.TestNet.\r\n");
  EXPECT_FALSE(listing_left());
}

// A listing's bytes count against the node's day as a file's do: with
// FILEREQ_LIMIT=1 a listing of more than half a KiB goes once; the second
// gets the notice, and a small file still fits in what is left.
TEST_P(FileListTest, AFileListCountsAgainstTheDaysLimit) {
  file_directory(tree, "Offered", "ONE", "FILES\\ONE",
                 {{"A.ZIP", "a", "a"},
                  {"B.ZIP", "b", "b"},
                  {"C.ZIP", "c", "c"},
                  {"D.ZIP", "0123456789", "d"}});
  tree.settings_file("DIRS\n0\nENDDIRS\nFILEREQ_LIMIT=1\n");
  const auto first = serve();
  ASSERT_EQ(first.size(), 1u);
  const size_t listed = first[0].data.size() - 97;
  ASSERT_GT(listed, 512u);
  ASSERT_LE(listed + 10, 1024u);
  EXPECT_EQ(tree.read_file(tree.net_file(0, "FILEREQ.VLD")),
            "2026-12-22 5 " + std::to_string(listed) + "\n");
  for (const std::string& f : host_packet_files(tree, tree.net_dir(0))) tree.remove(f);

  const auto second = serve();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].main_type(), 15);
  EXPECT_EQ(second[0].to_node(), 5);
  EXPECT_EQ(second[0].data,
            "Your request for a file list was not sent by @1.TestNet: it passes the limit of 1 "
            "KiB a day for each node, which renews at 00:00 on 2026-12-23 (our local time).");
  EXPECT_EQ(log(),
            "!  The file L1.LST was sent in 1 part(s) to @5.TestNet.\r\n"
            "-* File list was requested by @5, but not sent: 1k more would pass the limit of 1k "
            "a day (1k sent today) *-\r\n");
  EXPECT_FALSE(listing_left());

  HostQueue queue(test.run(), test_queue);
  FileServState files;
  EXPECT_TRUE(serve_file_request(test.run(), files, queue, 5, "D.ZIP"));
  EXPECT_TRUE(queue.commit());
  EXPECT_EQ(tree.read_file(tree.net_file(0, "FILEREQ.VLD")),
            "2026-12-22 5 " + std::to_string(listed + 10) + "\n");
}

TEST_P(FileListTest, ARefusedNodeGetsOneLogLineAndOneNotice) {
  file_directory(tree, "Offered", "ONE", "FILES\\ONE", {{"FOO.ZIP", "foo", "foo"}});
  tree.settings_file("DIRS\n0\nENDDIRS\n");
  // Node 5, the default asker of serve(), is listed here as refused. The offered directory above
  // shows that the refusal comes before any listing is made.
  tree.write_text(tree.net_file(0, "FILEDIS.NET"), "5\n");
  const auto packets = serve();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].main_type(), 15);
  EXPECT_EQ(packets[0].data, "Your request for a file list was rejected by @1.TestNet");
  EXPECT_EQ(log(), "-* File list was requested by @5, but was rejected *-\r\n");
  EXPECT_FALSE(listing_left());
}

// A listing that cannot be made waits for a later run: a try counts 12
// hours after the last counted one, with the commit of its run; the third,
// a day after the first, drops the request, said in the log.
TEST_P(FileListTest, AListingThatCannotBeMadeNowWaits) {
  file_directory(tree, "Offered", "ONE", "FILES\\ONE", {{"FOO.ZIP", "foo", "foo"}});
  tree.settings_file("DIRS\n0\nENDDIRS\n");
  const std::string waits =
      "!*!* The file list requested by @5 cannot be sent now: the listing cannot be made; the "
      "request stays for the next run ";
  struct Case {
    int hour;  // on 23 December; the first run is on the 22nd at 14:11:10
    std::string log;
  } cases[] = {
      {-1, waits + "(try 1 of 3)\r\n"},
      {2, waits + "(try 2 of 3)\r\n"},
      {13, waits + "(try 2 of 3)\r\n"},
      {15,
       "!*!* The file list requested by @5 could not be sent in 3 tries: the listing cannot be "
       "made; the request is dropped\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hour);
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    if (c.hour >= 0) test.system().set_clock(2026, 12, 23, c.hour, 11, 10);
    FaultFs faulty(test.fs());
    NoKeyboard keyboard;
    vorlix::Run run(faulty, test.system(), test.console(), keyboard);
    QueueState run_queue;
    load_for_services_of(run);
    faulty.fail_open_of("L1.LST");
    HostQueue queue(run, run_queue);
    FileServState files;
    EXPECT_EQ(serve_file_list(run, files, queue, 5), c.hour == 15);
    EXPECT_TRUE(queue.commit());
    EXPECT_EQ(log(), c.log);
    EXPECT_TRUE(host_packet_files(tree, tree.net_dir(0)).empty());
  }
  // Tried afresh, and served.
  EXPECT_EQ(serve().size(), 1u);
}

TEST(NameMatchesMask, QuestionMarksOnEitherSideMatchAnything) {
  // "FOO.ZIP" fails because its ninth place is NUL where the mask has a dot; the empty name fails
  // at the same place. Two equal short strings match through their NULs, and the last case shows
  // that characters after the twelfth are not compared.
  struct Case {
    const char* mask;
    const char* name;
    bool matches;
  } cases[] = {
      {"????????.???", "FOO     .ZIP", true},
      {"????????.???", "FOO.ZIP", false},
      {"????????.???", "LONGNAME.Z", true},
      {"????????.???", "", false},
      {"FOO?????.ZIP", "FOO     .ZIP", true},
      {"FOO?????.ZIP", "FOO     .ZIX", false},
      {"FOO", "FOO", true},
      {"FOO     .ZIP", "FOO?????.???", true},
      {"ABCDEFGHIJKL", "ABCDEFGHIJKLMNOP", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " / " + c.name);
    EXPECT_EQ(name_matches_mask(c.mask, c.name), c.matches);
  }
}

// Each FileListTest case runs once per tree flavour.
INSTANTIATE_TEST_SUITE_P(Trees, FileListTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
