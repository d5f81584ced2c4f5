// Console and log bytes of the output paths, plain and on the panel.
#include "console/output.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos_rules.h"
#include "tests/support/host_tree.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

// Gives the spaces that follow a status text: 10 characters get 66. The size is tested first
// because the unsigned subtraction would wrap for a text longer than 76.
std::string pad_to_76(const std::string& text) {
  return text.size() >= 76 ? std::string() : std::string(76 - text.size(), ' ');
}

struct StatusCase {
  size_t length;
};

class PlainStatus : public ::testing::TestWithParam<StatusCase> {};

// The cases sit on both sides of the limit: 75 characters get one space, 76 get none, and 80 are
// printed whole. The line ends in a bare carriage return, so the next output starts on the same
// row.
TEST_P(PlainStatus, FillsSeventySixColumnsAndReturnsTheCarriage) {
  HostTree tree;
  TestRun t(tree);
  std::string text(GetParam().length, 'x');
  show_status(t.out(), text);
  EXPECT_EQ(t.console_bytes(), "  " + text + pad_to_76(text) + "\r");
}

INSTANTIATE_TEST_SUITE_P(Lengths, PlainStatus,
                         ::testing::Values(StatusCase{0}, StatusCase{10}, StatusCase{75},
                                           StatusCase{76}, StatusCase{80}),
                         [](const auto& p) { return "Length" + std::to_string(p.param.length); });

// 511 characters are already past the 76 columns, so no spaces follow the cut text.
TEST(Status, LongTextIsCutAt511Characters) {
  HostTree tree;
  TestRun t(tree);
  show_status(t.out(), std::string(600, 'y'));
  EXPECT_EQ(t.console_bytes(), "  " + std::string(511, 'y') + "\r");
}

TEST(Status, TerminalHidesTheCursorAroundTheLine) {
  HostTree tree;
  TestRun t(tree, ConsoleKind::Terminal);
  show_status(t.out(), "Scanning");
  // "Scanning" has 8 characters, so 68 spaces fill the 76 columns; the cursor comes back only
  // after the carriage return.
  EXPECT_EQ(t.console_bytes(), "\x1b[?25l  Scanning" + std::string(68, ' ') + "\r\x1b[?25h");
}

// The panel is up as the driver raises it: ready from set-up, then
// screen_begin.
void raise_panel(TestRun& t) {
  // Must be set before screen_begin, which leaves the panel down without it.
  t.out().panel_ready = true;
  // Colours 11 and 1 become the 96;44 sequence that the boxed heading test expects.
  t.out().text_colour = 11;
  t.out().background_colour = 1;
  screen_begin(t.out());
  // Drops the bytes written while the panel went up, so that a test compares only its own output.
  t.clear_console();
}

// Both texts start at row 11, column 19, with no padding and no carriage return, so the row ends
// up as "Shortrding a long line of text".
TEST(Status, PanelWritesOnTheSpecialLineWithoutClearing) {
  HostTree tree;
  TestRun t(tree, ConsoleKind::Terminal);
  raise_panel(t);
  show_status(t.out(), "Forwarding a long line of text");
  show_status(t.out(), "Short");
  // Nothing blanks the row between the two: the end of the longer text stays.
  EXPECT_EQ(t.console_bytes(), "\x1b[11;19HForwarding a long line of text\x1b[11;19HShort");
}

TEST(Heading, PlainIsPrintedAsItStands) {
  HostTree tree;
  TestRun t(tree);
  show_heading(t.out(), "net38: Analyzing WWIVnet for Other Net packets..\n");
  EXPECT_EQ(t.console_bytes(), "net38: Analyzing WWIVnet for Other Net packets..\n");
}

// The two characters dropped are the last period and the line end, which leaves 47 characters and
// 20 spaces of padding. Each box row is 71 columns wide: 69 bars and two corners, or 67 text
// columns with a space and a side bar at each end.
TEST(Heading, PanelBoxesTheTextWithoutItsLastTwoCharacters) {
  HostTree tree;
  TestRun t(tree, ConsoleKind::Terminal);
  raise_panel(t);
  show_heading(t.out(), "net38: Analyzing WWIVnet for Other Net packets..\n");
  std::string top = "\xD5" + std::string(69, '\xCD') + "\xB8";
  std::string bottom = "\xD4" + std::string(69, '\xCD') + "\xBE";
  std::string text = "net38: Analyzing WWIVnet for Other Net packets.";
  std::string middle = "\xB3 " + text + std::string(67 - text.size(), ' ') + " \xB3";
  EXPECT_EQ(t.console_bytes(),
            "\x1b[96;44m\x1b[2;5H" + top + "\x1b[3;5H" + middle + "\x1b[4;5H" + bottom);
}

