// Fuzz target: the packet walk over a file of arbitrary bytes. The layout is
// worked out here from the raw bytes; every reader must agree with it: each
// packet it gives holds exactly the file's bytes at its offset, a walk ends
// where and how the layout says, count_packets agrees and puts the file back,
// no block larger than the file is asked for, a refused block ends the walk
// at the first packet that needs one, and marking a packet deleted changes its
// two main_type bytes and no other byte of the file.
#include <algorithm>
#include <optional>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "packets/packet.h"
#include "platform/format.h"
#include "tests/support/packet_files.h"

namespace vorlix::fuzz {

namespace {

using u64 = unsigned long long;

constexpr const char kFile[] = "FUZZ.NET";
// Marking a packet changes the file, so it is done on a copy and not on the file the readers walk.
constexpr const char kCopy[] = "COPY.NET";

Fixture& fixture() {
  static Fixture f(HostTreeOptions{}, nullptr);
  return f;
}

// The expected outcome, worked out without the packet code under test. `end_at` is the first byte
// that belongs to no whole packet; it equals the file size when `end` is End.
struct Layout {
  std::vector<uint64_t> whole;  // offsets of the whole packets
  uint64_t end_at = 0;          // where the walk stops
  PacketRead end = PacketRead::End;
};

// The word at 12 counts nodes of two bytes each, so 0xFFFF means 131070 bytes. This helper and the
// two below need a whole header at `at`, which layout_of makes sure of before it calls them or
// records the offset.
uint64_t list_bytes(std::string_view file, uint64_t at) {
  return 2u * uint64_t{le16(file, static_cast<size_t>(at + 12))};
}
uint64_t data_bytes(std::string_view file, uint64_t at) {
  return le32(file, static_cast<size_t>(at + 18));
}
bool deleted_at(std::string_view file, uint64_t at) {
  return le16(file, static_cast<size_t>(at + 8)) == kDeletedMainType;
}

// Walks from header to header and stops at the first place where no whole packet follows. Nothing
// after a damaged packet is looked at, since its sizes are the only way to find the next one.
Layout layout_of(std::string_view file) {
  Layout l;
  uint64_t at = 0;
  for (;;) {
    const uint64_t left = file.size() - at;
    l.end_at = at;
    if (left == 0) {
      l.end = PacketRead::End;
      return l;
    }
    if (left < PacketHeader::kSize) {
      l.end = PacketRead::CutShort;
      return l;
    }
    const uint64_t body = list_bytes(file, at) + data_bytes(file, at);
    // The test above keeps this subtraction from wrapping. With 10 bytes left after the header, 2
    // nodes and 7 data bytes need 11, so the packet is Damaged; with 6 data bytes it fits exactly.
    if (left - PacketHeader::kSize < body) {
      l.end = PacketRead::Damaged;
      return l;
    }
    l.whole.push_back(at);
    // Each turn moves on by at least a header, even for an empty body, so the loop ends.
    at += PacketHeader::kSize + body;
  }
}

enum class Reader { Walker, WalkerLive, ReadNext };

struct Step {
  uint64_t offset;
  PacketRead result;
};

// What a reader must give, packet by packet, when blocks above `refuse` (if
// any) cannot be had.
std::vector<Step> expected_steps(std::string_view file, const Layout& l, Reader reader,
                                 PacketBody body, std::optional<uint64_t> refuse) {
  std::vector<Step> steps;
  for (uint64_t at : l.whole) {
    // This comes before the memory test: a deleted packet too large for memory must not end a walk
    // over live packets.
    const bool passed_over = reader == Reader::WalkerLive && deleted_at(file, at);
    if (passed_over) continue;
    // A skipped body needs no block, so short memory cannot stop that walk.
    if (body == PacketBody::Read && refuse) {
      const uint64_t list = list_bytes(file, at), data = data_bytes(file, at);
      // The list and the data are separate blocks, each held against the limit alone, and an empty
      // one needs no block. With a limit of 100, a list of 80 and data of 90 are fine, while data
      // of 101 ends the walk.
      if ((list > 0 && list > *refuse) || (data > 0 && data > *refuse)) {
        steps.push_back({at, PacketRead::NoMemory});
        return steps;
      }
    }
    steps.push_back({at, PacketRead::Ok});
  }
  steps.push_back({l.end_at, l.end});
  return steps;
}

std::string step_text(size_t i, const Step& s) {
  return format("step %zu: offset %llu, %s", i, static_cast<u64>(s.offset),
                packet_read_text(s.result));
}

// Runs one reader against expected_steps and compares result, offset, bytes and file position at
// each step. All runs share `f`, which the run before left wherever its walk stopped, hence the
// seek to 0.
void check_reader(File& f, System& sys, std::string_view file, const Layout& l, Reader reader,
                  PacketBody body, std::optional<uint64_t> refuse) {
  FUZZ_CHECK(f.seek(0), std::string("seek to 0"));
  const std::vector<Step> steps = expected_steps(file, l, reader, body, refuse);
  PacketWalker walk(f, sys);
  Packet p;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& want = steps[i];
    PacketRead r;
    switch (reader) {
      case Reader::Walker:
        r = walk.next(p, body);
        break;
      case Reader::WalkerLive:
        r = walk.next_live(p, body);
        break;
      default:
        // This reader has only the file's own position to go by; `walk` stays unused in this case.
        r = read_next_packet(f, sys, p, body);
        break;
    }
    // The offset must be right on the last step too, where it tells where the walk stopped.
    FUZZ_CHECK(r == want.result && p.offset == want.offset,
               format("want %s; got offset %llu, %s (file %s)", step_text(i, want).c_str(),
                      static_cast<u64>(p.offset), packet_read_text(r), hex(file).c_str()));
    // No whole header was there to read, so the file must still stand where the walk ended and
    // there is no header to compare.
    if (r == PacketRead::End || r == PacketRead::CutShort) {
      FUZZ_CHECK(f.tell() == want.offset, step_text(i, want) + ": the file moved");
      break;
    }
    const std::string_view header = file.substr(static_cast<size_t>(p.offset), PacketHeader::kSize);
    FUZZ_CHECK(p.header.raw == header, step_text(i, want) + ": header " + hex(p.header.raw));
    // Damaged and NoMemory are found once the header has been read, so the header must match the
    // file while the position stays just behind it, before the body.
    if (r != PacketRead::Ok) {
      FUZZ_CHECK(f.tell() == p.after_header(),
                 format("%s: the file stands at %llu, not after the header",
                        step_text(i, want).c_str(), static_cast<u64>(f.tell())));
      break;
    }
    // This holds for a skipped body as well: without it, the next read would take body bytes for a
    // header.
    FUZZ_CHECK(f.tell() == p.end(), step_text(i, want) + ": not at the next packet");
    if (body == PacketBody::Skip) {
      FUZZ_CHECK(p.node_list.empty() && p.data.empty(), step_text(i, want) + ": body kept");
      continue;
    }
    const size_t list = static_cast<size_t>(p.header.node_list_size());
    // The node list comes straight after the header and the data after the list. Both lie inside
    // the file, because Ok is expected only for packets layout_of found whole.
    const std::string_view nodes = file.substr(static_cast<size_t>(p.after_header()), list);
    const std::string_view data =
        file.substr(static_cast<size_t>(p.after_header()) + list, p.header.length());
    FUZZ_CHECK(p.node_list == nodes, step_text(i, want) + ": node list " + hex(p.node_list));
    FUZZ_CHECK(p.data == data, step_text(i, want) + ": data " + hex(p.data));
    FUZZ_CHECK(p.node_count() == p.header.list_len(), step_text(i, want) + ": node count");
  }
}

void check_count(File& f, System& sys, std::string_view file, const Layout& l) {
  // Starting in the middle shows that the count covers the whole file wherever it stands, and that
  // the old position comes back: a file of 100 bytes must stand at 50 again.
  const uint64_t here = file.size() / 2;
  FUZZ_CHECK(f.seek(here), std::string("seek"));
  const PacketCount c = count_packets(f, sys);
  const auto live = static_cast<uint32_t>(std::count_if(
      l.whole.begin(), l.whole.end(), [&](uint64_t at) { return !deleted_at(file, at); }));
  FUZZ_CHECK(c.all == l.whole.size() && c.live == live && c.end == l.end,
             format("count_packets: all %u live %u (%s); want %zu, %u (%s)", c.all, c.live,
                    packet_read_text(c.end), l.whole.size(), live, packet_read_text(l.end)));
  FUZZ_CHECK(f.tell() == here, std::string("count_packets did not put the file back"));
}

void check_mark_deleted(Fixture& fx, TestRun& test, std::string_view file, const Layout& l) {
  if (l.whole.empty()) return;
  // The input's size picks the packet, so a given input repeats exactly: 100 bytes with 3 whole
  // packets mark the one at index 1.
  const uint64_t at = l.whole[file.size() % l.whole.size()];
  fx.tree.write_file(kCopy, file);
  {
    File f = File::open(test.fs(), kCopy, OpenMode::ReadWrite, Share::DenyWrite);
    FUZZ_CHECK(f.is_open(), std::string("open the copy"));
    PacketHeader h;
    h.raw.assign(file.substr(static_cast<size_t>(at), PacketHeader::kSize));
    const uint64_t here = file.size();
    FUZZ_CHECK(f.seek(here), std::string("seek"));
    // The position handed over is that just after the header, not the packet's start, and the
    // header must hold the bytes the file has there.
    FUZZ_CHECK(mark_packet_deleted(f, at + PacketHeader::kSize, h),
               format("mark_packet_deleted at %llu failed", static_cast<u64>(at)));
    FUZZ_CHECK(f.tell() == here, std::string("mark_packet_deleted moved the file"));
    // Closed before the copy is read back, so that the comparison sees the finished file; a
    // failure to close counts as well.
    FUZZ_CHECK(f.close(), std::string("close the copy"));
  }
  Bytes want(file);
  // Bytes 8 and 9 of the header are the main type, the same two that deleted_at reads.
  want[static_cast<size_t>(at + 8)] = '\xFF';
  want[static_cast<size_t>(at + 9)] = '\xFF';
  const Bytes got = fx.tree.read_file(kCopy);
  // Serves the message only. If one content is the beginning of the other, this ends at the length
  // of the shorter.
  size_t first_difference = 0;
  while (first_difference < got.size() && first_difference < want.size() &&
         got[first_difference] == want[first_difference]) {
    ++first_difference;
  }
  FUZZ_CHECK(got == want, format("marking the packet at %llu deleted changed byte %zu (%zu bytes "
                                 "now, %zu before)",
                                 static_cast<u64>(at), first_difference, got.size(), file.size()));
}

// Buffer sizes that put the header and body boundaries in every place.
size_t buffer_size(size_t input_size) {
  // The remainder by 5 picks the size: an input of 12 bytes gets index 2, a buffer of 7.
  static constexpr size_t kSizes[] = {4096, 1, 7, 24, 0};
  return kSizes[input_size % std::size(kSizes)];
}

}  // namespace

