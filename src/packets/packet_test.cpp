/*
 * Builds small packet files in a host tree, runs the reading, counting, deleting and appending
 * calls on them, and checks results, offsets and the bytes left on disk. Expected positions follow
 * from one layout: a 24-byte header, two bytes for each listed node, then the data. Reading tests
 * follow the file position from call to call, since that is where the next packet is looked for.
 * Writing tests compare the whole file with an expected image, so a stray byte anywhere fails
 * them, and a file still open is closed before that comparison.
 */
#include "packets/packet.h"

#include <gtest/gtest.h>

#include "platform/fault_fs.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

class PacketFileTest : public ::testing::Test {
 protected:
  // Declared before test, which is built on it: members are constructed in this order and
  // destroyed in reverse.
  HostTree tree;
  TestRun test{tree};

  File open(const std::string& name, OpenMode mode = OpenMode::Read) {
    return File::open(test.fs(), name, mode, Share::DenyWrite);
  }

  // The offset is kept beside the result because a walk that ends must also say where it stopped.
  struct Step {
    PacketRead result;
    uint64_t offset;
  };
  // Every read of a walk up to and including the one that ends it.
  std::vector<Step> walk(const std::string& name, PacketBody body = PacketBody::Read) {
    File f = open(name);
    // Not ASSERT_TRUE, which returns without a value and so cannot be used in a function that
    // returns the steps.
    EXPECT_TRUE(f);
    PacketWalker w(f, test.system());
    std::vector<Step> steps;
    Packet p;
    for (;;) {
      PacketRead r = w.next(p, body);
      // Recorded before the result is tested, so the read that ends the walk is kept too: an empty
      // file gives one step, End at 0. The offset is valid even then, because the reader stores it
      // before it checks what is left.
      steps.push_back({r, p.offset});
      if (r != PacketRead::Ok) break;
    }
    return steps;
  }
};

// The four address fields all differ, so a reader that swaps two of them is caught. Tests that
// need a header at odds with its body change length or list_len on the result.
TestPacket sized(uint16_t main_type, size_t data_size, std::vector<uint16_t> nodes = {}) {
  TestPacket p;
  p.to_node = 7;
  p.to_user = 1;
  p.from_node = 2;
  p.from_user = 3;
  p.main_type = main_type;
  p.date = 0x12345678;
  p.nodes = std::move(nodes);
  p.data.assign(data_size, 'd');
  return p;
}

// 300, 513 and 512 do not fit in one byte, and the four bytes of the date all differ, so a field
// read too narrow or in the wrong byte order gives a wrong value.
TEST_F(PacketFileTest, ReadsEveryFieldNodeListAndData) {
  TestPacket made = sized(3, 10, {11, 12, 300});
  made.minor_type = 513;
  made.method = 512;
  made.data = "0123456789";
  write_packet_file(tree, "P.NET", {made, ssm_packet(1, 2, "hi")});

  File f = open("P.NET");
  Packet p;
  ASSERT_EQ(read_next_packet(f, test.system(), p), PacketRead::Ok);
  EXPECT_EQ(p.offset, 0u);
  EXPECT_EQ(p.header.to_node(), 7);
  EXPECT_EQ(p.header.to_user(), 1);
  EXPECT_EQ(p.header.from_node(), 2);
  EXPECT_EQ(p.header.from_user(), 3);
  EXPECT_EQ(p.header.main_type(), 3);
  EXPECT_EQ(p.header.minor_type(), 513);
  EXPECT_EQ(p.header.list_len(), 3);
  EXPECT_EQ(p.header.date(), 0x12345678u);
  EXPECT_EQ(p.header.length(), 10u);
  EXPECT_EQ(p.header.method(), 512);
  ASSERT_EQ(p.node_count(), 3u);
  EXPECT_EQ(p.node(2), 300);
  EXPECT_EQ(p.data, "0123456789");
  // 24 + 6 + 10: the next header starts right after.
  EXPECT_EQ(p.end(), 40u);
  EXPECT_EQ(f.tell(), 40u);
  // Only the file position links these calls: read_next_packet starts with no remembered size each
  // time and reads from where the last one stopped.
  ASSERT_EQ(read_next_packet(f, test.system(), p), PacketRead::Ok);
  EXPECT_EQ(p.offset, 40u);
  EXPECT_EQ(p.data, "hi");
  EXPECT_EQ(read_next_packet(f, test.system(), p), PacketRead::End);
}

