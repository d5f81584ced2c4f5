// The forwarding journal VORLIX.JNL in the BBS main directory. Before a link
// appends to its target packet file, the journal notes the target, its size
// and the outbound file, with the outbound file's size and a checksum of its
// first bytes, and is synced. It is removed once the outbound file is gone.
// A run that finds it at start-up knows that a forwarding was cut off: while
// the outbound file is still there (the same file: at least as long, the
// same first bytes; the host may have queued more at its end since), every
// packet in it is still to be sent, so the target is cut back to the noted
// size and the link is forwarded again, whole, by the link scan. An outbound
// file queued anew after the old one was taken away starts otherwise, and
// leaves the target as it is.
//
//   VORLIX forward journal 1
//   target=<DOS path>
//   size=<bytes>
//   outbound=<DOS path>
//   outbound_size=<bytes>
//   outbound_head=<checksum of its first bytes, 16 hex digits>
//   end
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hostdata/run.h"

namespace vorlix {

inline constexpr char kForwardJournal[] = "VORLIX.JNL";

struct ForwardJournal {
  std::string target;
  uint64_t target_size = 0;
  std::string outbound;
  uint64_t outbound_size = 0;
  uint64_t outbound_head = 0;
};

// The checksum of the file's first min(size, 64 KiB) bytes (FNV-1a); none
// when they cannot be read. The file's position is put back at 0.
std::optional<uint64_t> head_checksum(File& file, uint64_t size);

std::string journal_text(const ForwardJournal& j);
// None when the text is not a whole journal (one cut short by a crash while
// it was written, before anything was appended).
std::optional<ForwardJournal> parse_journal(std::string_view text);

// Written and synced (with its directory); false when it is not on the disk.
bool write_forward_journal(Run& run, const ForwardJournal& j);
// `outbound_gone`: the outbound file's removal is synced already.
void remove_forward_journal(Run& run, bool outbound_gone = false);

// Cuts the target back to `size` when it is larger (never extends it) and
// syncs it. False when the file could not be cut.
bool cut_back_target(Run& run, std::string_view target, uint64_t size);

// At start-up, before any phase appends to a packet file: a journal left by
// a forwarding that did not finish is played back (see above), then removed.
// False when it is still there (its target could not be cut back): no link
// may then be forwarded in this run.
bool replay_forward_journal(Run& run);

}  // namespace vorlix
