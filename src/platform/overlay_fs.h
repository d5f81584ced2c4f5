// A dry run's file system: every call that would create, change, move or
// remove a file of the tree is carried out on an overlay instead. A file
// that is written is first copied into a scratch directory outside the tree
// (under $TMPDIR) and written there; removals and renames are recorded.
// Reads, finds and every other question see the overlay, so that later
// steps of a run see what earlier ones "wrote". The tree itself is only
// read. The scratch directory goes with the object.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_fs.h"
#include "platform/unique_name.h"

namespace vorlix {

class OverlayDosFs : public DosFsWrapper {
 public:
  // The scratch directory is made in `scratch_parent` (empty: $TMPDIR, else
  // /tmp). Check `usable` before use.
  explicit OverlayDosFs(DosFs& target, std::string_view scratch_parent = {});
  ~OverlayDosFs() override;
  OverlayDosFs(const OverlayDosFs&) = delete;
  OverlayDosFs& operator=(const OverlayDosFs&) = delete;

  // False when the scratch directory could not be made.
  bool usable() const { return !scratch_.empty(); }

  std::unique_ptr<FileHandle> open(std::string_view p, OpenMode m, Share s) override;
  std::vector<DirEntry> find(std::string_view pattern, bool include_hidden) override;
  std::optional<std::string> create_unique_file(std::string_view dos_dir) override;
  bool exists(std::string_view p) override;
  bool is_directory(std::string_view p) override;
  std::optional<DosFileTime> get_file_time(std::string_view p) override;
  bool set_file_time(std::string_view p, DosFileTime t) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool rename_new(std::string_view from, std::string_view to) override;
  std::optional<FileId> file_id(std::string_view p) override;
  WriterCheck await_no_writers(std::string_view p, unsigned ms) override;
  bool remove(std::string_view p) override;
  bool make_directory(std::string_view p) override;
  bool sync_directory(std::string_view d) override;
  bool can_list(std::string_view d) override;
  bool keep_mode_of(std::string_view original, std::string_view copy) override;

  // What the run would have done to the tree, one line each, in path order:
  // "new      PATH (N bytes)", "changed  PATH (N bytes)", "renamed  FROM to
  // PATH" (", changed (N bytes)" when it was written too), "removed  PATH",
  // "new      PATH/" for a directory. A file written with the bytes it had
  // is left out. Paths below the working directory of the start are given
  // relative to it.
  std::vector<std::string> changes() const;

 private:
  struct Entry {
    std::string host;  // where the file or directory would be
    bool present = true;
    bool directory = false;
    std::string source;    // the host file that holds its bytes
    bool scratch = false;  // source is a copy in the scratch directory
    bool existed = false;  // the tree had this name before the run
    std::string from;      // a file of the tree it was renamed from
  };

  static std::string key_of(std::string_view host);
  std::string host_of(std::string_view dos_path);
  Entry* entry(std::string_view dos_path);
  const Entry* entry_at(const std::string& host) const;
  // The file as the overlay sees it: nullptr when the tree's own file holds.
  bool file_present(std::string_view dos_path);
  bool directory_present(const std::string& host);
  bool parent_present(const std::string& host);
  std::string new_scratch_file();
  // The entry of a file, its bytes in a scratch copy; nullptr when it is not
  // there (or is a directory) or the copy fails.
  Entry* writable_copy(std::string_view dos_path);
  Entry& fresh_entry(const std::string& host);
  std::string shown(const std::string& host) const;

  std::string scratch_;
  std::string start_dir_;
  unsigned next_scratch_ = 0;
  NameSource names_drawn_{fresh_name_seed()};
  std::map<std::string, Entry> entries_;  // by key_of(host)
};

}  // namespace vorlix
