// The transfers held in FILEPART\.
#include "driver/transfers_in_progress.h"

#include "inbound/transfer_listing.h"

namespace vorlix {

std::vector<TransferInProgress> transfers_in_progress(Run& run) {
  std::vector<TransferInProgress> transfers;
  for (HeldTransfer& h : list_transfers(run)) {
    TransferInProgress t;
    t.file = std::move(h.name);
    t.network = std::move(h.network);
    t.node = h.node;
    t.parts = h.parts;
    t.parts_held = static_cast<uint32_t>(h.held.size());
    t.missing = std::move(h.missing);
    t.bytes = h.bytes;
    transfers.push_back(std::move(t));
  }
  return transfers;
}

}  // namespace vorlix
