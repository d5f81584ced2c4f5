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

void Touched::take(std::vector<std::string>& files, std::vector<std::string>& dirs) {
  files = std::move(files_);
  dirs.assign(dirs_.begin(), dirs_.end());
  files_.clear();
  dirs_.clear();
}

bool Touched::sync(Run& run, bool each) {
  const std::vector<std::string> dirs(dirs_.begin(), dirs_.end());
  const bool ok = each ? run.fs.sync_each(files_, dirs) : run.fs.sync_all(files_, dirs);
  files_.clear();
  dirs_.clear();
  return ok;
}

bool Unsettled::sync(Run& run) {
  bool ok = true;
  for (File* file : marked) ok = file->sync() && ok;
  return run.fs.sync_all(files, dirs) && ok;
}

bool SyncPolicy::keep_marks_record(Run& run, std::string& on_their_way, std::string_view marks,
                                   const std::string& boot,
                                   const std::vector<std::string>& marked_paths) {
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
  return run.fs.sync_each(marked_paths, {});
}

}  // namespace vorlix
