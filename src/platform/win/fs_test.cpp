// The Windows file system's own rules: sharing modes as Windows enforces
// them, renames that never replace, the wait for writers, drive letters that
// are real, paths past MAX_PATH, read-only files, the system's reasons, and
// the program's own file name.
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
  HANDLE other = open_as_other(t.path("P1.NET"), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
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

TEST(WinPaths, EveryAbsolutePathTakesTheLongForm) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"C:/wwiv/nets/wwivnet/s1.net", L"\\\\?\\C:\\wwiv\\nets\\wwivnet\\s1.net"},
      {L"c:\\wwiv\\\\data//x", L"\\\\?\\c:\\wwiv\\data\\x"},
      {L"C:\\", L"\\\\?\\C:\\"},
      {L"\\\\server\\share\\wwiv\\s1.net", L"\\\\?\\UNC\\server\\share\\wwiv\\s1.net"},
      {L"//server/share/wwiv", L"\\\\?\\UNC\\server\\share\\wwiv"},
      {L"\\\\?\\C:\\x\\..\\y", L"\\\\?\\C:\\x\\..\\y"},  // prefixed: as it stands
      {L"\\\\.\\CON", L"\\\\.\\CON"},
      {L"nets\\wwivnet", L"nets\\wwivnet"},  // not absolute
      {L"C:data", L"C:data"},
      {L"\\wwiv", L"\\wwiv"},
  };
  for (const Case& c : cases) EXPECT_EQ(long_path_form(c.in), c.out) << from_wide(c.in);
  // A host path is made absolute by the system's rules first.
  TempTree t;
  t.mkdir("data");
  t.chdir("data");
  EXPECT_EQ(host_wide("../data/./s1.net"), long_path_form(to_wide(t.path("data/s1.net"))));
  EXPECT_EQ(host_wide("S1.NET."), long_path_form(to_wide(t.path("data/S1.NET"))));
}

TEST_F(WinFs, AFilePastMaxPathIsMadeWrittenRenamedListedAndRemoved) {
  std::string dir, host = t.path();
  while (host.size() <= 300) {
    dir += "LONGPATH\\";
    host += "/LONGPATH";
    ASSERT_TRUE(fs->make_directory(dir)) << fs->last_error();
  }
  ASSERT_GT(t.path().size() + dir.size() + 6, 260u);
  {
    File f = File::open(*fs, dir + "S1.NET", OpenMode::Create, Share::DenyWrite);
    ASSERT_TRUE(f) << fs->last_error();
    ASSERT_TRUE(f.write("queued"));
    ASSERT_TRUE(f.close());
  }
  ASSERT_TRUE(fs->rename_new(dir + "S1.NET", dir + "S1.VLX")) << fs->last_error();
  const std::vector<DirEntry> found = fs->find(dir + "*.*", false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "S1.VLX");
  EXPECT_EQ(found[0].size, 6u);
  File back = File::open(*fs, dir + "S1.VLX", OpenMode::Read, Share::DenyWrite);
  std::string bytes(6, '\0');
  ASSERT_TRUE(back);
  EXPECT_EQ(back.read(bytes.data(), bytes.size()), 6u);
  EXPECT_EQ(bytes, "queued");
  back.close();
  EXPECT_TRUE(fs->remove(dir + "S1.VLX")) << fs->last_error();
  EXPECT_FALSE(fs->exists(dir + "S1.VLX"));
  EXPECT_EQ(GetFileAttributesW(long_path_form(to_wide(host + "/S1.VLX")).c_str()),
            INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(long_path_form(to_wide(host)).c_str()), INVALID_FILE_ATTRIBUTES);
}

// The host's outbound file with the read-only attribute is taken, and its
// work name removed, as any other; a read-only file in the way of a rename
// is replaced.
TEST_F(WinFs, AReadOnlyFileIsTakenRemovedAndReplaced) {
  auto read_only = [&](const std::string& name) {
    return SetFileAttributesW(to_wide(t.path(name)).c_str(), FILE_ATTRIBUTE_READONLY) != 0;
  };
  t.write("S1.NET", "queued");
  ASSERT_TRUE(read_only("S1.NET"));
  ASSERT_FALSE(DeleteFileW(to_wide(t.path("S1.NET")).c_str()));  // what the system does alone
  ASSERT_TRUE(fs->rename_new("S1.NET", "S1.VLX"));
  EXPECT_TRUE(fs->remove("S1.VLX")) << fs->last_error();
  EXPECT_FALSE(t.exists("S1.VLX"));
  EXPECT_FALSE(t.exists("S1.NET"));

  t.write("P1.NET", "old");
  t.write("W.VLQ", "new");
  ASSERT_TRUE(read_only("P1.NET"));
  EXPECT_TRUE(fs->rename("W.VLQ", "P1.NET")) << fs->last_error();
  EXPECT_EQ(t.read("P1.NET"), "new");
  EXPECT_FALSE(t.exists("W.VLQ"));
}

// A refused rename or removal says why in the system's words.
TEST_F(WinFs, ARefusedRenameOrRemovalKeepsTheSystemsReason) {
  t.write("S1.NET", "a");
  t.write("S1.VLX", "b");
  EXPECT_FALSE(fs->rename_new("S1.NET", "S1.VLX"));
  EXPECT_EQ(fs->last_error(), windows_error_text(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(fs->last_error().starts_with("Windows error")) << fs->last_error();
  EXPECT_TRUE(fs->rename_new("S1.NET", "S2.NET"));
  EXPECT_EQ(fs->last_error(), "");
  HANDLE host = open_as_other(t.path("S2.NET"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(host, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(fs->remove("S2.NET"));
  EXPECT_EQ(fs->last_error(), windows_error_text(ERROR_SHARING_VIOLATION));
  CloseHandle(host);
  EXPECT_FALSE(fs->remove("GONE.NET"));
  EXPECT_EQ(fs->last_error(), windows_error_text(ERROR_FILE_NOT_FOUND));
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
