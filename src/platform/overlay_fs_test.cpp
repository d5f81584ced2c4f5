// The dry run's overlay on a real tree: what is written, renamed and removed
// is seen by every later call, and the tree's bytes, modes, times and names
// stay exactly as they were.
#include "platform/overlay_fs.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "gtest/gtest.h"
#include "platform/fs_test_tree.h"
#include "tests/support/host_files.h"
#include "tests/support/tree_snapshot.h"

namespace vorlix {
namespace {

using fs_testing::TempTree;

std::vector<std::string> names_of(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const DirEntry& e : entries) out.push_back(e.name);
  return out;
}

bool write_file(DosFs& fs, std::string_view path, OpenMode mode, std::string_view bytes) {
  File f = File::open(fs, path, mode, Share::DenyWrite);
  return f && f.write(bytes) && f.close();
}

std::string read_file(DosFs& fs, std::string_view path) {
  File f = File::open(fs, path, OpenMode::Read, Share::DenyNone);
  if (!f) return "<missing>";
  std::string out;
  char buf[256];
  while (size_t n = f.read(buf, sizeof buf)) out.append(buf, n);
  return out;
}

// A BBS tree in bbs/ (the working directory) and a place for the scratch
// directory beside it, in tmp/.
class Overlay : public ::testing::Test {
 protected:
  Overlay() {
    t.mkdir("bbs");
    t.mkdir("tmp");
    t.mkdir("bbs/NET");
    t.write("bbs/CONFIG.DAT", "config");
    t.write("bbs/NET/S1.NET", "queued");
    t.write("bbs/NET/P1.NET", "packets");
    t.write("bbs/NET/.HIDDEN.NET", "hidden");
    chmod(t.path("bbs/NET/P1.NET").c_str(), 0600);
    t.chdir("bbs");
    before = snapshot_tree(t.path("bbs"));
  }
  void expect_tree_unchanged() { EXPECT_EQ(snapshot_tree(t.path("bbs")), before); }

