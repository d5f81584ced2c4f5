// The road of a requested file, through the built program: BBS B (TestNet
// node 2) asks BBS A (node 1) for a file or for its file list (a minor-513
// packet in A's local.net); A's run queues the file in parts for its host;
// those packets become B's local.net; B's run leaves the file in its upload
// directory, byte for byte and with its time stamp, listed first, with the
// two notices queued for its host. Every packet the runs took out of
// local.net is marked deleted there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/program_run.h"
#include "tests/support/file_lists.h"
#include "tests/support/host_tree.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

using ::testing::HasSubstr;

// Put on A's copy before A's run and looked for on B's copy after B's run. It is fixed, so a match
// shows that the stamp travelled with the parts and that B did not just keep the time of writing.
constexpr DosFileTime kStamp{0x6C21, 0x5A96};

Bytes contents_of(size_t n) {
  Bytes b(n, '\0');
  // The i / 997 term tells the parts apart. 32000 * 13 is a multiple of 256, so without it every
  // 32000-byte part would begin with the same bytes and swapped parts would still compare equal.
  // With it, bytes 0, 32000 and 64000 are 0, 32 and 64.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 13 + i / 997) & 0xFF);
  return b;
}

// Asks node 1 for a file by name, or for its file list when the name is empty and the text is "+".
// The fields adjoin: the name fills bytes 16 to 28, the text 29 to 87, and the rest of the 97
// bytes stays zero.
TestPacket request_packet(std::string_view file_name, std::string_view text) {
  TestPacket p;
  p.to_node = 1;
  p.to_user = 1;
  p.from_node = 2;
  p.from_user = 1;
  p.main_type = 10;
  p.minor_type = 513;
  p.data = Bytes(97, '\0');
  set_text_field(p.data, 16, 13, file_name);
  set_text_field(p.data, 29, 59, text);
  return p;
}

