// The transfers in progress.
#include "inbound/transfer_listing.h"

#include "hostdata/file_list.h"
#include "inbound/transfer_store.h"

namespace vorlix {

std::vector<TransferInProgress> list_transfers(Run& run) {
  std::vector<TransferInProgress> out;
  for (const Transfer& t : read_transfers(run)) {
    TransferInProgress p;
    p.network = shown_name(t.network);
    p.node = t.node;
    p.name = shown_name(t.name);
    p.parts = t.parts;
    p.held = held_parts(run, t).numbers;
    size_t at = 0;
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
