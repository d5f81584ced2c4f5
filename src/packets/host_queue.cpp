#include "packets/host_queue.h"

namespace vorlix {

bool HostQueue::add(std::string_view net_dir, const PacketHeader& header,
                    std::span<const std::string_view> body) {
  pending_ += header.packet_size();
  return append_packet(run_.fs, std::string(net_dir) + "P100.NET", header, body);
}

bool HostQueue::add(std::string_view net_dir, const PacketHeader& header, std::string_view body) {
  return add(net_dir, header, std::span<const std::string_view>(&body, 1));
}

}  // namespace vorlix
