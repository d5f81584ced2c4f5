// Packets for the host's network software, committed the way a mail queue
// commits a message. The host's router takes every P*.NET of a network's
// directory whenever it runs, so a packet file it can see is never half
// written: what is queued goes to a work file "<unique>.VLQ" in the
// network's directory (a name the router never takes), is synced, and
// becomes a fresh "P<unique>.NET" by one rename that never replaces a file,
// the directory synced after it.
//
// What must follow the renames (packets of local.net marked deleted, an
// outbound file removed, a file put in place) is written first into the
// intent record VORLIX.JNL in the BBS main directory, itself written to
// VORLIX.JN$, synced and renamed into place:
//
//   VORLIX commit 5
//   rename=<work file>            each work file, then where it goes
//   to=<P<unique>.NET>
//   mark=<file>                   a packet to mark deleted: its file, where
//   at=<offset after its header>  its header ends, and the header's 24
//   header=<48 hex digits>        bytes, so that only that packet is marked
//   remove=<file>
//   place=<file>                  put under a name only while that name is
//   as=<name>                     free, else set aside in BADLINK
//   replace=<work file>           a host file rewritten whole through its
//   over=<file>                   work file
//   patch=<file>                  bytes written at an offset of a file
//   at=<offset>                   (a download count)
//   bytes=<hex>
//   append=<file>                 bytes appended once after the size the
//   size=<size before>            file had (a learned line)
//   bytes=<hex>
//   write=<file>                  a small file written whole (a tally, how
//   bytes=<hex>                   far a taken local.net is committed)
//   marks=<file>                  runs of packets to mark deleted that
//   then=<name>                   follow each other (the name the file may
//   run=<first> <count> <sum>     have become), their headers' sum
//   absorb=<file>                 a file's bytes put after the size another
//   into=<file>                   had, then the file removed (a local.net
//   at=<size before>              that came while one was taken)
//   end
//
// Packets of ours that cannot be handled now are held, not given to the
// host: they become a holding file "<unique>.VLH" in the network's
// directory by the same rename, and every later run takes them up first.
//
// A run that finds the record at start-up rolls the commit forward: a work
// file still there was not renamed yet (it was synced before the record was
// written), one that is gone was; every other step can be done again. Work
// files that no record names belong to a run that stopped before its
// commit, and are removed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/run.h"
#include "packets/packet.h"

namespace vorlix {

inline constexpr char kIntentRecord[] = "VORLIX.JNL";
inline constexpr char kIntentWork[] = "VORLIX.JN$";
// Marks written by a commit but left to reach the disk in the system's own
// time (see Settle::MarksLater): the record of them, with the same lines.
inline constexpr char kMarksRecord[] = "VORLIX.JNM";
inline constexpr char kMarksWork[] = "VORLIX.JM$";
inline constexpr char kQueueWorkPattern[] = "*.VLQ";
inline constexpr char kHeldPattern[] = "*.VLH";
inline constexpr char kWriteWorkPattern[] = "*.VLW";

class HostQueue {
 public:
  explicit HostQueue(Run& run);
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
  // - a file rewritten whole: the caller wrote `work_path` (in the same
  //   directory); it is synced at the commit and renamed over `path`;
  void replace_after_commit(std::string_view work_path, std::string_view path);
  // - bytes at an offset of an existing file (the same bytes every time);
  void patch_after_commit(std::string_view path, uint64_t offset, std::string_view bytes);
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
  // commit, before its record, instead of once per write. A file that can
  // no longer be synced fails the commit.
  void sync_before_commit(std::string_view path);

