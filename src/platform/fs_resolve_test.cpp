// Resolution of DOS path texts to host paths, on real directories.
#include "platform/fs_resolve.h"

#include "gtest/gtest.h"
#include "platform/dos_fs.h"
#include "platform/fs_test_tree.h"

namespace vorlix {
namespace {

using fs_testing::TempTree;

struct Expect {
  const char* dos;
  bool for_create;
  const char* host;  // below the tree
};

void check(DosFs& fs, const TempTree& t, std::initializer_list<Expect> cases) {
  for (const Expect& e : cases) EXPECT_EQ(fs.resolve(e.dos, e.for_create), t.path(e.host)) << e.dos;
}

// A WWIV tree copied from C:\WWIV to <tmp>/srv/bbs/WWIV, upper-case names,
// with some of the spellings a Linux copy ends up with.
class CopiedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d :
         {"srv", "srv/bbs", "srv/bbs/WWIV", "srv/bbs/WWIV/Data", "srv/bbs/WWIV/NET",
          "srv/bbs/WWIV/net", "srv/bbs/WWIV/messages-archive", "srv/bbs/WWIV/GFILES"})
      t.mkdir(d);
    t.write("srv/bbs/WWIV/CONFIG.DAT", "");
    t.write("srv/bbs/WWIV/NET/s1.net.bak", "old");
    t.write("srv/bbs/WWIV/NET/p1.net", "");
    t.chdir("srv/bbs/WWIV");
    fs = make_native_fs("");
  }
  TempTree t;
  std::unique_ptr<DosFs> fs;
};

#ifndef _WIN32  // names that differ only in case
TEST_F(CopiedTree, ComponentsByCaseAndByCut) {
  check(*fs, t,
        {
            {"DATA\\", false, "srv/bbs/WWIV/Data/"},
            {"data", false, "srv/bbs/WWIV/Data/"},  // read as a directory text
            {"Data\\STATUS.DAT", false, "srv/bbs/WWIV/Data/STATUS.DAT"},
            {"net", false, "srv/bbs/WWIV/net/"},    // the exact spelling wins
            {"Net\\", false, "srv/bbs/WWIV/NET/"},  // else the first in name order
            {"NET\\P1.NET", false, "srv/bbs/WWIV/NET/p1.net"},
            {"MESSAGES\\X.DAT", false, "srv/bbs/WWIV/messages-archive/X.DAT"},
            // A file is never found by its cut: S1.NET is not s1.net.bak.
            {"NET\\S1.NET", false, "srv/bbs/WWIV/NET/S1.NET"},
            {"NET\\S1.NET", true, "srv/bbs/WWIV/NET/S1.NET"},
            {"NET\\..\\GFILES\\.\\NETDAT0.LOG", false, "srv/bbs/WWIV/GFILES/NETDAT0.LOG"},
            {"..\\WWIV\\data\\", false, "srv/bbs/WWIV/Data/"},
            {"", false, "srv/bbs/WWIV/"},
        });
  // The text ends at a NUL, as a C string would.
  using namespace std::string_view_literals;
  EXPECT_EQ(fs->resolve("NET\\P1.NET\0\\..\\..\\X"sv, true), t.path("srv/bbs/WWIV/NET/p1.net"));
}
#endif

#ifndef _WIN32  // host paths in POSIX form (win/fs_test.cpp has Windows' own)
TEST_F(CopiedTree, DriveFoundAmongAncestors) {
  check(*fs, t,
        {
            {"C:\\WWIV\\DATA\\", false, "srv/bbs/WWIV/Data/"},
            {"c:\\wwiv\\gfiles\\NETDAT0.LOG", false, "srv/bbs/WWIV/GFILES/NETDAT0.LOG"},
            {"C:\\WWIV\\NET\\P1.NET", true, "srv/bbs/WWIV/NET/p1.net"},
            {"C:\\WWIV\\NET\\P100.NET", true, "srv/bbs/WWIV/NET/P100.NET"},
            {"D:\\BBS\\WWIV\\NET\\", false, "srv/bbs/WWIV/NET/"},
            {"\\WWIV\\DATA\\", false, "srv/bbs/WWIV/Data/"},
            {"C:NET\\P1.NET", false, "srv/bbs/WWIV/NET/p1.net"},
        });
  // Found under no ancestor: the host root.
  EXPECT_EQ(fs->resolve("Q:\\NOWHERE\\X.DAT", false), "/NOWHERE/X.DAT");
  EXPECT_EQ(fs->resolve("C:\\", false), "/");
}
#endif

