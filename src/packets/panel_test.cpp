/*
 * Checks what the packet panel leaves on screen, what happens to a packet file whose data cannot
 * be held, and how often progress is shown. The panel tests replay the console's recorded bytes
 * through a small terminal model and compare ranges of columns on the resulting screen. Those
 * bytes pile up over a test, so each replay shows later packets written over earlier ones. The
 * file tests run once per tree flavour and compare the packet file, BADLINK and the log
 * afterwards. The pacing test drives its own clock, so its result does not depend on real time.
 */
#include "packets/panel.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/fault_fs.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

// The 80 x 25 text screen that a terminal shows for the console's bytes:
// cursor moves (ESC [ row ; column H) and CR LF place the text; every other
// control sequence (colours, cursor shape, alternate screen) draws nothing.
std::vector<std::string> screen_of(std::string_view bytes) {
  // Untouched places stay blanks, so a test can also prove that nothing was drawn there.
  std::vector<std::string> rows(25, std::string(80, ' '));
  size_t row = 0, col = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      // Parameters run up to the first letter, which is the command: in ESC [ 13 ; 5 H the text
      // between is "13;5".
      size_t end = i + 2;
      while (end < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[end]))) ++end;
      std::string params(bytes.substr(i + 2, end - i - 2));
      if (end < bytes.size() && bytes[end] == 'H') {
        // A missing parameter means 1, so a bare ESC [ H goes to the top left corner.
        int r = 1, k = 1;
        std::sscanf(params.c_str(), "%d;%d", &r, &k);
        row = static_cast<size_t>(r - 1);
        col = static_cast<size_t>(k - 1);
      }
      // Lands on the final letter, which the loop's own increment then passes; a sequence cut off
      // by the end of the bytes ends the loop.
      i = end;
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      ++row;
    } else if (row < rows.size() && col < 80) {
      // Text past column 80 or below row 25 is dropped: this model neither wraps nor scrolls.
      rows[row][col++] = c;
    }
  }
  return rows;
}

// Columns from..to (1-based) of a screen row.
std::string cells(const std::vector<std::string>& screen, int row, int from, int to) {
  // Both ends are included, so 19 to 40 gives 22 characters. The row is not range-checked and must
  // be 1 to 25.
  return screen[static_cast<size_t>(row - 1)].substr(static_cast<size_t>(from - 1),
                                                     static_cast<size_t>(to - from + 1));
}

// Goes through the packet-file helper, so the fields the panel reads are laid out as in a packet
// file; fields not named here keep TestPacket's defaults.
PacketHeader header(uint16_t main_type, uint16_t minor_type, uint16_t from_user, uint16_t from_node,
                    uint16_t to_user, uint16_t to_node) {
  TestPacket p;
  p.main_type = main_type;
  p.minor_type = minor_type;
  p.from_user = from_user;
  p.from_node = from_node;
  p.to_user = to_user;
  p.to_node = to_node;
  PacketHeader h;
  h.raw = packet_header_bytes(p);
  return h;
}

// Network index 0 is WWIVNET and index 1 is ICENET; the index passed to show_packet_progress picks
// the entry, not the number given here.
class PanelTest : public ::testing::Test {
 protected:
  PanelTest() { tree.network("WWIVNET", 1).network("ICENET", 2); }
  void SetUp() override { use_tree_networks(test.run(), tree); }

  // Declared before test, which is constructed from it.
  HostTree tree;
  TestRun test{tree, ConsoleKind::Terminal};
};

