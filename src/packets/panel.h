// The packet progress panel (rows 5 to 14 of an 80-column text screen, drawn
// when `pretty` is on) that the packet walks fill for each packet, and the one
// reaction to a packet whose data cannot be held: the whole packet file is
// reported and moved aside into BADLINK\.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/output.h"
#include "hostdata/run.h"
#include "packets/packet.h"

namespace vorlix {

// Sets the panel colours and draws rows 5 to 14 with an empty progress bar.
void draw_packet_panel(Output& out);

// How often the progress of a walk is shown: no faster than a person can
// read. On a terminal at most about ten times a second, and always the last
// packet of a file; off a terminal (a pipe, a file, the host's log) only the
// first and the last of each file.
class ProgressPace {
 public:
  // Whether packet n of total is to be shown.
  bool due(Run& run, uint32_t n, uint32_t total);

 private:
  int64_t shown_at_ = 0;
  bool shown_ = false;
};

// Fills the panel for packet n of total; `network` selects the network whose
// name is shown.
void show_packet_progress(Run& run, uint32_t n, uint32_t total, int network,
                          const PacketHeader& header);

// "ERROR: Allocating Memory, needs (%ld Bytes)" (length + 1025) on the status
// line and in the network log, the file renamed into BADLINK\ under a fresh
// P<unique>.NET name, and the two log lines that say so. Call it with the
// packet file closed. Gives the new name, or none when the file could not be
// moved (it then stays where it was; the log lines are written all the same).
std::optional<std::string> handle_bad_packet(Run& run, std::string_view path, uint32_t length);

}  // namespace vorlix