std::vector<Bytes> seeds() {
  TestPacket linked;
  linked.to_node = 2;
  linked.from_node = 1;
  linked.to_user = 1;
  linked.from_user = 5;
  linked.main_type = 10;
  linked.minor_type = 512;
  linked.data = Bytes(97, '\0') + packet_bytes(ssm_packet(7, 8, "inner"));
  TestPacket routed = email_packet(1, 1, 2, 3, "Title", "Body\r\n");
  routed.nodes = {4, 5, 6};
  TestPacket too_long = ssm_packet(1, 2, "short");
  too_long.length = 400;
  TestPacket one_short = ssm_packet(1, 2, "one byte short");
  // The text has 14 characters, so the length asks for a single byte more than there is, the
  // closest miss the size test can meet.
  one_short.length = 15;
  TestPacket too_many_nodes = ssm_packet(1, 2, "x");
  // A list of 131070 bytes is claimed, which makes the packet Damaged through its node list
  // instead of its data.
  too_many_nodes.list_len = 0xFFFF;

  const Bytes good = packet_file_bytes(
      {ssm_packet(1, 2, "Hello"), deleted_packet(30), routed,
       post_packet(1, 2, 7, "Sub post", "Sysop #1 @2", "Tue Dec 22 2026", "Text\r\n"), linked});
  return {
      {},
      good,
      good.substr(0, 23),
      good + Bytes(10, '\0'),
      packet_file_bytes({deleted_packet(0), deleted_packet(5), ssm_packet(3, 4, "")}),
      packet_file_bytes({ssm_packet(1, 2, "ok"), too_long}),
      packet_file_bytes({ssm_packet(1, 2, "ok"), one_short}),
      packet_file_bytes({too_many_nodes}),
      packet_file_bytes({ssm_packet(1, 2, Bytes(300, 'a')), ssm_packet(1, 2, Bytes(2000, 'b'))}),
  };
}

}  // namespace vorlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlix;
  using namespace vorlix::fuzz;
  Fixture& fx = fixture();
  TestRun test(fx.tree);
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  fx.tree.write_file(kFile, file);
  const Layout l = layout_of(file);

  TestSystem base;
  // No reader may ask for a block larger than the file: a packet that claims more must be found
  // damaged before memory is asked for.
  BoundedSystem sys(base, size);
  File f = File::open(test.fs(), kFile, OpenMode::Read, Share::DenyNone);
  FUZZ_CHECK(f.is_open(), std::string("open the packet file"));
  f.set_buffer(buffer_size(size));

  // Six walks over one open file; each must give the same packets, apart from the deleted ones
  // that WalkerLive leaves out.
  for (Reader reader : {Reader::Walker, Reader::WalkerLive, Reader::ReadNext}) {
    for (PacketBody body : {PacketBody::Read, PacketBody::Skip}) {
      check_reader(f, sys, file, l, reader, body, std::nullopt);
    }
  }
  // Memory short: blocks above a third of the file cannot be had.
  sys.refuse_above = size / 3;
  // The limit goes to the expected steps as well as to the system, so both sides agree on the
  // packet that stops the walk. For 900 bytes, a block of 300 is granted and one of 301 refused.
  check_reader(f, sys, file, l, Reader::Walker, PacketBody::Read, sys.refuse_above);
  check_reader(f, sys, file, l, Reader::WalkerLive, PacketBody::Read, sys.refuse_above);
  // The count is held against the full layout, so it runs with the limit lifted.
  sys.refuse_above.reset();

  check_count(f, sys, file, l);
  f.close();
  check_mark_deleted(fx, test, file, l);
  return 0;
}