TEST_F(PacketFileTest, WalksEndTheWayTheFileEnds) {
  const Bytes two = packet_file_bytes({sized(2, 5), sized(3, 0, {9})});  // 29 + 26 bytes
  TestPacket long_data = sized(3, 4);
  long_data.length = 5;  // one byte more than the file holds
  TestPacket long_list = sized(3, 4, {1, 2});
  // 40 nodes claim 80 bytes, plus 4 of data, where only 8 bytes follow the header.
  long_list.list_len = 40;
  TestPacket huge = sized(3, 4);
  // The reader adds list and data sizes in 64 bits, so a length this close to the 32-bit limit
  // cannot wrap round to a small sum that would pass the check.
  huge.length = 0xFFFFFFF0u;
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<Step> steps;
  } cases[] = {
      {"empty file", "", {{PacketRead::End, 0}}},
      {"whole packets", two, {{PacketRead::Ok, 0}, {PacketRead::Ok, 29}, {PacketRead::End, 55}}},
      {"header cut short",
       two + Bytes(23, 'x'),
       {{PacketRead::Ok, 0}, {PacketRead::Ok, 29}, {PacketRead::CutShort, 55}}},
      {"one byte of a header", Bytes(1, 'x'), {{PacketRead::CutShort, 0}}},
      {"data past the end",
       two + packet_bytes(long_data),
       {{PacketRead::Ok, 0}, {PacketRead::Ok, 29}, {PacketRead::Damaged, 55}}},
      {"node list past the end", packet_bytes(long_list), {{PacketRead::Damaged, 0}}},
      {"length of 4 GB", packet_bytes(huge), {{PacketRead::Damaged, 0}}},
  };
  // A damaged length must be found before anything is allocated for it.
  test.system().set_allocation_limit(64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.write_file("W.NET", c.bytes);
    // Both ways must end alike: the size check comes before the reader decides whether to load the
    // body or seek past it.
    for (PacketBody body : {PacketBody::Read, PacketBody::Skip}) {
      std::vector<Step> got = walk("W.NET", body);
      // Fatal, because the loop below indexes the expected steps by the number of steps got.
      ASSERT_EQ(got.size(), c.steps.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].result, c.steps[i].result) << "read " << i;
        EXPECT_EQ(got[i].offset, c.steps[i].offset) << "read " << i;
      }
    }
  }
}

TEST_F(PacketFileTest, DamagedAndShortPacketsLeaveTheFileAsItWas) {
  TestPacket bad = sized(3, 4);
  bad.length = 100;
  const Bytes bytes = packet_bytes(sized(2, 3)) + packet_bytes(bad);
  tree.write_file("W.NET", bytes);
  File f = open("W.NET");
  Packet p;
  ASSERT_EQ(read_next_packet(f, test.system(), p), PacketRead::Ok);
  ASSERT_EQ(read_next_packet(f, test.system(), p), PacketRead::Damaged);
  EXPECT_EQ(p.header.length(), 100u);  // the header is there for the caller to report
  // The first packet takes 27 bytes, so this is 27 + 24 = 51: the reader gives up after the header
  // and does not seek.
  EXPECT_EQ(f.tell(), p.after_header());
  f.close();
  EXPECT_EQ(tree.read_file("W.NET"), bytes);
}

TEST_F(PacketFileTest, APacketTooLargeForMemoryIsReportedNotRead) {
  write_packet_file(tree, "W.NET", {sized(2, 100), sized(3, 5000), sized(2, 10)});
  test.system().set_allocation_limit(4096);
  File f = open("W.NET");
  Packet p;
  ASSERT_EQ(read_next_packet(f, test.system(), p), PacketRead::Ok);
  ASSERT_EQ(read_next_packet(f, test.system(), p), PacketRead::NoMemory);
  EXPECT_EQ(p.header.length(), 5000u);
  // 124 bytes of first packet plus 24 of header give 148. Memory is asked for before any of the
  // body is read, so the position is still at its start and the caller can seek back and skip.
  EXPECT_EQ(f.tell(), p.after_header());
  EXPECT_TRUE(p.data.empty());
  // Stepping over it needs no memory.
  ASSERT_TRUE(f.seek(p.offset));
  ASSERT_EQ(read_next_packet(f, test.system(), p, PacketBody::Skip), PacketRead::Ok);
  EXPECT_TRUE(p.data.empty());
  // The skip moved the file to 148 + 5000 = 5148, where the third packet starts.
  ASSERT_EQ(read_next_packet(f, test.system(), p), PacketRead::Ok);
  EXPECT_EQ(p.data, Bytes(10, 'd'));
}

