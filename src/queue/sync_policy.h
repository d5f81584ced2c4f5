// When what a commit changed reaches the disk. Every step of a commit is
// made at once; bringing the files to the disk is gathered (Touched) and
// done at one of three points, chosen by the caller (Settle):
// - Now: before the commit returns, and the record dropped;
// - Later: at the next commit of the same queue (or its settle), so that the
//   writing out runs while the caller works on; the record stays until then;
// - MarksLater: every step but the marks now; the marks reach the disk in
//   the system's own time, listed meanwhile in VORLIX.JNM with the start of
//   the system they were written in (its boot id). The next start writes
//   again any a power cut lost and syncs the files before the list goes
//   (queue/recovery.h).
// This file owns that choice, the sets of files gathered, and VORLIX.JNM.
// A policy that defers nothing (set_deferring(false)) makes every commit
// settle Now.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/run.h"
#include "platform/dos_fs.h"

namespace vorlix {

enum class Settle { Now, Later, MarksLater };

// Files and directories brought to the disk together at one point of a
// commit instead of a sync for each: what must be there before the record,
// and what the steps after it changed, once they are all done and before
// the record goes (each step can be done again until then). A file this run
// wrote is synced through the handle kept from its write (PendingSync),
// never opened again by its name; only the files an earlier run left are.
class Touched {
 public:
  // Held until the sync, a group at a time: a commit's steps may write
  // thousands of files (a finished record for each file received), each
  // through a handle of its own, and the system lets a process hold only so
  // many. A group is synced as soon as it is full, which is never too early.
  void file(PendingSync kept);
  // A file an earlier run wrote: opened by its name at the sync.
  void earlier_file(const std::string& path) { earlier_.push_back(path); }
  void dir_of(std::string_view path);
  // This run's files and the directories added to those to be synced
  // later (an earlier run's stay for sync).
  void take(std::vector<PendingSync>& files, std::vector<std::string>& dirs);
  bool sync(Run& run);

 private:
  std::vector<PendingSync> files_;
  std::vector<std::string> earlier_;
  std::set<std::string> dirs_;
  bool early_sync_failed_ = false;
};

// What a Settle::Later commit left to bring to the disk: the files its
// steps wrote and the files it marked, each through a handle of its own, so
// that the holders of the marked files may close them meanwhile.
struct Unsettled {
  std::vector<PendingSync> files;
  std::vector<std::string> dirs;
  std::string record;  // the commit's record file; none when it wrote none
  // Brings it all to the disk; true when it is there. A file that failed
  // fails every later try too.
  bool sync(Run& run);
};

class SyncPolicy {
 public:
  // What a commit asked for becomes Now while the policy defers nothing.
  Settle choose(Settle asked) const { return deferring_ ? asked : Settle::Now; }
  void set_deferring(bool on) { deferring_ = on; }

  // Writes VORLIX.JNM with these runs of marks (record lines) and those
  // this run's earlier such commits left, with the system's boot id; where
  // it cannot, syncs the marked files (through their holders' handles)
  // instead. False when neither is done. `on_their_way` holds the runs of
  // this run's earlier such commits and takes these once the record is
  // written.
  bool keep_marks_record(Run& run, std::string& on_their_way, std::string_view marks,
                         const std::string& boot, const std::vector<File*>& marked);

 private:
  bool deferring_ = true;
};

}  // namespace vorlix
