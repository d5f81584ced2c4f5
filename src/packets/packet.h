// packets/: the packet format. It owns the packet header and the reading and
// writing of packet files (this header), the envelopes and the file-part
// protocol, the one table of packet kinds (packet_kinds.h), the main-type
// names, bad packets and the packet panel. It may use hostdata, console and
// platform.
//
// Packets and packet files. A packet file is packets back to back with no file
// header or trailer; one packet is a 24-byte `PacketHeader`, `list_len`
// 16-bit node numbers, then exactly `length` data bytes:
//   0 to_node  2 to_user  4 from_node  6 from_user  8 main_type  10 minor_type
//   12 list_len  14 date (32)  18 length (32)  22 method      (little-endian)
// A packet with main_type 65535 is deleted: it keeps its place so the file can
// still be walked, and every reader passes over it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/dos_fs.h"
#include "platform/system.h"

namespace vorlix {

inline constexpr uint16_t kDeletedMainType = 65535;

// The header's fields read from an image of its 24 bytes wherever it is
// held (a PacketHeader, or one of the thousands a queue keeps for its marks).
class HeaderImage {
 public:
  static constexpr size_t kSize = 24;
  explicit HeaderImage(std::string_view raw) : raw_(raw) {}

  uint16_t to_node() const { return le16(raw_, 0); }
  uint16_t to_user() const { return le16(raw_, 2); }
  uint16_t from_node() const { return le16(raw_, 4); }
  uint16_t from_user() const { return le16(raw_, 6); }
  uint16_t main_type() const { return le16(raw_, 8); }
  uint16_t minor_type() const { return le16(raw_, 10); }
  uint16_t list_len() const { return le16(raw_, 12); }
  uint32_t date() const { return le32(raw_, 14); }
  uint32_t length() const { return le32(raw_, 18); }
  uint16_t method() const { return le16(raw_, 22); }

  bool deleted() const { return main_type() == kDeletedMainType; }
  // Bytes of the node list and of the data that follow the header.
  uint64_t node_list_size() const { return 2u * uint64_t{list_len()}; }
  uint64_t body_size() const { return node_list_size() + length(); }
  // Header, node list and data: where the next packet starts, from this one.
  uint64_t packet_size() const { return kSize + body_size(); }

 private:
  std::string_view raw_;
};

struct PacketHeader {
  static constexpr size_t kSize = HeaderImage::kSize;
  Bytes raw = Bytes(kSize, '\0');

  HeaderImage image() const { return HeaderImage(raw); }
  uint16_t to_node() const { return image().to_node(); }
  uint16_t to_user() const { return image().to_user(); }
  uint16_t from_node() const { return image().from_node(); }
  uint16_t from_user() const { return image().from_user(); }
  uint16_t main_type() const { return image().main_type(); }
  uint16_t minor_type() const { return image().minor_type(); }
  uint16_t list_len() const { return image().list_len(); }
  uint32_t date() const { return image().date(); }
  uint32_t length() const { return image().length(); }
  uint16_t method() const { return image().method(); }

  void set_to_node(uint16_t v) { set_le16(raw, 0, v); }
  void set_to_user(uint16_t v) { set_le16(raw, 2, v); }
  void set_from_node(uint16_t v) { set_le16(raw, 4, v); }
  void set_from_user(uint16_t v) { set_le16(raw, 6, v); }
  void set_main_type(uint16_t v) { set_le16(raw, 8, v); }
  void set_minor_type(uint16_t v) { set_le16(raw, 10, v); }
  void set_list_len(uint16_t v) { set_le16(raw, 12, v); }
  void set_date(uint32_t v) { set_le32(raw, 14, v); }
  void set_length(uint32_t v) { set_le32(raw, 18, v); }
  void set_method(uint16_t v) { set_le16(raw, 22, v); }

  bool deleted() const { return image().deleted(); }
  uint64_t node_list_size() const { return image().node_list_size(); }
  uint64_t body_size() const { return image().body_size(); }
  uint64_t packet_size() const { return image().packet_size(); }
};

// Whether two header images are of the same packet, the one perhaps marked
// deleted since: every byte but main_type's is the same.
inline bool same_packet_header(std::string_view a, std::string_view b) {
  return a.size() == PacketHeader::kSize && b.size() == PacketHeader::kSize &&
         a.compare(0, 8, b, 0, 8) == 0 && a.compare(10, 14, b, 10, 14) == 0;
}

// A fingerprint of the header images of packets that follow each other,
// taken as same_packet_header compares them (main_type left out): the sum
// of the run so far, then each header in turn (FNV-1a).
inline constexpr uint64_t kHeaderRunSeed = 14695981039346656037ull;
inline uint64_t header_run_sum(uint64_t sum, std::string_view header) {
  for (size_t i = 0; i < header.size(); ++i) {
    if (i == 8 || i == 9) continue;
    sum = (sum ^ static_cast<unsigned char>(header[i])) * 1099511628211ull;
  }
  return sum;
}

// One packet as read from a file.
struct Packet {
  uint64_t offset = 0;  // where its header starts in the file
  PacketHeader header;
  Bytes node_list;  // 2 x list_len raw bytes (empty when the body was skipped)
  Bytes data;       // `length` bytes (empty when the body was skipped)

