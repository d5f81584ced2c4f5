// The settings file, the REMNOTE list, the packscan counters and the panel.
#include "hostdata/settings_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <map>
#include <string>
#include <vector>

#include "hostdata/host_data.h"
#include "platform/fault_fs.h"
#include "platform/format.h"
#include "tests/support/host_tree.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

using namespace std::string_literals;
using Fields = std::map<std::string, std::string>;

// Flattens the settings into named strings, so that one comparison covers them all and a failure
// shows which key differs. SettingsTable holds the result against defaults_with(), and
// SettingsCheckTable takes it before and after the check to see that nothing moved. A setting that
// has no entry here is compared by neither table.
Fields fields_of(const Settings& s) {
  // One character for each directory, in the order of their numbers: "10010" means that
  // directories 0 and 3 are open to file requests and 1, 2 and 4 are not.
  std::string dirs;
  for (bool on : s.allowed_directories) dirs += on ? '1' : '0';
  return {
      {"verbose", std::to_string(s.verbose)},
      {"pretty", std::to_string(s.pretty)},
      {"colours", format("%u/%u", s.text_colour, s.background_colour)},
      {"files", std::to_string(s.file_requests_enabled)},
      {"dirs", dirs},
      {"updir", std::to_string(s.upload_directory)},
      {"subsend", std::to_string(s.back_issue_count)},
      {"kill", std::to_string(s.kill_invalid)},
      {"learn", std::to_string(s.learn_links)},
      {"buffer", std::to_string(s.disk_buffer)},
      {"packscan", s.packscan_log},
      {"remnote", s.remnote_list},
      {"tailwait", std::to_string(s.tail_wait_minutes)},
      {"filereq", std::to_string(s.file_request_limit_kib)},
  };
}

// The defaults of a tree with five directories, with the changes a case
// expects.
Fields defaults_with(const Fields& changes) {
  // The keys must be the same as those in fields_of(), or every case fails. The five zeros of
  // "dirs" stand for the tree of five_directories(); a tree of another size needs another default.
  Fields f = {{"verbose", "1"},   {"pretty", "0"},     {"colours", "0/0"}, {"files", "0"},
              {"dirs", "00000"},  {"updir", "0"},      {"subsend", "0"},   {"kill", "0"},
              {"learn", "1"},     {"buffer", "0"},     {"packscan", ""},   {"remnote", ""},
              {"tailwait", "10"}, {"filereq", "32768"}};
  // A mistyped key in a case is added as a new entry instead of being dropped, so the maps then
  // differ and the mistake shows as a failure.
  for (const auto& [key, value] : changes) f[key] = value;
  return f;
}

// Which file a case writes its text to: neither, VORLIX.DAT or WWIV.INI.
enum class File { None, Own, Ini };

// A case lists only what differs from the defaults; a setting left out of the changes is still
// compared, against its default. The title becomes part of the test's name, so it must be unique
// in the table and made of letters and digits.
struct SettingsCase {
  const char* title;
  File file;
  std::string text;
  Fields changes;
};

// GoogleTest finds this by the argument's namespace and calls it to show a parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const SettingsCase& c, std::ostream* os) {
  *os << c.title;
}

// Gives the tree directories 0 to 4, which makes 5 the first number outside the table. The same
// tree is handed back, so that a call can be chained to it.
HostTree& five_directories(HostTree& tree) {
  for (int i = 0; i < 5; ++i) tree.directory("Dir " + std::to_string(i), "DIR", "DIR");
  return tree;
}

class SettingsTable : public ::testing::TestWithParam<SettingsCase> {};

// Runs the whole host data load, not load_settings() alone, because the directory numbers are held
// against DIRS.DAT and the panel set-up may still change the settings afterwards.
TEST_P(SettingsTable, Read) {
  const SettingsCase& c = GetParam();
  HostTree tree;
  five_directories(tree);
  if (c.file == File::Own) tree.settings_file(c.text);
  if (c.file == File::Ini) tree.wwiv_ini(c.text);
  // A terminal, so that a PRETTY setting survives the panel set-up.
  TestRun t(tree, ConsoleKind::Terminal);
  load_host_data(t.run());
  EXPECT_EQ(fields_of(t.run().settings), defaults_with(c.changes));
  EXPECT_EQ(t.console_bytes(), "");
}