  TempTree t;
  std::unique_ptr<DosFs> posix = make_native_fs("");
  TreeSnapshot before;
};

TEST_F(Overlay, ReadsSeeWrites) {
  {
    OverlayDosFs fs(*posix, t.path("tmp"));
    ASSERT_TRUE(fs.usable());
    EXPECT_TRUE(write_file(fs, "NET\\S1.NET", OpenMode::Append, "+more"));
    EXPECT_EQ(read_file(fs, "net\\s1.net"), "queued+more");
    EXPECT_TRUE(write_file(fs, "NET\\P1.NET", OpenMode::Update, "P"));
    EXPECT_EQ(read_file(fs, "NET\\P1.NET"), "Packets");
    EXPECT_TRUE(write_file(fs, "CONFIG.DAT", OpenMode::Create, "new"));
    EXPECT_EQ(read_file(fs, "CONFIG.DAT"), "new");
    EXPECT_TRUE(write_file(fs, "NET\\NEW.NET", OpenMode::Append, "fresh"));
    EXPECT_TRUE(fs.exists("NET\\NEW.NET"));
    EXPECT_EQ(read_file(fs, "NET\\NEW.NET"), "fresh");
    // What cannot be done on the tree cannot be done on the overlay.
    EXPECT_FALSE(write_file(fs, "NET\\NONE.NET", OpenMode::ReadWrite, "x"));
    EXPECT_FALSE(write_file(fs, "NOWHERE\\A.NET", OpenMode::Create, "x"));
    EXPECT_FALSE(write_file(fs, "NET", OpenMode::Create, "x"));
    // A copy keeps the mode of what it stands for, and its time can be set.
    EXPECT_TRUE(fs.keep_mode_of("NET\\P1.NET", "NET\\NEW.NET"));
    std::tm noon{};
    noon.tm_hour = 12;
    noon.tm_mday = 1;
    noon.tm_mon = 5;
    noon.tm_year = 99;
    const DosFileTime when = pack_dos_time(noon);
    EXPECT_TRUE(fs.set_file_time("NET\\S1.NET", when));
    EXPECT_EQ(fs.get_file_time("NET\\S1.NET"), when);
    EXPECT_EQ(fs.find("NET\\S1.NET", false).at(0).size, 11u);
    expect_tree_unchanged();
  }
  expect_tree_unchanged();
}

TEST_F(Overlay, FindsMergeTheOverlayWithTheTree) {
  OverlayDosFs fs(*posix, t.path("tmp"));
  EXPECT_EQ(names_of(fs.find("NET\\*.NET", true)),
            (std::vector<std::string>{".HIDDEN.NET", "P1.NET", "S1.NET"}));
  EXPECT_TRUE(fs.remove("NET\\S1.NET"));
  EXPECT_TRUE(fs.rename("NET\\P1.NET", "NET\\P9.NET"));
  EXPECT_TRUE(write_file(fs, "NET\\P0.NET", OpenMode::Create, "zero"));
  EXPECT_TRUE(write_file(fs, "NET\\README", OpenMode::Create, "text"));
  EXPECT_EQ(names_of(fs.find("NET\\*.NET", false)), (std::vector<std::string>{"P0.NET", "P9.NET"}));
  EXPECT_EQ(names_of(fs.find("NET\\*.NET", true)),
            (std::vector<std::string>{".HIDDEN.NET", "P0.NET", "P9.NET"}));
  EXPECT_EQ(names_of(fs.find("NET\\*", false)), (std::vector<std::string>{"README"}));
  EXPECT_EQ(fs.find("NET\\P9.NET", false).at(0).size, 7u);
  // A directory of the overlay lists what is made in it.
  EXPECT_FALSE(fs.can_list("BADLINK"));
  EXPECT_TRUE(fs.make_directory("BADLINK"));
  EXPECT_FALSE(fs.make_directory("BADLINK"));
  EXPECT_TRUE(fs.is_directory("BADLINK"));
  EXPECT_TRUE(fs.can_list("BADLINK\\"));
  EXPECT_TRUE(fs.rename("NET\\P9.NET", "BADLINK\\P9.NET"));
  EXPECT_EQ(names_of(fs.find("BADLINK\\*.*", false)), (std::vector<std::string>{"P9.NET"}));
  EXPECT_EQ(read_file(fs, "BADLINK\\P9.NET"), "packets");
  EXPECT_EQ(names_of(fs.find("NET\\P*.NET", false)), (std::vector<std::string>{"P0.NET"}));
  expect_tree_unchanged();
}

TEST_F(Overlay, RenamesAndRemovals) {
  OverlayDosFs fs(*posix, t.path("tmp"));
  const std::optional<FileId> queued = fs.file_id("NET\\S1.NET");
  ASSERT_TRUE(queued);
  // Taken out of the writer's way: the same file under its new name.
  EXPECT_TRUE(fs.rename_new("NET\\S1.NET", "NET\\S1.VLX"));
  EXPECT_FALSE(fs.exists("NET\\S1.NET"));
  EXPECT_EQ(fs.file_id("NET\\S1.VLX"), queued);
  EXPECT_EQ(read_file(fs, "NET\\S1.NET"), "<missing>");
  EXPECT_FALSE(fs.rename("NET\\S1.NET", "NET\\S2.NET"));
  // No replacing by rename_new, of the tree's files or the overlay's.
  EXPECT_FALSE(fs.rename_new("NET\\S1.VLX", "NET\\P1.NET"));
  std::optional<std::string> work = fs.create_unique_file("NET");
  ASSERT_TRUE(work);
  EXPECT_EQ(work->rfind("NET\\", 0), 0u);
  EXPECT_EQ(work->size(), 12u);
  EXPECT_EQ(read_file(fs, *work), "");
  EXPECT_FALSE(fs.rename_new(*work, "NET\\S1.VLX"));
  EXPECT_NE(fs.create_unique_file("NET"), work);
  EXPECT_FALSE(fs.create_unique_file("NOWHERE"));
  // rename replaces.
  EXPECT_TRUE(write_file(fs, *work, OpenMode::Append, "wrapped"));
  EXPECT_TRUE(fs.rename(*work, "NET\\P1.NET"));
  EXPECT_EQ(read_file(fs, "NET\\P1.NET"), "wrapped");
  EXPECT_FALSE(fs.exists(*work));
  EXPECT_TRUE(fs.remove("NET\\S1.VLX"));
  EXPECT_FALSE(fs.remove("NET\\S1.VLX"));
  EXPECT_FALSE(fs.remove("NET\\NONE.NET"));
  EXPECT_FALSE(fs.file_id("NET\\S1.VLX"));
  // A removed name can be made again.
  EXPECT_TRUE(write_file(fs, "NET\\S1.NET", OpenMode::Append, "again"));
  EXPECT_EQ(read_file(fs, "NET\\S1.NET"), "again");
  expect_tree_unchanged();
}

TEST_F(Overlay, ListsWhatWouldHaveChangedAndLeavesNoScratch) {
  std::string scratch;
  {
    OverlayDosFs fs(*posix, t.path("tmp"));
    for (const auto& e : std::filesystem::directory_iterator(fs_path(t.path("tmp"))))
      scratch = path_text(e.path());
    EXPECT_NE(scratch, "");
    EXPECT_TRUE(fs.rename("NET\\S1.NET", "NET\\S1.VLX"));  // taken,
    EXPECT_TRUE(write_file(fs, "NET\\W.VLQ", OpenMode::Create, "wrapped"));
    EXPECT_TRUE(fs.rename_new("NET\\W.VLQ", "NET\\P2.NET"));  // committed,
    EXPECT_TRUE(fs.remove("NET\\S1.VLX"));                    // and gone
    EXPECT_TRUE(fs.rename("NET\\P1.NET", "NET\\P1.OLD"));
    EXPECT_TRUE(write_file(fs, "CONFIG.DAT", OpenMode::Append, "!"));
    EXPECT_TRUE(fs.make_directory("BADLINK"));
    // Taken and put back unchanged is no change at all.
    EXPECT_TRUE(fs.rename("NET\\.HIDDEN.NET", "NET\\X.TMP"));
    EXPECT_TRUE(fs.rename("NET\\X.TMP", "NET\\.HIDDEN.NET"));
    EXPECT_EQ(fs.changes(), (std::vector<std::string>{
                                "new      BADLINK/",
                                "changed  CONFIG.DAT (7 bytes)",
                                "renamed  NET/P1.NET to NET/P1.OLD",
                                "new      NET/P2.NET (7 bytes)",
                                "removed  NET/S1.NET",
                            }));
    expect_tree_unchanged();
  }
  EXPECT_FALSE(std::filesystem::exists(scratch));
  expect_tree_unchanged();
}

}  // namespace
}  // namespace vorlix
