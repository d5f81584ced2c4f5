// The program's settings (VORLIX.DAT, or the [VORLIX] section of WWIV.INI),
// the REMNOTE list and the packscan counters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlix {

struct Settings {
  bool verbose = true;
  bool pretty = false;
  uint16_t text_colour = 0;
  uint16_t background_colour = 0;
  bool file_requests_enabled = false;
  std::vector<bool> allowed_directories;  // one per DIRS.DAT record read
  uint16_t upload_directory = 0;
  uint16_t back_issue_count = 0;
  bool kill_invalid = false;
  // Links learned from received linked packets go into LINKNETS.NET (NOLEARN: not).
  bool learn_links = true;
  uint16_t disk_buffer = 0;
  std::string packscan_log;  // at most 80 characters; empty = none
  std::string remnote_list;  // at most 80 characters; empty = none
  // HOSTRUN=: the command a periodic run starts (with " .N" added) for each
  // network it committed packets into; empty: the host's own (WWIV 5's
  // networkc where the tree is a WWIV 5 one, none on a DOS tree).
  std::string host_run_command;
  // TAILWAIT=: how many minutes an outbound file whose last packet is not
  // whole must have stood unwritten before that packet is set aside.
  uint16_t tail_wait_minutes = 10;
  // FILEREQ_LIMIT=: how many KiB of requested files and file lists one node
  // of a network may have sent in a day.
  uint32_t file_request_limit_kib = 32768;
  // TAKEWAIT=: how many seconds the periodic run waits for a local.net it
  // cannot take (another program holds it) before it says so and fails.
  uint16_t take_wait_seconds = 85;
  // MAXFILE=: the largest file, in KiB, a transfer of file parts may bring
  // (its part count times 32000 bytes); a larger one is refused.
  uint32_t max_file_kib = 65536;
};

struct RemnoteEntry {
  uint16_t network = 0;
  uint16_t second = 0;  // read and not used
  uint16_t node = 0;
};

struct PackscanCounters {
  std::array<uint16_t, 32> count{};
  std::array<uint32_t, 32> bytes{};
};

}  // namespace vorlix