// Twenty characters more than the 80 that are kept of a value.
const std::string kLong(100, 'L');

// Lines take effect in their order. PRETTY sets the colours to 11/1, so a T_COLOUR before it is
// lost and one after it stays; in the same way NOMOREINFO counts only after PRETTY. A DIRS block
// without its end takes in every later line: in DirsWithoutEnd, 1 and 4 become directories while
// UPDIR=2 and SUBSEND=3 set nothing. In DirsOutsideTheTable, 5, -1 and 70000 are dropped and " 2"
// counts, but " 0" does not, though a plain "0" does in DirsBlock.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsTable,
    ::testing::Values(
        SettingsCase{"NoFile", File::None, "", {}},
        SettingsCase{"OwnFile",
                     File::Own,
                     "SUBSEND=5\nUPDIR=3\nKILL_INVALID\nDISK_BUFFER\nNOLEARN\nTAILWAIT=30\n",
                     {{"subsend", "5"},
                      {"updir", "3"},
                      {"kill", "1"},
                      {"buffer", "32767"},
                      {"learn", "0"},
                      {"tailwait", "30"}}},
        // A limit of 64 MiB or more is not cut to 16 bits.
        SettingsCase{
            "FileRequestLimit", File::Own, "FILEREQ_LIMIT=100000\n", {{"filereq", "100000"}}},
        SettingsCase{"OwnFileStartingWithSection", File::Own, "[VORLIX]\nSUBSEND=5\n", {}},
        SettingsCase{"OwnFileEndsAtAnySection",
                     File::Own,
                     "SUBSEND=2\n[OTHER]\nSUBSEND=9\n",
                     {{"subsend", "2"}}},
        SettingsCase{"IniSectionOnly",
                     File::Ini,
                     "[WWIV]\nSUBSEND=1\n[vorlix]\nSUBSEND=4\nUPDIR=2\n[NET]\nUPDIR=7\n",
                     {{"subsend", "4"}, {"updir", "2"}}},
        SettingsCase{"IniWithoutSection", File::Ini, "[WWIV]\nSUBSEND=1\n", {}},
        SettingsCase{"CommentAfterValue",
                     File::Own,
                     "SUBSEND=5 ; five of them\n; UPDIR=4\n",
                     {{"subsend", "5"}}},
        SettingsCase{"KeysIgnoreCase",
                     File::Own,
                     "subsend=3\nPretty\n",
                     {{"subsend", "3"}, {"pretty", "1"}, {"colours", "11/1"}}},
        SettingsCase{"DirsBlock",
                     File::Own,
                     "DIRS\n0\n3\nword\nENDDIRS\nUPDIR=2\n",
                     {{"files", "1"}, {"dirs", "10010"}, {"updir", "2"}}},
        SettingsCase{"DirsWithoutEnd",
                     File::Own,
                     "DIRS\n1\nUPDIR=2\nSUBSEND=3\n4\n",
                     {{"files", "1"}, {"dirs", "01001"}}},
        SettingsCase{"DirsOutsideTheTable",
                     File::Own,
                     "DIRS\n5\n-1\n 2\n 0\n70000\nENDDIRS\n",
                     {{"files", "1"}, {"dirs", "00100"}}},
        SettingsCase{"PrettyThenColours",
                     File::Own,
                     "PRETTY\nT_COLOUR=14\nB_COLOUR=4\n",
                     {{"pretty", "1"}, {"colours", "14/4"}}},
        SettingsCase{"ColoursThenPretty",
                     File::Own,
                     "T_COLOUR=14\nB_COLOUR=4\nPRETTY\n",
                     {{"pretty", "1"}, {"colours", "11/1"}}},
        SettingsCase{"NoMoreInfoAfterPretty",
                     File::Own,
                     "PRETTY\nNOMOREINFO\n",
                     {{"verbose", "0"}, {"pretty", "1"}, {"colours", "11/1"}}},
        SettingsCase{"PrettyAfterNoMoreInfo",
                     File::Own,
                     "NOMOREINFO\nPRETTY\n",
                     {{"pretty", "1"}, {"colours", "11/1"}}},
        SettingsCase{"PackscanValue",
                     File::Own,
                     "PACKSCAN=c:\\logs\\pack.log more\n",
                     {{"packscan", "C:\\LOGS\\PACK.LOG"}}},
        SettingsCase{"PackscanEmpty", File::Own, "PACKSCAN=\n", {}},
        SettingsCase{"PackscanUserlogIn2026",
                     File::Own,
                     "PACKSCAN=userlog\n",
                     {{"packscan", "GFILES\\1261222.LOG"}}},
        SettingsCase{
            "RemnoteName", File::Own, "REMNOTE=remnote.lst\n", {{"remnote", "REMNOTE.LST"}}},
        SettingsCase{"LongValuesCutAt80",
                     File::Own,
                     "PACKSCAN=" + kLong + "\n",
                     {{"packscan", std::string(80, 'L')}}},
        SettingsCase{"ValueMissing", File::Own, "UPDIR\nUPDIR=\nT_COLOUR=\nSUBSEND=abc\n", {}},
        SettingsCase{"LastLineWithoutLineEnd",
                     File::Own,
                     "UPDIR=1\nSUBSEND=6",
                     {{"updir", "1"}, {"subsend", "6"}}}),
    [](const auto& p) { return std::string(p.param.title); });

