#include "driver/periodic.h"

#include <algorithm>

#include "console/file_helpers.h"
#include "console/output.h"
#include "inbound/taken_local.h"
#include "linking/forward.h"
#include "linking/link_table.h"
#include "queue/host_queue.h"
#include "platform/dos_rules.h"
#include "platform/format.h"

namespace vorlix {

namespace {

bool outbound_waits(Run& run, const LinkEntry& e) {
  const NetworkEntry& queue = run.networks.entries[static_cast<size_t>(e.queue_index)];
  const std::string outbound = format("%sS%u.NET", queue.directory().c_str(), e.queue_node);
  return file_exists(run.fs, outbound) || file_exists(run.fs, taken_name(outbound));
}

bool a_link_waits(Run& run) {
  TextStream in = open_stream_shared(run.fs, kLinkTable, "rt");
  if (!in) return false;
  LinkTableReader reader(in);
  LinkEntry e;
  for (;;) {
    LinkTableReader::Result r = reader.next(run, e);
    if (r == LinkTableReader::Result::End) return false;
    if (r == LinkTableReader::Result::Valid && outbound_waits(run, e)) return true;
  }
}

// WWIV 5 keeps its programs in the BBS main directory, where config.json is.
std::string host_command(Run& run) {
  if (!run.settings.host_run_command.empty()) return run.settings.host_run_command;
  if (!run.fs.exists("config.json")) return {};
  for (const DirEntry& e : run.fs.find("NETWORKC", false)) return "./" + e.name;
  return "networkc";
}

}  // namespace

bool periodic_has_work(Run& run) {
  if (run.fs.exists(kIntentRecord)) return true;
  for (const NetworkEntry& n : run.networks.entries) {
    if (has_leftovers(run, n.directory())) return true;
  }
  return a_link_waits(run);
}

void run_host_processing(Run& run, const QueueState& queue_state) {
  if (queue_state.committed_dirs.empty()) return;
  const std::string command = host_command(run);
  if (command.empty()) return;
  for (int16_t n = 0; n < run.networks.count(); ++n) {
    const std::string dir = run.networks.entries[static_cast<size_t>(n)].directory();
    std::string key = dos_upper(dir);
    if (!key.empty() && key.back() != '\\' && key.back() != '/') key += '\\';
    const auto& dirs = queue_state.committed_dirs;
    if (std::find(dirs.begin(), dirs.end(), key) == dirs.end()) continue;
    const std::string line = format("%s .%d", command.c_str(), int{n});
    append_log(run.out, run.fs, run.network_log, format("!  Host  :  %s", line.c_str()));
    std::optional<int> code = run.sys.run_and_wait(line);
    if (!code) {
      append_log(run.out, run.fs, run.network_log,
                 format("!*!* %s could not be started or did not end normally.", line.c_str()));
    } else if (*code != 0) {
      append_log(run.out, run.fs, run.network_log,
                 format("!*!* %s ended with exit code %d.", line.c_str(), *code));
    }
  }
}

}  // namespace vorlix
