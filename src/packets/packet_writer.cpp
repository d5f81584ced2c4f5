// Writing packets: appended whole or not at all, and deleted in place by
// their two main_type bytes only.
#include "console/file_helpers.h"
#include "packets/packet.h"

namespace vorlix {

bool mark_packet_deleted(File& file, uint64_t after_header, const PacketHeader& /*header*/) {
  if (after_header < PacketHeader::kSize) return false;
  // Only the main_type field: the caller's copy of the header may have been
  // changed in memory (a routing line, a cut text) and must not reach the file.
  static constexpr char kDeleted[2] = {'\xFF', '\xFF'};
  return file.write_at(after_header - PacketHeader::kSize + 8, std::string_view(kDeleted, 2));
}

bool write_packet(File& file, const PacketHeader& header, std::span<const std::string_view> body) {
  uint64_t total = 0;
  for (std::string_view piece : body) total += piece.size();
  if (header.raw.size() != PacketHeader::kSize || total != header.body_size()) return false;

  auto before = file.size();
  if (!before || !file.seek(*before)) return false;
  bool ok = file.write(header.raw);
  for (std::string_view piece : body) ok = ok && file.write(piece);
  ok = ok && file.flush();
  if (!ok) {
    // A half packet would make the host misread every packet after it.
    file.resize(*before);
    file.seek(*before);
  }
  return ok;
}

bool write_packet(File& file, const PacketHeader& header, std::string_view body) {
  return write_packet(file, header, std::span<const std::string_view>(&body, 1));
}

bool append_packet(DosFs& fs, std::string_view path, const PacketHeader& header,
                   std::span<const std::string_view> body) {
  File file = File::open(fs, path, OpenMode::Append, Share::DenyWrite);
  if (!file) return false;
  bool ok = write_packet(file, header, body);
  return file.close() && ok;
}

bool append_packet(DosFs& fs, std::string_view path, const PacketHeader& header,
                   std::string_view body) {
  return append_packet(fs, path, header, std::span<const std::string_view>(&body, 1));
}

}  // namespace vorlix
