// Fuzz target: the packet file dumper over a file of arbitrary bytes, with and
// without its hex dump. What it writes must be safe for a terminal (no control
// byte but the line feed), its summary must agree with count_packets, and the
// hex dump must show every byte of the file, in order, as the file holds it.
#include <vector>

#include "fuzz/fuzz_support.h"
#include "packets/packet.h"
#include "platform/format.h"
#include "tests/support/packet_files.h"
#include "tools/dump.h"

namespace vorlix::fuzz {

namespace {

using u64 = unsigned long long;

constexpr const char kFile[] = "FUZZ.NET";

// The tree is built on the first call and then serves every later input, so the entry point writes
// kFile anew each time before it is read.
Fixture& fixture() {
  static Fixture f(HostTreeOptions{}, nullptr);
  return f;
}

// Upper-case digits give -1 as well, so a dump that wrote "AB" for "ab" would not pass as hex.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A hex dump line: "    %08llx" then 16 groups of " xx" (or blanks past the
// end), then "  |ascii|". False for every other line.
bool hex_line(std::string_view line, uint64_t& offset, Bytes& bytes) {
  // The minimum of 61 characters keeps every fixed index below in range: the last group starts at
  // 13 + 45 = 58 and ends at 61.
  if (line.size() < 4 + 8 + 1 + 48 || line.substr(0, 4) != "    ") return false;
  offset = 0;
  for (size_t i = 4; i < 12; ++i) {
    const int v = hex_value(line[i]);
    if (v < 0) return false;
    offset = offset * 16 + static_cast<uint64_t>(v);
  }
  if (line[12] != ' ') return false;
  bytes.clear();
  for (size_t k = 0; k < 16; ++k) {
    std::string_view group = line.substr(13 + 3 * k, 3);
    // Three blanks mark the end of the bytes on a short last line; the groups after them are not
    // looked at.
    if (group == "   ") break;
    const int hi = hex_value(group[1]), lo = hex_value(group[2]);
    // From here on the line has the shape of a hex line, so a bad group is a failure and not a
    // reason to return false.
    FUZZ_CHECK(group[0] == ' ' && hi >= 0 && lo >= 0,
               "a hex line that does not parse: " + std::string(line));
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// The lines are views into `text`, which must outlive them, and come without their line feeds.
// Empty text gives no lines. The check on npos matters to the loop too: npos + 1 wraps to 0, and
// the text would never get shorter.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    FUZZ_CHECK(nl != std::string_view::npos, "output does not end in a line end");
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return lines;
}

void check_terminal_safe(std::string_view out, bool escape_c1) {
  for (size_t i = 0; i < out.size(); ++i) {
    // Where char is signed, a byte such as 0x9B would be negative, compare below 0x20 and be
    // reported even with escape_c1 off.
    const auto c = static_cast<unsigned char>(out[i]);
    const bool control =
        (c < 0x20 && c != '\n') || c == 0x7F || (escape_c1 && c >= 0x80 && c < 0xA0);
    FUZZ_CHECK(!control, format("control byte %02X at %zu of the output: %s", c, i,
                                std::string(out.substr(i > 40 ? i - 40 : 0, 80)).c_str()));
  }
}

// `next` is the offset the following hex line must carry; other lines are passed over. A file of
// 20 bytes needs a line at 0 with 16 bytes and one at 16 with 4, which leaves `next` at 20. An
// empty file needs none.
void check_hex_dump(const std::vector<std::string_view>& lines, std::string_view file) {
  uint64_t next = 0;
  for (std::string_view line : lines) {
    uint64_t offset = 0;
    Bytes bytes;
    if (!hex_line(line, offset, bytes)) continue;
    FUZZ_CHECK(offset == next,
               format("hex line at %llu, where %llu was due: %s", static_cast<u64>(offset),
                      static_cast<u64>(next), std::string(line).c_str()));
    // The size is tested first because substr throws when the offset lies past the end of the
    // file.
    FUZZ_CHECK(offset + bytes.size() <= file.size() &&
                   bytes == file.substr(static_cast<size_t>(offset), bytes.size()),
               "hex line shows other bytes than the file's: " + std::string(line));
    next = offset + bytes.size();
  }
  FUZZ_CHECK(next == file.size(),
             format("the hex dump ends at %llu of %zu bytes", static_cast<u64>(next), file.size()));
}

// `count` must come from count_packets over the same bytes: the exit code and the summary line are
// both worked out from it.
void dump_once(TestRun& test, std::string_view file, const PacketCount& count, bool hex,
               size_t text_bytes, bool escape_c1) {
  TestSystem base;
  BoundedSystem sys(base, file.size());
  CaptureConsole out, err;
  DumpOptions o;
  o.hex = hex;
  o.text_bytes = text_bytes;
  o.escape_c1 = escape_c1;
  const int code = dump_packet_file(test.fs(), sys, kFile, o, out, err);
  // Every end of the walk but a clean one, a header cut short or a damaged packet alike, must give
  // kDumpBadFile.
  const int want = count.end == PacketRead::End ? kDumpOk : kDumpBadFile;
  FUZZ_CHECK(code == want, format("exit code %d, want %d", code, want));
  FUZZ_CHECK(err.bytes.empty(), "error output: " + err.bytes);
  check_terminal_safe(out.bytes, escape_c1);

  const std::vector<std::string_view> lines = lines_of(out.bytes);
  // The heading and the summary are two separate lines, even for an empty file.
  FUZZ_CHECK(lines.size() >= 2, "output: " + out.bytes);
  const std::string first = format("== \"%s\" (%zu bytes)", kFile, file.size());
  FUZZ_CHECK(lines.front() == first, "first line: " + std::string(lines.front()));
  // Deleted packets are part of the total: with 3 packets of which 2 are live, the line says "3
  // packets (1 deleted)".
  const std::string last = format("== \"%s\": %u packets (%u deleted)%s", kFile, count.all,
                                  count.all - count.live, code == kDumpOk ? "" : ", DAMAGED");
  FUZZ_CHECK(lines.back() == last, "last line: " + std::string(lines.back()) + "\n  want: " + last);
  if (hex) check_hex_dump(lines, file);
}

}  // namespace

std::vector<Bytes> seeds() {
  TestPacket linked;
  linked.to_node = 2;
  linked.from_node = 1;
  linked.main_type = 10;
  linked.minor_type = 512;
  Bytes envelope(97, '\0');
  set_text_field(envelope, 0, 16, "WWIVNET");
  linked.data = envelope + packet_bytes(email_packet(7, 1, 8, 1, "Inner", "text\r\n"));
  TestPacket part = linked;
  part.minor_type = 515;
  set_text_field(part.data, 16, 13, "FILE.ZIP");
  set_le16(part.data, 88, 2);
  set_le16(part.data, 90, 3);
  TestPacket short_env;
  short_env.main_type = 15;
  short_env.method = 555;
  Bytes s(44, '\0');
  set_text_field(s, 12, 16, "CARRIER");
  set_text_field(s, 28, 16, "WWIVNET");
  short_env.data = s + packet_bytes(ssm_packet(3, 4, "hi"));
  // The literal is split after \x9b because a hex escape takes in every hex digit that follows,
  // and "31" would become part of it.
  TestPacket controls = ssm_packet(1, 2,
                                   "\x1b[2J\x07\x9b"
                                   "31m\\\"\r\nnext\n\x7f");
  controls.nodes = std::vector<uint16_t>(40, 9);
  TestPacket damaged = ssm_packet(1, 2, "cut");
  // The length claims far more than the file holds after this packet, so the walk stops here and
  // the summary must say DAMAGED.
  damaged.length = 1000;
  return {
      {},
      packet_file_bytes({ssm_packet(1, 2, "Hello"), deleted_packet(20), linked}),
      packet_file_bytes({part, short_env, controls}),
      packet_file_bytes({ssm_packet(1, 2, "ok"), damaged}),
      packet_file_bytes({ssm_packet(1, 2, "ok")}) + "\x01\x02\x03",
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

  PacketCount count;
  {
    // The block closes this handle before the dumper opens the same file by name.
    TestSystem sys;
    File f = File::open(test.fs(), kFile, OpenMode::Read, Share::DenyNone);
    FUZZ_CHECK(f.is_open(), std::string("open the packet file"));
    count = count_packets(f, sys);
  }
  dump_once(test, file, count, false, 256, false);
  // The text limit varies with the input from 0 to 299: 650 bytes give 50, 300 bytes give 0.
  dump_once(test, file, count, true, size % 300, true);
  return 0;
}
