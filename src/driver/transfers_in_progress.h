// The file transfers that are under way: files received in parts of which
// some have not come yet. Their parts wait in FILEPART\, one transfer per
// network, sending node and file name as sent (inbound/transfer_store.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostdata/run.h"

namespace vorlix {

struct TransferInProgress {
  std::string file;  // the file's name as the sender gave it, shown safe
  std::string network;
  uint16_t node = 0;  // the sender
  uint32_t parts = 0;
  uint32_t parts_held = 0;
  std::vector<uint16_t> missing;  // part numbers
  uint64_t bytes = 0;             // held
};
std::vector<TransferInProgress> transfers_in_progress(Run& run);

}  // namespace vorlix
