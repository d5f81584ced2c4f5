// queue/: the commit of what goes to the host and its recovery, described
// below file by file. It may use packets, hostdata, console and platform.
//
// The queue: packets for the host's network software, committed the way a
// mail queue commits a message. The host's router takes every P*.NET of a
// network's directory whenever it runs, so a packet file it can see is
// never half written: what is queued goes to a work file "<unique>.VLQ" in
// the network's directory (a name the router never takes), is synced, and
// becomes a fresh "P<unique>.NET" by one rename that never replaces a file,
// the directory synced after it.
//
// What must follow the renames (packets of local.net marked deleted, an
// outbound file removed, a file put in place, a host file written back) is
// written first into the commit's own intent record ("<n>.VLC", see
// record.h), so that a run cut off in the middle is finished by the next
// start. A commit a step of which fails keeps its record; until it is
// finished, a later commit that would change a file it covers is dropped
// (QueueState::held), and every other commit goes on.
//
// The folder, each file testable alone:
//   host_queue     the batch (its work files and what follows the commit),
//                  the savepoint, and the commit, step by step
//   record         the intent record: its text, every version still read,
//                  and its file
//   steps          the steps after the record, shared by the commit and
//                  the start-up that finishes one cut off
//   mark_runs      the marks of a batch and their runs in the record
//   sync_policy    when what a commit changed reaches the disk (now, at the
//                  next commit, or the marks in the system's own time with
//                  VORLIX.JNM)
//   recovery       the start-up: records rolled forward, work files swept
//   private_names  every private file name of the program, who makes and
//                  who sweeps it
//   queue_state    what the queue keeps across the commits of a run (the
//                  driver makes it and hands it on)
//   name_source    the names the queue draws for its files; paths: the
//                  names it makes from them in a directory
//   outbound       the short notices this system queues (SSM, info reply)
//
// Packets of ours that cannot be handled now are held, not given to the
// host: they become a holding file "<unique>.VLH" in the network's
// directory by the same rename, and every later run takes them up first.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hostdata/run.h"
#include "packets/packet.h"
#include "queue/mark_runs.h"
#include "queue/name_source.h"
#include "queue/private_names.h"
#include "queue/queue_state.h"
#include "queue/recovery.h"
#include "queue/sync_policy.h"

namespace vorlix {

struct Intent;
class Steps;

// How a commit ended. Only Done is true.
class CommitResult {
 public:
  enum Outcome {
    Done,        // every step made and on the disk (or left to settle)
    Dropped,     // nothing committed: the work is dropped, nothing marked
    Unfinished,  // committed (the packets are in the host's queue), but a
                 // later step failed: the record stays, the next start
                 // finishes it
  };
  CommitResult(Outcome o) : outcome_(o) {}  // a step of commit() returns its outcome
  explicit operator bool() const { return outcome_ == Done; }
  Outcome outcome() const { return outcome_; }
  // Whether the packets did reach the host.
  bool committed() const { return outcome_ != Dropped; }

 private:
  Outcome outcome_;
};

class HostQueue {
 public:
  HostQueue(Run& run, QueueState& state);
  ~HostQueue();  // what was not committed is dropped, its work files removed
  HostQueue(const HostQueue&) = delete;
  HostQueue& operator=(const HostQueue&) = delete;

  // One whole packet for the network whose directory text is `net_dir`.
  // False when it could not be written; nothing of it is then queued.
  bool add(std::string_view net_dir, const PacketHeader& header,
           std::span<const std::string_view> body);
  bool add(std::string_view net_dir, const PacketHeader& header, std::string_view body);
  bool add(std::string_view net_dir, const PacketHeader& header,
           std::initializer_list<std::string_view> body) {
    return add(net_dir, header, std::span<const std::string_view>(body.begin(), body.size()));
  }
  // Bytes that already form whole packets (an inner packet as it came).
  bool add_raw(std::string_view net_dir, std::string_view packets);
  // A whole packet of ours (header, node list and data as read from
  // local.net) that cannot be handled now: committed into a holding file
  // "<unique>.VLH" in `net_dir`, which later runs analyse before local.net.
  bool hold(std::string_view net_dir, std::string_view packet);

