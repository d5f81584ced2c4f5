// The analysis of a network's local.net as a whole: the taken file and the
// holding files walked in their order, the taken file given back.
#include "inbound/analysis.h"

#include "console/output.h"
#include "inbound/analysis_walk.h"
#include "linking/text_files.h"
#include "platform/format.h"

namespace vorlix {

namespace {

// Each round of the give-back first takes up what the host's router wrote
// to a new local.net meanwhile, and walks it. A router that never stops
// writing must not hold the run for ever: no round starts after the third,
// nor later than kAbsorbWindowMs after the analysis began or once
// kAbsorbBytes came in. What the host writes after that is taken out of the
// way of the give-back as an arrival, which the next run takes up.
constexpr int kAbsorbRounds = 3;
constexpr int64_t kAbsorbWindowMs = 5000;
constexpr uint64_t kAbsorbBytes = uint64_t{64} << 20;
// The host may make a new local.net between our taking one and giving ours
// back; the two renames are tried again this often.
constexpr int kHandBackTries = 20;

}  // namespace

int Analysis::run_all() {
  net_count_.assign(run_.networks.entries.size(), 0);
  net_bytes_.assign(run_.networks.entries.size(), 0);
  if (taken_is_held()) {
    // Nothing can be committed, not even what is ours kept apart: the
    // taken file stays as it is, and the next run does it.
    log_blocked();
    return 1;
  }
  if (services_.tidy_transfers) services_.tidy_transfers(run_);
  int result = 0;
  gather();
  // Before the holding files are walked: what of ours the host put in
  // dead.net is held for this very walk.
  result |= sweep_dead_net();
  const std::string dir = directory_of(taken_.path());
  for (const DirEntry& e : run_.fs.find(dir + kHeldPattern, false)) {
    if (taken_.commit_failed()) break;
    result |= walk_file(dir + e.name, 0, Input::Holding);
  }
  if (!taken_.commit_failed() && taken_.there()) {
    result |= walk_file(taken_.path(), taken_.resume_offset(), Input::Taken);
  }
  if (taken_.commit_failed() && taken_.there() && !taken_is_held()) {
    // A commit failed: what is the host's still goes back now, and what is
    // ours is kept apart for the next run, where that can be written. (A
    // commit whose record stays holds the taken file: it goes back once
    // that commit is finished.)
    taken_.try_again();
    set_aside_walk(true);
  }
  give_back();
  if (!run_.settings.packscan_log.empty() && services_.write_extended_logs) {
    services_.write_extended_logs(run_, queue_state_);
  }
  statistics();
  return result;
}

int Analysis::set_aside_and_give_back() {
  net_count_.assign(run_.networks.entries.size(), 0);
  net_bytes_.assign(run_.networks.entries.size(), 0);
  // Only what was taken: a local.net the host has now is its own to read.
  if (!taken_is_held()) gather(false);
  if (!taken_.there()) return 0;
  if (taken_is_held()) {
    log_blocked();
    return 1;
  }
  int result = set_aside_walk();
  give_back();
  return result;
}

// The one walk that only keeps what is ours apart: for a run that stops
// before its analysis, and after a failed commit, which may have dropped
// the answer to a sub add request: given back, the host adds the
// subscriber and its back issues never go, so that walk stops before the
// first one and the file stays taken, for the next run to answer it.
int Analysis::set_aside_walk(bool after_failed_commit) {
  mode_ = Mode::SetAsideOnly;
  stop_at_sub_requests_ = after_failed_commit && run_.settings.back_issue_count != 0 &&
                          static_cast<bool>(services_.handle_sub_request);
  return walk_file(taken_.path(), taken_.resume_offset(), Input::Taken);
}

// A local.net the host made since, and what runs before left taken, go
// into the taken file (or become it). True when the taken file has more to
// walk now.
bool Analysis::gather(bool take_new) {
  const bool any = taken_.take_up_arrivals(queue_, take_new);
  if (any && !queue_.empty() && !commit_now()) return false;
  return any;
}

// The taken file goes back as local.net; where the host made a new one
// meanwhile, that one is taken up first and walked too, for a bounded while.
bool Analysis::give_back() {
  for (int round = 0;; ++round) {
    if (!taken_.goes_back()) break;
    if (!taken_.there()) return true;
    if (round >= kAbsorbRounds || run_.sys.monotonic_ms() - began_ms_ > kAbsorbWindowMs ||
        taken_.absorbed() >= kAbsorbBytes)
      return hand_back_leaving_arrivals();
    gather();
    if (taken_.commit_failed()) break;
    std::optional<uint64_t> size = taken_.size();
    if (size && *size > taken_.walked()) {
      walk_file(taken_.path(), taken_.walked(), Input::Taken);
      continue;
    }
    if (taken_.hand_back()) return true;
    if (!run_.fs.exists(taken_.local_net())) break;
  }
  taken_.log_kept();
  return false;
}

// Whether a commit not finished yet covers the taken file (it marks its
// packets, or writes how far it is committed): the file waits for it.
bool Analysis::taken_is_held() const {
  return queue_state_.blocked || queue_state_.holds(taken_.path()) ||
         queue_state_.holds(taken_state_path(net_dir_));
}

// The rounds are over: a local.net the host made meanwhile is taken out of
// the way as an arrival, not walked, and the taken file goes back.
bool Analysis::hand_back_leaving_arrivals() {
  bool left = false;
  for (int attempt = 0; attempt < kHandBackTries; ++attempt) {
    if (taken_.hand_back()) {
      if (left) {
        append_log(
            run_.out, run_.fs, run_.network_log,
            format("!*!* %s grew while it was analysed; what came last is kept apart, "
                   "and %.*s",
                   taken_.local_net().c_str(), static_cast<int>(kPutOff.size()), kPutOff.data()));
      }
      return true;
    }
    if (!run_.fs.exists(taken_.local_net()) ||
        !take_local_net(run_, queue_state_, net_dir_).taken())
      break;
    left = true;
  }
  taken_.log_kept();
  return false;
}

void Analysis::log_blocked() {
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* %s is kept for the next run: a commit of an earlier run is not "
                    "finished.",
                    taken_.path().c_str()));
}

int analyze_local_packets(Run& run, QueueState& queue_state, const InboundServices& services) {
  Analysis analysis(run, queue_state, services, true);
  return analysis.run_all();
}

int give_back_local_net(Run& run, QueueState& queue_state) {
  // The analysis keeps a reference to its services: they must outlive it.
  const InboundServices none{};
  Analysis analysis(run, queue_state, none, false);
  return analysis.set_aside_and_give_back();
}

}  // namespace vorlix
