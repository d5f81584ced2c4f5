// DOS text mode on real files: line ends, Ctrl-Z, fgets pieces, modes.
#include "gtest/gtest.h"
#include "platform/dos_fs.h"
#include "platform/fs_test_tree.h"

namespace vorlix {
namespace {

using fs_testing::TempTree;

class TextStreamTest : public ::testing::Test {
 protected:
  TextStream open(std::string_view path, std::string_view mode) {
    return TextStream::open(*fs, path, mode);
  }
  // Every character getc gives until the end; -1 ends the list.
  std::vector<int> all_chars(std::string_view path, std::string_view mode, size_t buffer) {
    TextStream s = open(path, mode);
    s.set_buffer(buffer);
    std::vector<int> out;
    for (int i = 0; i < 100; ++i) {
      int c = s.getc();
      out.push_back(c);
      if (c < 0) break;
    }
    return out;
  }
  TempTree t;
  std::unique_ptr<DosFs> fs = make_native_fs("");
};

TEST_F(TextStreamTest, WritingTurnsLineFeedsIntoCrLf) {
  TextStream s = open("OUT.TXT", "wt");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s.write("one\ntwo\r\n\nend"));
  EXPECT_TRUE(s.close());
  EXPECT_EQ(t.read("OUT.TXT"), "one\r\ntwo\r\r\n\r\nend");

  TextStream b = open("OUT.BIN", "wb");
  EXPECT_TRUE(b.write("one\n\x1A"));
  EXPECT_TRUE(b.close());
  EXPECT_EQ(t.read("OUT.BIN"), "one\n\x1A");
}

TEST_F(TextStreamTest, ReadingTranslatesAndStopsAtCtrlZ) {
  t.write("IN", "a\r\nb\rc\r\r\n\x1Azz");
  const std::vector<int> text = {'a', '\n', 'b', '\r', 'c', '\r', '\n', -1};
  // The CR LF pair falls on every possible buffer boundary.
  for (size_t buffer : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4096}})
    EXPECT_EQ(all_chars("IN", "rt", buffer), text) << buffer;
  EXPECT_EQ(all_chars("IN", "r", 3), text);

  t.write("CR", "x\r");
  EXPECT_EQ(all_chars("CR", "r", 1), (std::vector<int>{'x', '\r', -1}));
  t.write("CRZ", "x\r\x1A\n");
  EXPECT_EQ(all_chars("CRZ", "r", 1), (std::vector<int>{'x', '\r', -1}));

  std::vector<int> raw;
  for (char c : std::string("a\r\nb\rc\r\r\n\x1Azz")) raw.push_back(static_cast<unsigned char>(c));
  raw.push_back(-1);
  EXPECT_EQ(all_chars("IN", "rb", 2), raw);
}

TEST_F(TextStreamTest, GetsReadsLinesInPiecesAsFgets) {
  t.write("L", "abcdefg\r\nhi\r\n\r\nlast");
  TextStream s = open("L", "rt");
  std::vector<std::string> lines;
  std::string line;
  while (s.gets(line, 4)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "def", "g\n", "hi\n", "\n", "las", "t"}));
  EXPECT_FALSE(s.gets(line, 4));
  EXPECT_EQ(line, "");

  t.write("Z", "x\x1Ay\r\n");
  TextStream z = open("Z", "rt");
  ASSERT_TRUE(z.gets(line, 80));
  EXPECT_EQ(line, "x");
  EXPECT_FALSE(z.gets(line, 80));
  EXPECT_EQ(z.getc(), -1);  // Ctrl-Z ends the text for good
}

TEST_F(TextStreamTest, Ungetc) {
  t.write("U", "ab");
  TextStream s = open("U", "rt");
  EXPECT_EQ(s.getc(), 'a');
  s.ungetc('a');
  EXPECT_EQ(s.getc(), 'a');
  EXPECT_EQ(s.getc(), 'b');
  EXPECT_EQ(s.getc(), -1);
  s.ungetc('\xE9');  // a high byte comes back as 0..255
  EXPECT_EQ(s.getc(), 0xE9);
  s.ungetc(-1);
  EXPECT_EQ(s.getc(), -1);
}

TEST_F(TextStreamTest, ModesAndSharing) {
  EXPECT_FALSE(open("NONE", "rt"));
  EXPECT_FALSE(open("NONE", "r+t"));
  EXPECT_FALSE(open("NONE", "x"));
  EXPECT_FALSE(open("NONE", "rq"));
  EXPECT_FALSE(open("NONE", ""));

  t.write("LOG", "first\r\n");
  TextStream a = open("log", "at+");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a.write("second\n"));
  // While the appender holds the log, a deny-none reader ("rt") gets in and
  // a deny-write one ("r+t") does not.
  EXPECT_TRUE(open("LOG", "rt"));
  EXPECT_FALSE(open("LOG", "r+t"));
  EXPECT_FALSE(open("LOG", "a"));
  EXPECT_TRUE(a.close());
  EXPECT_EQ(t.read("LOG"), "first\r\nsecond\r\n");

  // "r+" reads and writes in place; a write after a read goes where the
  // reading stopped, also past a CR that was read ahead.
  t.write("RW", "ab\rcd");
  TextStream rw = open("RW", "r+");
  EXPECT_EQ(rw.getc(), 'a');
  EXPECT_EQ(rw.getc(), 'b');
  EXPECT_EQ(rw.getc(), '\r');
  EXPECT_TRUE(rw.write("X"));
  EXPECT_TRUE(rw.close());
  EXPECT_EQ(t.read("RW"), "ab\rXd");

  t.write("W", "old contents");
  TextStream w = open("W", "w");
  EXPECT_TRUE(w.close());
  EXPECT_EQ(t.read("W"), "");
}

}  // namespace
}  // namespace vorlix
