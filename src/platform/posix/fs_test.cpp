// The directory-level calls of the POSIX file system, on real directories.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "gtest/gtest.h"
#include "platform/dos_fs.h"
#include "platform/fs_handle.h"
#include "platform/fs_resolve.h"
#include "platform/fs_test_tree.h"
#include "tests/support/descriptor_limit.h"

namespace vorlix {
namespace {

using fs_testing::TempTree;

std::vector<std::string> names_of(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const DirEntry& e : entries) out.push_back(e.name);
  return out;
}

TEST(Find, WildcardsInNameOrderFilesOnly) {
  TempTree t;
  t.mkdir("NET");
  for (const char* n : {"s20.net", "S1.NET", "P1.NET", "s1.net", "README", ".hidden.net", "L5.$$$"})
    t.write(std::string("NET/") + n, n);
  t.mkdir("NET/SUB.NET");  // directories are never returned
  auto fs = make_posix_fs("");

  struct Case {
    const char* pattern;
    bool hidden;
    std::vector<std::string> names;
  } cases[] = {
      {"NET\\S*.NET", false, {"S1.NET", "s1.net", "s20.net"}},
      {"net/*.net", false, {"P1.NET", "S1.NET", "s1.net", "s20.net"}},
      {"NET\\*.NET", true, {".hidden.net", "P1.NET", "S1.NET", "s1.net", "s20.net"}},
      {"NET\\*", false, {"README"}},
      {"NET\\*.*", false, {"L5.$$$", "P1.NET", "README", "S1.NET", "s1.net", "s20.net"}},
      {"NET\\p1.net", false, {"P1.NET"}},
      {"NET\\L*.$$$", false, {"L5.$$$"}},
      {"NET\\X*.NET", false, {}},
      {"NOWHERE\\*.*", false, {}},
      {"NET\\", false, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names_of(fs->find(c.pattern, c.hidden)), c.names) << c.pattern;

  t.chdir("NET");
  auto found = fs->find("S1.NET", false);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].size, 6u);
  EXPECT_FALSE(found[0].hidden);
  EXPECT_FALSE(found[0].directory);
  EXPECT_TRUE(fs->find("*.NET", true)[0].hidden);
}

// A directory that is there but cannot be listed (here: no descriptor
// left) is not an empty one: the failure is counted with its reason, and
// nothing of it is kept for the next listing. One that is not there is no
// failure.
TEST(Find, AListingThatCannotBeReadIsCountedWithItsReason) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own checks need a descriptor while none is left";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizers' own checks need a descriptor while none is left";
#endif
#endif
  TempTree t;
  t.write("vorlix.dat", "x");
  auto fs = make_posix_fs("");
  EXPECT_TRUE(fs->find("NOSUCH\\*.*", false).empty());
  EXPECT_EQ(fs->listing_failures().count, 0u);
  DescriptorsLeft none_left(0);
  ASSERT_TRUE(none_left.set());
  const std::vector<DirEntry> found = fs->find("VORLIX.DAT", true);
  const ListingFailures failed = fs->listing_failures();
  ASSERT_TRUE(none_left.restore());
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(failed.count, 1u);
  EXPECT_EQ(failed.dir.substr(0, t.path().size()), t.path());
  EXPECT_EQ(failed.reason, system_error_text(EMFILE));
  EXPECT_EQ(names_of(fs->find("VORLIX.DAT", true)), std::vector<std::string>{"vorlix.dat"});
  EXPECT_EQ(fs->listing_failures().count, 1u);
}

