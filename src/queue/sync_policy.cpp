// The sets of files a commit brings to the disk together, and the record of
// marks left to the cache.
#include "queue/sync_policy.h"

#include "queue/paths.h"
#include "queue/private_names.h"
#include "queue/record.h"

namespace vorlix {

void Touched::dir_of(std::string_view path) {
  const std::string dir = directory_part(path);
  dirs_.insert(dir.empty() ? std::string(".") : dir);
}

void Touched::file(PendingSync kept) {
  constexpr size_t kHeldAtOnce = 64;
  files_.push_back(std::move(kept));
  if (files_.size() < kHeldAtOnce) return;
  if (!sync_pending(files_)) early_sync_failed_ = true;
  files_.clear();
}

void Touched::take(std::vector<PendingSync>& files, std::vector<std::string>& dirs) {
  // A group synced early that failed fails the later sync too.
  if (early_sync_failed_) files.push_back(PendingSync::synced(false));
  early_sync_failed_ = false;
  for (PendingSync& kept : files_) files.push_back(std::move(kept));
  dirs.insert(dirs.end(), dirs_.begin(), dirs_.end());
  files_.clear();
  dirs_.clear();
}

// One sync of all of them at once: they are needed on the disk at the same
// point, in no order among themselves, and each sync on its own would be a
// journal commit of its own, waited for one after the other.
bool Touched::sync(Run& run) {
  const std::vector<std::string> dirs(dirs_.begin(), dirs_.end());
  const bool ok = run.fs.sync_each(earlier_, dirs, std::move(files_)) && !early_sync_failed_;
  early_sync_failed_ = false;
  files_.clear();
  earlier_.clear();
  dirs_.clear();
  return ok;
}

bool Unsettled::sync(Run& run) {
  for (const std::string& dir : dirs) files.push_back(run.fs.directory_for_sync(dir));
  dirs.clear();
  return sync_pending(files);
}

bool SyncPolicy::keep_marks_record(Run& run, std::string& on_their_way, std::string_view marks,
                                   const std::string& boot, const std::vector<File*>& marked) {
  // The runs of this run's earlier such commits go in again: the record
  // takes the place of theirs.
  std::string text = std::string(kIntentHeading) + "\nboot=" + boot + "\n";
  text.append(on_their_way).append(marks).append("end\n");
  File f = File::open(run.fs, kMarksWork, OpenMode::Create, Share::DenyWrite);
  bool ok = f && f.write(text) && f.sync();
  ok = f.close() && ok;
  if (ok && run.fs.rename(kMarksWork, kMarksRecord) && run.fs.sync_directory(".")) {
    on_their_way.append(marks);
    return true;
  }
  run.fs.remove(kMarksWork);
  // Without it the marks reach the disk now, before this commit's record goes.
  bool synced = true;
  for (File* file : marked) synced = file->sync() && synced;
  return synced;
}

}  // namespace vorlix
