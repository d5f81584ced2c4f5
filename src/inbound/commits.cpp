// The commits of a walk: what its packets queued for the host, with their
// marks and the record of how far the taken file is handled.
#include "console/file_helpers.h"
#include "console/output.h"
#include "inbound/analysis_walk.h"
#include "linking/text_files.h"
#include "platform/format.h"

namespace vorlix {

namespace {

// What is queued for the host is committed every so many MiB, and at the
// latest after this many marks (12 MiB of them held), so that neither the
// work files nor the marks held in memory grow with local.net. Only the last
// commit of a file leaves its marks to the cache; each one before waits for
// its marks to reach the disk, so a local.net of a few hundred thousand
// packets is done in one.
constexpr uint64_t kCommitBytes = 256u << 20;
constexpr uint32_t kCommitMarks = 262144;

}  // namespace

bool Analysis::commit(bool final_commit, bool handing_over) {
  if (taken_.commit_failed()) return false;
  if (!final_commit && queue_.pending_bytes() < kCommitBytes && marks_queued_ < kCommitMarks)
    return true;
  // A part waiting in memory goes to its waiting file first, so that how
  // far the file is committed never passes a packet left live in it.
  pairing_.hold_all();
  // One that more of the walk follows leaves its last sync to the next: the
  // marks go to the disk while the walk goes on.
  if (!final_commit) return commit_now(HostQueue::Settle::Later);
  if (!handing_over) return commit_now(HostQueue::Settle::Now);
  // The host reads the marks from the cache at once; a power cut before
  // they reach the disk is mended by the next start, which finds the file
  // under this name once it is given back.
  queue_.marked_file_may_become(taken_.path(), directory_of(taken_.path()) + "LOCAL.NET");
  return commit_now(HostQueue::Settle::MarksLater);
}

bool Analysis::commit_now(HostQueue::Settle when) {
  if (taken_.commit_failed()) return false;
  marks_queued_ = 0;
  if (!transfers_.before_commit(queue_)) return fail_commit();
  if (!queue_taken_record()) return fail_commit();
  if (services_.queue_post_tallies) services_.queue_post_tallies(run_, queue_);
  sync_side_files();
  if (queue_.commit(when)) {
    // The lines it taught are in the table now.
    learned_.clear();
    return true;
  }
  return fail_commit();
}

// How far the taken file is handled goes with the commit: up to the last
// packet walked, or to the first part still waiting in memory, which is not
// handled yet. False when the record cannot be made.
bool Analysis::queue_taken_record() {
  if (!local_ || input_ != Input::Taken || last_header_.empty()) return true;
  TakenState state;
  state.done = walked_to_;
  state.last_at = last_at_;
  state.last_header = last_header_;
  if (const WalkedPart* waiting = pairing_.earliest()) {
    const uint64_t at = waiting->after_header - PacketHeader::kSize;
    if (at < state.done) {
      state.done = at;
      state.last_at = at;
      state.last_header = waiting->header.raw;
    }
  }
  return taken_.queue_record(queue_, local_, std::move(state));
}

bool Analysis::fail_commit() {
  taken_.commit_fails();
  learned_.clear();
  print(run_.out, format("ERROR: Cannot commit the packets for the host; %s is kept for the "
                         "next run.\n",
                         taken_.path().c_str()));
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* Cannot commit the packets for the host; %s is kept for the next run.",
                    taken_.path().c_str()));
  return false;
}

}  // namespace vorlix