TEST_F(PacketFileTest, LiveWalkAndCountPassOverDeletedPackets) {
  write_packet_file(tree, "W.NET",
                    {deleted_packet(30), sized(2, 3), deleted_packet(0), sized(15, 1, {4, 5})});
  File f = open("W.NET");
  PacketCount n = count_packets(f, test.system());
  EXPECT_EQ(n.live, 2u);
  EXPECT_EQ(n.all, 4u);
  EXPECT_EQ(n.end, PacketRead::End);
  // count_packets walks to the end but puts the position back, which lets the walker below start
  // at the first packet.
  EXPECT_EQ(f.tell(), 0u);

  PacketWalker w(f, test.system());
  Packet p;
  ASSERT_EQ(w.next_live(p), PacketRead::Ok);
  EXPECT_EQ(p.header.main_type(), 2);
  ASSERT_EQ(w.next_live(p), PacketRead::Ok);
  EXPECT_EQ(p.header.main_type(), 15);
  EXPECT_EQ(p.node(1), 5);
  EXPECT_EQ(w.next_live(p), PacketRead::End);

  write_packet_file(tree, "D.NET", {deleted_packet(3), deleted_packet(0)});
  File d = open("D.NET");
  n = count_packets(d, test.system());
  EXPECT_EQ(n.live, 0u);
  EXPECT_EQ(n.all, 2u);
  EXPECT_EQ(n.end, PacketRead::End);
  PacketWalker wd(d, test.system());
  EXPECT_EQ(wd.next_live(p), PacketRead::End);
  // With no live packet left, next_live runs on to End, and the offset shows it passed every
  // deleted packet.
  EXPECT_EQ(p.offset, d.size().value());
}

TEST_F(PacketFileTest, CountReportsHowADamagedFileEnds) {
  write_packet_file(tree, "W.NET", {sized(2, 3)});
  tree.append_file("W.NET", "short");
  File f = open("W.NET");
  PacketCount n = count_packets(f, test.system());
  EXPECT_EQ(n.all, 1u);
  // The 5 bytes added are fewer than a header, so the whole packet is counted and the tail is
  // reported through end.
  EXPECT_EQ(n.end, PacketRead::CutShort);
}

TEST_F(PacketFileTest, DeletingChangesOnlyTheMainTypeBytes) {
  const Bytes before = packet_file_bytes({sized(2, 3), sized(3, 7, {1, 2}), sized(15, 2)});
  tree.write_file("W.NET", before);
  File f = open("W.NET", OpenMode::Update);
  PacketWalker w(f, test.system());
  Packet p;
  ASSERT_EQ(w.next(p), PacketRead::Ok);
  ASSERT_EQ(w.next(p), PacketRead::Ok);
  const uint64_t second = p.offset;
  PacketHeader changed = p.header;
  changed.set_length(999);  // a caller's changed copy must not reach the file
  ASSERT_TRUE(mark_packet_deleted(f, p.after_header(), changed));
  // The mark is written at its own offset without moving the read position, which stays at 27 + 35
  // = 62.
  EXPECT_EQ(f.tell(), p.end());
  ASSERT_EQ(w.next(p), PacketRead::Ok);  // the walk goes on where it was
  EXPECT_EQ(p.header.main_type(), 15);
  // Already deleted: the same bytes again.
  ASSERT_TRUE(mark_packet_deleted(f, second + 24, changed));
  f.close();

  Bytes expected = before;
  // The second packet starts at 27, so its main_type bytes are 35 and 36.
  expected[second + 8] = '\xFF';
  expected[second + 9] = '\xFF';
  EXPECT_EQ(tree.read_file("W.NET"), expected);
}

TEST_F(PacketFileTest, ManyMarksChangeOnlyTheirMainTypeBytesWhereverTheyLie) {
  // Small packets marked side by side (one write for the run of them), one
  // left live among them, one far away after a large packet, and the very
  // last packet of the file.
  std::vector<TestPacket> packets;
  for (int i = 0; i < 12; ++i) packets.push_back(sized(2, static_cast<uint32_t>(10 + i)));
  packets.push_back(sized(3, 40000));
  packets.push_back(sized(15, 5));
  packets.push_back(sized(2, 1));
  const Bytes before = packet_file_bytes(packets);
  tree.write_file("M.NET", before);
  File f = open("M.NET", OpenMode::Update);
  PacketWalker w(f, test.system());
  std::vector<uint64_t> offsets;
  Packet p;
  while (w.next(p) == PacketRead::Ok) offsets.push_back(p.offset);
  ASSERT_EQ(offsets.size(), packets.size());
  // Packets 0 to 11 start at 0 to 429, so their marks fall in one run from byte 8 to 439. It is
  // read, changed and written back whole, and packet 4 inside it must come through unaltered. The
  // next mark, at 40506, lies more than 8192 bytes on and begins a second run.
  const std::vector<size_t> marked = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 13, 14};
  std::vector<uint64_t> ends;
  for (size_t i : marked) ends.push_back(offsets[i] + 24);
  // The walk above left the file at its end; this returns it to packet 4, at 34 + 35 + 36 + 37 =
  // 142.
  ASSERT_TRUE(f.seek(offsets[4]));
  ASSERT_TRUE(mark_packets_deleted(f, ends));
  EXPECT_EQ(f.tell(), offsets[4]);  // a walk goes on where it was
  ASSERT_TRUE(w.next(p) == PacketRead::Ok);
  EXPECT_EQ(p.offset, offsets[4]);
  EXPECT_EQ(p.header.main_type(), 2);
  f.close();

  Bytes expected = before;
  for (size_t i : marked) {
    expected[offsets[i] + 8] = '\xFF';
    expected[offsets[i] + 9] = '\xFF';
  }
  EXPECT_EQ(tree.read_file("M.NET"), expected);
}

