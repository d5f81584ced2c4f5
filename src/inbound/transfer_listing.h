// The file transfers in progress, as a sysop asks for them: for each
// transfer held in FILEPART\ its network, sending node, file name as sent
// (shown safe for a console or a log), the parts held and the parts missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostdata/run.h"

namespace vorlix {

struct HeldTransfer {
  std::string network;
  uint16_t node = 0;
  std::string name;  // control characters shown as '?'
  uint16_t parts = 0;
  std::vector<uint16_t> held;     // part numbers, in order
  std::vector<uint16_t> missing;  // part numbers, in order
  uint64_t bytes = 0;             // of the file, in the parts held
};

// In the order of their ids in FILEPART\ (the order they were begun is not
// kept); none when nothing is held.
std::vector<HeldTransfer> list_transfers(Run& run);

}  // namespace vorlix
