// What the queue keeps across the commits of one run, beside the shared
// context (Run): made by the driver before anything queues and handed to
// every HostQueue it makes, and to every phase that makes one.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_rules.h"
#include "queue/name_source.h"
#include "queue/sync_policy.h"

namespace vorlix {

// A commit whose record stays (a step could not be made): what it covers
// waits for it.
struct HeldRecord {
  std::string name;               // its record file
  std::set<std::string> files;    // upper case (files_covered), but for
  std::set<std::string> appends;  // those it only appends lines to
  HeldRecord(std::string n, std::set<std::string> covered, std::set<std::string> appended)
      : name(std::move(n)), appends(std::move(appended)) {
    for (const std::string& f : covered) {
      if (!appends.contains(f)) files.insert(f);
    }
  }
};

struct QueueState {
  // A record the start-up could not read: what it covers is not known, so
  // nothing may be queued for the host in this run.
  bool blocked = false;
  // The commits, of this run or earlier ones, whose records stay: only the
  // files they cover wait (the links whose outbound files they remove, the
  // taken local.net whose packets they mark, the answers and host files they
  // write); other commits go on with records of their own.
  std::vector<HeldRecord> held;
  // Whether a held commit covers the file; its record when one does.
  const HeldRecord* holding(std::string_view path) const {
    const std::string key = dos_upper(path);
    for (const HeldRecord& h : held) {
      if (h.files.contains(key)) return &h;
    }
    return nullptr;
  }
  bool holds(std::string_view path) const { return holding(path) != nullptr; }
  // The first held commit that a commit covering `record` must wait for
  // (it changes a file that one covers, or appends to one that one
  // changes), and the file; none when it need not wait.
  const HeldRecord* waits_for(const HeldRecord& record, std::string* file) const {
    for (const HeldRecord& h : held) {
      for (const std::string& f : record.files) {
        if (h.files.contains(f) || h.appends.contains(f)) {
          if (file) *file = f;
          return &h;
        }
      }
      for (const std::string& f : record.appends) {
        if (h.files.contains(f)) {
          if (file) *file = f;
          return &h;
        }
      }
    }
    return nullptr;
  }
  // The number the next record takes; 0 until the records on the disk were
  // looked at.
  uint32_t next_record = 0;
  // The directories (upper case) of the networks a commit put packet files
  // for the host into.
  std::vector<std::string> committed_dirs;
  // The runs of marks this run's commits left to reach the disk in the
  // system's own time, as their record VORLIX.JNM lists them: a later such
  // commit lists them again with its own.
  std::string marks_on_their_way;
  // What the next commit must have on the disk before its record, beside
  // its own files: the directory of a file taken out of the host's way
  // (its new name), on its way there meanwhile.
  std::vector<PendingSync> before_next_record;
  // When what a commit changed reaches the disk.
  SyncPolicy sync;
  // The names of the queue's files.
  QueueNames names;
};

}  // namespace vorlix