// Two separate trees of the same flavour, one for each BBS. Nothing passes between them by itself:
// a test carries A's queued packets over by writing them as B's local.net.
class FileRoadE2e : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  FileRoadE2e() : a(GetParam()), b(GetParam()) {
    a.network("TestNet", 1).settings_file("DIRS\n0\nENDDIRS\n");
    // The 4 is the download count FOO.ZIP starts with, which a sent copy raises to 5. BIG.BIN is
    // five bytes longer than two full parts, so it goes out as 32000, 32000 and 5 bytes.
    file_directory(a, "Sysop files", "SYSOP", "FILES\\SYSOP",
                   {{"FOO.ZIP", contents_of(1234), "The foo archive", 4},
                    {"BIG.BIN", contents_of(2 * 32000 + 5), "Three parts"}});
    b.network("TestNet", 2);
    file_directory(b, "Uploads", "UPLOADS", "FILES\\UPLOADS", {{"OLD.TXT", "old", "older"}});
  }

  ProgramResult run_at(HostTree& tree) {
    ProgramLaunch s;
    s.cwd = tree.root();
    s.executable = vorlix_binary();
    s.argv = {s.executable, ".0", "/I"};
    return run_to_end(s);
  }
  // Builds the expected file from the given one by setting only bytes 8 and 9 of each packet
  // header to 0xFF. The comparison covers the whole file, so a changed length or any other altered
  // byte fails too.
  static void expect_all_marked(HostTree& tree, const Bytes& given) {
    Bytes expected = given;
    for (const ParsedPacket& p : parse_packet_file(given).packets)
      expected[p.offset + 8] = expected[p.offset + 9] = '\xFF';
    EXPECT_TRUE(tree.read_file(tree.net_file(0, "local.net")) == expected);
  }

  // A answers the request; its parts become B's local.net and B takes them
  // in. Gives what B's run queued for its host.
  std::vector<ParsedPacket> road(std::string_view file_name, std::string_view text, size_t parts) {
    const Bytes request = packet_file_bytes({request_packet(file_name, text)});
    a.write_file(a.net_file(0, "local.net"), request);
    ProgramResult ra = run_at(a);
    // The ASSERT macros need a function that returns void, so the checks here are EXPECTs and the
    // road goes on after a failure.
    EXPECT_EQ(ra.exit_code, 0) << ra.out;
    expect_all_marked(a, request);
    const Bytes sent = host_packet_bytes(a, a.net_dir(0));
    EXPECT_EQ(parse_packet_file(sent).packets.size(), parts);

    b.write_file(b.net_file(0, "local.net"), sent);
    ProgramResult rb = run_at(b);
    EXPECT_EQ(rb.exit_code, 0) << rb.out;
    expect_all_marked(b, sent);
    EXPECT_TRUE(queue_work_files(b, b.net_dir(0)).empty());
    return parse_packet_file(host_packet_bytes(b, b.net_dir(0))).packets;
  }
  std::string b_upload(std::string_view name) {
    return b.name("FILES\\UPLOADS") + "/" + b.name(name);
  }
  std::vector<ParsedFileRecord> b_list() {
    return parse_file_list(b.read_file(file_list_file(b, "UPLOADS")));
  }
  DosFileTime time_at_b(std::string_view name) {
    HostTree& tree = b;
    TestRun test(tree);
    // The slash is added only in the lower-case tree; in the other, dir_text has to bring its own
    // separator. A time that cannot be read becomes a default value, so the caller's comparison
    // decides the test.
    return test.fs()
        .get_file_time(b.dir_text("FILES\\UPLOADS") + (b.lower_case() ? "/" : "") +
                       std::string(name))
        .value_or(DosFileTime{});
  }
  // Call this before A's run, which reads the file it sends. A failed ASSERT leaves only this
  // helper: the test is marked failed but runs on.
  void stamp_at_a(std::string_view name) {
    TestRun test(a);
    ASSERT_TRUE(test.fs().set_file_time(
        a.dir_text("FILES\\SYSOP") + (a.lower_case() ? "/" : "") + std::string(name), kStamp));
  }

  HostTree a, b;
};

TEST_P(FileRoadE2e, ARequestedFileArrivesWholeAndListed) {
  stamp_at_a("FOO.ZIP");
  const auto notices = road("FOO.ZIP", "", 1);
  EXPECT_TRUE(b.read_file(b_upload("FOO.ZIP")) == contents_of(1234));
  EXPECT_EQ(time_at_b("FOO.ZIP"), kStamp);
  const auto records = b_list();
  // The first record is the list's own and its size field counts the files, here 2. The new file
  // goes in right behind it, ahead of OLD.TXT.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].size(), 2u);
  EXPECT_EQ(records[1].file_name(), "FOO     .ZIP");
  EXPECT_EQ(records[1].description(), "The foo archive");
  EXPECT_EQ(records[1].size(), 1234u);
  EXPECT_EQ(records[1].owner_node(), 1);
  EXPECT_EQ(records[2].file_name(), "OLD     .TXT");
  ASSERT_EQ(notices.size(), 2u);
  // The first notice goes to B's own node and the second to the sender, node 1.
  EXPECT_EQ(notices[0].to_node(), 2);
  EXPECT_THAT(notices[0].data, HasSubstr("Received File FOO     .ZIP by @1.TestNet"));
  EXPECT_EQ(notices[1].to_node(), 1);
  EXPECT_THAT(notices[1].data, HasSubstr("@2.TestNet Received File FOO     .ZIP"));
  EXPECT_EQ(parse_file_list(a.read_file(file_list_file(a, "SYSOP")))[1].downloads(), 5);
  EXPECT_THAT(a.read_file(a.gfiles_file("NETDAT0.LOG")),
              HasSubstr("!  The file FOO     .ZIP was sent in 1 part(s) to @2.TestNet.\r\n"));
  EXPECT_THAT(b.read_file(b.gfiles_file("NETDAT0.LOG")),
              HasSubstr("!  Files :  1 file packets, 2k\r\n"));
}