// The log's name is the year less 1900, then month and day with two digits each. 1998 gives 98 and
// so 980729; 2026 gives 126, which is why the name in the table above, 1261222, has seven digits.
TEST(Settings, PackscanUserlogOn29July1998) {
  HostTree tree(HostTreeOptions{.drive_letters = true});
  tree.settings_file("PACKSCAN=userlog\n");
  TestRun t(tree);
  t.system().set_clock(1998, 7, 29);
  load_host_data(t.run());
  EXPECT_EQ(t.run().settings.packscan_log, "C:\\WWIV\\GFILES\\980729.LOG");
  // Stops the test here if there are no counters, since the next lines look inside them.
  ASSERT_TRUE(t.run().packscan);
  EXPECT_EQ(t.run().packscan->count[31], 0);
  EXPECT_EQ(t.run().packscan->bytes[0], 0u);
}

// The two files give different counts, so 1 can only have come from VORLIX.DAT. Were the section
// of WWIV.INI read after it, the result would be 2.
TEST(Settings, OwnFileWinsOverTheIni) {
  HostTree tree;
  tree.settings_file("SUBSEND=1\n").wwiv_ini("[VORLIX]\nSUBSEND=2\n");
  TestRun t(tree);
  load_host_data(t.run());
  EXPECT_EQ(t.run().settings.back_issue_count, 1);
}

TEST(Settings, LongLinesAreReadInPiecesOf159Characters) {
  HostTree tree;
  // The second piece of the long line begins with the key, as the host's
  // own reader saw it.
  tree.settings_file(std::string(159, 'x') + "SUBSEND=6\nUPDIR=" + std::string(500, '9') + "\n");
  // The first 159 characters are all x and match no key; the next piece starts exactly at
  // SUBSEND=6 and is taken as a setting. Of the UPDIR line the first piece holds the key and 153
  // nines, and the pieces after it are digits only, which set nothing.
  TestRun t(tree);
  load_host_data(t.run());
  EXPECT_EQ(t.run().settings.back_issue_count, 6);
  // A number far too long to hold ends as 65535, all 16 bits set, and not as some chance remainder
  // of its digits.
  EXPECT_EQ(t.run().settings.upload_directory, 0xFFFF);
}

