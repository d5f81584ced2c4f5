/*
 * Checks the search, rewrite, copy and append helpers against real files, and against a file
 * system that fails on purpose. The fixture owns a tree and a run over it; a test writes a file
 * through the tree, calls a helper with the DOS name and reads the result back through the tree.
 * Where a step must fail, a FaultFs wraps the run's file system and a second run is built on it,
 * so the tree still shows what is really on the disk.
 */
#include "linking/text_files.h"

#include <gtest/gtest.h>

#include "platform/fault_fs.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

class TextFilesTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  TextFilesTest() : tree(GetParam()) {}
  vorlix::Run& run() { return test.run(); }
  // The helpers take the DOS name itself, while the tree's own calls need the name the file bears
  // in this flavour.
  std::string name(const char* dos) { return tree.name(dos); }
  // A run whose file system is `fs`, for failures on purpose.
  struct FaultyRun {
    FaultyRun(TestRun& t, DosFs& fs) : run(fs, t.system(), t.console(), keyboard) {}
    // The keyboard stands before the run because members are built in this order and the run is
    // given it.
    NoKeyboard keyboard;
    vorlix::Run run;
  };

  HostTree tree;
  TestRun test{tree};
};

TEST_P(TextFilesTest, FileContainsLooksAtPiecesWithoutRegardToCase) {
  // The line has 160 characters before its line end, so the first piece ends in "VORLIX.EX" and
  // the second holds only "E" and the line end. Neither holds the whole name.
  const std::string long_line = std::string(150, 'x') + "VORLIX.EXE\n";  // split at 159
  struct Case {
    const char* what;
    std::string text;
    const char* wanted;
    bool found;
  } cases[] = {
      {"other case", "netedit.exe\nc:\\bbs\\vorlix.exe /x\n", "VORLIX.EXE", true},
      {"absent", "NETEDIT.EXE\nPEBRO\n", "VORLIX.EXE", false},
      {"across two pieces", long_line, "VORLIX.EXE", false},
      {"behind a Ctrl-Z", "NETEDIT.EXE\n\x1AVORLIX.EXE\n", "VORLIX.EXE", false},
      {"no line end", "link=5", "LINK=", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.write_text(name("LIST.TXT"), c.text);
    EXPECT_EQ(file_contains(run(), "LIST.TXT", c.wanted), c.found);
  }
  EXPECT_FALSE(file_contains(run(), "MISSING.TXT", ""));
}

// The text to drop is given in upper case because only the pieces are upper-cased before the
// comparison. The last line has no line end and gains none.
TEST_P(TextFilesTest, RemoveLinesKeepsTheOthersInUpperCase) {
  tree.write_text(name("EPREPROC.NET"), "netedit.exe\nc:\\pebro\\pebro.exe\nvorlix.exe\nlast");
  EXPECT_EQ(remove_lines_containing(run(), "EPREPROC.NET", "TEMPEPR.$$$", "PEBRO"), 0);
  EXPECT_EQ(tree.read_file(name("EPREPROC.NET")), "NETEDIT.EXE\r\nVORLIX.EXE\r\nLAST");
  EXPECT_FALSE(tree.exists(name("TEMPEPR.$$$")));

  // The missing source is noticed before the work file is opened, so neither file comes into
  // being.
  EXPECT_EQ(remove_lines_containing(run(), "MISSING.NET", "TEMPEPR.$$$", "PEBRO"), 1);
  EXPECT_FALSE(tree.exists(name("MISSING.NET")));
}

// The three rounds fail the opening, the writing and the renaming of the work file. The list is
// replaced only by the rename, so it keeps its bytes and its lower case in all of them, and no
// work file may be left for the next run.
TEST_P(TextFilesTest, RemoveLinesLeavesTheFileWhenTheWorkFileFails) {
  tree.write_text(name("EPREPROC.NET"), "netedit.exe\npebro\n");
  const Bytes before = tree.read_file(name("EPREPROC.NET"));
  for (int fault = 0; fault < 3; ++fault) {
    SCOPED_TRACE(fault);
    FaultFs faulty(test.fs());
    if (fault == 0) faulty.fail_open_of("TEMPEPR.$$$");
    if (fault == 1) faulty.fail_write_number(1, true);
    if (fault == 2) faulty.fail_rename_of("TEMPEPR.$$$");
    FaultyRun f(test, faulty);
    EXPECT_EQ(remove_lines_containing(f.run, "EPREPROC.NET", "TEMPEPR.$$$", "PEBRO"), 1);
    EXPECT_EQ(tree.read_file(name("EPREPROC.NET")), before);
    EXPECT_FALSE(tree.exists(name("TEMPEPR.$$$")));
  }
}

TEST_P(TextFilesTest, CopyFromAnOffsetCarriesTheSourcesTime) {
  Bytes source;
  // The bytes run through all 256 values, line ends and Ctrl-Z among them, so a translated copy
  // would differ. From offset 97 on, 19903 bytes remain, which takes reads of 8192, 8192 and 3519.
  for (int i = 0; i < 20000; ++i) source += static_cast<char>(i * 7);
  tree.write_file(name("IN.DAT"), source);
  const DosFileTime stamp{0x6000, 0x5A21};
  // The time is set by hand so that the copy's own time of writing cannot pass for it.
  ASSERT_TRUE(test.fs().set_file_time("IN.DAT", stamp));

  EXPECT_TRUE(copy_file(run(), "IN.DAT", "OUT.DAT", 97, false));
  EXPECT_EQ(tree.read_file(name("OUT.DAT")), source.substr(97));
  EXPECT_EQ(test.fs().get_file_time("OUT.DAT"), stamp);
  EXPECT_TRUE(tree.exists(name("IN.DAT")));

  // Replacing: what was there goes; appending: the source goes.
  EXPECT_TRUE(copy_file(run(), "IN.DAT", "OUT.DAT", 19990, false));
  EXPECT_EQ(tree.read_file(name("OUT.DAT")), source.substr(19990));
  EXPECT_TRUE(copy_file(run(), "IN.DAT", "OUT.DAT", 0, true));
  // The replacing copy left the last 10 bytes, and the append puts all 20000 behind them.
  EXPECT_EQ(tree.read_file(name("OUT.DAT")), source.substr(19990) + source);
  EXPECT_FALSE(tree.exists(name("IN.DAT")));
  EXPECT_EQ(test.fs().get_file_time("OUT.DAT"), stamp);

  // A missing source does nothing.
  EXPECT_TRUE(copy_file(run(), "IN.DAT", "OUT.DAT", 0, false));
  // The source is looked for before the destination is removed, so even a replacing copy leaves
  // OUT.DAT.
  EXPECT_TRUE(tree.exists(name("OUT.DAT")));
}

// The 30000 bytes take four writes, and the second fails when 8192 bytes have gone out. The source
// is removed only after a complete append, so nothing is lost.
TEST_P(TextFilesTest, AFailedAppendKeepsTheSource) {
  const Bytes source(30000, 'q');
  tree.write_file(name("IN.DAT"), source).write_file(name("OUT.DAT"), "head");
  FaultFs faulty(test.fs());
  faulty.fail_write_number(2);
  FaultyRun f(test, faulty);
  EXPECT_FALSE(copy_file(f.run, "IN.DAT", "OUT.DAT", 0, true));
  EXPECT_EQ(tree.read_file(name("IN.DAT")), source);
}

// In the Ctrl-Z case the file has 10 bytes and is cut to 9; the byte before is a line feed, so no
// line end is added. Without a line end the last byte is "2", and CR LF goes first.
TEST_P(TextFilesTest, AppendedLineStandsOnALineOfItsOwn) {
  struct Case {
    const char* what;
    Bytes before;
    Bytes after;
  } cases[] = {
      {"line end", "A 1 B 2\r\n", "A 1 B 2\r\nC 3 D 4\r\n"},
      {"no line end", "A 1 B 2", "A 1 B 2\r\nC 3 D 4\r\n"},
      {"Ctrl-Z at the end", "A 1 B 2\r\n\x1A", "A 1 B 2\r\nC 3 D 4\r\n"},
      {"empty", "", "C 3 D 4\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.write_file(name("T.NET"), c.before);
    EXPECT_TRUE(append_text_line(run(), "T.NET", "C 3 D 4"));
    EXPECT_EQ(tree.read_file(name("T.NET")), c.after);
  }
  tree.remove(name("T.NET"));
  EXPECT_TRUE(append_text_line(run(), "T.NET", "C 3 D 4"));
  EXPECT_EQ(tree.read_file(name("T.NET")), "C 3 D 4\r\n");
}

INSTANTIATE_TEST_SUITE_P(Trees, TextFilesTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
