// What the queue keeps across the commits of one run, beside the shared
// context (Run): made by the driver before anything queues and handed to
// every HostQueue it makes, and to every phase that makes one.
#pragma once

#include <string>
#include <vector>

#include "queue/name_source.h"
#include "queue/sync_policy.h"

namespace vorlix {

struct QueueState {
  // A commit of an earlier run could not be finished at start-up: nothing
  // may be queued for the host in this run.
  bool blocked = false;
  // The directories (upper case) of the networks a commit put packet files
  // for the host into.
  std::vector<std::string> committed_dirs;
  // The runs of marks this run's commits left to reach the disk in the
  // system's own time, as their record VORLIX.JNM lists them: a later such
  // commit lists them again with its own.
  std::string marks_on_their_way;
  // When what a commit changed reaches the disk.
  SyncPolicy sync;
  // The names of the queue's files.
  QueueNames names;
};

}  // namespace vorlix