// The first part asks only that the load comes back without ending the run, whatever the bytes
// are; the second checks which settings are kept around a NUL and a Ctrl-Z.
TEST(Settings, DamagedFilesAreReadWithoutACrash) {
  std::string binary;
  // 131 is odd, so 256 steps in a row give each byte value once. The 4096 bytes hold every value
  // 16 times, with NUL, line feed and Ctrl-Z among them.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131 + 7) % 256));
  // The s suffix matters for the text with a NUL in it: a plain literal would be turned into a
  // string that ends at the NUL, and the rest would never reach the file.
  std::string inputs[] = {
      binary,
      std::string(10000, 'k'),
      "SUBSEND=3\0garbage\nUPDIR=2\n"s,
      "DIRS" + std::string(3000, '\n'),
      std::string("PRETTY\x1aSUBSEND=9\n"),
  };
  for (const std::string& text : inputs) {
    HostTree tree;
    tree.write_file("VORLIX.DAT", text);
    TestRun t(tree);
    // kNoExit is what exit_code_of() gives when the load returns normally, so the run was not
    // ended by any of these inputs.
    EXPECT_EQ(exit_code_of([&] { load_host_data(t.run()); }), kNoExit);
  }
  HostTree tree;
  // Line by line: SUBSEND=3 counts and the UPDIR=4 behind the NUL does not; UPDIR=2 counts; the
  // SUBSEND=9 behind the Ctrl-Z would replace the 3 if it were read.
  tree.write_file("VORLIX.DAT", "SUBSEND=3\0UPDIR=4\nUPDIR=2\x1aSUBSEND=9\n"s);
  TestRun t(tree);
  load_host_data(t.run());
  // What follows a NUL is not part of the line; a Ctrl-Z ends the text.
  EXPECT_EQ(t.run().settings.back_issue_count, 3);
  EXPECT_EQ(t.run().settings.upload_directory, 2);
}

// A settings file that is there but cannot be read is not a missing one:
// the defaults would turn the services off in silence. The run ends, naming
// the file; the network log says it too.
TEST(SettingsFile, OneThatIsThereButCannotBeReadEndsTheRun) {
  // Both places the settings can come from are tried, each with its own file made unreadable.
  for (bool own : {true, false}) {
    SCOPED_TRACE(own ? "VORLIX.DAT" : "WWIV.INI");
    HostTree tree;
    if (own) {
      tree.settings_file("DIRS\n0\nENDDIRS\n");
    } else {
      tree.wwiv_ini("[VORLIX]\nSUBSEND=3\n");
    }
    TestRun t(tree);
    // Only the opening of the named file fails; it does exist in the tree, which is what sets this
    // case apart from a tree without settings.
    FaultFs faulty(t.fs());
    faulty.fail_open_of(own ? "VORLIX.DAT" : "WWIV.INI");
    NoKeyboard keyboard;
    // t.run() works on the plain file system, so a second run is built over the failing one. It
    // shares the system and console of t, which is why t.console_bytes() shows its message. The
    // file system and the keyboard are declared before it so that they outlive it.
    vorlix::Run run(faulty, t.system(), t.console(), keyboard);
    EXPECT_EQ(exit_code_of([&] { load_host_data(run); }), 1);
    const std::string name = own ? "VORLIX.DAT" : "WWIV.INI";
    EXPECT_EQ(t.console_bytes(), "ERROR: Cannot read " + name + "; nothing was done.\n");
    // The console and the log carry the same sentence with different marks: "ERROR: " on the
    // screen, "!*!* " and a CR LF in the log.
    EXPECT_EQ(tree.read_file(tree.gfiles_file("NETDAT0.LOG")),
              "!*!* Cannot read " + name + "; nothing was done.\r\n");
  }
}

// Each test runs once for each of the two tree flavours, so names and paths are asked of the tree
// and not written out.
class Remnote : public ::testing::TestWithParam<TreeFlavour> {};