  struct Savepoint {
    std::map<std::string, uint64_t> sizes;
    uint64_t pending = 0;
  };
  Savepoint savepoint();
  // Drops everything added after the savepoint (its work files cut back).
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
  // removes and places, syncs what all that changed, and drops the record.
  // True when all of it is done. False when nothing was committed (the work
  // is dropped, nothing marked; so too while what an earlier commit left to
  // settle cannot be) or, rarely, when it was committed but a later step
  // failed: the record then stays and the next start finishes it.
  //
  // With Settle::Later, a commit whose caller goes on with more of the same
  // work leaves its last sync and the record's drop to the next commit of
  // this queue (or to settle): the steps after the record are all made, and
  // their writing out runs while the caller works on. Until then the record
  // stays, as after a cut-off run, and the next start would make its steps
  // again. The files it marked are synced through their handles: the caller
  // settles before it closes one.
  //
  // With Settle::MarksLater, a commit whose marked file the caller is about
  // to hand over (local.net given back) syncs every step but the marks. The
  // marks are in the file for every reader at once; they reach the disk in
  // the system's own time, and until the next start the record of them,
  // VORLIX.JNM, stays. The next start writes again any that a power cut
  // lost, finds the file under the name given by marked_file_may_become
  // where it was handed over, and syncs it before the record goes. A file
  // of 100 MiB that the host reads at once need not wait on the disk for it.
  enum class Settle { Now, Later, MarksLater };
  bool commit(Settle when = Settle::Now);
  // Brings what the last Settle::Later commit changed to the disk and drops
  // its record; true when there was nothing to settle. False leaves the
  // record for the next start.
  bool settle();
  // After a false commit: whether the packets did reach the host.
  bool committed_anyway() const { return committed_anyway_; }

 private:
  struct Work {
    std::string dir;   // the directory text as given
    std::string path;  // the work file's DOS path
    File file;
    uint64_t size = 0;
    bool held = false;  // becomes a holding file, not a packet file
    std::string asked_as;  // the directory text last asked for it
  };
  // Held by the ten thousand: the path is an index into mark_paths_.
  struct Mark {
    File* file;
    uint32_t path;
    uint64_t after_header;
    std::array<char, PacketHeader::kSize> header;
  };
  // What a Settle::Later commit left to bring to the disk.
  struct Unsettled {
    std::vector<std::string> files, dirs;
    std::vector<File*> marked;
    std::vector<std::string> marked_paths;
    bool record = false;
    // The marked files synced by their names from now on, not through
    // handles their holders may close.
    void by_name() {
      files.insert(files.end(), marked_paths.begin(), marked_paths.end());
      marked.clear();
      marked_paths.clear();
    }
  };
  Work* work_for(std::string_view net_dir, bool held = false);
  bool append(Work* w, std::string_view head, std::span<const std::string_view> pieces);
  void drop_work();
  void clear_actions();
  // Writes VORLIX.JNM with these runs of marks and those this run's earlier
  // such commits left; where it cannot, syncs the marked files instead.
  bool keep_marks_record(std::string_view marks, const std::string& boot);

  Run& run_;
  std::vector<Work> work_;
  std::vector<Mark> marks_;
  std::vector<std::string> mark_paths_;
  std::map<std::string, std::string> mark_aliases_;  // by path, the name it may become
  std::vector<std::string> removes_;
  std::vector<std::string> syncs_;
  std::vector<std::pair<std::string, std::string>> places_;
  std::vector<std::pair<std::string, std::string>> replaces_;
  struct Patch {
    std::string path;
    uint64_t at;
    std::string bytes;
  };
  std::vector<Patch> patches_;
  std::vector<std::pair<std::string, std::string>> line_appends_;
  std::vector<std::pair<std::string, std::string>> writes_;
  std::vector<std::pair<std::string, std::string>> absorbs_;
  uint64_t pending_ = 0;
  bool failed_ = false;
  bool committed_anyway_ = false;
  std::optional<Unsettled> unsettled_;
  size_t last_work_ = SIZE_MAX;  // the work file asked for last
};

// At start-up, before anything queues: rolls an interrupted commit forward,
// then removes the work files of every network directory that no commit
// names. False when the record is still there (it could not be finished);
// nothing may be queued in this run then.
bool recover_host_queue(Run& run);

}  // namespace vorlix
