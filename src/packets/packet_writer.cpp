// Writing packets: appended whole or not at all, and deleted in place by
// their two main_type bytes only.
#include <algorithm>

#include "console/file_helpers.h"
#include "packets/packet.h"

namespace vorlix {

bool mark_packet_deleted(File& file, uint64_t after_header, const PacketHeader& /*header*/) {
  // Only the main_type field: the caller's copy of the header may have been
  // changed in memory (a routing line, a cut text) and must not reach the file.
  return mark_packets_deleted(file, std::span<const uint64_t>(&after_header, 1));
}

bool mark_packets_deleted(File& file, std::span<const uint64_t> after_headers) {
  // Marks at most this far apart share a write, of at most kSpan bytes.
  constexpr uint64_t kGap = 8192;
  constexpr uint64_t kSpan = 1u << 20;
  static constexpr char kDeleted[2] = {'\xFF', '\xFF'};
  constexpr uint64_t kField = 8;  // main_type's offset in the header
  bool ok = true;
  std::string span;
  size_t i = 0;
  while (i < after_headers.size()) {
    if (after_headers[i] < PacketHeader::kSize) {
      ok = false;
      ++i;
      continue;
    }
    const uint64_t start = after_headers[i] - PacketHeader::kSize + kField;
    uint64_t end = start + 2;
    size_t j = i + 1;
    for (; j < after_headers.size(); ++j) {
      if (after_headers[j] < PacketHeader::kSize) break;
      const uint64_t at = after_headers[j] - PacketHeader::kSize + kField;
      if (at + 2 < end) break;  // not in order
      if (at > end + kGap || at + 2 - start > kSpan) break;
      end = std::max(end, at + 2);
    }
    bool written = false;
    if (j > i + 1) {
      const auto n = static_cast<size_t>(end - start);
      if (span.size() < n) span.resize(n);  // grown, not filled again, for each write
      if (file.read_at(start, span.data(), n)) {
        for (size_t k = i; k < j; ++k) {
          const auto at =
              static_cast<size_t>(after_headers[k] - PacketHeader::kSize + kField - start);
          span[at] = span[at + 1] = '\xFF';
        }
        ok = file.write_at(start, std::string_view(span.data(), n)) && ok;
        written = true;
      }
    }
    if (!written) {
      for (size_t k = i; k < j; ++k)
        ok = file.write_at(after_headers[k] - PacketHeader::kSize + kField,
                           std::string_view(kDeleted, 2)) &&
             ok;
    }
    i = j;
  }
  return ok;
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