TEST_P(Remnote, ThreeNumbersPerLine) {
  HostTree tree(GetParam());
  // REMNOTE stands before DIRS because this block has no ENDDIRS and would take the line in as a
  // directory number. The block itself is needed: it turns file requests on, and without them the
  // list is not read.
  five_directories(tree).settings_file("REMNOTE=remnote.lst\nDIRS\n0\n");
  // Numbers a line lacks are 0, so "3" becomes 3,0,0 and the last line, "2,3" without a line end,
  // becomes 2,3,0. An empty line is not skipped: it gives an entry 0,0,0, and so the five lines
  // make five entries.
  tree.write_file(tree.data_file("REMNOTE.LST"), "0,7,1234\r\n1,0,5\r\n\r\n3\r\n2,3");
  TestRun t(tree);
  load_host_data(t.run());
  std::vector<std::string> entries;
  for (const RemnoteEntry& e : t.run().remnote) {
    entries.push_back(format("%u,%u,%u", e.network, e.second, e.node));
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"0,7,1234", "1,0,5", "0,0,0", "3,0,0", "2,3,0"}));
}

// No list is written to the tree and there is no DIRS block. The load still goes through, while
// MissingListEndsTheRun shows the same absence ending the run once file requests are on.
TEST_P(Remnote, NotReadWithoutFileRequests) {
  HostTree tree(GetParam());
  tree.settings_file("REMNOTE=remnote.lst\n");
  TestRun t(tree);
  EXPECT_EQ(exit_code_of([&] { load_host_data(t.run()); }), kNoExit);
  EXPECT_TRUE(t.run().remnote.empty());
}

TEST_P(Remnote, MissingListEndsTheRun) {
  HostTree tree(GetParam());
  // An empty DIRS block is enough to turn file requests on. Its ENDDIRS is needed here, or the
  // REMNOTE line after it would be part of the block.
  tree.settings_file("DIRS\nENDDIRS\nREMNOTE=nodes.lst\n");
  TestRun t(tree);
  EXPECT_EQ(exit_code_of([&] { load_host_data(t.run()); }), 1);
  EXPECT_EQ(t.console_bytes(),
            "ERROR: Cannot open " + with_trailing_separator(tree.data_dir_text()) + "NODES.LST.");
}

TEST_P(Remnote, NameOutsideTheDataDirectoryIsNoList) {
  for (const char* name : {"..\\REMNOTE.LST", "../REMNOTE.LST", "C:REMNOTE.LST",
                           "LISTS\\..\\..\\REMNOTE.LST", "\\REMNOTE.LST"}) {
    HostTree tree(GetParam());
    tree.settings_file(std::string("REMNOTE=") + name + "\nDIRS\n");
    // A readable list lies at the top of the tree, outside the data directory. Following a name
    // out of that directory could then find it and fill the list, which the check for an empty one
    // would catch.
    tree.write_file(tree.name("REMNOTE.LST"), "0,0,5\r\n");
    TestRun t(tree);
    EXPECT_EQ(exit_code_of([&] { load_host_data(t.run()); }), 1) << name;
    EXPECT_EQ(t.console_bytes(),
              "ERROR: Cannot open " + with_trailing_separator(tree.data_dir_text()) + name + ".");
    EXPECT_TRUE(t.run().remnote.empty()) << name;
  }
}

