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
//   prefix=<hex>             a running sum of the header of every packet
//                            before done (main type left out, for the marks)
//
// so that a run cut off resumes where its last commit left the file, and a
// given-back local.net that is taken again before the host read it is not
// handled twice. The file's id and its last packet alone do not tell it from
// another file: one rewritten in place, or removed and made again where the
// inode number comes back, may hold the same last packet at the same offset.
// So a record that has the prefix line counts only where every header before
// done gives the same sum; one written before the line was kept is read as
// it always was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "platform/dos_fs.h"
#include "queue/host_queue.h"
#include "queue/queue_state.h"

namespace vorlix {

inline constexpr char kTakenLocal[] = "LOCAL.VLN";
inline constexpr char kTakenState[] = "LOCAL.VLS";
inline constexpr char kArrivalPattern[] = "*.VLA";

// The network directory text with the name appended.
std::string taken_local_path(std::string_view net_dir);
std::string taken_state_path(std::string_view net_dir);

// Takes the network's local.net out of the host's way, before the run
// waits for the run lock: to LOCAL.VLN while that name is free, else to a
// fresh "<unique>.VLA". A local.net that cannot be renamed (on Windows one
// another program holds without delete sharing) is tried again for
// `wait_ms`; then it stays where it is, and `reason` says why.
//
// The directory's new entry is on its way to the disk while the run goes
// on, and on it before the record of the next commit (QueueState::
// before_next_record): every commit that marks, absorbs or holds apart what
// the taken file holds comes after it, and until one does, a power cut that
// loses the rename loses nothing (the host finds its local.net as it left
// it).
struct TakeResult {
  enum class Kind { None, Taken, Refused } kind = Kind::None;
  std::string reason;  // Refused: the system's words
  bool taken() const { return kind == Kind::Taken; }
};
TakeResult take_local_net(Run& run, QueueState& queue_state, std::string_view net_dir,
                          unsigned wait_ms = 0);

// How long a run started by the host waits for a local.net it cannot take:
// the host waits for us meanwhile, and reads the file only once we end.
inline constexpr unsigned kHostTakeWaitMs = 85000;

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
    Refused,          // there, but it could not be taken: the run ends
    Taken,            // taken; the run has not come to the run lock yet
    LeftForNextRun,   // taken; the run came to the run lock and does not hold it
    GivesBackOnStop,  // a way out before the analysis gives it back
    Done,             // the analysis (or a give-back) has run
  };

  // Right after the network table is read (the host reads local.net as soon
  // as the run ends or dies): local.net of the current network out of the
  // host's way.
  void take(Run& run);
  // Why local.net was there but could not be taken (the run then ends once
  // its log is known); none when it was taken or not there.
  std::optional<std::string> refusal() const {
    if (state_ != State::Refused) return std::nullopt;
    return refused_;
  }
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
  std::string refused_;  // why local.net could not be taken
};

// The line that says a local.net could not be taken, and why.
std::string cannot_take_text(Run& run, const std::string& local_net, const std::string& reason);

struct TakenState {
  uint64_t done = 0;
  FileId file;
  uint64_t last_at = 0;            // where the header of the last handled packet begins
  std::string last_header;         // its 24 bytes
  uint64_t last_sum = 0;           // of its node list and data (packet_sum)
  std::optional<uint64_t> prefix;  // header_run_sum of every packet before done
};

// The running header sum of the packets of `file` from `from` (whose sum so
// far is `sum`) up to `to`, where a packet must begin; the file is put back
// where it was. None when the packets do not end at `to` or cannot be read.
std::optional<uint64_t> header_run_between(File& file, System& sys, uint64_t from, uint64_t to,
                                           uint64_t sum);

// Where a resumed walk begins and the running header sum up to there.
struct ResumePoint {
  uint64_t offset = 0;
  uint64_t prefix = kHeaderRunSeed;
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
ResumePoint resume_point(Run& run, std::string_view net_dir);
inline uint64_t resume_offset(Run& run, std::string_view net_dir) {
  return resume_point(run, net_dir).offset;
}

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
  TakenFile(Run& run, QueueState& queue_state, std::string_view net_dir);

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
  // The bytes of the arrivals taken up so far.
  uint64_t absorbed() const { return absorbed_; }
  // Where a walk of it begins: what the record says, when it speaks of this
  // very file and the file still holds the packet it names; else 0.
  uint64_t resume_offset();
  // A walk of the file begins: it is the file the record will speak of.
  void walk_begins();
  // Each packet a walk of it reads, in the order read: its header, so that
  // the record need not read the headers again.
  void walked_header(uint64_t at, std::string_view header, uint64_t end);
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
  QueueState& queue_state_;
  std::string net_dir_;
  std::string path_;       // LOCAL.VLN of the network
  std::string local_net_;  // where the host looks for it
  Fate fate_ = Fate::GoesBack;
  uint64_t walked_ = 0;
  uint64_t absorbed_ = 0;
  bool refusal_told_ = false;
  FileId id_;
  // The running header sum of the file up to prefix_end_, carried from
  // record to record so that each adds only the packets walked since.
  uint64_t prefix_end_ = 0;
  uint64_t prefix_sum_ = kHeaderRunSeed;
  // The running header sum from the start of the file up to `end`, as the
  // walk read the headers; none after a gap (a walk that began elsewhere).
  struct WalkRun {
    uint64_t end = 0;
    uint64_t sum = kHeaderRunSeed;
  };
  std::optional<WalkRun> walk_run_ = WalkRun{};
};

// Whether anything of an earlier run waits in the network's directory:
// LOCAL.VLN, a "<unique>.VLA" or a holding file "<unique>.VLH"; or the
// host's dead.net changed since it was last looked at (inbound/dead_net).
bool has_leftovers(Run& run, std::string_view net_dir);
bool dead_net_gained(Run& run, std::string_view net_dir);
std::string dead_net_record_path(std::string_view net_dir);

}  // namespace vorlix