  // Position just after the header (what mark_packet_deleted takes).
  uint64_t after_header() const { return offset + PacketHeader::kSize; }
  uint64_t end() const { return offset + header.packet_size(); }
  size_t node_count() const { return node_list.size() / 2; }
  uint16_t node(size_t i) const { return le16(node_list, 2 * i); }
};

// How a read ended. Only `Ok` gives a packet; every other result ends a walk.
enum class PacketRead {
  Ok,         // a whole packet; the file stands at the next one
  End,        // no bytes left: the file ends at a packet boundary
  CutShort,   // 1..23 bytes left: a header cut short at the end (bytes left alone)
  Damaged,    // the node list or the data runs past the end of the file
  NoMemory,   // the packet's buffers cannot be had (see handle_bad_packet)
  ReadError,  // the file could not be read
};
const char* packet_read_text(PacketRead r);  // "end of file", "damaged", ...

// Whether the node list and data are read into the packet or stepped over.
enum class PacketBody { Read, Skip };

// Reads the packet at the file's position into `out` (its header is always
// filled when at least 24 bytes remained). Buffers come from `sys` so that a
// test can make memory short; nothing is allocated for a packet that runs
// past the end of the file. On Damaged and NoMemory the file stands just after
// the header. `out`'s buffers are reused, so a walk's memory is that of its
// largest packet.
PacketRead read_next_packet(File& file, System& sys, Packet& out,
                            PacketBody body = PacketBody::Read);

// The node list and data of a packet whose body was stepped over (read with
// PacketBody::Skip): read from the file at the packet's place, the file then
// left just after the packet. Ok, NoMemory or ReadError.
PacketRead read_packet_body(File& file, System& sys, Packet& p);

// A walk over a packet file from its current position that asks the file's
// size once (and again only when a packet seems to run past it).
class PacketWalker {
 public:
  PacketWalker(File& file, System& sys);
  PacketRead next(Packet& out, PacketBody body = PacketBody::Read);
  // Like next, but deleted packets are stepped over without reading them.
  PacketRead next_live(Packet& out, PacketBody body = PacketBody::Read);
  File& file() { return file_; }

 private:
  File& file_;
  System& sys_;
  uint64_t size_ = 0;
  bool size_known_ = false;
};

struct PacketCount {
  uint32_t live = 0;                 // packets whose main_type is not 65535
  uint32_t all = 0;                  // every whole packet, deleted ones included
  PacketRead end = PacketRead::End;  // how the walk ended
};
// Walks the file from `from` (the whole file from offset 0 unless given) with
// bodies stepped over; the file is put back at the position it had.
PacketCount count_packets(File& file, System& sys, uint64_t from = 0);

// Rewrites the header at (after_header - 24) with main_type 65535 and returns
// to the position it was called at. Only the two main_type bytes are written,
// so every other byte of the file stays as it is. False when the write failed.
bool mark_packet_deleted(File& file, uint64_t after_header, const PacketHeader& header);
// The same for many packets of one file, `after_headers` in ascending order:
// marks that lie close together are written in one positioned write of the
// bytes between them as they are in the file, so that a file whose every
// packet is marked costs a write per run of packets, not one per packet.
bool mark_packets_deleted(File& file, std::span<const uint64_t> after_headers);

// Writes one packet (header, then the pieces of its node list and data) at the
// file's end and flushes it. The header's 2 x list_len + length must equal the
// pieces' total, or nothing is written. On a failed write the file is cut back
// to the size it had, so no half packet is left. True when all of it is on the
// file.
bool write_packet(File& file, const PacketHeader& header, std::span<const std::string_view> body);
bool write_packet(File& file, const PacketHeader& header, std::string_view body);
inline bool write_packet(File& file, const PacketHeader& header,
                         std::initializer_list<std::string_view> body) {
  return write_packet(file, header, std::span<const std::string_view>(body.begin(), body.size()));
}

// Opens the packet file for appending (created when missing, deny-write),
// writes the packet as write_packet does and closes the file.
bool append_packet(DosFs& fs, std::string_view path, const PacketHeader& header,
                   std::span<const std::string_view> body);
bool append_packet(DosFs& fs, std::string_view path, const PacketHeader& header,
                   std::string_view body);
inline bool append_packet(DosFs& fs, std::string_view path, const PacketHeader& header,
                          std::initializer_list<std::string_view> body) {
  return append_packet(fs, path, header,
                       std::span<const std::string_view>(body.begin(), body.size()));
}

// The display name of a main type: the host's 27 names for 1..27,
// "Unidentified type" for every other value (0 and 28..65535).
const char* main_type_name(uint16_t main_type);

}  // namespace vorlix
