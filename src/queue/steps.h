// The steps a commit makes once its record is on the disk, one
// implementation for the commit and for the start-up that finishes a commit
// cut off: each can be made again (a work file that is gone was renamed, a
// line that is there is not appended twice, a file already gone is not
// missed), so a run killed at any point leaves the next start to make them
// again. What each step changed is noted in `touched`, to be brought to the
// disk at the point the sync policy chooses.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "hostdata/run.h"
#include "queue/name_source.h"
#include "queue/record.h"
#include "queue/sync_policy.h"

namespace vorlix {

class Steps {
 public:
  Steps(Run& run, QueueNames& names, Touched& touched)
      : run_(run), names_(names), touched_(touched) {}

  // Each work file to its packet file (a fresh name where the one noted is
  // taken meanwhile; `in` then holds the name it got). False when one could
  // not be renamed.
  bool rename_all(Intent& in);
  // The write-backs, after the marks: files absorbed, small files written,
  // files replaced, bytes patched, lines appended.
  bool write_back(const Intent& in);
  // What follows: files put in place, then files removed. False when a file
  // that must go is still there.
  bool place_and_remove(const Intent& in);
  // Every step of a record, its marks too, brought to the disk. True when
  // all are done and there. The runs of marks whose file was gone are added
  // to `lost` (queue/lost_marks.h).
  bool roll_forward(Intent& in, std::vector<Intent::MarkRun>& lost);
  // What the steps changed brought to the disk.
  bool sync_all();
  // The first step that failed: the file and the system's reason.
  const std::string& failure() const { return failure_; }

 private:
  // Notes a step that failed, with the reason the system gave; false.
  bool failed(const std::string& what, const std::string& path);
  bool rename_into_queue(const std::string& from, std::string& to);
  bool replace_file(const std::string& work, const std::string& path);
  bool patch_file(const Intent::Patch& p);
  bool append_once(const Intent::Patch& p);
  bool write_whole(const std::string& path, const std::string& bytes);
  bool remove_file(const std::string& path);
  bool absorb_file(const Intent::Absorb& a);
  void place_file(const std::string& from, const std::string& name);

  Run& run_;
  QueueNames& names_;
  Touched& touched_;
  std::string failure_;
};

// The size a file has now (0 when it is not there) and whether its last
// byte ends a line.
std::pair<uint64_t, bool> size_and_line_end(Run& run, const std::string& path);

}  // namespace vorlix
