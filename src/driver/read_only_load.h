// What --check and --queue share: the host data loaded as a run loads it,
// with nothing written and nothing shown, and the names of what waits in a
// network's directory, in BADLINK\ and in the BBS main directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "packets/packet.h"
#include "subs/subs_state.h"

namespace vorlix {

// Loads the host's files as a run's start-up does (the settings, the REMNOTE
// list, the sub tables into `subs`), with its console text held back. None
// when all of it loaded; else the text the run would have ended with.
std::optional<std::string> load_host_data_quietly(Run& run, SubsState& subs);

// A file in a directory as the host has it: the directory text followed by
// the name as it is on disk.
std::string shown_path(std::string_view dir_text, std::string_view name);
// A path text as the tree's files are named: with '/' on a WWIV 5 tree (its
// names are lower case), as the host's texts write it on a DOS tree.
std::string as_on_disk(std::string path);

// The packets of one packet file, walked without reading their data.
struct PacketFileSummary {
  bool opened = false;
  uint32_t live = 0;
  uint32_t deleted = 0;
  uint64_t bytes = 0;                // the file's size
  std::optional<uint32_t> oldest;    // the earliest date of a live packet
  PacketRead end = PacketRead::End;  // how the walk ended
  uint64_t damaged_at = 0;           // where, when it did not end at End
};
PacketFileSummary summarize_packet_file(Run& run, std::string_view path);

// What a file in BADLINK\ is, by the name the program gives it there.
enum class BadLinkKind {
  DamagedFile,     // P<unique>.NET: a packet file set aside whole
  HeldSplitPart,   // H<7 hex>.HL1/.HL2: a part of a split linked packet
  Orphan,          // P<unique>.OR1/.OR2: a part whose other part never came
  UnknownNetwork,  // D<name>.NET: linked packets for a network this BBS lacks
  CutTail,         // P<unique>.CUT: the end of an outbound file that never became a packet
  Other,
};
BadLinkKind bad_link_kind(std::string_view name);
const char* bad_link_kind_text(BadLinkKind kind);  // "damaged file", ...
const char* bad_link_kind_key(BadLinkKind kind);   // "damaged_file", ... (JSON)

// An outbound file the forwarding has taken (linking/forward.h).
inline constexpr char kTakenOutbound[] = "S*.VLX";
// The end of an outbound file that is not a whole packet, waiting its time.
inline constexpr char kWaitingTail[] = "S*.VLE";

}  // namespace vorlix
