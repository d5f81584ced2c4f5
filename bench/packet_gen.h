// A generator of packet files with a realistic mix for the benchmarks: posts
// with sender and date lines, e-mail, SSMs, file parts and linked packets
// (large extra-data packets), some deleted, some addressed by node list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_fs.h"

namespace vorlix {

struct PacketGenStats {
  uint64_t bytes = 0;
  uint64_t packets = 0;
  uint64_t deleted = 0;
  uint64_t with_node_list = 0;
  uint64_t largest_packet = 0;  // header, node list and data
};

// Writes packets to `path` (replacing it) until it holds at least `bytes`;
// the same seed gives the same file. False when the file cannot be written.
bool generate_packet_file(DosFs& fs, std::string_view path, uint64_t bytes, uint32_t seed,
                          PacketGenStats& stats);

// A local.net of `packets` packets as a BBS receives it: posts of a few
// hundred subs, e-mail and SSMs of everyday sizes (about 700 bytes a packet
// on average), now and then every part of a file sent in parts, with
// `linked_percent` of them replaced by linked packets for the networks named
// (such a packet wrapped as a link's forwarding wraps it: the standard
// envelope for two of three, the short one for the third), arriving from
// node `from_node`.
struct LocalNetMix {
  uint32_t packets = 0;
  uint32_t linked_percent = 30;
  std::vector<std::string> linked_networks;
  uint16_t from_node = 9;
  uint16_t own_node = 30;
};
bool generate_local_net(DosFs& fs, std::string_view path, const LocalNetMix& mix, uint32_t seed,
                        PacketGenStats& stats);

// A local.net of `parts` file parts of 1,000 bytes each from user 1 of node
// 77 on WWIVnet to `to_node`, as `transfers` files of parts / transfers
// parts each, every one of them whole by the end of the file: a file
// service's many small transfers, or one large one, of the same parts.
bool generate_file_parts(DosFs& fs, std::string_view path, uint32_t parts, uint32_t transfers,
                         uint16_t to_node, PacketGenStats& stats);

}  // namespace vorlix
