// The POSIX file system's HostNames: names found without regard to case by
// reading a directory's listing, and the listings it read kept while their
// directory stays as it was. Each PosixDosFs holds one; nothing else touches
// its listings.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos_fs.h"
#include "platform/fs_resolve.h"

namespace vorlix {

// Around a change of a directory's entries by this program: begin before it,
// end after it with the name it added and the one it took away (either may
// be empty). Where something else changed the directory since its listing
// was read, the listing is dropped instead.
struct DirectoryChange {
  std::string dir;
  bool listing_current = false;
};

class PosixHostNames final : public HostNames {
 public:
  std::optional<std::string> find_entry(const std::string& dir, std::string_view name,
                                        bool by_cut) override;
  bool is_directory(const std::string& path) override;
  bool lower_case_tree() override;

  // The names in a host directory ("." and ".." left out), for the lookups
  // without regard to case; valid until the next call. A directory's listing
  // is kept while the directory stays as it was (its identity, times and
  // size unchanged), and changes this program makes in it are noted in the
  // kept listing, so that a walk that makes many files in one directory does
  // not read it again for each of them. None when the directory cannot be
  // read.
  const std::vector<std::string>* directory_names(const std::string& dir);
  // Every listing that could not be read though its directory is there.
  const ListingFailures& listing_failures() const { return failures_; }
  DirectoryChange begin_directory_change(const std::string& dir);
  void end_directory_change(const DirectoryChange& change, std::string_view added,
                            std::string_view removed);

 private:
  struct DirectoryState {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{}, ctime{};
    off_t size = 0;
    bool operator==(const DirectoryState& o) const;
  };
  // A kept listing with its names indexed, so that a lookup in a directory
  // of many thousand files (FILEPART\ in a large batch) costs the same as
  // in one of a few: by the name as written (where it stands in `names`),
  // by the name in upper case (its spellings on disk), and, made at the
  // first lookup that needs it, by the upper-cased 8.3 cut.
  struct Listing {
    DirectoryState state;
    std::vector<std::string> names;
    std::unordered_map<std::string, size_t> position;
    std::unordered_map<std::string, std::vector<std::string>> by_upper;
    std::optional<std::unordered_map<std::string, std::vector<std::string>>> by_cut;
    void index();
    void add(std::string_view name);
    void remove(std::string_view name);
    const std::unordered_map<std::string, std::vector<std::string>>& cuts();
  };
  static std::optional<DirectoryState> state_of(const std::string& dir);
  // The kept listing of `dir`, read where there is none or it is out of
  // date; else none, with a listing that could be read but not kept in
  // unkept_ (`*unkept` true).
  Listing* listing(const std::string& dir, bool* unkept);
  // stat, noting the kind of what it found for is_directory.
  bool exists_path(const std::string& path);

  void note_failure(const std::string& dir, int error_number);

  std::map<std::string, Listing> kept_;
  ListingFailures failures_;
  // A listing that is not kept (it changed while it was read), for the
  // caller of directory_names until its next call.
  std::vector<std::string> unkept_;
  // The kind of the path exists_path last found, so that a walk that ends
  // on it need not ask again; taken by the walk right after.
  std::string last_found_;
  bool last_found_directory_ = false;
  // What lower_case_tree found, and the state of the working directory then.
  std::optional<DirectoryState> lower_tree_in_;
  bool lower_tree_ = false;
};

}  // namespace vorlix