// Dropping the period and line end leaves 100 characters, of which 67 fit between the side bars.
TEST(Heading, PanelCutsTheTextTo67Columns) {
  HostTree tree;
  TestRun t(tree, ConsoleKind::Terminal);
  raise_panel(t);
  show_heading(t.out(), std::string(100, 'h') + ".\n");
  std::string bytes = t.console_bytes();
  EXPECT_NE(bytes.find("\x1b[3;5H\xB3 " + std::string(67, 'h') + " \xB3"), std::string::npos);
}

// panel_ready stays false here, so both screen calls write nothing and the status takes its plain
// form: 1 character and 75 spaces.
TEST(Screen, NothingHappensWithoutThePanel) {
  HostTree tree;
  TestRun t(tree, ConsoleKind::Terminal);
  screen_begin(t.out());
  show_status(t.out(), "x");
  screen_end(t.out());
  EXPECT_FALSE(t.out().panel);
  EXPECT_EQ(t.console_bytes(), "\x1b[?25l  x" + std::string(75, ' ') + "\r\x1b[?25h");
}

// Raising the panel switches to the terminal's alternate screen and hides the cursor. The second
// screen_end must add no bytes, since the first has already put the user's screen back.
TEST(Screen, SavedOnceAndRestoredOnce) {
  HostTree tree;
  TestRun t(tree, ConsoleKind::Terminal);
  t.out().panel_ready = true;
  screen_begin(t.out());
  EXPECT_TRUE(t.out().panel);
  EXPECT_EQ(t.console_bytes(), "\x1b[?1049h\x1b[?25l");
  t.clear_console();
  screen_end(t.out());
  screen_end(t.out());
  EXPECT_EQ(t.console_bytes(), "\x1b[0m\x1b[?1049l\x1b[?25h");
  // Output after the end lands on the user's screen as plain lines.
  EXPECT_FALSE(t.out().panel);
}

TEST(ExitProgram, RestoresTheScreenAndCarriesTheCode) {
  HostTree tree;
  TestRun t(tree, ConsoleKind::Terminal);
  t.out().panel_ready = true;
  screen_begin(t.out());
  t.clear_console();
  // exit_program does not return: it throws ProgramExit, and the helper hands back the code it
  // carried.
  EXPECT_EQ(exit_code_of([&] { exit_program(t.out(), 3); }), 3);
  EXPECT_EQ(t.console_bytes(), "\x1b[0m\x1b[?1049l\x1b[?25h");
}

class Log : public ::testing::TestWithParam<TreeFlavour> {};

// A line end at the start of a line gives an empty line, and one in the middle splits it; both
// become CR LF, like the one added at the end. What the log held before is kept.
TEST_P(Log, EveryLineEndIsWrittenAsCarriageReturnAndLineFeed) {
  HostTree tree(GetParam());
  tree.write_file(tree.gfiles_file("NETDAT0.LOG"), "old line\r\n");
  TestRun t(tree);
  std::string log = with_trailing_separator(tree.gfiles_dir_text()) + "NETDAT0.LOG";
  append_log(t.out(), t.fs(), log, "#vorlix start");
  append_log(t.out(), t.fs(), log, "\n!  Local :  3 msgs, 2k");
  append_log(t.out(), t.fs(), log, "two\nlines");
  EXPECT_EQ(tree.read_file(tree.gfiles_file("NETDAT0.LOG")),
            "old line\r\n#vorlix start\r\n\r\n!  Local :  3 msgs, 2k\r\ntwo\r\nlines\r\n");
  EXPECT_EQ(t.console_bytes(), "");
}

TEST_P(Log, MadeWhenMissingInTheTreesCase) {
  HostTree tree(GetParam());
  TestRun t(tree);
  append_log(t.out(), t.fs(), "NETDAT0.LOG", "first");
  EXPECT_EQ(tree.read_file(tree.name("NETDAT0.LOG")), "first\r\n");
}

// The directory does not exist and must not be made for the log's sake. The status names the path
// just as the caller gave it.
TEST_P(Log, ThatCannotBeOpenedGivesTheStatusLine) {
  HostTree tree(GetParam());
  TestRun t(tree);
  append_log(t.out(), t.fs(), "NOSUCH\\NETDAT0.LOG", "lost");
  std::string status = "ERROR: Cannot open NOSUCH\\NETDAT0.LOG file.";
  EXPECT_EQ(t.console_bytes(), "  " + status + pad_to_76(status) + "\r");
  EXPECT_FALSE(tree.exists("NOSUCH"));
}

// The cut comes before the line end is added, so the file holds 510 characters plus CR LF, 512
// bytes in all.
TEST_P(Log, LineIsCutAt510Characters) {
  HostTree tree(GetParam());
  TestRun t(tree);
  append_log(t.out(), t.fs(), "NETDAT0.LOG", std::string(700, 'z'));
  EXPECT_EQ(tree.read_file(tree.name("NETDAT0.LOG")), std::string(510, 'z') + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Flavours, Log, ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