#ifndef _WIN32  // devices, pipes and symbolic links of POSIX
// The sysop may keep the list in a folder of the data directory; what is not
// a regular file there (a device that never ends, a pipe, a folder) is no
// list.
TEST_P(Remnote, ListInAFolderOfTheDataDirectory) {
  HostTree tree(GetParam());
  tree.settings_file("REMNOTE=LISTS\\REMNOTE.LST\nDIRS\n");
  // Each part of the path is spelled by tree.name() for the flavour, while the setting keeps its
  // backslash: the reader has to turn it into a folder of the data directory.
  const std::string list =
      tree.data_dir() + "/" + tree.name("LISTS") + "/" + tree.name("REMNOTE.LST");
  tree.write_file(list, "0,0,5\r\n");
  {
    // The inner block ends this run before its list is taken away and replaced below.
    TestRun t(tree);
    EXPECT_EQ(exit_code_of([&] { load_host_data(t.run()); }), kNoExit);
    // The size is asserted first because the next line reads the first entry.
    ASSERT_EQ(t.run().remnote.size(), 1u);
    EXPECT_EQ(t.run().remnote[0].node, 5);
  }
  const std::string message =
      "ERROR: Cannot open " + with_trailing_separator(tree.data_dir_text()) + "LISTS\\REMNOTE.LST.";
  // The regular list has to go before something else can take its name.
  tree.remove(list);
  for (const char* what : {"device", "pipe", "folder"}) {
    SCOPED_TRACE(what);
    // What the last round made is cleared by one of the two calls that follow: unlink() takes the
    // link or the pipe, rmdir() the folder. The other call fails and its result is not looked at;
    // in the first round there is nothing left for either.
    const std::string host = tree.path(list);
    ::unlink(host.c_str());
    ::rmdir(host.c_str());
    const std::string kind = what;
    // Reading /dev/zero would never reach an end, and opening a pipe that has no writer would wait
    // for one. A reader that did not tell these from a regular file would hang here rather than
    // fail.
    const int made = kind == "device" ? ::symlink("/dev/zero", host.c_str())
                     : kind == "pipe" ? ::mkfifo(host.c_str(), 0644)
                                      : ::mkdir(host.c_str(), 0755);
    // If nothing had been made, the list would simply be absent, which gives the same message, and
    // the round would prove nothing.
    ASSERT_EQ(made, 0);
    TestRun t(tree);
    EXPECT_EQ(exit_code_of([&] { load_host_data(t.run()); }), 1);
    EXPECT_EQ(t.console_bytes(), message);
  }
}
#endif

// A hidden settings file is found and read as the plain one is; WWIV.INI is
// then not looked at.
TEST_P(Remnote, HiddenSettingsFileIsRead) {
  HostTree tree(GetParam());
  tree.wwiv_ini("[VORLIX]\nSUBSEND=2\n");
  // The hidden file has the usual name with a dot before it. Its SUBSEND=5 against the 2 in
  // WWIV.INI shows which of the two was read.
  tree.write_text("." + tree.name("VORLIX.DAT"), "SUBSEND=5\nNOMOREINFO\n");
  TestRun t(tree);
  load_host_data(t.run());
  EXPECT_EQ(t.run().settings.back_issue_count, 5);
  EXPECT_FALSE(t.run().settings.verbose);
}

