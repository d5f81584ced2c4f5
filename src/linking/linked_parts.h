// What the two ends of a linked packet share on the receiving side: the
// sender's node number read from an envelope, the check that bytes handed to
// the host are whole packets, and the parts of split linked packets that wait
// for their other part.
//
// A wrapped packet too long for one packet travels as two (part 1 with the
// inner header, part 2 with the rest). The host must never see half a packet,
// so a part whose other part has not come yet waits in BADLINK\ as a file of
// its own, named after the part's key (the form, the arrival network, the
// envelope's network and the sender's node there):
//   BADLINK\H<7 hex digits>.HL1 or .HL2   the part's payload, as it came
// When the other part comes (in the same run, a later one, or a DE512 run),
// the two are joined into the inner packet and queued for the host, and the
// waiting file goes once that is committed. A part whose partner never came
// (another part of the same key took its place) is set aside as
// BADLINK\P<unique>.OR1 (or .OR2) and logged, never dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "platform/bytes.h"

namespace vorlix {

// The sender's node number from an envelope's text, read as the host's C
// library reads a decimal number, its low 16 bits taken as a signed value; a
// value below 1 (no digits, 0, 32768 to 65535) gives 1.
uint16_t node_from_envelope_text(std::string_view text);

// A main type the host's software could have written: 1 to 255, or a
// deleted packet. Any other header is damaged.
bool plausible_main_type(uint16_t main_type);

// Whether the bytes are one or more whole packets back to back (each header's
// node list and data inside them, nothing left over). Empty bytes are not.
bool whole_packets(std::string_view bytes);

// What a linked packet's payload is, before it may go to the host.
enum class Payload {
  Packets,  // whole packets with plausible headers
  Empty,    // nothing at all
  NotWhole, // a packet cut short or bytes left over
  Damaged,  // whole, but a header no host wrote (main type 0, or above 255)
};
Payload check_payload(std::string_view bytes);
// Whether the bytes are exactly one whole packet.
bool one_whole_packet(std::string_view bytes);

// Where the payloads of linked packets for an unknown network are kept:
// "BADLINK\D<NAME>.NET", the name in upper case (a WWIV 5 tree makes it in
// lower case, as every name there), every character that is not a letter, a
// digit or one of the host's other name characters replaced by "_", the base
// cut to 8 characters as the file system would. So no name from a packet
// reaches outside BADLINK\ or names a device.
std::string unknown_network_path(std::string_view net_name);

// The parts of one split linked packet.
struct SplitKey {
  bool short_form = false;
  std::string arrival_network;  // name of the network it arrived on
  std::string net_name;         // the envelope's network name, upper case
  uint16_t sender = 0;          // the sender's node on that network
};

// "BADLINK\H<7 hex>.HL<part>".
std::string held_part_path(const SplitKey& key, uint16_t part);
// The payload waiting at that path; none when there is none.
std::optional<Bytes> read_held_part(Run& run, std::string_view path);
// Puts a part's payload in place to wait: written to a work file, synced and
// renamed over the path (the directory synced too). False when it is not on
// the disk; nothing is left behind then.
bool hold_part(Run& run, std::string_view path, std::string_view payload);
// A waiting part whose other part never came: renamed to BADLINK\P<unique>.OR<part>
// and logged with "!*!*". Gives the new name (none: it stays where it was).
std::optional<std::string> set_part_aside(Run& run, std::string_view path, uint16_t part);

// The two parts as one inner packet, when together they are exactly one
// whole packet.
std::optional<Bytes> join_parts(std::string_view first, std::string_view second);

}  // namespace vorlix