TEST_P(FileRoadE2e, AFileOfThreePartsIsPutTogether) {
  stamp_at_a("BIG.BIN");
  const auto notices = road("BIG.BIN", "", 3);
  EXPECT_TRUE(b.read_file(b_upload("BIG.BIN")) == contents_of(2 * 32000 + 5));
  EXPECT_EQ(time_at_b("BIG.BIN"), kStamp);
  EXPECT_FALSE(b.exists(b_upload("BIG.TMP")));
  const auto records = b_list();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].file_name(), "BIG     .BIN");
  EXPECT_EQ(records[1].size(), 64005u);
  EXPECT_EQ(notices.size(), 2u);
}

TEST_P(FileRoadE2e, AFileListArrivesAsAFile) {
  const auto notices = road("", "+", 1);
  const Bytes listing = b.read_file(b_upload("L1.LST"));
  EXPECT_EQ(listing.substr(0, 1), "\xC9");
  EXPECT_THAT(listing, HasSubstr("\xBA Sysop files - #0, 2 file(s).\r\n"));
  // The literal is split after \xBA because a hex escape takes in every hex digit that follows,
  // and the F of FOO is one. Sizes are rounded up to whole k: 1234 bytes show as 2k and 64005 as
  // 63k.
  EXPECT_THAT(listing, HasSubstr("\xBA"
                                 "FOO     .ZIP\xBA   2k\xBA   4\xBA"
                                 "The foo archive"));
  EXPECT_THAT(listing, HasSubstr("\xBA"
                                 "BIG     .BIN\xBA  63k\xBA   0\xBA"
                                 "Three parts"));
  // The listing is a file made for this one answer, and A must not keep it in its root.
  EXPECT_FALSE(a.exists(a.name("L1.LST")));
  const auto records = b_list();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].file_name(), "L1      .LST");
  EXPECT_EQ(records[1].description(), "File listing for @1 TestNet.");
  EXPECT_EQ(notices.size(), 2u);
}

// The parts of a file arrive out of order, over two runs, one of them again
// after the file is whole; another sender cuts a file into parts smaller
// than 32000 bytes.
TEST_P(FileRoadE2e, PartsOutOfOrderAndSmallPartsArePutTogetherOnce) {
  const Bytes request = packet_file_bytes({request_packet("BIG.BIN", "")});
  a.write_file(a.net_file(0, "local.net"), request);
  ASSERT_EQ(run_at(a).exit_code, 0);
  const Bytes sent = host_packet_bytes(a, a.net_dir(0));
  const auto parts = parse_packet_file(sent).packets;
  ASSERT_EQ(parts.size(), 3u);
  auto packet = [&](size_t i) {
    const uint64_t end = i + 1 < parts.size() ? parts[i + 1].offset : sent.size();
    return sent.substr(parts[i].offset, end - parts[i].offset);
  };

  const Bytes first = packet(2) + packet(0);
  b.write_file(b.net_file(0, "local.net"), first);
  ASSERT_EQ(run_at(b).exit_code, 0);
  expect_all_marked(b, first);
  EXPECT_FALSE(b.exists(b_upload("BIG.BIN")));
  EXPECT_EQ(b_list().size(), 2u);
  EXPECT_EQ(b.list_dir(b.name("FILEPART")).size(), 3u);  // the index and two parts

  // Three parts of 1000, 1000 and 500 bytes from node 3, in the order 2, 3, 1.
  const Bytes small = contents_of(2500);
  std::vector<TestPacket> small_parts;
  for (unsigned n : {2u, 3u, 1u}) {
    TestPacket p;
    p.to_node = 2;
    p.to_user = 1;
    p.from_node = 3;
    p.from_user = 1;
    p.main_type = 10;
    p.minor_type = 515;
    p.data = Bytes(97, '\0');
    set_text_field(p.data, 0, 16, "TESTNET");
    set_text_field(p.data, 16, 13, "SMALL.TXT");
    set_text_field(p.data, 29, 59, "In small parts");
    set_le16(p.data, 88, static_cast<uint16_t>(n));
    set_le16(p.data, 90, 3);
    p.data += small.substr((n - 1) * 1000, n == 3 ? 500 : 1000);
    small_parts.push_back(p);
  }
  const Bytes second = packet(1) + packet(0) + packet_file_bytes(small_parts);
  b.write_file(b.net_file(0, "local.net"), second);
  ASSERT_EQ(run_at(b).exit_code, 0);
  expect_all_marked(b, second);
  EXPECT_TRUE(b.read_file(b_upload("BIG.BIN")) == contents_of(2 * 32000 + 5));
  EXPECT_TRUE(b.read_file(b_upload("SMALL.TXT")) == small);
  EXPECT_FALSE(b.exists(b_upload("BIG.0")));
  const auto records = b_list();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].file_name(), "SMALL   .TXT");
  EXPECT_EQ(records[1].size(), 2500u);
  EXPECT_EQ(records[2].file_name(), "BIG     .BIN");
  EXPECT_EQ(records[2].size(), 64005u);
  // The records of the two finished files, and part 1 once more after the
  // last missing part came: the beginning of a new delivery (its index and
  // the part).
  EXPECT_EQ(b.list_dir(b.name("FILEPART")).size(), 4u);
  EXPECT_EQ(parse_packet_file(host_packet_bytes(b, b.net_dir(0))).packets.size(), 4u);
}

