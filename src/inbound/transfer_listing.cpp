// The transfers in progress.
#include "inbound/transfer_listing.h"

#include "hostdata/file_list.h"
#include "inbound/transfer_store.h"

namespace vorlix {

std::vector<HeldTransfer> list_transfers(Run& run) {
  std::vector<HeldTransfer> out;
  for (const Transfer& t : read_transfers(run)) {
    HeldTransfer p;
    p.network = shown_name(t.network);
    p.node = t.node;
    p.name = shown_name(t.name);
    p.parts = t.parts;
    p.held = held_parts(run, t).numbers;
    for (uint16_t n : p.held) {
      File f = File::open(run.fs, transfer_part_path(t.id, n), OpenMode::Read, Share::DenyNone);
      const std::optional<uint64_t> size = f ? f.size() : std::nullopt;
      // The first kPartHead bytes of a part file are not content of the transferred file. A part
      // that cannot be opened, or is no longer than that head, adds nothing.
      if (size && *size > kPartHead) p.bytes += *size - kPartHead;
    }
    size_t at = 0;
    // One walk suffices because held_parts returns sorted numbers without duplicates: 5 parts with
    // 1, 2 and 4 held leave 3 and 5 missing. The 32-bit counter lets the loop end at 65535 parts.
    for (uint32_t n = 1; n <= t.parts; ++n) {
      if (at < p.held.size() && p.held[at] == n) {
        ++at;
      } else {
        p.missing.push_back(static_cast<uint16_t>(n));
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace vorlix