TEST(UniqueFile, EightCharactersInTheTreesCase) {
  TempTree t;
  t.mkdir("BADLINK");
  auto fs = make_posix_fs("");
  std::set<std::string> seen;
  for (const char* dir : {"BADLINK\\", "badlink", "BADLINK/"}) {
    auto made = fs->create_unique_file(dir);
    ASSERT_TRUE(made) << dir;
    std::string prefix = with_trailing_separator(dir);
    ASSERT_EQ(made->size(), prefix.size() + 8) << *made;
    EXPECT_EQ(made->substr(0, prefix.size()), prefix);
    std::string name = made->substr(prefix.size());
    for (char c : name) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << name;
    EXPECT_EQ(t.read("BADLINK/" + name), "");
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_FALSE(fs->create_unique_file("NOWHERE\\"));

  t.write("config.dat", "");
  auto lower = fs->create_unique_file("");
  ASSERT_TRUE(lower);
  ASSERT_EQ(lower->size(), 8u);
  for (char c : *lower) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << *lower;
  EXPECT_TRUE(t.exists(*lower));
}

TEST(FileTimes, PackedLocalTimeReadAndSet) {
  TempTree t;
  t.write("X.DAT", "x");
  auto fs = make_posix_fs("");
  DosFileTime packed{(13 << 11) | (45 << 5) | 15, (18 << 9) | (7 << 5) | 29};
  ASSERT_TRUE(fs->set_file_time("x.dat", packed));
  EXPECT_EQ(fs->get_file_time("X.DAT"), packed);

  struct stat st {};
  ASSERT_EQ(stat(t.path("X.DAT").c_str(), &st), 0);
  std::tm local{};
  time_t m = st.st_mtim.tv_sec;
  localtime_r(&m, &local);
  EXPECT_EQ(local.tm_year, 98);
  EXPECT_EQ(local.tm_mon, 6);
  EXPECT_EQ(local.tm_mday, 29);
  EXPECT_EQ(local.tm_hour, 13);
  EXPECT_EQ(local.tm_min, 45);
  EXPECT_EQ(local.tm_sec, 30);
  EXPECT_EQ(st.st_atim.tv_sec, st.st_mtim.tv_sec);

  EXPECT_FALSE(fs->get_file_time("NONE.DAT"));
  EXPECT_FALSE(fs->set_file_time("NONE.DAT", packed));
}

TEST(DirectoryCalls, RenameRemoveMakeChange) {
  TempTree t;
  t.write("config.dat", "");  // a lower-case tree
  t.write("linknets.net", "old");
  t.write("TEMP.INI", "new");
  auto fs = make_posix_fs("");

  // The work file takes the place of the existing spelling: no second file.
  ASSERT_TRUE(fs->rename("TEMP.INI", "LINKNETS.NET"));
  EXPECT_EQ(t.read("linknets.net"), "new");
  EXPECT_FALSE(t.exists("LINKNETS.NET"));
  EXPECT_FALSE(t.exists("TEMP.INI"));
  EXPECT_FALSE(fs->rename("TEMP.INI", "X.NET"));

  ASSERT_TRUE(fs->rename("linknets.net", "PEBRO.BAK"));
  EXPECT_EQ(t.read("pebro.bak"), "new");

  EXPECT_TRUE(fs->make_directory("BADLINK"));
  EXPECT_FALSE(fs->make_directory("BADLINK\\"));  // exists
  EXPECT_TRUE(fs->is_directory("badlink"));
  EXPECT_TRUE(t.exists("badlink"));
  EXPECT_TRUE(fs->exists("BADLINK"));
  EXPECT_TRUE(fs->exists("PEBRO.BAK"));
  EXPECT_FALSE(fs->is_directory("PEBRO.BAK"));
  EXPECT_FALSE(fs->exists("NONE"));
  EXPECT_TRUE(fs->sync_directory("BADLINK\\"));
  EXPECT_FALSE(fs->sync_directory("NONE\\"));
  // Synced by their names: a file that is gone is passed over, a directory
  // that is not there is not synced.
  const std::vector<std::string> few = {"GONE.NET"};
  const std::vector<std::string> many = {"PEBRO.BAK", "GONE.NET", "BADLINK\\GONE.NET",
                                         "CONFIG.DAT"};
  const std::vector<std::string> dirs = {"BADLINK\\", "."};
  const std::vector<std::string> missing = {"NONE\\"};
  EXPECT_TRUE(fs->sync_each(few, {}));
  EXPECT_TRUE(fs->sync_each(many, dirs));
  EXPECT_FALSE(fs->sync_each({}, missing));
  EXPECT_FALSE(fs->sync_each(many, missing));

  // Thousands of files synced by their names, with few descriptors left:
  // never all held open at once.
  {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
      names.push_back("BADLINK\\F" + std::to_string(i) + ".VLP");
      t.write("badlink/F" + std::to_string(i) + ".VLP", "part");
    }
    DescriptorsLeft few_left(100);
    ASSERT_TRUE(few_left.set());
    const bool synced = fs->sync_each(names, dirs);
    ASSERT_TRUE(few_left.restore());
    EXPECT_TRUE(synced);
    for (const std::string& name : names) EXPECT_TRUE(fs->remove(name));
  }

  EXPECT_FALSE(fs->remove("BADLINK"));  // not a file
  EXPECT_TRUE(fs->remove("PEBRO.BAK"));
  EXPECT_FALSE(t.exists("pebro.bak"));
  EXPECT_FALSE(fs->remove("PEBRO.BAK"));

  ASSERT_TRUE(fs->change_directory("BADLINK\\"));
  EXPECT_EQ(working_directory(), t.path("badlink"));
  EXPECT_FALSE(fs->change_directory("NONE"));
}

