// The buffered untranslated File over real files: modes, buffering, mixed
// reads and writes, sizes, times, sharing, and failures through FaultFs.
#include <sys/stat.h>

#include "gtest/gtest.h"
#include "platform/ctrl_break.h"
#include "platform/dos_fs.h"
#include "platform/fault_fs.h"
#include "platform/fs_test_tree.h"
#include "platform/open_fds.h"

namespace vorlix {
namespace {

using fs_testing::TempTree;

class FileTest : public ::testing::Test {
 protected:
  File open(std::string_view path, OpenMode mode, Share share = Share::DenyWrite) {
    return File::open(*fs, path, mode, share);
  }
  TempTree t;
  std::unique_ptr<DosFs> fs = make_native_fs("");
};

TEST_F(FileTest, OpenModes) {
  struct Case {
    const char* name;
    OpenMode mode;
    const char* before;  // nullptr: missing
    bool opens;
    const char* after;  // after writing "AB"
  } cases[] = {
      {"R1", OpenMode::Read, nullptr, false, "<missing>"},
      {"R2", OpenMode::Read, "12345", true, "12345"},
      {"U1", OpenMode::Update, nullptr, true, "AB"},
      {"U2", OpenMode::Update, "12345", true, "AB345"},
      {"A1", OpenMode::Append, nullptr, true, "AB"},
      {"A2", OpenMode::Append, "12345", true, "12345AB"},
      {"C1", OpenMode::Create, nullptr, true, "AB"},
      {"C2", OpenMode::Create, "12345", true, "AB"},
      {"W1", OpenMode::ReadWrite, nullptr, false, "<missing>"},
      {"W2", OpenMode::ReadWrite, "12345", true, "AB345"},
  };
  for (const Case& c : cases) {
    if (c.before) t.write(c.name, c.before);
    File f = open(c.name, c.mode);
    ASSERT_EQ(f.is_open(), c.opens) << c.name;
    if (f) {
      f.write("AB");  // buffered: a read-only file refuses it at the flush
      EXPECT_EQ(f.close(), c.mode != OpenMode::Read) << c.name;
    }
    EXPECT_EQ(t.read(c.name), c.after) << c.name;
  }
#ifndef _WIN32  // POSIX modes
  mode_t mask = umask(022);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(t.path("U1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
#endif
  EXPECT_FALSE(open(".", OpenMode::Read));  // a directory is not a file
}

#ifndef _WIN32  // a second writer beside a deny-write holder, which Windows refuses
TEST_F(FileTest, AppendWritesAtTheEndWhereverTheReadWas) {
  t.write("LOG", "0123");
  File f = open("log", OpenMode::Append);
  ASSERT_TRUE(f);
  EXPECT_EQ(f.tell(), 4u);
  ASSERT_TRUE(f.seek(1));
  char c[2];
  ASSERT_EQ(f.read(c, 2), 2u);
  EXPECT_EQ(std::string(c, 2), "12");
  ASSERT_TRUE(f.write("xy"));
  EXPECT_EQ(f.tell(), 6u);
  ASSERT_TRUE(f.flush());
  EXPECT_EQ(t.read("LOG"), "0123xy");
  t.write("LOG", "0123xy++");  // another writer appended meanwhile
  ASSERT_TRUE(f.write("z"));
  EXPECT_TRUE(f.close());
  EXPECT_EQ(t.read("LOG"), "0123xy++z");
}
#endif

TEST_F(FileTest, BufferedWritesReachTheFileOnFlushOrWhenFull) {
  File f = open("B", OpenMode::Create);
  f.set_buffer(8);
  ASSERT_TRUE(f.write("12345"));
  EXPECT_EQ(t.read("B"), "");
  ASSERT_TRUE(f.write("678"));  // fills the buffer
  EXPECT_EQ(t.read("B"), "12345678");
  ASSERT_TRUE(f.write("ab"));
  ASSERT_TRUE(f.write(std::string(20, 'L')));  // larger than the buffer: straight through
  EXPECT_EQ(t.read("B"), "12345678ab" + std::string(20, 'L'));
  ASSERT_TRUE(f.write("z"));
  EXPECT_EQ(f.size(), 31u);  // size counts what is buffered
  f.set_buffer(0);
  ASSERT_TRUE(f.write("u"));
  EXPECT_EQ(t.read("B"), "12345678ab" + std::string(20, 'L') + "zu");
  EXPECT_EQ(f.tell(), 32u);
  EXPECT_TRUE(f.close());
}

TEST_F(FileTest, MixedReadsWritesAndSeeks) {
  t.write("M", "0123456789");
  File f = open("M", OpenMode::Update);
  f.set_buffer(4);
  std::string got;
  ASSERT_TRUE(f.read_exact(got, 3));
  EXPECT_EQ(got, "012");
  ASSERT_TRUE(f.write("AB"));  // at 3, not where the read-ahead left the system
  EXPECT_EQ(f.tell(), 5u);
  EXPECT_EQ(f.read_byte(), '5');
  ASSERT_TRUE(f.skip(2));
  ASSERT_TRUE(f.read_exact(got, 2));
  EXPECT_EQ(got, "89");
  EXPECT_FALSE(f.read_exact(got, 1));  // at the end
  EXPECT_EQ(got, "");
  EXPECT_EQ(f.read_byte(), -1);
  ASSERT_TRUE(f.seek(1));
  ASSERT_TRUE(f.read_exact(got, 6));
  EXPECT_EQ(got, "12AB56");
  ASSERT_TRUE(f.seek(12));  // past the end: a write leaves a gap of zeros
  ASSERT_TRUE(f.write("E"));
  EXPECT_TRUE(f.close());
  EXPECT_EQ(t.read("M"), std::string("012AB56789\0\0E", 13));
}

TEST_F(FileTest, ReadExactReportsAShortRead) {
  t.write("S", "abcdef");
  File f = open("S", OpenMode::Read);
  std::string got;
  EXPECT_FALSE(f.read_exact(got, 1u << 30));  // a damaged length asks for no more than there is
  EXPECT_EQ(got, "abcdef");
  EXPECT_FALSE(f.error());
}

TEST_F(FileTest, ResizeTruncatesAndExtendsWithZeros) {
  t.write("Z", "0123456789");
  File f = open("Z", OpenMode::Update);
  char c[3];
  ASSERT_EQ(f.read(c, 3), 3u);
  ASSERT_TRUE(f.resize(5));
  EXPECT_EQ(t.read("Z"), "01234");
  EXPECT_EQ(f.size(), 5u);
  std::string rest;
  EXPECT_FALSE(f.read_exact(rest, 5));
  EXPECT_EQ(rest, "34");  // the read-ahead from before is gone
  ASSERT_TRUE(f.write("X"));
  ASSERT_TRUE(f.resize(8));  // the buffered "X" goes first
  EXPECT_TRUE(f.close());
  EXPECT_EQ(t.read("Z"), std::string("01234X\0\0", 8));
}

TEST_F(FileTest, TimeSetOnAnOpenFileOutlivesBufferedWrites) {
  File f = open("T", OpenMode::Create);
  DosFileTime packed{(8 << 11) | (30 << 5), (20 << 9) | (2 << 5) | 29};
  ASSERT_TRUE(f.write("data"));
  ASSERT_TRUE(f.set_time(packed));
  EXPECT_EQ(f.get_time(), packed);
  EXPECT_TRUE(f.close());
  EXPECT_EQ(fs->get_file_time("T"), packed);
  EXPECT_EQ(t.read("T"), "data");
}

TEST_F(FileTest, SharingModes) {
  t.write("SHARED", "held");
  File writer = open("SHARED", OpenMode::Update, Share::DenyWrite);
  ASSERT_TRUE(writer);
  // Deny-write opens are refused while a deny-write writer holds the file,
  // and a refused Create leaves the file as it was.
  EXPECT_FALSE(open("shared", OpenMode::Update, Share::DenyWrite));
  EXPECT_FALSE(open("SHARED", OpenMode::Read, Share::DenyWrite));
  EXPECT_FALSE(open("SHARED", OpenMode::Create, Share::DenyWrite));
  EXPECT_EQ(t.read("SHARED"), "held");
  File reader = open("SHARED", OpenMode::Read, Share::DenyNone);
  ASSERT_TRUE(reader);
  std::string got;
  EXPECT_TRUE(reader.read_exact(got, 4));
  EXPECT_EQ(got, "held");
  writer.close();

  // Deny-write readers share with each other, and keep writers out.
  File r1 = open("SHARED", OpenMode::Read, Share::DenyWrite);
  File r2 = open("SHARED", OpenMode::Read, Share::DenyWrite);
  EXPECT_TRUE(r1);
  EXPECT_TRUE(r2);
  EXPECT_FALSE(open("SHARED", OpenMode::Append, Share::DenyWrite));
  r1.close();
  r2.close();
  EXPECT_TRUE(open("SHARED", OpenMode::Append, Share::DenyWrite));
}

// The descriptors the break handler would close right now.
int registered_fds() {
  std::vector<int> fds;
  for (int s = 0; s < open_fd_slots(); ++s) {
    int fd = take_open_fd(s);
    if (fd >= 0) fds.push_back(fd);
  }
  for (int fd : fds) register_open_fd(fd);
  return static_cast<int>(fds.size());
}

TEST_F(FileTest, OpenDescriptorsAreRegisteredForTheBreakHandler) {
  int before = registered_fds();
  File f = open("R", OpenMode::Create);
  ASSERT_TRUE(f);
  EXPECT_EQ(registered_fds(), before + 1);
  File moved = std::move(f);
  EXPECT_FALSE(f);
  EXPECT_EQ(registered_fds(), before + 1);
  EXPECT_TRUE(moved.close());
  EXPECT_EQ(registered_fds(), before);
  EXPECT_FALSE(moved.close());  // closing twice is a failure, not a crash
  { File scoped = open("R", OpenMode::Read); }
  EXPECT_EQ(registered_fds(), before);
}

class FaultFileTest : public FileTest {
 protected:
  FaultFs faults{*fs};
};

TEST_F(FaultFileTest, AFailedWriteIsReportedUpToClose) {
  File f = File::open(faults, "F", OpenMode::Create, Share::DenyWrite);
  ASSERT_TRUE(f);
  f.set_buffer(4);
  faults.fail_write_number(2);
  EXPECT_TRUE(f.write("abcd"));   // write 1: the full buffer goes out
  EXPECT_FALSE(f.write("efgh"));  // write 2: the disk is full
  EXPECT_TRUE(f.error());
  EXPECT_TRUE(f.write("ij"));  // buffered; the disk has room again
  EXPECT_FALSE(f.close());     // but "efgh" never reached the file
  EXPECT_EQ(t.read("F"), "abcdij");
}

TEST_F(FaultFileTest, AFailedFlushAtCloseIsReported) {
  File f = File::open(faults, "F", OpenMode::Create, Share::DenyWrite);
  ASSERT_TRUE(f.write("xy"));
  faults.fail_write_number(1);
  EXPECT_FALSE(f.close());
  EXPECT_EQ(t.read("F"), "");

  File g = File::open(faults, "G", OpenMode::Create, Share::DenyWrite);
  ASSERT_TRUE(g.write("xy"));
  faults.fail_write_number(1);
  EXPECT_FALSE(g.sync());
  EXPECT_TRUE(g.error());
}

TEST_F(FaultFileTest, ReadFailuresAndRefusals) {
  t.write("IN", "abc");
  File f = File::open(faults, "IN", OpenMode::Read, Share::DenyWrite);
  faults.fail_read_number(1);
  std::string got;
  EXPECT_FALSE(f.read_exact(got, 3));
  EXPECT_TRUE(f.error());
  f.close();

  faults.fail_open_of("P1.NET");
  faults.fail_rename_of("IN");
  faults.plan().fail_close = true;
  EXPECT_FALSE(File::open(faults, "NET\\p1.net", OpenMode::Append, Share::DenyWrite));
  EXPECT_FALSE(t.exists("NET"));
  EXPECT_FALSE(faults.rename("in", "OUT"));
  EXPECT_EQ(t.read("IN"), "abc");
  File c = File::open(faults, "IN", OpenMode::Read, Share::DenyNone);
  EXPECT_FALSE(c.close());
  // Everything not chosen to fail goes through.
  t.write("OTHER", "o");
  EXPECT_TRUE(faults.exists("IN"));
  EXPECT_TRUE(faults.rename("OTHER", "OUT"));
  EXPECT_EQ(t.read("OUT"), "o");
}

}  // namespace
}  // namespace vorlix
