// Recovery and sweeping at start-up.
#include "queue/recovery.h"

#include <map>
#include <optional>
#include <set>
#include <string>

#include "console/file_helpers.h"
#include "console/output.h"
#include "platform/dos_rules.h"
#include "platform/format.h"
#include "queue/lost_marks.h"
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
    // The system has not started again since: the marks are in its cache
    // and only need bringing to the disk, through the name the file has now.
    // A name that leads to other packets (the host read the file, removed
    // it and made a new one) leads to a file that is not ours to wait for:
    // the one marked is gone.
    std::map<std::string, const Intent::MarkRun*> first_of;
    for (const Intent::MarkRun& r : in->mark_runs) first_of.try_emplace(dos_upper(r.path), &r);
    std::set<std::string> files;
    for (const auto& [key, r] : first_of) {
      // One there that cannot be opened is synced all the same, and fails.
      const std::optional<bool> here = holds_mark_run(run, r->path, *r);
      if (here.value_or(true)) {
        files.insert(r->path);
      } else if (!r->then.empty() && holds_mark_run(run, r->then, *r).value_or(true)) {
        files.insert(r->then);
      }
    }
    for (const std::string& f : files) touched.earlier_file(f);
  } else {
    std::vector<Intent::MarkRun> lost;
    ok = mark_runs_again(run, in->mark_runs, touched, &lost);
    ok = ok && keep_lost_mark_runs(run, lost);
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

// Every commit of an earlier run finished from its record, in the order
// they were made. One that cannot be finished keeps its record and holds
// what it covers, and so does a later one that covers any of that (rolled
// forward first, it would change the files before the one it follows);
// the others go on. False when a record cannot be read.
bool finish_cut_off_commits(Run& run, QueueState& state) {
  bool readable = true;
  for (const std::string& name : records_on_disk(run)) {
    std::optional<Intent> in = read_record(run, name.c_str());
    if (!in) {
      readable = false;
      continue;
    }
    HeldRecord mine(name, files_covered(*in), files_only_appended(*in));
    if (const HeldRecord* before = state.waits_for(mine, nullptr)) {
      append_log(run.out, run.fs, run.network_log,
                 format("!*!* %s: a commit of an earlier run waits for %s.",
                        run.fs.shown_path(name).c_str(), run.fs.shown_path(before->name).c_str()));
      state.held.push_back(std::move(mine));
      continue;
    }
    Touched touched;
    Steps steps(run, state.names, touched);
    std::vector<Intent::MarkRun> lost;
    if (!steps.roll_forward(*in, lost) || !keep_lost_mark_runs(run, lost)) {
      const std::string& why = steps.failure();
      append_log(
          run.out, run.fs, run.network_log,
          format("!*!* %s: a commit of an earlier run cannot be finished yet (%s); what it "
                 "covers waits.",
                 run.fs.shown_path(name).c_str(), why.empty() ? "a step failed" : why.c_str()));
      state.held.push_back(std::move(mine));
      continue;
    }
    drop_intent(run, name);
  }
  return readable;
}

// The work files no record names: they belong to a run that stopped before
// its commit.
void sweep_work_files(Run& run, const std::set<std::string>& kept, const std::string& dir,
                      const char* pattern) {
  for (const DirEntry& e : run.fs.find(dir + pattern, false)) {
    if (!kept.contains(dos_upper(dir + e.name))) run.fs.remove(dir + e.name);
  }
}

}  // namespace

bool recover_host_queue(Run& run, QueueState& state) {
  state.held.clear();
  if (!settle_marks_left(run, state)) return false;
  const bool readable = finish_cut_off_commits(run, state);
  state.next_record = next_record_number(run);
  // A record that cannot be read may name any of them.
  if (!readable) return false;
  run.fs.remove(kIntentWork);
  std::set<std::string> kept;
  for (const HeldRecord& h : state.held) {
    kept.insert(h.files.begin(), h.files.end());
    kept.insert(h.appends.begin(), h.appends.end());
  }
  sweep_work_files(run, kept, "", kWriteWorkPattern);
  for (const NetworkEntry& n : run.networks.entries) {
    const std::string dir = queue_dir_text(n.directory());
    for (const char* pattern : {kQueueWorkPattern, kWriteWorkPattern})
      sweep_work_files(run, kept, dir, pattern);
  }
  return true;
}

void sweep_write_work_files(Run& run, std::string_view dir) {
  sweep_files_no_record_names(run, dir, kWriteWorkPattern);
}

void sweep_files_no_record_names(Run& run, std::string_view dir, const char* pattern) {
  std::string d(dir);
  if (!d.empty() && d.back() != '\\' && d.back() != '/' && d.back() != ':') d += '\\';
  sweep_work_files(run, files_named_by_records(run), d, pattern);
}

}  // namespace vorlix
