#include "driver/periodic.h"

#include <algorithm>

#include "console/file_helpers.h"
#include "console/output.h"
#include "inbound/taken_local.h"
#include "linking/forward.h"
#include "linking/link_table.h"
#include "platform/dos_rules.h"
#include "platform/format.h"
#include "platform/fs_resolve.h"
#include "queue/host_queue.h"
#include "queue/record.h"

namespace vorlix {

namespace {

// How long a file the host may be writing is watched for a writer before it
// is left for the next periodic run (the host is at it meanwhile).
constexpr unsigned kWriterWaitMs = 200;

bool outbound_waits(Run& run, const LinkEntry& e) {
  const NetworkEntry& queue = run.networks.entries[static_cast<size_t>(e.queue_index)];
  const std::string outbound = format("%sS%u.NET", queue.directory().c_str(), e.queue_node);
  return file_exists(run.fs, outbound) || file_exists(run.fs, taken_name(outbound)) ||
         file_exists(run.fs, waiting_tail_name(outbound));
}

// A link waits, or the table holds what every run reports: a run then says
// it, where it would otherwise be silent for ever.
bool link_table_has_work(Run& run) {
  TextStream in = open_stream_shared(run.fs, kLinkTable, "rt");
  if (!in) return file_exists(run.fs, kLinkTable);
  LinkTableReader reader(in);
  LinkEntry e;
  for (;;) {
    LinkTableReader::Result r = reader.next(run, e);
    if (r == LinkTableReader::Result::End) return reader.field_count() != 0;
    if (r == LinkTableReader::Result::Invalid) return true;
    if (r == LinkTableReader::Result::Valid && outbound_waits(run, e)) return true;
  }
}

std::string host_command(Run& run) {
  return host_processing_command(run);
}

// A packet file the host's router takes (P*.NET in any case), or the
// local.net its network2 reads (in a lower-case tree by that name exactly,
// as WWIV 5 looks for it), that no program is writing any more.
bool holds_host_work(Run& run, const std::string& dir) {
  const bool exact = lower_case_tree();
  for (const DirEntry& e : run.fs.find(dir + "*.NET", false)) {
    const bool packets = e.name[0] == 'P' || e.name[0] == 'p';
    const bool local = exact ? e.name == "local.net" : dos_upper(e.name) == "LOCAL.NET";
    if (!packets && !local) continue;
    if (run.fs.await_no_writers(dir + e.name, kWriterWaitMs) != WriterCheck::Writing) return true;
  }
  return false;
}

bool committed_into(const QueueState& queue_state, const std::string& dir) {
  std::string key = dos_upper(dir);
  if (!key.empty() && key.back() != '\\' && key.back() != '/') key += '\\';
  const auto& dirs = queue_state.committed_dirs;
  return std::find(dirs.begin(), dirs.end(), key) != dirs.end();
}

// What the shell answers for a program it cannot find or start (cmd.exe's
// for one it does not know).
bool not_started(int code) {
  return code == 126 || code == 127 || code == 9009;
}

// On the console (the timer's journal) and in the log, as every failure.
void report_host_failure(Run& run, const std::string& text) {
  print(run.out, "ERROR: " + text + "\n");
  append_log(run.out, run.fs, run.network_log, "!*!* " + text);
}

}  // namespace

// WWIV 5 keeps its programs in the BBS main directory, where config.json is.
std::string host_processing_command(Run& run) {
  if (!run.settings.host_run_command.empty()) return run.settings.host_run_command;
  if (!run.fs.exists("config.json")) return {};
  for (const DirEntry& e : run.fs.find("NETWORKC", false)) return "./" + e.name;
  return "networkc";
}

bool periodic_has_work(Run& run) {
  if (!records_on_disk(run).empty()) return true;
  for (const NetworkEntry& n : run.networks.entries) {
    if (has_leftovers(run, n.directory())) return true;
  }
  if (link_table_has_work(run)) return true;
  if (host_command(run).empty()) return false;
  for (const NetworkEntry& n : run.networks.entries) {
    if (holds_host_work(run, n.directory())) return true;
  }
  return false;
}

bool run_host_processing(Run& run, const QueueState& queue_state) {
  const std::string command = host_command(run);
  if (command.empty()) return true;
  bool started = true;
  for (int16_t n = 0; n < run.networks.count(); ++n) {
    const std::string dir = run.networks.entries[static_cast<size_t>(n)].directory();
    if (!committed_into(queue_state, dir) && !holds_host_work(run, dir)) continue;
    const std::string line = format("%s .%d", command.c_str(), int{n});
    append_log(run.out, run.fs, run.network_log, format("!  Host  :  %s", line.c_str()));
    std::optional<int> code = run.sys.run_and_wait(line);
    if (!code) {
      started = false;
      report_host_failure(run,
                          format("%s could not be started or did not end normally.", line.c_str()));
    } else if (not_started(*code)) {
      started = false;
      report_host_failure(
          run, format("%s could not be started (exit code %d: the shell finds no such program, "
                      "or cannot run it); correct HOSTRUN=, or install the host's networkc "
                      "in the BBS main directory.",
                      line.c_str(), *code));
    } else if (*code != 0) {
      // The host's own failure, which its own log tells of: said, not ours.
      NoFailures host_own(run.out);
      append_log(run.out, run.fs, run.network_log,
                 format("!*!* %s ended with exit code %d.", line.c_str(), *code));
    }
  }
  return started;
}

int periodic_exit_code(const Run& run, int code) {
  return code == 0 && run.out.failures > 0 ? 1 : code;
}

}  // namespace vorlix
