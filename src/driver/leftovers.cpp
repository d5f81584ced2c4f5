/*
 * Finishes work that earlier runs left in the networks' directories, and returns a taken local.net
 * when a run is refused during start-up. finish_leftovers points the shared Run at one network
 * after another, so that the ordinary analysis works there unchanged, and OtherNetwork puts the
 * Run back at the end of each pass. Both functions report through the caller's QueueState.
 */
#include "driver/leftovers.h"

#include "console/file_helpers.h"
#include "driver/command_line.h"
#include "driver/phases.h"
#include "driver/run_lock.h"
#include "inbound/analysis.h"
#include "inbound/taken_local.h"
#include "queue/host_queue.h"
#include "subs/post_tally.h"

namespace vorlix {

namespace {

// The run works on another network for the while.
class OtherNetwork {
 public:
  OtherNetwork(Run& run, int16_t network)
      : run_(run),
        current_(run.networks.current),
        net_dir_(run.net_dir),
        local_net_(run.local_net_path) {
    run.networks.current = network;
    // `current` must already be changed here: the directory is asked of current_network(), and the
    // local.net path is built from it in turn.
    run.net_dir = run.current_network().directory();
    run.local_net_path = run.net_dir + "local.net";
  }
  ~OtherNetwork() {
    run_.networks.current = current_;
    run_.net_dir = net_dir_;
    run_.local_net_path = local_net_;
  }
  OtherNetwork(const OtherNetwork&) = delete;
  OtherNetwork& operator=(const OtherNetwork&) = delete;

 private:
  Run& run_;
  int16_t current_;
  std::string net_dir_, local_net_;
};

}  // namespace

void finish_leftovers(Run& run, SubsState& subs, FileServState& files, QueueState& queue_state) {
  if (queue_state.blocked) return;
  // A DE512 run does not count as having an analysis of its own, so its current network is
  // finished here too.
  const bool own_analysis = !de512_mode(run) && analyses_local_net(run);
  for (int16_t n = 0; n < run.networks.count(); ++n) {
    if (own_analysis && n == run.networks.current) continue;
    if (!has_leftovers(run, run.networks.entries[static_cast<size_t>(n)].directory())) continue;
    OtherNetwork other(run, n);
    analyze_local_packets(run, queue_state, inbound_services(subs, files));
    // `other` is still in scope, so the tallies are flushed with network n as the current one.
    flush_post_tallies(run, subs);
  }
}

void give_back_after_early_refusal(Run& run, QueueState& queue_state, TakenLocalNet& taken) {
  if (!taken.gives_back_once_locked(run)) return;
  if (run.network_log.empty()) {
    run.network_log = set_log_paths(run.fs, run.config.gfiles_dir(), "").network_log;
  }
  // Only while no other run works on the BBS; else the next run finishes it.
  std::optional<RunLock> lock =
      RunLock::acquire(run.fs.resolve(kLockFile, true), lock_wait_ms(run.sys));
  if (!lock) return;
  // The recovery comes before the giving back; when it fails, local.net stays taken. The lock is
  // held until the function returns, so it covers both steps.
  if (!recover_host_queue(run, queue_state)) return;
  taken.give_back(run);
}

}  // namespace vorlix
