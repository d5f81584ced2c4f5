// TEMPORARY stand-in for the host queue (see host_queue.h).
#include "packets/host_queue.h"

#include "console/file_helpers.h"

namespace vorlix {

HostQueue::HostQueue(Run& run) : run_(run) {}
HostQueue::~HostQueue() = default;

bool HostQueue::add(std::string_view net_dir, const PacketHeader& header,
                    std::span<const std::string_view> body) {
  uint64_t total = 0;
  for (std::string_view b : body) total += b.size();
  if (total != header.body_size()) return false;
  Bytes all = header.raw;
  for (std::string_view b : body) all += b;
  pieces_.push_back({std::string(net_dir), std::move(all)});
  return true;
}

bool HostQueue::add(std::string_view net_dir, const PacketHeader& header, std::string_view body) {
  return add(net_dir, header, std::span<const std::string_view>(&body, 1));
}

bool HostQueue::add_raw(std::string_view net_dir, std::string_view packets) {
  pieces_.push_back({std::string(net_dir), Bytes(packets)});
  return true;
}

void HostQueue::mark_after_commit(File& file, std::string_view, uint64_t after_header,
                                  const PacketHeader& header) {
  marks_.push_back({&file, after_header, header});
}

void HostQueue::remove_after_commit(std::string_view path) {
  removals_.emplace_back(path);
}

uint64_t HostQueue::pending_bytes() const {
  uint64_t n = 0;
  for (const Piece& p : pieces_) n += p.bytes.size();
  return n;
}

void HostQueue::roll_back(const Savepoint& sp) {
  if (sp.pieces < pieces_.size()) pieces_.resize(sp.pieces);
}

bool HostQueue::commit() {
  std::vector<std::string> dirs;
  for (const Piece& p : pieces_) {
    bool seen = false;
    for (const std::string& d : dirs) seen = seen || d == p.dir;
    if (!seen) dirs.push_back(p.dir);
  }
  for (const std::string& d : dirs) {
    std::optional<std::string> name = make_unique_packet_name(run_.fs, d);
    if (!name) return false;
    File f = File::open(run_.fs, *name, OpenMode::Append, Share::DenyWrite);
    if (!f) return false;
    for (const Piece& p : pieces_) {
      if (p.dir == d && !f.write(p.bytes)) return false;
    }
    if (!f.close()) return false;
  }
  pieces_.clear();
  for (Mark& m : marks_) mark_packet_deleted(*m.file, m.after_header, m.header);
  marks_.clear();
  for (const std::string& r : removals_) run_.fs.remove(r);
  removals_.clear();
  return true;
}

bool recover_host_queue(Run&) {
  return true;
}

}  // namespace vorlix
