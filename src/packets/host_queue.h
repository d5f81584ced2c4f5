// TEMPORARY stand-in for the host queue until the real one is merged: same
// interface shape, each packet appended at once to the directory's P100.NET.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "packets/packet.h"

namespace vorlix {

class HostQueue {
 public:
  explicit HostQueue(Run& run) : run_(run) {}
  HostQueue(const HostQueue&) = delete;
  HostQueue& operator=(const HostQueue&) = delete;
  bool add(std::string_view net_dir, const PacketHeader& header,
           std::span<const std::string_view> body);
  bool add(std::string_view net_dir, const PacketHeader& header, std::string_view body);
  bool add(std::string_view net_dir, const PacketHeader& header,
           std::initializer_list<std::string_view> body) {
    return add(net_dir, header, std::span<const std::string_view>(body.begin(), body.size()));
  }
  uint64_t pending_bytes() const { return pending_; }
  bool commit() {
    pending_ = 0;
    return true;
  }

 private:
  Run& run_;
  uint64_t pending_ = 0;
};

}  // namespace vorlix