  // The work file of a directory, for a caller that streams whole packets
  // into it itself (the forwarding); none when it cannot be made. A failed
  // write through it drops the queue's uncommitted work at commit.
  File* work_file(std::string_view net_dir);

  // A packet of `file` (which the caller holds open, local.net for one) to
  // be marked deleted once what was added so far is committed.
  void mark_after_commit(File& file, std::string_view path, uint64_t after_header,
                         const PacketHeader& header);
  // The name a marked file may have by the time a record of its marks is
  // rolled forward (local.net given back): tried where `path` is gone or
  // holds other packets.
  void marked_file_may_become(std::string_view path, std::string_view name);
  // A file to remove once what was added so far is committed.
  void remove_after_commit(std::string_view path);
  // A file to put under `name` once what was added so far is committed,
  // while no file has that name; else it is set aside in BADLINK\.
  void place_after_commit(std::string_view path, std::string_view name);

  // Write-backs to host files, done once what was added so far is
  // committed and exactly once across kills:
  // - a file rewritten whole: the caller writes a work file made by
  //   replacement_file (beside `path`, "<unique>.VLW"), closes it and hands
  //   it over; it is synced at the commit and renamed over `path`;
  struct Replacement {
    std::string work_path;
    File file;
  };
  std::optional<Replacement> replacement_file(std::string_view path);
  // A fresh name in a directory (its text as for add; "" for the main
  // directory) with that extension, for a file a commit writes whole (one
  // of its own, which no other commit writes); none when none is free.
  std::optional<std::string> fresh_file_name(std::string_view dir, std::string_view ext);
  void replace_after_commit(std::string_view work_path, std::string_view path);
  // - one text line appended (CR LF is added, and one before it where the
  //   file does not end a line);
  void append_line_after_commit(std::string_view path, std::string_view line);
  // - a small file written whole with these bytes;
  void write_after_commit(std::string_view path, std::string_view bytes);
  // - the bytes of `from` put at the end of `into` (the size it has at the
  //   commit), then `from` removed.
  void absorb_after_commit(std::string_view from, std::string_view into);

  // A file written beside the queue (a part file, say) that must be on the
  // disk before the marks of what was added so far: synced once at the
  // commit, before its record, instead of once per write, through the
  // handle kept from its write (File::close_for_sync), or, given by its
  // name only, opened again then. A file that can no longer be synced fails
  // the commit.
  void sync_before_commit(std::string_view path, PendingSync kept);
  void sync_before_commit(std::string_view path);

  struct Savepoint {
    std::map<std::string, uint64_t> sizes;  // of the work files
    uint64_t pending = 0;
    size_t marks = 0, removes = 0, syncs = 0, places = 0, replaces = 0, line_appends = 0,
           absorbs = 0, writes = 0, rewrites = 0;
  };
  Savepoint savepoint();
  // Drops everything added after the savepoint: the packets (its work files
  // cut back) and every mark, file and write-back asked for since.
  void roll_back(const Savepoint& sp);

  // What the uncommitted batch is to do, for a caller that changes the same
  // file twice in one batch and must build on its own earlier change: the
  // last work file queued to replace `path` (none when none is), whether a
  // file is to be put under `name`, and whether `path` is to be removed.
  std::optional<std::string> replacement_of(std::string_view path) const;
  bool place_queued_as(std::string_view name) const;
  bool removal_queued(std::string_view path) const;

  // Bytes added since the last commit; callers commit in batches.
  uint64_t pending_bytes() const { return pending_; }
  bool empty() const;