TEST_F(PanelTest, DrawsTheBoxAndAnEmptyBar) {
  draw_packet_panel(test.out());
  auto screen = screen_of(test.console_bytes());
  const std::string bar(1, '\xB3');
  // The box is 79 columns wide, so column 80 must stay blank.
  EXPECT_EQ(cells(screen, 5, 1, 80), "\xD5" + std::string(77, '\xCD') + "\xB8 ");
  EXPECT_EQ(
      cells(screen, 6, 1, 79),
      bar + "   Packet/Max  :                          Network    :                       " + bar);
  EXPECT_EQ(
      cells(screen, 7, 1, 79),
      bar + "   From        :                          To         :                       " + bar);
  EXPECT_EQ(
      cells(screen, 8, 1, 79),
      bar + "   Main Type   :                          Minor Type :                       " + bar);
  EXPECT_EQ(cells(screen, 9, 1, 79), bar + "   Description :" + std::string(61, ' ') + bar);
  EXPECT_EQ(cells(screen, 11, 1, 79), bar + "   Special     :" + std::string(61, ' ') + bar);
  for (int row : {10, 12}) EXPECT_EQ(cells(screen, row, 1, 79), bar + std::string(77, ' ') + bar);
  // The bar fills columns 5 to 54: one border, 3 blanks, 50 cells, 24 blanks and the other border
  // make 79.
  EXPECT_EQ(cells(screen, 13, 1, 79),
            bar + "   " + std::string(50, '\xB0') + std::string(24, ' ') + bar);
  EXPECT_EQ(cells(screen, 14, 1, 80), "\xD4" + std::string(77, '\xCD') + "\xBE ");
  // Indexes here count from 0, so these are rows 4 and 15, just outside the box. The CR LF after
  // the bottom border moves the cursor to row 15 but draws nothing.
  EXPECT_EQ(screen[3], std::string(80, ' '));
  EXPECT_EQ(screen[14], std::string(80, ' '));
}

TEST_F(PanelTest, FillsEveryFieldAndGrowsTheBar) {
  draw_packet_panel(test.out());
  // A linked packet from user 5 shows user 1.
  show_packet_progress(test.run(), 1, 3, 1, header(10, 512, 5, 10, 7, 4321));
  auto screen = screen_of(test.console_bytes());
  EXPECT_EQ(cells(screen, 6, 19, 40), "1/3" + std::string(19, ' '));
  EXPECT_EQ(cells(screen, 6, 57, 78), "ICENET" + std::string(16, ' '));
  EXPECT_EQ(cells(screen, 7, 19, 40), "1 @10.ICENET" + std::string(10, ' '));
  EXPECT_EQ(cells(screen, 7, 57, 78), "7 @4321.ICENET" + std::string(8, ' '));
  EXPECT_EQ(cells(screen, 8, 19, 30), "10          ");
  EXPECT_EQ(cells(screen, 8, 57, 64), "512     ");
  EXPECT_EQ(cells(screen, 9, 19, 45), "Extra Data packet" + std::string(10, ' '));
  // 1 of 3 is 33 percent, and (33 + 1) / 2 gives 17 full cells; the rest are still the empty cells
  // from the first drawing.
  EXPECT_EQ(cells(screen, 13, 5, 55), std::string(17, '\xB2') + std::string(33, '\xB0') + " ");
  EXPECT_EQ(cells(screen, 13, 57, 62), "[33%] ");

  // A shorter packet leaves nothing of the longer one behind; an ordinary
  // packet shows its own user.
  show_packet_progress(test.run(), 2, 3, 0, header(30, 0, 5, 2, 0, 9));
  screen = screen_of(test.console_bytes());
  EXPECT_EQ(cells(screen, 6, 57, 78), "WWIVNET" + std::string(15, ' '));
  EXPECT_EQ(cells(screen, 7, 19, 40), "5 @2.WWIVNET" + std::string(10, ' '));
  EXPECT_EQ(cells(screen, 7, 57, 78), "0 @9.WWIVNET" + std::string(10, ' '));
  EXPECT_EQ(cells(screen, 8, 19, 30), "30          ");
  EXPECT_EQ(cells(screen, 8, 57, 64), "0       ");
  EXPECT_EQ(cells(screen, 9, 19, 45), "Unidentified type" + std::string(10, ' '));
  // 2 of 3 is 66 percent, and (66 + 1) / 2 rounds down to 33 cells.
  EXPECT_EQ(cells(screen, 13, 5, 54), std::string(33, '\xB2') + std::string(17, '\xB0'));
  EXPECT_EQ(cells(screen, 13, 57, 62), "[66%] ");

  show_packet_progress(test.run(), 1, 1, 0, header(15, 0, 1, 2, 1, 3));
  screen = screen_of(test.console_bytes());
  // The 21 blanks written after the name wipe out the 17 letters of "Unidentified type".
  EXPECT_EQ(cells(screen, 9, 19, 45), "SSM" + std::string(24, ' '));
  EXPECT_EQ(cells(screen, 13, 1, 79),
            "\xB3   " + std::string(50, '\xB2') + "  [100%]" + std::string(16, ' ') + "\xB3");
}

