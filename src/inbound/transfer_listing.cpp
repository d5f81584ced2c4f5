// The transfers in progress.
#include "inbound/transfer_listing.h"

#include "hostdata/file_list.h"
#include "inbound/transfer_catalogue.h"

namespace vorlix {

// Builds the listing from a freshly loaded catalogue, one entry per transfer, counting each part's
// bytes without its stored packet header.
std::vector<HeldTransfer> list_transfers(Run& run) {
  std::vector<HeldTransfer> out;
  TransferCatalogue catalogue(run);
  catalogue.load();
  for (const CatalogueEntry* e : catalogue.all()) {
    const Transfer& t = e->transfer;
    HeldTransfer p;
    p.network = shown_name(t.network);
    p.node = t.node;
    p.name = shown_name(t.name);
    p.parts = t.parts;
    for (const auto& [n, stored] : e->parts) {
      p.held.push_back(n);
      if (stored.size > kPartHead) p.bytes += stored.size - kPartHead;
    }
    size_t at = 0;
    // The part numbers in held ascend, so one cursor finds the gaps: parts 3 with 1 and 3 held
    // gives missing 2. The counter is wider than 16 bits so that it can pass 65535.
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