INSTANTIATE_TEST_SUITE_P(Flavours, Remnote, ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

// Without PACKSCAN there is no log to write, so no counters are made at all; code that uses them
// has to ask first. PackscanUserlogOn29July1998 covers the other side.
TEST(PackscanCounters, OnlyWithAPackscanLog) {
  HostTree tree;
  TestRun t(tree);
  load_host_data(t.run());
  EXPECT_FALSE(t.run().packscan);
}

// The size of the terminal and what should come of it. panel_rows is looked at only where pretty
// is true, so the 0 of the narrow terminal is never compared.
struct PanelCase {
  int columns, rows;
  bool pretty;
  int panel_rows;
};

class PanelSetUp : public ::testing::TestWithParam<PanelCase> {};

// The panel is only prepared by the load: the rows, the colours and an empty screen copy are set,
// but nothing may reach the console yet.
TEST_P(PanelSetUp, RowsAndScreenCopy) {
  const PanelCase& c = GetParam();
  HostTree tree;
  tree.settings_file("PRETTY\n");
  TestRun t(tree, TestRunOptions{ConsoleKind::Terminal, c.columns, c.rows});
  load_host_data(t.run());
  EXPECT_EQ(t.run().settings.pretty, c.pretty);
  EXPECT_EQ(t.out().panel_ready, c.pretty);
  // The panel goes up only when the driver calls screen_begin.
  EXPECT_FALSE(t.out().panel);
  if (c.pretty) {
    EXPECT_EQ(t.out().rows, c.panel_rows);
    // A row takes 160 bytes, two for each of 80 columns, so 25 rows need 4000 bytes and 50 need
    // 8000. The width stays at 80 even on the terminal of 132 columns.
    EXPECT_EQ(t.out().screen.copy, std::string(static_cast<size_t>(c.panel_rows) * 160, '\0'));
    EXPECT_EQ(t.out().text_colour, 11);
    EXPECT_EQ(t.out().background_colour, 1);
  }
  EXPECT_EQ(t.console_bytes(), "");
}

// Of these heights 25, 43 and 50 are used as they are; the others, be they smaller, between or
// larger, fall back to 25 rows. With 79 columns there is no panel and PRETTY is switched off,
// while 132 columns are accepted.
INSTANTIATE_TEST_SUITE_P(Sizes, PanelSetUp,
                         ::testing::Values(PanelCase{80, 25, true, 25}, PanelCase{80, 30, true, 25},
                                           PanelCase{80, 43, true, 43}, PanelCase{80, 50, true, 50},
                                           PanelCase{80, 44, true, 25}, PanelCase{80, 20, true, 25},
                                           PanelCase{80, 70, true, 25},
                                           PanelCase{132, 50, true, 50},
                                           PanelCase{79, 25, false, 0}),
                         [](const auto& p) {
                           return std::to_string(p.param.columns) + "x" +
                                  std::to_string(p.param.rows);
                         });

// PRETTY is in the file, but the console is no terminal, so the panel set-up takes it back.
// Verbose stays on, so the run still reports in plain lines.
TEST(PanelSetUp, NoTerminalNoPanel) {
  HostTree tree;
  tree.settings_file("PRETTY\n");
  TestRun t(tree);
  load_host_data(t.run());
  EXPECT_FALSE(t.run().settings.pretty);
  EXPECT_TRUE(t.run().settings.verbose);
  EXPECT_FALSE(t.out().panel_ready);
  EXPECT_TRUE(t.out().screen.copy.empty());
}

TEST(PanelSetUp, ScreenCopyThatCannotBeHad) {
  HostTree tree;
  tree.max_dirs(10).settings_file("PRETTY\n");
  TestRun t(tree, ConsoleKind::Terminal);
  // One byte less than the 4000 that a panel of 25 rows needs. The run ends with its message but
  // with exit code 0, unlike the 1 of a settings file that cannot be read.
  t.system().set_allocation_limit(3999);
  EXPECT_EQ(exit_code_of([&] { load_host_data(t.run()); }), 0);
  EXPECT_EQ(t.console_bytes(), "ERROR: Not enough memory for screen, 4000 bytes needed.\n");
}

// What the setup check says about the lines of the settings, and that it
// leaves the run's settings as the load made them.
struct CheckCase {
  const char* title;
  File file;
  std::string text;
  std::vector<std::string> notes;  // "<line> error|warning: <text>"
};

void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.title;
}

// The note quotes the line as it stands, value included, but without blanks before it: " UPDIR=1"
// is quoted as "UPDIR=1". The list of settings must match the program's own text to the letter, so
// a new setting has to be added here too.
std::string unknown(const std::string& key) {
  return "unknown setting \"" + key +
         "\"; the settings are SUBSEND=, DIRS ... ENDDIRS, UPDIR=, REMNOTE=, PACKSCAN=, "
         "DISK_BUFFER, KILL_INVALID, PRETTY, T_COLOUR=, B_COLOUR=, NOMOREINFO, NOLEARN, HOSTRUN=, "
         "TAILWAIT=, FILEREQ_LIMIT=, TAKEWAIT=, MAXFILE=";
}

class SettingsCheckTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(SettingsCheckTable, Notes) {
  const CheckCase& c = GetParam();
  HostTree tree;
  five_directories(tree);
  if (c.file == File::Own) tree.settings_file(c.text);
  if (c.file == File::Ini) tree.wwiv_ini(c.text);
  TestRun t(tree);
  // The load comes first: the check needs the directories of DIRS.DAT, and it is the loaded
  // settings that it must leave alone.
  load_host_data(t.run());
  // Kept as strings of its own, so the check cannot change it along with the run's settings.
  const Fields loaded = fields_of(t.run().settings);
  SettingsCheck check = check_settings_file(t.run());
  std::vector<std::string> notes;
  for (const SettingsNote& n : check.notes) {
    // Line, kind and text go into one string, so a single comparison also covers the order and the
    // number of the notes.
    notes.push_back(std::to_string(n.line) + (n.error ? " error: " : " warning: ") + n.text);
  }
  EXPECT_EQ(notes, c.notes);
  EXPECT_EQ(check.file, c.file == File::Ini ? "WWIV.INI" : "VORLIX.DAT");
  EXPECT_EQ(fields_of(t.run().settings), loaded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsCheckTable,
    ::testing::Values(
        CheckCase{"EveryKeyKnown",
                  File::Own,
                  "SUBSEND=5 ; five\n\nDIRS\n1\n 3\nENDDIRS\nUPDIR=2\nPRETTY\nt_colour=3\n",
                  {}},
        CheckCase{"UnknownKeys",
                  File::Own,
                  "SUBSND=3\n UPDIR=1\nNOMOREINFO\n",
                  {"1 error: " + unknown("SUBSND=3"), "2 error: " + unknown("UPDIR=1")}},
        CheckCase{"BadNumbers",
                  File::Own,
                  "SUBSEND=five\nT_COLOUR=70000\nB_COLOUR=\n",
                  {"1 error: SUBSEND=five is not a number; it is read as 0",
                   "2 error: T_COLOUR=70000 is above 65535; it is read as 4464",
                   "3 error: B_COLOUR= is not a number; it is read as 0"}},
        CheckCase{"FileRequestLimits",
                  File::Own,
                  "FILEREQ_LIMIT=1M\nFILEREQ_LIMIT=0\nFILEREQ_LIMIT=100000\n",
                  {"1 error: FILEREQ_LIMIT=1M is not a number; it is read as 1",
                   "2 warning: FILEREQ_LIMIT=0: every file and file list asked for is refused "
                   "with a notice"}},
        CheckCase{"LargestFile",
                  File::Own,
                  "MAXFILE=64M\nMAXFILE=0\nMAXFILE=99999999999\nMAXFILE=131072\n",
                  {"1 error: MAXFILE=64M is not a number; it is read as 64",
                   "2 warning: MAXFILE=0: every file sent to this system in parts is refused, "
                   "its parts go to BADLINK\\",
                   "3 error: MAXFILE=99999999999 is above 2147483647; it is read as 2147483647"}},
        CheckCase{"DirectoriesTheHostLacks",
                  File::Own,
                  "DIRS\n1\n7\nx\nENDDIRS\nUPDIR=5\n",
                  {"3 error: DIRS.DAT has no directory 7 (it has 0 to 4); give a number of "
                   "DIRS.DAT",
                   "4 error: \"x\" in the DIRS block is not a directory number; write one "
                   "number a line",
                   "6 error: DIRS.DAT has no directory 5 (it has 0 to 4); received files have "
                   "nowhere to go"}},
        CheckCase{"DirsWithoutEnd",
                  File::Own,
                  "DIRS\n2\nSUBSEND=3\n",
                  {"1 error: DIRS without ENDDIRS: every line after it is read as a directory "
                   "number; add ENDDIRS",
                   "3 error: \"SUBSEND=3\" is read as a directory number, not as a setting: the "
                   "DIRS block of line 1 has no ENDDIRS before it"}},
        CheckCase{"DirsNamingNone",
                  File::Own,
                  "DIRS\nENDDIRS\n",
                  {"0 warning: the DIRS block names no directory: every file request is "
                   "answered as not found"}},
        CheckCase{"OnlyTheIniSection",
                  File::Ini,
                  "[WWIV]\nFOO=1\n[VORLIX]\nBAR\n[NEXT]\nBAZ\n",
                  {"4 error: " + unknown("BAR")}},
        CheckCase{"ALongLineIsOneLine",
                  File::Own,
                  std::string(200, 'x') + "\nSUBSEND=1\n",
                  {"1 error: " + unknown(std::string(159, 'x'))}}),
    [](const auto& p) { return std::string(p.param.title); });

}  // namespace
}  // namespace vorlix