TEST_F(PanelTest, TheBarNeverShrinksAndStaysInItsBox) {
  draw_packet_panel(test.out());
  show_packet_progress(test.run(), 2, 2, 0, header(2, 0, 1, 1, 1, 1));
  show_packet_progress(test.run(), 1, 0, 0, header(2, 0, 1, 1, 1, 1));  // no total: 0%
  show_packet_progress(test.run(), 5, 2, 0, header(2, 0, 1, 1, 1, 1));  // count fell behind
  auto screen = screen_of(test.console_bytes());
  // The first call fills all 50 cells. The second writes zero full cells and erases none, so the
  // bar stays. The third gives 250 percent, or 125 cells, which is capped at 50 while the label
  // keeps the uncapped figure.
  EXPECT_EQ(cells(screen, 13, 1, 79),
            "\xB3   " + std::string(50, '\xB2') + "  [250%]" + std::string(16, ' ') + "\xB3");
}

class BadPacketTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  BadPacketTest() : tree(GetParam()) {
    tree.network("WWIVNET", 1).make_dir(tree.name("BADLINK"));
    write_packet_file(tree, local_net(), {ssm_packet(1, 2, "kept whole")});
  }
  void SetUp() override {
    // Must come first: packet_path below is built from the first network's directory.
    use_tree_networks(test.run(), tree);
    test.run().network_log = with_trailing_separator(tree.gfiles_dir_text()) + "NETDAT0.LOG";
    packet_path = test.run().networks.entries[0].directory() + tree.name("LOCAL.NET");
  }
  // The file as the tree helpers name it; packet_path is the same file as the program is given it.
  std::string local_net() { return tree.net_file(0, "LOCAL.NET"); }
  std::string log() { return tree.read_file(tree.gfiles_file("NETDAT0.LOG")); }

  HostTree tree;
  TestRun test{tree};
  std::string packet_path;
};

TEST_P(BadPacketTest, MovesTheWholeFileIntoBadlinkAndSaysSo) {
  const Bytes bytes = tree.read_file(local_net());
  auto moved = handle_bad_packet(test.run(), packet_path, 5000);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(
      std::regex_match(*moved, std::regex(R"(BADLINK\\P[A-Z0-9]{7}\.NET)", std::regex::icase)))
      << *moved;

  auto names = tree.list_dir(tree.name("BADLINK"));
  // Drops the 8 characters of "BADLINK\" to leave the bare file name.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(equal_ignoring_case(names[0], moved->substr(8))) << names[0];
  EXPECT_EQ(tree.read_file(tree.name("BADLINK") + "/" + names[0]), bytes);
  EXPECT_FALSE(tree.exists(local_net()));

  // The figure is the length plus 1025: 5000 + 1025 = 6025.
  const std::string message = "ERROR: Allocating Memory, needs (6025 Bytes)";
  // The log names the file as it is on disk: in a WWIV 5 tree with the
  // system's separator and the name's real case.
  const std::string shown =
      tree.lower_case() ? shown_form(tree.name("BADLINK") + "/" + names[0]) : *moved;
  EXPECT_EQ(log(), "!*!* " + message + "\r\n!*!* " + shown_form(packet_path) + " copied to " +
                       shown + "\r\n!*!* Possible bad packet or insufficient memory.\r\n");
  // The message is padded to 76 so it covers older text, and ends in CR without LF, leaving the
  // cursor on the same line.
  EXPECT_EQ(test.console_bytes(), "  " + message + std::string(76 - message.size(), ' ') + "\r");
}

