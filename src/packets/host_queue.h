// TEMPORARY stand-in for the host queue being landed on main: the same
// interface, packets kept in memory and written to fresh P<unique>.NET files
// at commit. Removed when main's host queue is merged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/run.h"
#include "packets/packet.h"

namespace vorlix {

class HostQueue {
 public:
  explicit HostQueue(Run& run);
  ~HostQueue();
  bool add(std::string_view net_dir, const PacketHeader& header,
           std::span<const std::string_view> body);
  bool add(std::string_view net_dir, const PacketHeader& header, std::string_view body);
  bool add_raw(std::string_view net_dir, std::string_view packets);
  void mark_after_commit(File& file, std::string_view path, uint64_t after_header,
                         const PacketHeader& header);
  void remove_after_commit(std::string_view path);
  uint64_t pending_bytes() const;
  bool commit();

  struct Savepoint {
    size_t pieces = 0;
  };
  Savepoint savepoint() const { return {pieces_.size()}; }
  void roll_back(const Savepoint& sp);

 private:
  struct Piece {
    std::string dir;
    Bytes bytes;
  };
  struct Mark {
    File* file;
    uint64_t after_header;
    PacketHeader header;
  };
  Run& run_;
  std::vector<Piece> pieces_;
  std::vector<Mark> marks_;
  std::vector<std::string> removals_;
};

bool recover_host_queue(Run& run);

}  // namespace vorlix
