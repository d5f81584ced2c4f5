/*
 * Runs the packet file dumper in process and checks its exit code and the exact bytes it prints.
 * Each test builds a packet file from test packets or raw bytes, writes it to a host tree, calls
 * dump_main on it and compares what the capture consoles collected. Those consoles keep appending
 * between runs, so a test that dumps more than once clears them wherever an old line could satisfy
 * or spoil the next check. The expected text spells out offsets and sizes, so a change to the
 * packet layout or the output format shows up here.
 */
#include "tools/dump.h"

#include <gtest/gtest.h>

#include "tests/support/capture_console.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

class DumpTest : public ::testing::Test {
 protected:
  // Puts a program name in front because dump_main expects an argv-style list, so dump({}) stands
  // for a command line with no arguments.
  int dump(std::vector<std::string> args) {
    args.insert(args.begin(), "vorlix-dump");
    return dump_main(args, test.fs(), test.system(), out, err);
  }

  // Must stay declared before test, which is built from it; members are constructed in declaration
  // order.
  HostTree tree;
  TestRun test{tree};
  CaptureConsole out, err;
};

// Builds the 97-byte envelope at fixed offsets: three text fields fill bytes 0 to 87, four 16-bit
// words follow, and byte 96 stays zero and is printed as reserved.
Bytes link_envelope(std::string_view net, std::string_view file, std::string_view text,
                    uint16_t part, uint16_t parts) {
  Bytes e(97, '\0');
  set_text_field(e, 0, 16, net);
  set_text_field(e, 16, 13, file);
  set_text_field(e, 29, 59, text);
  set_le16(e, 88, part);
  set_le16(e, 90, parts);
  // DOS time packs hour, minute and half seconds into 5, 6 and 5 bits: 11, 17 and 11, which
  // doubles to 22 seconds.
  set_le16(e, 92, 0x5A2B);  // 11:17:22
  // DOS date packs years since 1980, month and day into 7, 4 and 5 bits: 22, 7 and 21.
  set_le16(e, 94, 0x2CF5);  // 2002-07-21
  return e;
}

// One file of five packets covers the plain, node list, deleted and two envelope layouts. Each
// offset is the sum of the sizes before it: 26 + 82 + 27 + 153 + 90 = 378 bytes.
TEST_F(DumpTest, ShowsEveryPacketWithItsFieldsEnvelopeAndText) {
  TestPacket post = post_packet(0, 1, 7, "Title", "Sysop #1 @1", "Thu Jul 30 10:09:02 1998",
                                "Body \x82 ok", 901836542);
  // Two nodes add 4 bytes between header and text, so the packet takes 24 + 4 + 54 = 82 bytes.
  post.nodes = {5, 6};
  TestPacket linked;
  linked.to_node = 9;
  linked.from_node = 1;
  linked.from_user = 1;
  linked.main_type = 10;
  linked.minor_type = 512;
  linked.method = 512;
  // The data is an envelope followed by a whole inner packet, 97 + 24 + 8 = 129 bytes. The text
  // shown at the end is the inner packet's 8 bytes, not the envelope.
  linked.data = link_envelope("WWIVNET", "", "12", 0, 0) +
                packet_bytes(email_packet(4, 2, 12, 1, "re", "hello", 1000));
  TestPacket short_linked;
  short_linked.to_node = 9;
  short_linked.main_type = 15;
  short_linked.method = 555;
  // This envelope is 44 bytes, so the 22 bytes of text after it make the length 66. Bytes 8 to 11
  // stay zero.
  short_linked.data = Bytes(44, '\0');
  set_le16(short_linked.data, 0, 12);
  set_le16(short_linked.data, 2, 1);
  set_le16(short_linked.data, 4, 2);
  set_le16(short_linked.data, 6, 2);
  set_text_field(short_linked.data, 12, 16, "IceNet");
  set_text_field(short_linked.data, 28, 16, "WWIVNET");
  short_linked.data += "rest of a split packet";
  write_packet_file(
      tree, "P1.NET",
      {ssm_packet(2, 1, "Hi", 1700000000), post, deleted_packet(3), linked, short_linked});

  EXPECT_EQ(dump({"P1.NET"}), kDumpOk);
  EXPECT_EQ(err.bytes, "");
  EXPECT_EQ(out.bytes,
            "== \"P1.NET\" (378 bytes)\n"
            "#1 @0 (26 bytes)\n"
            "  to_node 2  to_user 1  from_node 1  from_user 1\n"
            "  main_type 15 (SSM)  minor_type 0  method 0\n"
            "  list_len 0  length 2  date 1700000000 (2023-11-14 22:13:20 UTC)\n"
            "  text (2 of 2 bytes):\n"
            "    | Hi\n"
            "#2 @26 (82 bytes)\n"
            "  to_node 0  to_user 0  from_node 1  from_user 1\n"
            "  main_type 3 (Post)  minor_type 7  method 0\n"
            "  list_len 2  length 54  date 901836542 (1998-07-30 22:09:02 UTC)\n"
            "  nodes: 5 6\n"
            "  text (54 of 54 bytes):\n"
            "    | Title\\0Sysop #1 @1\n"
            "    | Thu Jul 30 10:09:02 1998\n"
            "    | Body \x82 ok\n"
            "#3 @108 (27 bytes) deleted\n"
            "  to_node 1  to_user 0  from_node 2  from_user 0\n"
            "  main_type 65535 (deleted)  minor_type 0  method 0\n"
            "  list_len 0  length 3  date 0 (1970-01-01 00:00:00 UTC)\n"
            "  text (3 of 3 bytes):\n"
            "    | xxx\n"
            "#4 @135 (153 bytes)\n"
            "  to_node 9  to_user 0  from_node 1  from_user 1\n"
            "  main_type 10 (Extra Data packet)  minor_type 512  method 512\n"
            "  list_len 0  length 129  date 0 (1970-01-01 00:00:00 UTC)\n"
            "  LinkEnvelope: net_name \"WWIVNET\"  file_name \"\"  text \"12\"\n"
            "                part 0  parts 0  file_time 2002-07-21 11:17:22  reserved 0\n"
            "  inner packet:\n"
            "    to_node 4  to_user 2  from_node 12  from_user 1\n"
            "    main_type 2 (Email by Number)  minor_type 0  method 0\n"
            "    list_len 0  length 8  date 1000 (1970-01-01 00:16:40 UTC)\n"
            "  text (8 of 8 bytes):\n"
            "    | re\\0hello\n"
            "#5 @288 (90 bytes)\n"
            "  to_node 9  to_user 0  from_node 0  from_user 0\n"
            "  main_type 15 (SSM)  minor_type 0  method 555\n"
            "  list_len 0  length 66  date 0 (1970-01-01 00:00:00 UTC)\n"
            "  ShortLinkEnvelope: sender_net_node 12  sender_carrier_node 1  part 2  parts 2\n"
            "                     reserved 0  carrier_name \"IceNet\"  net_name \"WWIVNET\"\n"
            "  text (22 of 22 bytes):\n"
            "    | rest of a split packet\n"
            "== \"P1.NET\": 5 packets (1 deleted)\n");
}