TEST_F(PacketFileTest, AppendWritesHeaderThenBodyAtTheEnd) {
  write_packet_file(tree, "OUT.NET", {sized(2, 3)});
  TestPacket made = sized(3, 0, {5, 6});
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  made.data = Bytes("title\0text", 10);
  PacketHeader h;
  h.raw = packet_header_bytes(made);
  const Bytes nodes = Bytes("\x05\x00\x06\x00", 4);
  ASSERT_TRUE(append_packet(test.fs(), "OUT.NET", h, {nodes, std::string_view("title\0text", 10)}));
  // The same body in one piece, to a file that does not exist yet: the append must create it.
  ASSERT_TRUE(append_packet(test.fs(), "NEW.NET", h, nodes + made.data));
  EXPECT_EQ(tree.read_file("OUT.NET"), packet_file_bytes({sized(2, 3), made}));
  EXPECT_EQ(tree.read_file("NEW.NET"), packet_bytes(made));
}

TEST_F(PacketFileTest, AppendRefusesAHeaderThatDisagreesWithItsBody) {
  write_packet_file(tree, "OUT.NET", {sized(2, 3)});
  const Bytes before = tree.read_file("OUT.NET");
  PacketHeader h;
  h.raw = packet_header_bytes(sized(3, 5));
  EXPECT_FALSE(append_packet(test.fs(), "OUT.NET", h, "four"));
  // One node adds two bytes, so the header now asks for 7 and the 5 given are refused, though they
  // match its data length.
  h.set_list_len(1);
  EXPECT_FALSE(append_packet(test.fs(), "OUT.NET", h, "fives"));
  EXPECT_EQ(tree.read_file("OUT.NET"), before);
}

TEST_F(PacketFileTest, AFailedAppendLeavesNoHalfPacket) {
  write_packet_file(tree, "OUT.NET", {sized(2, 3)});
  const Bytes before = tree.read_file("OUT.NET");
  PacketHeader h;
  h.raw = packet_header_bytes(sized(3, 9000));
  const Bytes data(9000, 'd');
  for (unsigned n : {1u, 2u}) {
    SCOPED_TRACE(n);
    // Made anew for each pass so that its count of writes starts again; the pass before must have
    // cut the file back to its old size.
    FaultFs faulty(test.fs());
    faulty.fail_write_number(n);  // the header's write, or the large data's
    EXPECT_FALSE(append_packet(faulty, "OUT.NET", h, data));
    EXPECT_EQ(tree.read_file("OUT.NET"), before);
  }
  FaultFs refused(test.fs());
  refused.fail_open_of("OUT.NET");
  EXPECT_FALSE(append_packet(refused, "OUT.NET", h, data));
  EXPECT_EQ(tree.read_file("OUT.NET"), before);
}

// Tries both ends of the unnamed gap from 21 to 25, the values around the 16-bit sign change, and
// 65535, the value a deleting mark leaves in the field.
TEST(MainTypeName, NamesTheTableAndItsRanges) {
  struct {
    uint16_t type;
    const char* name;
  } cases[] = {
      {1, "Main type net info"},    {2, "Email by Number"},
      {10, "Extra Data packet"},    {15, "SSM"},
      {20, "Sub list information"}, {21, "Unidentified type"},
      {25, "Unidentified type"},    {26, "Post by Sub name post"},
      {27, "New External type"},    {28, "Unidentified type"},
      {300, "Unidentified type"},   {32767, "Unidentified type"},
      {0, "Unidentified type"},     {32768, "Unidentified type"},
      {65535, "Unidentified type"},
  };
  for (const auto& c : cases) EXPECT_STREQ(main_type_name(c.type), c.name) << c.type;
}

}  // namespace
}  // namespace vorlix
