// The Windows file system's own rules: sharing modes as Windows enforces
// them, renames that never replace, the wait for writers, drive letters that
// are real, and the program's own file name.
#include "gtest/gtest.h"
#include "platform/dos_fs.h"
#include "platform/fs_test_tree.h"
#include "platform/system.h"
#include "platform/win/text.h"

namespace vorlix {
namespace {

using fs_testing::TempTree;

// Another program's open of a file, as WWIV 5's runtime makes one.
HANDLE open_as_other(const std::string& host, DWORD access, DWORD share) {
  return CreateFileW(to_wide(host).c_str(), access, share, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

class WinFs : public ::testing::Test {
 protected:
  TempTree t;
  std::unique_ptr<DosFs> fs = make_windows_fs("");
};

TEST_F(WinFs, SharingModesAreWindowsOwn) {
  t.write("P1.NET", "abc");
  HANDLE writer = open_as_other(t.path("P1.NET"), GENERIC_WRITE, FILE_SHARE_READ);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // A writer has it: deny-write cannot be had (after the bounded wait), a
  // read that shares writing can.
  EXPECT_FALSE(File::open(*fs, "P1.NET", OpenMode::Read, Share::DenyWrite));
  EXPECT_FALSE(File::open(*fs, "P1.NET", OpenMode::Update, Share::DenyNone));  // it denies us
  EXPECT_TRUE(File::open(*fs, "P1.NET", OpenMode::Read, Share::DenyNone));
  CloseHandle(writer);
  // We hold it deny-write: another writer is refused, a reader is not.
  File held = File::open(*fs, "P1.NET", OpenMode::ReadWrite, Share::DenyWrite);
  ASSERT_TRUE(held);
  HANDLE other = open_as_other(t.path("P1.NET"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  HANDLE reader = open_as_other(t.path("P1.NET"), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
}

TEST_F(WinFs, RenameNewNeverReplacesAndRenameDoes) {
  t.write("W.VLQ", "new");
  t.write("P1.NET", "old");
  EXPECT_FALSE(fs->rename_new("W.VLQ", "p1.net"));  // names compare without case
  EXPECT_EQ(t.read("P1.NET"), "old");
  EXPECT_TRUE(fs->rename_new("W.VLQ", "P2.NET"));
  EXPECT_EQ(t.read("P2.NET"), "new");
  EXPECT_TRUE(fs->rename("P2.NET", "P1.NET"));
  EXPECT_EQ(t.read("P1.NET"), "new");
  EXPECT_FALSE(t.exists("P2.NET"));
}

TEST_F(WinFs, ARenameTheHostBlocksGivesUpInBoundedTime) {
  t.write("S1.NET", "queued");
  // The C runtime opens without FILE_SHARE_DELETE: no rename while it is open.
  HANDLE host = open_as_other(t.path("S1.NET"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(host, INVALID_HANDLE_VALUE);
  const int64_t start = steady_ms();
  EXPECT_FALSE(fs->rename_new("S1.NET", "S1.VLX"));
  EXPECT_LT(steady_ms() - start, 10000);
  CloseHandle(host);
  EXPECT_TRUE(fs->rename_new("S1.NET", "S1.VLX"));
  EXPECT_EQ(t.read("S1.VLX"), "queued");
}

TEST_F(WinFs, WaitsForWritersByOpeningWithoutWriteSharing) {
  t.write("S1.VLX", "x");
  HANDLE writer = open_as_other(t.path("S1.VLX"), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fs->await_no_writers("S1.VLX", 200), WriterCheck::Writing);
  CloseHandle(writer);
  EXPECT_EQ(fs->await_no_writers("S1.VLX", 200), WriterCheck::None);
  EXPECT_EQ(fs->await_no_writers("GONE.VLX", 200), WriterCheck::None);
}

TEST_F(WinFs, DriveLettersAreRealAndACopiedTreeIsFoundAmongAncestors) {
  t.mkdir("srv");
  t.mkdir("srv/WWIV");
  t.mkdir("srv/WWIV/DATA");
  t.write("srv/WWIV/DATA/STATUS.DAT", "");
  t.chdir("srv/WWIV");
  std::string dos;  // the tree's own place, as a sysop writes it
  for (char c : t.path("srv/WWIV/DATA/STATUS.DAT")) dos += c == '/' ? '\\' : c;
  EXPECT_EQ(fs->resolve(dos), t.path("srv/WWIV/DATA/STATUS.DAT"));
  // C:\WWIV is not there: the ancestor that holds WWIV\DATA stands for C:.
  EXPECT_EQ(fs->resolve("C:\\WWIV\\DATA\\"), t.path("srv/WWIV/DATA/"));
  std::string here;
  for (char c : t.path("srv/WWIV")) here += c == '/' ? '\\' : c;
  EXPECT_EQ(fs->current_directory_text(), here);
  EXPECT_EQ(fs->resolve("\\"), t.path().substr(0, 3));  // the drive's root
}

TEST(WinSystem, ACommandLineRunsThroughTheShellAndGivesItsExitCode) {
  TempTree t;
  std::unique_ptr<System> sys = make_windows_system();
  EXPECT_EQ(sys->run_and_wait("exit 3"), 3);
  EXPECT_EQ(sys->run_and_wait("echo ran> RAN.TXT"), 0);
  EXPECT_EQ(t.read("RAN.TXT"), "ran\r\n");
}

TEST(WinSystem, TheProgramsOwnFileNameIsComparedWithoutCase) {
  const std::string self = own_program_path("network2");
  EXPECT_TRUE(path_mentions(self, "PLATFORM_TEST.EXE")) << self;
  EXPECT_TRUE(path_mentions("C:\\wwiv\\Network2.exe", "NETWORK2.EXE"));
  EXPECT_TRUE(path_mentions("C:\\wwiv\\de512.exe", "DE512"));
  EXPECT_FALSE(path_mentions("C:\\wwiv\\vorlix.exe", "DE512"));
}

}  // namespace
}  // namespace vorlix
