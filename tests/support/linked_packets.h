// Linked packets as they arrive, for tests, built byte by byte: the outer
// packet of either envelope around an inner packet (or one part of a split
// one), and the data of a DE512 packet file.
//   LinkEnvelope (97): 0 net_name[16] 16 file_name[13] 29 text[59] 88 part
//     90 parts 92 file_time 96 reserved
//   ShortLinkEnvelope (44): 0 sender_net_node 2 sender_carrier_node 4 part
//     6 parts 8 reserved[4] 12 carrier_name[16] 28 net_name[16]
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/bytes.h"
#include "tests/support/packet_files.h"

namespace vorlix {

Bytes link_envelope(std::string_view net_name, std::string_view text, uint16_t part = 0,
                    uint16_t parts = 0, std::string_view file_name = {});
Bytes short_link_envelope(uint16_t sender_net_node, uint16_t sender_carrier_node,
                          std::string_view carrier_name, std::string_view net_name,
                          uint16_t part = 1, uint16_t parts = 0);

// Main type 10, minor 512, method 512, from user 1: the envelope, then the
// payload.
TestPacket linked_packet(uint16_t to_node, uint16_t from_node, const Bytes& envelope,
                         std::string_view payload);
// Main type 15, minor 0, method 555.
TestPacket short_linked_packet(uint16_t to_node, uint16_t from_node, const Bytes& envelope,
                               std::string_view payload);

// A packet's bytes cut as a split linked packet carries them: the first
// `first` bytes (inner header included) and the rest.
struct SplitPayload {
  Bytes first, second;
};
SplitPayload split_payload(std::string_view inner, size_t first);

}  // namespace vorlix