TEST_F(CopiedTree, AbsoluteHostPathsTriedFromTheRootFirst) {
  std::string net = t.path("srv/bbs/WWIV/NET");
  EXPECT_EQ(fs->resolve(net + "/p1.net", false), net + "/p1.net");
  EXPECT_EQ(fs->resolve(t.path("srv/bbs/wwiv/data"), false), t.path("srv/bbs/WWIV/Data/"));
  EXPECT_EQ(fs->resolve(net + "/VeryLongName.dat", true), net + "/VeryLong.dat");
}

TEST_F(CopiedTree, NewNamesAreCutAndKeepTheirCase) {
  check(*fs, t,
        {
            {"NET\\VeryLongName.Text", true, "srv/bbs/WWIV/NET/VeryLong.Tex"},
            {"NET\\VeryLongName.Text", false, "srv/bbs/WWIV/NET/VeryLongName.Text"},
            {"BADLINK\\", true, "srv/bbs/WWIV/BADLINK/"},
        });
}

#ifndef _WIN32  // host paths in POSIX form (win/fs_test.cpp has Windows' own)
TEST_F(CopiedTree, CurrentDirectoryWithoutMap) {
  std::string expect = "C:";
  for (char c : t.path("srv/bbs/WWIV")) expect += c == '/' ? '\\' : c;
  EXPECT_EQ(fs->current_directory_text(), expect);
  // The text resolves back to the working directory.
  EXPECT_EQ(fs->resolve(expect, false), t.path("srv/bbs/WWIV/"));
}
#endif

#ifndef _WIN32  // names that differ only in case
TEST(Resolve, LowerCaseTreeCreatesLowerCaseNames) {
  TempTree t;
  t.mkdir("net");
  t.write("config.dat", "");
  t.write("net/P1.NET", "");
  auto fs = make_native_fs("");
  check(*fs, t,
        {
            {"NET\\P100.NET", true, "net/p100.net"},
            {"NET\\P1.NET", true, "net/P1.NET"},  // an existing spelling is kept
            {"NET\\VeryLongName.Text", true, "net/verylong.tex"},
            {"NET\\P100.NET", false, "net/P100.NET"},
        });
  // A tree with both spellings of the host file is not a lower-case tree.
  t.write("CONFIG.DAT", "");
  EXPECT_EQ(fs->resolve("NET\\P100.NET", true), t.path("net/P100.NET"));
}
#endif

TEST(Resolve, TreeWithConfigJsonAloneIsLowerCase) {
  TempTree t;
  t.mkdir("net");
  t.write("config.json", "{}");
  auto fs = make_native_fs("");
  EXPECT_EQ(fs->resolve("NET\\P100.NET", true), t.path("net/p100.net"));
  // Beside a CONFIG.DAT it does not make the tree a lower-case one.
  t.write("CONFIG.DAT", "");
  EXPECT_EQ(fs->resolve("NET\\P100.NET", true), t.path("net/P100.NET"));
}

#ifndef _WIN32  // host paths in POSIX form (win/fs_test.cpp has Windows' own)
TEST(Resolve, DriveMap) {
  TempTree t;
  t.mkdir("c");
  t.mkdir("c/WWIV");
  t.mkdir("c/WWIV/DATA");
  t.mkdir("d");
  std::string map = "C=" + t.path("c") + "/,d=" + t.path("d") + ",junk,E=";
  auto fs = make_native_fs(map);
  t.chdir("c/WWIV");
  check(*fs, t,
        {
            {"C:\\WWIV\\data\\", false, "c/WWIV/DATA/"},
            {"C:\\WWIV\\NET\\P1.NET", false, "c/WWIV/NET/P1.NET"},
            {"C:\\..\\..\\WWIV", false, "c/WWIV/"},  // never above the drive's root
            {"D:\\FILES\\X.ZIP", false, "d/FILES/X.ZIP"},
            {"d:x.zip", false, "d/x.zip"},      // another drive: from its root
            {"C:DATA", false, "c/WWIV/DATA/"},  // the current drive: from here
        });
  EXPECT_EQ(fs->current_directory_text(), "C:\\WWIV");
  t.chdir("c");
  EXPECT_EQ(fs->current_directory_text(), "C:\\");
  // Outside every mapped root the first unmapped letter from C on is used,
  // so that the text does not resolve into a mapped drive.
  t.chdir("");
  std::string expect = "E:";
  for (char c : t.path()) expect += c == '/' ? '\\' : c;
  EXPECT_EQ(fs->current_directory_text(), expect);
}
#endif

TEST(Resolve, DriveMapFromEnvironment) {
  TempTree t;
  t.mkdir("g");
  set_host_env("VORLIX_DRIVES", "G=" + t.path("g"));
  auto fs = make_native_fs();
  unset_host_env("VORLIX_DRIVES");
  EXPECT_EQ(fs->resolve("G:\\A.TXT", false), t.path("g/A.TXT"));
}

}  // namespace
}  // namespace vorlix
