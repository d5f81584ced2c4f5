// The taken local.net, in one place: the take, the arrivals taken up into
// it, the record of how far it is handled, the set-aside of what is ours and
// the give-back. TakenLocalNet is what a run owes the host for it from the
// take at start-up on (the driver holds it); TakenFile is one analysis's
// hold on the file (inbound/analysis_walk.h holds one).
//
// Taking local.net out of the host's way. The host's network software reads a
// network's local.net right after this program returns, or after it dies,
// and sends every live packet of ours in it to dead.net; its router appends
// to it whenever it runs. So a run that analyses local.net first renames it
// to LOCAL.VLN in the network's directory (a name the host never reads),
// works on it there, and gives it back as local.net, marked, when it is
// done. A local.net taken while LOCAL.VLN is there (a run that was cut off
// left it, or one is under way) becomes "<unique>.VLA" and is absorbed into
// LOCAL.VLN by the run that holds the run lock.
//
// LOCAL.VLS records how far LOCAL.VLN is handled, written with each commit
// of the analysis:
//
//   done=<offset>            every packet before it is handled and committed
//   file=<dev>:<ino>:<birth> the file it speaks of (the same after the
//   last=<offset>:<hex>      give-back), the header of the last packet
//   sum=<hex>                before done and a sum of what follows it
//
// so that a run cut off resumes where its last commit left the file, and a
// given-back local.net that is taken again before the host read it is not
// handled twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "queue/host_queue.h"
#include "queue/queue_state.h"
#include "platform/dos_fs.h"

namespace vorlix {

inline constexpr char kTakenLocal[] = "LOCAL.VLN";
inline constexpr char kTakenState[] = "LOCAL.VLS";
inline constexpr char kArrivalPattern[] = "*.VLA";

// The network directory text with the name appended.
std::string taken_local_path(std::string_view net_dir);
std::string taken_state_path(std::string_view net_dir);

// Takes the network's local.net out of the host's way, before the run
// waits for the run lock: to LOCAL.VLN while that name is free, else to a
// fresh "<unique>.VLA". False when there was none (or it could not be
// renamed: then it stays where it is).
bool take_local_net(Run& run, std::string_view net_dir);

// What a run owes the host for the current network's local.net, from the
// take at start-up to the analysis that gives it back. The driver makes one
// for the run, moves it on at each point that changes what a way out owes,
// and calls it on every way out.
class TakenLocalNet {
 public:
  // The give-back commits through the run's queue state.
  explicit TakenLocalNet(QueueState& queue_state) : queue_state_(queue_state) {}

  enum class State {
    NotTaken,         // this run took none: a way out owes nothing
    Taken,            // taken; the run has not come to the run lock yet
    LeftForNextRun,   // taken; the run came to the run lock and does not hold it
    GivesBackOnStop,  // a way out before the analysis gives it back
    Done,             // the analysis (or a give-back) has run
  };

  // Right after the network table is read (the host reads local.net as soon
  // as the run ends or dies): local.net of the current network out of the
  // host's way.
  void take(Run& run);
  // Before the run waits for the run lock, and once it holds it (or does
  // not, or is a dry run that needs none).
  void coming_to_run_lock();
  void run_lock_settled(bool holds_lock_or_dry_run);
  // No run can hold a lock file that cannot be had: what is taken goes back
  // on the way out, or the host would never see a local.net again.
  void lock_file_unusable() { state_ = State::GivesBackOnStop; }
  // The analysis has run: it gave back what it could.
  void analysed() { state_ = State::Done; }

  // On a way out before or during the analysis, while the run holds the
  // run lock: what is ours in the taken file is held apart and the file goes
  // back to the host.
  void give_back_on_stop(Run& run);
  // A run refused before it came to the run lock gives local.net back only
  // once it holds the lock (the driver takes it, then calls give_back).
  bool gives_back_once_locked(const Run& run) const {
    return state_ == State::Taken && !run.dry_run;
  }
  void give_back(Run& run);