TEST_P(BadPacketTest, AFileThatCannotBeMovedStaysAndTheLogSaysSo) {
  FaultFs faulty(test.fs());
  faulty.fail_rename_of("LOCAL.NET");
  NoKeyboard keyboard;
  // A second Run is needed because the fixture's does not go through the failing file system; it
  // takes over the networks and log path so both write to the same log.
  vorlix::Run run(faulty, test.system(), test.console(), keyboard);
  run.networks = test.run().networks;
  run.network_log = test.run().network_log;
  const Bytes bytes = tree.read_file(local_net());

  EXPECT_FALSE(handle_bad_packet(run, packet_path, 0xFFFFFFFFu));
  EXPECT_EQ(tree.read_file(local_net()), bytes);
  EXPECT_TRUE(tree.list_dir(tree.name("BADLINK")).empty());
  const std::string lines = log();
  // 4294967295 + 1025 needs more than 32 bits; a 32-bit sum would wrap to 1024.
  EXPECT_EQ(lines.substr(0, lines.find("\r\n")),
            "!*!* ERROR: Allocating Memory, needs (4294968320 Bytes)");
  // Skips the first line's CR LF, then takes the 5-character mark, the path and the 20 characters
  // of " could not be copied".
  EXPECT_EQ(lines.substr(lines.find("\r\n") + 2, 5 + packet_path.size() + 20),
            "!*!* " + shown_form(packet_path) + " could not be copied");
  EXPECT_TRUE(std::regex_search(
      lines, std::regex(R"( could not be copied to BADLINK[\\/]P[A-Z0-9]{7}\.NET\r\n)"
                        R"(!\*!\* Possible bad packet or insufficient )"
                        R"(memory\.\r\n$)",
                        std::regex::icase)))
      << lines;
}

INSTANTIATE_TEST_SUITE_P(Trees, BadPacketTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         [](const auto& p) { return flavour_name(p.param); });

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

// A clock that moves only when the test says so.
class SteppedClock : public TestSystem {
 public:
  // Time stands still between calls, so the pace sees exactly the steps the test makes.
  int64_t monotonic_ms() override { return ms; }
  int64_t ms = 1000;
};

TEST(ProgressPace, ATerminalSeesAboutTenASecondAndEveryLastOneAFileOnlyTheFirstAndLast) {
  for (ConsoleKind kind : {ConsoleKind::Plain, ConsoleKind::Terminal}) {
    SCOPED_TRACE(kind == ConsoleKind::Plain ? "plain" : "terminal");
    HostTree tree;
    TestRun test(tree, kind);
    SteppedClock clock;
    NoKeyboard keys;
    vorlix::Run run(test.fs(), clock, test.console(), keys);
    // One pace serves both files, so the second also checks that the last packet of the first
    // leaves no waiting time behind.
    ProgressPace pace;
    std::string shown;
    for (uint32_t n = 1; n <= 50; ++n) {
      clock.ms += 30;  // a packet every 30 ms
      if (pace.due(run, n, 50)) shown += std::to_string(n) + " ";
    }
    // The next file starts afresh with its first packet.
    if (pace.due(run, 1, 2)) shown += "| 1 ";
    if (pace.due(run, 2, 2)) shown += "2";
    // On the terminal, packet 4 comes 90 ms after packet 1 and is held back, while packet 5 comes
    // at 120 ms and is shown, hence every fourth. Packet 50 follows 49 by 30 ms and is shown
    // because it is the last.
    EXPECT_EQ(shown, kind == ConsoleKind::Plain ? "1 50 | 1 2"
                                                : "1 5 9 13 17 21 25 29 33 37 41 45 49 50 | 1 2");
  }
}

}  // namespace
}  // namespace vorlix