  // Writes the intent record under its work name and syncs it with the work
  // files and the files written beside them, names the record, renames each
  // work file to a fresh P<unique>.NET, writes the marks and write-backs,
  // removes and places, syncs what all that changed (when the sync policy
  // says), and drops the record. Dropped while what an earlier commit left
  // to settle cannot be, while a record of an earlier run cannot be read
  // (QueueState::blocked), or when it would change a file that a commit
  // not finished yet covers (QueueState::held). Unfinished, with its record
  // kept and what it covers held, when a step after the record fails.
  //
  // With Settle::Later, a commit whose caller goes on with more of the same
  // work leaves its last sync and the record's drop to the next commit of
  // this queue (or to settle): the steps after the record are all made, and
  // their writing out runs while the caller works on. Until then the record
  // stays, as after a cut-off run, and the next start would make its steps
  // again. The files it marked are synced through handles of the queue's
  // own, so that their holders may close them before.
  //
  // With Settle::MarksLater, a commit whose marked file the caller is about
  // to hand over (local.net given back) syncs every step but the marks. The
  // marks are in the file for every reader at once; they reach the disk in
  // the system's own time, and until the next start the record of them,
  // VORLIX.JNM, stays. The next start writes again any that a power cut
  // lost, finds the file under the name given by marked_file_may_become
  // where it was handed over, and syncs it before the record goes. A file
  // of 100 MiB that the host reads at once need not wait on the disk for it.
  using Settle = vorlix::Settle;
  CommitResult commit(Settle when = Settle::Now);
  // Brings what the last Settle::Later commit changed to the disk and drops
  // its record; true when there was nothing to settle. False leaves the
  // record for the next start.
  bool settle();

 private:
  struct Work {
    std::string dir;   // the directory text as given
    std::string path;  // the work file's DOS path
    File file;
    uint64_t size = 0;
    bool held = false;     // becomes a holding file, not a packet file
    std::string asked_as;  // the directory text last asked for it
  };
  Work* work_for(std::string_view net_dir, bool held = false);
  bool append(Work* w, std::string_view head, std::span<const std::string_view> pieces);
  void drop_work();
  void clear_actions();

  // The steps of commit().
  bool close_work_files(bool ok, Touched& before_record);
  CommitResult give_up(const Intent& in);
  void name_packet_files(Intent& in);
  void plan_write_backs(Intent& in);
  bool waits_for_held(const Intent& in);
  bool write_record(const Intent& in, std::string_view marks, Touched& before_record,
                    std::string& record);
  void keep_record(const std::string& record, const Intent& in, std::string_view marks,
                   const std::string& failure);
  std::string note_packet_files(const Intent& in);
  bool make_steps(Settle when, Intent& in, std::string_view marks, const std::string& record,
                  Steps& steps, Touched& touched);

  Run& run_;
  QueueState& state_;
  std::vector<Work> work_;
  MarkList marks_;
  std::vector<std::string> removes_;
  struct ToSync {
    std::string path;
    std::optional<PendingSync> kept;
  };
  std::vector<ToSync> syncs_;
  std::vector<PendingSync> extra_syncs_;
  size_t kept_handles_ = 0;  // in syncs_ and extra_syncs_
  // The handles of replacement files not handed over yet, by work path.
  std::vector<std::pair<std::string, PendingSync>> replacement_syncs_;
  std::vector<std::pair<std::string, std::string>> places_;
  std::vector<std::pair<std::string, std::string>> replaces_;
  std::vector<std::pair<std::string, std::string>> line_appends_;
  std::vector<std::pair<std::string, std::string>> writes_;
  std::vector<std::pair<std::string, std::string>> absorbs_;
  // The batch's lookups by path without regard to case (dos_upper), so that
  // a batch of ten thousand files costs each of them the same as one: where
  // a path stands in syncs_ and writes_, how many times one is in removes_
  // and places_ (by its name), and where each replacement of a path stands
  // in replaces_, in order.
  std::unordered_map<std::string, size_t> sync_at_;
  std::unordered_map<std::string, size_t> write_at_;
  std::unordered_map<std::string, size_t> removes_by_;
  std::unordered_map<std::string, size_t> places_by_;
  std::unordered_map<std::string, std::vector<size_t>> replaces_by_;
  // The bytes a later write of a path took the place of (where it stands in
  // writes_), for a roll back past it.
  std::vector<std::pair<size_t, std::string>> rewrites_;
  uint64_t pending_ = 0;
  bool failed_ = false;
  std::optional<Unsettled> unsettled_;
  size_t last_work_ = SIZE_MAX;  // the work file asked for last
};

}  // namespace vorlix