 private:
  QueueState& queue_state_;
  State state_ = State::NotTaken;
};

struct TakenState {
  uint64_t done = 0;
  FileId file;
  uint64_t last_at = 0;     // where the header of the last handled packet begins
  std::string last_header;  // its 24 bytes
  uint64_t last_sum = 0;    // of its node list and data (packet_sum)
};

// A sum of the node list and data of the packet whose header begins at
// `at` (at most its first MiB), read from the file, which is put back where
// it was; none when it cannot be read.
std::optional<uint64_t> packet_sum(File& file, uint64_t at);
std::string taken_state_text(const TakenState& state);
std::optional<TakenState> parse_taken_state(std::string_view text);

// Where the analysis of the network's LOCAL.VLN begins: what its state
// file records when that speaks of this very file and the file still holds
// the packet it names; else 0.
uint64_t resume_offset(Run& run, std::string_view net_dir);

// One analysis's hold on the network's taken local.net (LOCAL.VLN): what
// becomes of it, how far it is walked, the record of how far it is
// handled, the arrivals taken up into it and its way back to the host.
class TakenFile {
 public:
  enum class Fate {
    GoesBack,       // back to the host as local.net once walked
    KeptWhole,      // kept for the next run: what is ours in it could not be kept apart
    CommitFailed,   // kept for the next run: nothing more is committed
    SetAsideWhole,  // gone to BADLINK\ whole: a packet that cannot be held
  };
  TakenFile(Run& run, std::string_view net_dir);

  const std::string& path() const { return path_; }
  const std::string& local_net() const { return local_net_; }
  bool there() const;
  bool goes_back() const { return fate_ == Fate::GoesBack; }
  bool commit_failed() const { return fate_ == Fate::CommitFailed; }
  void keep_whole() {
    if (fate_ == Fate::GoesBack) fate_ = Fate::KeptWhole;
  }
  // A file gone to BADLINK\ stays gone.
  void commit_fails() {
    if (fate_ != Fate::SetAsideWhole) fate_ = Fate::CommitFailed;
  }
  void set_aside_whole() { fate_ = Fate::SetAsideWhole; }
  // After a failed commit: the host is to get its packets back all the
  // same, what is ours kept apart.
  void try_again() {
    if (fate_ == Fate::CommitFailed) fate_ = Fate::GoesBack;
  }

  // A local.net the host made since (with `take_new`) and what runs before
  // left taken go into the taken file, or become it; an arrival goes in
  // with the next commit through `queue`. True when there was any.
  bool take_up_arrivals(HostQueue& queue, bool take_new);
  // Where a walk of it begins: what the record says, when it speaks of this
  // very file and the file still holds the packet it names; else 0.
  uint64_t resume_offset();
  // A walk of the file begins: it is the file the record will speak of.
  void walk_begins();
  // How far the walks went; what came after is new.
  uint64_t walked() const { return walked_; }
  void walked_to(uint64_t end) { walked_ = end; }
  std::optional<uint64_t> size() const;
  // The record of how far it is handled, with the next commit: `state`
  // without its file and sum, which are read here from `file`. False when
  // the packet it names cannot be read.
  bool queue_record(HostQueue& queue, File& file, TakenState state);
  // Back to the host as local.net, under the name the tree uses for new
  // names. False when the name is taken (the host made a new one).
  bool hand_back();
  // Logged when it stays: the host sees no local.net until the next run.
  void log_kept();

 private:
  Run& run_;
  std::string net_dir_;
  std::string path_;       // LOCAL.VLN of the network
  std::string local_net_;  // where the host looks for it
  Fate fate_ = Fate::GoesBack;
  uint64_t walked_ = 0;
  FileId id_;
};

// Whether anything of an earlier run waits in the network's directory:
// LOCAL.VLN, a "<unique>.VLA" or a holding file "<unique>.VLH".
bool has_leftovers(Run& run, std::string_view net_dir);

}  // namespace vorlix