// Twenty requests (2,420 bytes) from one node for a file of 4 MiB in one
// local.net: the file goes out once, every request is marked deleted, one
// line says the rest were repeats, and the day's count holds the 4 MiB.
TEST_P(FileRoadE2e, TwentyRequestsForOneFileGetOneAnswer) {
  HostTree t(GetParam());
  t.network("TestNet", 1).settings_file("DIRS\n0\nENDDIRS\n");
  const Bytes big = contents_of(4 << 20);
  file_directory(t, "Big files", "BIG", "FILES\\BIG", {{"HUGE.BIN", big, "Four MiB"}});
  const Bytes requests =
      packet_file_bytes(std::vector<TestPacket>(20, request_packet("HUGE.BIN", "")));
  ASSERT_EQ(requests.size(), 2420u);
  t.write_file(t.net_file(0, "local.net"), requests);
  ProgramResult r = run_at(t);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  expect_all_marked(t, requests);

  const Bytes sent = host_packet_bytes(t, t.net_dir(0));
  const auto parts = parse_packet_file(sent).packets;
  ASSERT_EQ(parts.size(), 132u);
  EXPECT_EQ(sent.size(), 132u * 121 + big.size());
  Bytes data;
  for (const ParsedPacket& p : parts) {
    EXPECT_EQ(p.to_node(), 2);
    data += p.data.substr(97);
  }
  EXPECT_TRUE(data == big);
  const std::string log = t.read_file(t.gfiles_file("NETDAT0.LOG"));
  EXPECT_THAT(log, HasSubstr("!  The file HUGE    .BIN was sent in 132 part(s) to @2.TestNet.\r\n"
                             "-* The file HUGE    .BIN was requested by @2 again in this run; only "
                             "the first request is answered *-\r\n"));
  EXPECT_EQ(log.find("was sent in"), log.rfind("was sent in"));
  EXPECT_EQ(log.find("again in this run"), log.rfind("again in this run"));
  const std::string counted = t.read_file(t.net_file(0, "FILEREQ.VLD"));
  EXPECT_EQ(counted.size(), 21u) << counted;
  EXPECT_EQ(counted.substr(10), " 2 4194304\n");
}

// Each test runs once per flavour, with both BBSes in that flavour.
INSTANTIATE_TEST_SUITE_P(Trees, FileRoadE2e,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