// The processes that hold a file whose name is gone.
std::set<pid_t> holders_of_removed(const std::string& path) {
  std::set<pid_t> out;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* p = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(p->d_name));
    if (pid <= 0) continue;
    const std::string fds = "/proc/" + std::string(p->d_name) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (d == nullptr) continue;
    while (dirent* f = readdir(d)) {
      char target[4096];
      const ssize_t n = readlink((fds + "/" + f->d_name).c_str(), target, sizeof target);
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == path + " (deleted)") {
        out.insert(pid);
      }
    }
    closedir(d);
  }
  closedir(proc);
  return out;
}

// A large file's name goes at once; its space is let go only once the run
// that removed it has ended, by a process of its own, and then surely. A
// small one goes whole with its name.
TEST(DirectoryCalls, ALargeFileIsLetGoOnceTheRunHasEnded) {
  TempTree t;
  t.write("SMALL.VLX", std::string(4096, 'x'));
  t.write("BIG.VLX", std::string(size_t{17} << 20, 'x'));
  auto fs = make_posix_fs("");
  ASSERT_TRUE(fs->remove("SMALL.VLX"));
  EXPECT_TRUE(holders_of_removed(t.path("SMALL.VLX")).empty());

  const std::string big = t.path("BIG.VLX");
  const pid_t run = fork();
  ASSERT_GE(run, 0);
  if (run == 0) {
    if (!make_posix_fs("")->remove("BIG.VLX") || access(big.c_str(), F_OK) == 0) _exit(1);
    const std::set<pid_t> holders = holders_of_removed(big);
    _exit(holders.size() == 1 && holders.count(getpid()) == 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(run, &status, 0), run);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // gone by name, held by one other process
  bool let_go = false;
  for (int tries = 0; tries < 1000 && !let_go; ++tries) {
    let_go = holders_of_removed(big).empty();
    if (!let_go) {
      timespec pause{0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  EXPECT_TRUE(let_go);
}

// A name that only a hidden file holds is that file for every call that
// acts on an existing file, as `find` gives it: the existence test and the
// open that follows it agree. A plain file of the name comes first.
TEST(HiddenFiles, TheNameFindMatchesIsTheFileThatIsOpened) {
  TempTree t;
  t.mkdir("NET");
  t.write(".VORLIX.DAT", "hidden settings");
  t.write("NET/.s5.net", "queued");
  t.write(".both.dat", "hidden");
  t.write("BOTH.DAT", "plain");
  auto fs = make_posix_fs("");

  auto read_all = [&](std::string_view name) {
    File f = File::open(*fs, name, OpenMode::Read, Share::DenyWrite);
    std::string out;
    if (!f) return std::string("(not opened)");
    f.read_exact(out, static_cast<size_t>(f.size().value_or(0)));
    return out;
  };
  ASSERT_EQ(fs->find("VORLIX.DAT", true).size(), 1u);
  EXPECT_EQ(read_all("VORLIX.DAT"), "hidden settings");
  EXPECT_EQ(read_all("vorlix.dat"), "hidden settings");
  EXPECT_EQ(read_all("NET\\S5.NET"), "queued");
  EXPECT_EQ(read_all("BOTH.DAT"), "plain");
  EXPECT_TRUE(fs->exists("NET\\S5.NET"));
  EXPECT_TRUE(fs->get_file_time("VORLIX.DAT"));

  // Writing by the name goes to the hidden file; no second spelling is made.
  {
    File f = File::open(*fs, "VORLIX.DAT", OpenMode::Append, Share::DenyWrite);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f.write("+"));
    ASSERT_TRUE(f.close());
  }
  EXPECT_EQ(t.read(".VORLIX.DAT"), "hidden settings+");
  EXPECT_FALSE(t.exists("VORLIX.DAT"));

  ASSERT_TRUE(fs->rename("NET\\S5.NET", "NET\\S5.TMP"));
  EXPECT_EQ(t.read("NET/S5.TMP"), "queued");
  EXPECT_FALSE(t.exists("NET/.s5.net"));
  EXPECT_TRUE(fs->remove("VORLIX.DAT"));
  EXPECT_FALSE(t.exists(".VORLIX.DAT"));
  EXPECT_FALSE(fs->exists("VORLIX.DAT"));
}

// The kept listing of a directory follows the changes made through the file
// system: a name in another case is the spelling on disk (the first of two
// in byte order), and a name removed or renamed away is not found again.
TEST(KeptListing, FollowsTheChangesMadeThroughTheFileSystem) {
  TempTree t;
  t.mkdir("D");
  t.mkdir("D/longdirname");
  for (const char* n : {"Twin.dat", "TWIN.dat", "a1.txt", "a2.txt", "a3.txt", "a4.txt", "a5.txt"})
    t.write(std::string("D/") + n, n);
  auto fs = make_posix_fs("");
  auto append = [&](std::string_view name, std::string_view bytes) {
    File f = File::open(*fs, name, OpenMode::Append, Share::DenyWrite);
    ASSERT_TRUE(f) << name;
    ASSERT_TRUE(f.write(bytes));
    ASSERT_TRUE(f.close());
  };
  EXPECT_EQ(fs->resolve("D\\LONGDIRN\\X", false), t.path("D/longdirname/X"));

  append("D\\twin.DAT", "+");
  EXPECT_EQ(t.read("D/TWIN.dat"), "TWIN.dat+");
  ASSERT_TRUE(fs->remove("D\\TWIN.dat"));
  append("D\\twin.DAT", "+");
  EXPECT_EQ(t.read("D/Twin.dat"), "Twin.dat+");

  ASSERT_TRUE(fs->rename("D\\TWIN.DAT", "D\\Moved.Dat"));
  append("D\\MOVED.DAT", "+");
  EXPECT_EQ(t.read("D/Moved.Dat"), "Twin.dat++");
  EXPECT_FALSE(fs->exists("D\\twin.dat"));

  for (const char* n : {"D\\A1.TXT", "D\\A5.TXT", "D\\A3.TXT", "D\\A4.TXT"})
    ASSERT_TRUE(fs->remove(n)) << n;
  EXPECT_FALSE(fs->exists("D\\a1.txt"));
  EXPECT_FALSE(fs->exists("D\\A3.txt"));
  EXPECT_TRUE(fs->exists("D\\A2.TXT"));

  append("D\\New.Txt", "n");
  append("D\\NEW.TXT", "+");
  EXPECT_EQ(t.read("D/New.Txt"), "n+");
  EXPECT_FALSE(t.exists("D/NEW.TXT"));
  EXPECT_EQ(fs->resolve("D\\LONGDIRN\\X", false), t.path("D/longdirname/X"));
  EXPECT_EQ(names_of(fs->find("D\\*.*", false)),
            (std::vector<std::string>{"a2.txt", "Moved.Dat", "New.Txt"}));
}

}  // namespace
}  // namespace vorlix
