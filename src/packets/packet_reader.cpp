// Reading packets: every length and count in a header is checked against what
// the file still holds before a byte is allocated for it, so a damaged file
// costs no more memory than its largest whole packet.
#include <optional>

#include "packets/packet.h"

namespace vorlix {

namespace {

// The file's size as a walk knows it; asked again only when a packet seems to
// reach past it (the file may have grown since).
struct KnownSize {
  File& file;
  uint64_t size = 0;
  bool known = false;
  bool fresh = false;

  bool get() {
    if (known) return true;
    return refresh();
  }
  bool refresh() {
    auto s = file.size();
    if (!s) return false;
    size = *s;
    known = fresh = true;
    return true;
  }
  // Bytes left from pos, asking the file again when fewer than `need` are
  // known to be there.
  std::optional<uint64_t> left(uint64_t pos, uint64_t need) {
    if (!get()) return std::nullopt;
    if ((size < pos || size - pos < need) && !fresh && !refresh()) return std::nullopt;
    return size < pos ? 0 : size - pos;
  }
};

// A buffer of exactly n bytes, reusing what it already holds; asks `sys`
// first so that a test can make memory short.
bool take_buffer(System& sys, Bytes& buf, uint64_t n) {
  if (n == 0) {
    buf.clear();
    return true;
  }
  if (n <= buf.capacity()) {
    if (!sys.may_allocate(n)) return false;
    buf.resize(static_cast<size_t>(n));
    return true;
  }
  buf = Bytes();  // give the old block back before asking for the larger one
  auto block = try_allocate(sys, n);
  if (!block) return false;
  buf = std::move(*block);
  return true;
}

PacketRead read_body(File& file, Bytes& into) {
  if (into.empty()) return PacketRead::Ok;
  size_t got = file.read(into.data(), into.size());
  if (got == into.size()) return PacketRead::Ok;
  // The size was checked, so a short read is an I/O error or a file cut
  // shorter under us.
  return file.error() ? PacketRead::ReadError : PacketRead::Damaged;
}

PacketRead read_packet(File& file, System& sys, KnownSize& known, Packet& out, PacketBody body,
                       bool skip_deleted_body) {
  uint64_t pos = file.tell();
  out.offset = pos;
  auto left = known.left(pos, PacketHeader::kSize);
  if (!left) return PacketRead::ReadError;
  if (*left == 0) return PacketRead::End;
  if (*left < PacketHeader::kSize) return PacketRead::CutShort;

  out.header.raw.resize(PacketHeader::kSize);
  size_t got = file.read(out.header.raw.data(), PacketHeader::kSize);
  if (got != PacketHeader::kSize) {
    if (file.error()) return PacketRead::ReadError;
    return got == 0 ? PacketRead::End : PacketRead::CutShort;
  }

  const uint64_t list_size = out.header.node_list_size();
  const uint64_t data_size = out.header.length();
  const uint64_t after = pos + PacketHeader::kSize;
  auto rest = known.left(after, list_size + data_size);
  if (!rest) return PacketRead::ReadError;
  if (*rest < list_size + data_size) return PacketRead::Damaged;

  if (body == PacketBody::Skip || (skip_deleted_body && out.header.deleted())) {
    out.node_list.clear();
    out.data.clear();
    return file.seek(after + list_size + data_size) ? PacketRead::Ok : PacketRead::ReadError;
  }
  if (!take_buffer(sys, out.node_list, list_size) || !take_buffer(sys, out.data, data_size)) {
    out.node_list.clear();
    out.data.clear();
    return PacketRead::NoMemory;
  }
  PacketRead r = read_body(file, out.node_list);
  if (r == PacketRead::Ok) r = read_body(file, out.data);
  return r;
}

}  // namespace

PacketRead read_packet_body(File& file, System& sys, Packet& p) {
  if (!take_buffer(sys, p.node_list, p.header.node_list_size()) ||
      !take_buffer(sys, p.data, p.header.length())) {
    p.node_list.clear();
    p.data.clear();
    return PacketRead::NoMemory;
  }
  if (!file.seek(p.after_header())) return PacketRead::ReadError;
  PacketRead r = read_body(file, p.node_list);
  if (r == PacketRead::Ok) r = read_body(file, p.data);
  if (r != PacketRead::Ok) return PacketRead::ReadError;
  return file.seek(p.end()) ? PacketRead::Ok : PacketRead::ReadError;
}

const char* packet_read_text(PacketRead r) {
  switch (r) {
    case PacketRead::Ok:
      return "packet";
    case PacketRead::End:
      return "end of file";
    case PacketRead::CutShort:
      return "header cut short at the end of the file";
    case PacketRead::Damaged:
      return "node list or data runs past the end of the file";
    case PacketRead::NoMemory:
      return "not enough memory for the packet";
    case PacketRead::ReadError:
      return "read error";
  }
  return "unknown";
}

PacketRead read_next_packet(File& file, System& sys, Packet& out, PacketBody body) {
  KnownSize known{file};
  return read_packet(file, sys, known, out, body, false);
}

PacketWalker::PacketWalker(File& file, System& sys) : file_(file), sys_(sys) {}

PacketRead PacketWalker::next(Packet& out, PacketBody body) {
  KnownSize known{file_, size_, size_known_, false};
  PacketRead r = read_packet(file_, sys_, known, out, body, false);
  size_ = known.size;
  size_known_ = known.known;
  return r;
}

PacketRead PacketWalker::next_live(Packet& out, PacketBody body) {
  for (;;) {
    KnownSize known{file_, size_, size_known_, false};
    PacketRead r = read_packet(file_, sys_, known, out, body, true);
    size_ = known.size;
    size_known_ = known.known;
    if (r != PacketRead::Ok || !out.header.deleted()) return r;
  }
}

PacketCount count_packets(File& file, System& sys, uint64_t from) {
  PacketCount count;
  const uint64_t here = file.tell();
  if (!file.seek(from)) {
    count.end = PacketRead::ReadError;
    return count;
  }
  PacketWalker walk(file, sys);
  Packet p;
  for (;;) {
    PacketRead r = walk.next(p, PacketBody::Skip);
    if (r != PacketRead::Ok) {
      count.end = r;
      break;
    }
    ++count.all;
    if (!p.header.deleted()) ++count.live;
  }
  file.seek(here);
  return count;
}

}  // namespace vorlix
