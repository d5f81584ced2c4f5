// The file transfers that are under way: files received in parts whose last
// part has not come yet. The parts of one file wait on its part file
// "<base>.TMP" in the upload directory (inbound/file_part.h), every part but
// the last 32000 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostdata/run.h"

namespace vorlix {

struct TransferInProgress {
  std::string file;  // the part file, as the host has it
  uint32_t parts_held = 0;
  uint64_t bytes = 0;
};
std::vector<TransferInProgress> transfers_in_progress(Run& run);

}  // namespace vorlix
