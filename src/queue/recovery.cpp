// Recovery and sweeping at start-up.
#include "queue/recovery.h"

#include <optional>
#include <set>
#include <string>

#include "console/file_helpers.h"
#include "console/output.h"
#include "platform/format.h"
#include "queue/mark_runs.h"
#include "queue/name_source.h"
#include "queue/paths.h"
#include "queue/private_names.h"
#include "queue/record.h"
#include "queue/steps.h"
#include "queue/sync_policy.h"

namespace vorlix {

namespace {

// The parsed record of that name; none, said on the console and in the
// log, when it cannot be read.
std::optional<Intent> read_record(Run& run, const char* name) {
  std::optional<std::string> text = read_record_text(run, name);
  std::optional<Intent> in;
  if (text) in = parse_intent(*text);
  if (!in) {
    print(run.out, format("ERROR: %s cannot be read; it is left for the sysop.\n", name));
    append_log(run.out, run.fs, run.network_log,
               format("!*!* %s cannot be read; nothing is queued until it is gone.", name));
  }
  return in;
}

// The marks an earlier run left to reach the disk in their own time: any a
// power cut lost are written again, and the files synced, before the record
// of them goes.
bool settle_marks_left(Run& run, QueueState& state) {
  run.fs.remove(kMarksWork);
  if (!run.fs.exists(kMarksRecord)) return true;
  std::optional<Intent> in = read_record(run, kMarksRecord);
  if (!in) return false;
  Touched touched;
  bool ok = true;
  if (!in->boot.empty() && in->boot == run.sys.boot_id()) {
    // The system has not started again since: the marks are in its cache,
    // whatever the files are called now, and only need bringing to the disk.
    std::set<std::string> files;
    for (const Intent::MarkRun& r : in->mark_runs) {
      files.insert(r.path);
      if (!r.then.empty()) files.insert(r.then);
    }
    for (const std::string& f : files) touched.earlier_file(f);
  } else {
    ok = mark_runs_again(run, in->mark_runs, touched);
  }
  ok = touched.sync(run) && ok;
  if (!ok) {
    append_log(run.out, run.fs, run.network_log,
               format("!*!* %s: marks of an earlier run cannot be written yet.", kMarksRecord));
    return false;
  }
  if (run.fs.remove(kMarksRecord)) run.fs.sync_directory(".");
  state.marks_on_their_way.clear();  // on the disk now, this run's too
  return true;
}

// A commit of an earlier run finished from its record.
bool finish_cut_off_commit(Run& run, QueueNames& names) {
  if (!run.fs.exists(kIntentRecord)) return true;
  std::optional<Intent> in = read_record(run, kIntentRecord);
  if (!in) return false;
  Touched touched;
  if (!Steps(run, names, touched).roll_forward(*in)) {
    append_log(
        run.out, run.fs, run.network_log,
        format("!*!* %s: a commit of an earlier run cannot be finished yet.", kIntentRecord));
    return false;
  }
  drop_intent(run);
  return true;
}

}  // namespace

bool recover_host_queue(Run& run, QueueState& state) {
  if (!settle_marks_left(run, state) || !finish_cut_off_commit(run, state.names)) return false;
  run.fs.remove(kIntentWork);
  for (const DirEntry& e : run.fs.find(kWriteWorkPattern, false)) run.fs.remove(e.name);
  for (const NetworkEntry& n : run.networks.entries) {
    const std::string dir = queue_dir_text(n.directory());
    for (const char* pattern : {kQueueWorkPattern, kWriteWorkPattern}) {
      for (const DirEntry& e : run.fs.find(dir + pattern, false)) run.fs.remove(dir + e.name);
    }
  }
  return true;
}

void sweep_write_work_files(Run& run, std::string_view dir) {
  std::string d(dir);
  if (!d.empty() && d.back() != '\\' && d.back() != '/' && d.back() != ':') d += '\\';
  for (const DirEntry& e : run.fs.find(d + kWriteWorkPattern, false)) run.fs.remove(d + e.name);
}

}  // namespace vorlix