// Damage is reported on the normal output after the packets that could be read, and the closing
// count leaves out the broken packet.
TEST_F(DumpTest, SaysClearlyHowADamagedFileEnds) {
  TestPacket long_data = ssm_packet(1, 2, "abc");
  // The header claims 1000 bytes while the data stays at 3, so the file ends early.
  long_data.length = 1000;
  TestPacket long_list = ssm_packet(1, 2, "abc");
  // The largest count a 16-bit field holds: 65535 * 2 + 3 = 131073 bytes needed, a sum that must
  // not wrap at 16 bits.
  long_list.list_len = 65535;
  const Bytes good = packet_bytes(ssm_packet(1, 2, "ok"));  // 26 bytes
  struct Case {
    const char* what;
    Bytes bytes;
    int code;
    // Compared with the end of the output only, so a case need not repeat the lines before it.
    std::string last_lines;
  } cases[] = {
      {"empty file", "", kDumpOk, "== \"F.NET\" (0 bytes)\n== \"F.NET\": 0 packets (0 deleted)\n"},
      {"only deleted packets", packet_file_bytes({deleted_packet(1), deleted_packet(0)}), kDumpOk,
       "== \"F.NET\": 2 packets (2 deleted)\n"},
      {"header cut short", good + "\x01\x02\x03\x04\x05", kDumpBadFile,
       "#2 @26: DAMAGED: the file ends 5 bytes into a packet header (24)\n"
       "== \"F.NET\": 1 packets (0 deleted), DAMAGED\n"},
      {"data past the end", good + packet_bytes(long_data), kDumpBadFile,
       "  list_len 0  length 1000  date 0 (1970-01-01 00:00:00 UTC)\n"
       "  DAMAGED: node list and data need 1000 bytes, the file holds 3 more\n"
       "== \"F.NET\": 1 packets (0 deleted), DAMAGED\n"},
      {"node list past the end", packet_bytes(long_list), kDumpBadFile,
       "  DAMAGED: node list and data need 131073 bytes, the file holds 3 more\n"
       "== \"F.NET\": 0 packets (0 deleted), DAMAGED\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.write_file("F.NET", c.bytes);
    out.bytes.clear();
    EXPECT_EQ(dump({"F.NET"}), c.code);
    // Stops here if the output is too short; otherwise the subtraction below would wrap and substr
    // would throw.
    ASSERT_GE(out.bytes.size(), c.last_lines.size());
    EXPECT_EQ(out.bytes.substr(out.bytes.size() - c.last_lines.size()), c.last_lines);
  }
}

// Control bytes such as ESC, DEL and a lone CR come out as escapes on each console, and a
// backslash is doubled so that it can't be mistaken for one. CR LF ends a line. Byte 0x9B depends
// on the console: raw to a pipe, escaped on a terminal without UTF-8, and converted from code page
// 437 to a cent sign on a UTF-8 one.
TEST_F(DumpTest, TextCannotDriveTheTerminal) {
  write_packet_file(tree, "F.NET",
                    {ssm_packet(1, 2,
                                "a\x1b[2J\x9b"
                                "1m\\\x7f\xe1\r\nb\rc")});
  const std::string text_line = "    | a\\x1B[2J";
  CaptureConsole pipe, latin_terminal(true, false), utf8_terminal(true, true);
  struct {
    CaptureConsole* console;
    std::string shown;
  } cases[] = {
      {&pipe,
       "    | a\\x1B[2J\x9b"
       "1m\\\\\\x7F\xe1\n    | b\\x0Dc\n"},
      {&latin_terminal, "    | a\\x1B[2J\\x9B1m\\\\\\x7F\xe1\n    | b\\x0Dc\n"},
      {&utf8_terminal,
       "    | a\\x1B[2J\xc2\xa2"
       "1m\\\\\\x7F\xc3\x9f\n    | b\\x0Dc\n"},
  };
  for (auto& c : cases) {
    std::vector<std::string> args = {"vorlix-dump", "F.NET"};
    ASSERT_EQ(dump_main(args, test.fs(), test.system(), *c.console, err), kDumpOk);
    EXPECT_NE(c.console->bytes.find("  text (16 of 16 bytes):\n" + c.shown), std::string::npos)
        << c.console->bytes;
  }
}

// The text limit doesn't shorten the hex dump, which covers the header too: 24 + 12 = 36 bytes, in
// rows of 16, 16 and 4. Multi-byte fields appear low byte first, so 0x102 reads 02 01.
TEST_F(DumpTest, HexDumpAndTextSize) {
  write_packet_file(tree, "F.NET", {ssm_packet(0x102, 3, "Hello, world", 0x11223344)});
  EXPECT_EQ(dump({"-x", "-t", "5", "F.NET"}), kDumpOk);
  EXPECT_NE(out.bytes.find("  text (5 of 12 bytes):\n"
                           "    | Hello\n"
                           "    00000000  02 01 01 00 03 00 01 00 0f 00 00 00 00 00 44 33  "
                           "|..............D3|\n"
                           "    00000010  22 11 0c 00 00 00 00 00 48 65 6c 6c 6f 2c 20 77  "
                           "|\".......Hello, w|\n"
                           "    00000020  6f 72 6c 64                                      "
                           "|orld|\n"
                           "== "),
            std::string::npos)
      << out.bytes;
  out.bytes.clear();
  // A size of 0 drops the text heading as well. The search works because this packet has no
  // envelope, whose output has a field named text.
  EXPECT_EQ(dump({"--text=0", "F.NET"}), kDumpOk);
  EXPECT_EQ(out.bytes.find("text"), std::string::npos);
}

TEST_F(DumpTest, ArgumentsAndMissingFiles) {
  write_packet_file(tree, "F.NET", {ssm_packet(1, 2, "ok")});
  EXPECT_EQ(dump({}), kDumpUsage);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(err.bytes.rfind("Usage: vorlix-dump", 0), 0u);
  err.bytes.clear();
  EXPECT_EQ(dump({"-q", "F.NET"}), kDumpUsage);
  EXPECT_EQ(err.bytes.rfind("vorlix-dump: unknown option \"-q\"\n", 0), 0u);
  err.bytes.clear();
  EXPECT_EQ(dump({"-t", "many", "F.NET"}), kDumpUsage);
  EXPECT_EQ(err.bytes.rfind("vorlix-dump: bad text size \"many\"\n", 0), 0u);
  err.bytes.clear();
  out.bytes.clear();
  // A missing file is a bad file like a damaged one, and does not stop the others.
  EXPECT_EQ(dump({"NONE.NET", "F.NET"}), kDumpBadFile);
  EXPECT_EQ(err.bytes, "vorlix-dump: NONE.NET: cannot be opened\n");
  EXPECT_NE(out.bytes.find("== \"F.NET\": 1 packets (0 deleted)\n"), std::string::npos);
  out.bytes.clear();
  EXPECT_EQ(dump({"--help"}), kDumpOk);
  // Help that was asked for goes to the normal output with a success code, unlike the usage text
  // after a wrong command line.
  EXPECT_EQ(out.bytes.rfind("Usage: vorlix-dump", 0), 0u);
  out.bytes.clear();
  err.bytes.clear();
  // The missing file must not be reported: the version is printed and the run ends successfully
  // without complaining about it.
  EXPECT_EQ(dump({"--version", "NONE.NET"}), kDumpOk);
  // The literal is split after \xE1 because a hex escape would otherwise take the 8 as another
  // digit.
  EXPECT_EQ(out.bytes.rfind("vorlix-dump (VORLIX Network Preprocessor v3.9\xE1"
                            "8), built ",
                            0),
            0u);
  EXPECT_EQ(err.bytes, "");
}

}  // namespace
}  // namespace vorlix
