// Split linked packets waiting for their other part, and the checks of what
// reaches the host.
#include "linking/linked_parts.h"

#include <algorithm>

#include "console/file_helpers.h"
#include "console/output.h"
#include "linking/text_files.h"
#include "packets/packet.h"
#include "platform/dos_rules.h"
#include "platform/format.h"

namespace vorlix {

namespace {

constexpr char kBadLinkDir[] = "BADLINK\\";
// Held parts and orphans share this one work name, so only one can be in the making at a time. It
// lies in the same directory as the finished files.
constexpr char kHoldWork[] = "BADLINK\\HOLDPART.$$$";

// Where the next packet starts, or none when the header's node list and
// data run past the end of the bytes.
std::optional<size_t> packet_end(std::string_view bytes, size_t at) {
  // `at` must not be past the end, since the subtraction is unsigned and would wrap to a huge
  // size. The callers pass 0 or an offset already checked against the size.
  if (bytes.size() - at < PacketHeader::kSize) return std::nullopt;
  // Each node in the list takes two bytes. The sum is kept in 64 bits so that a damaged 32-bit
  // length cannot wrap round and seem to fit: 2 nodes and length 100 at offset 0 end at 24 + 4 +
  // 100 = 128.
  const uint64_t list = 2u * uint64_t{le16(bytes, at + 12)};
  const uint64_t length = le32(bytes, at + 18);
  const uint64_t end = at + PacketHeader::kSize + list + length;
  if (end > bytes.size()) return std::nullopt;
  return static_cast<size_t>(end);
}

bool host_name_character(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_-$!#%&@^~{}()'`").find(c) != std::string_view::npos;
}

}  // namespace

// "My.Net/1" becomes "MY_NET_1", is cut to "MY_NET_" and gives BADLINK\DMY_NET_.NET. Names that
// differ only in replaced characters or after the seventh one share a file.
std::string unknown_network_path(std::string_view net_name) {
  std::string name;
  for (char c : dos_upper(net_name)) name.push_back(host_name_character(c) ? c : '_');
  if (name.empty()) name.push_back('_');
  // Seven, because the "D" put in front is the first of the eight characters.
  name.resize(std::min<size_t>(name.size(), 7));
  return format("%sD%s.NET", kBadLinkDir, name.c_str());
}

// Reads blanks, one optional sign, then digits up to the first other character. "40000" becomes
// -25536 as a signed 16-bit value and so gives 1, "65538" gives 2, and "-65000" gives 536. The
// result is always 1 to 32767.
uint16_t node_from_envelope_text(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');  // wraps, as 16 bits are kept
  }
  if (negative) value = 0u - value;
  const auto low = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFFu));
  return low < 1 ? uint16_t{1} : static_cast<uint16_t>(low);
}

bool whole_packets(std::string_view bytes) {
  if (bytes.empty()) return false;
  size_t at = 0;
  while (at < bytes.size()) {
    std::optional<size_t> end = packet_end(bytes, at);
    if (!end) return false;
    // Each end lies at least a header's length past `at`, so the loop always moves on and
    // finishes.
    at = *end;
  }
  return true;
}

bool plausible_main_type(uint16_t main_type) {
  return main_type == kDeletedMainType || (main_type >= 1 && main_type <= 255);
}

// The order of the checks matters: whole_packets must pass first, because the loop below
// dereferences packet_end and reads the main type at offset 8 without testing either again.
Payload check_payload(std::string_view bytes) {
  if (bytes.empty()) return Payload::Empty;
  if (!whole_packets(bytes)) return Payload::NotWhole;
  for (size_t at = 0; at < bytes.size(); at = *packet_end(bytes, at)) {
    if (!plausible_main_type(le16(bytes, at + 8))) return Payload::Damaged;
  }
  return Payload::Packets;
}

bool one_whole_packet(std::string_view bytes) {
  if (bytes.empty()) return false;
  std::optional<size_t> end = packet_end(bytes, 0);
  return end && *end == bytes.size();
}

namespace {

constexpr char kHeldMagic[] = "VLS1";
// The outer header's offset, 42, plus its 24 bytes. The payload starts here, so writer and readers
// must agree on it.
constexpr size_t kHeldPrefix = 66;

// Cuts text that is longer than the field and pads shorter text with NULs. Text of exactly `width`
// characters has no NUL after it, which is why field() stops at the width too.
void set_field(Bytes& raw, size_t off, size_t width, std::string_view text) {
  for (size_t i = 0; i < width; ++i) raw[off + i] = i < text.size() ? text[i] : '\0';
}
std::string field(std::string_view raw, size_t off, size_t width) {
  std::string_view f = raw.substr(off, width);
  return std::string(f.substr(0, std::min(f.find('\0'), f.size())));
}

// These bytes are hashed into the file's name along with the payload, so they must depend on the
// part alone: a time or a counter here would give a repeated run a new name. With no outer header,
// bytes 42 to 65 stay zero.
Bytes held_prefix(const SplitPart& p) {
  Bytes raw(kHeldPrefix, '\0');
  raw.replace(0, 4, kHeldMagic);
  raw[4] = p.key.short_form ? 'S' : 'L';
  raw[5] = p.outer ? 1 : 0;
  set_le16(raw, 6, p.part);
  set_field(raw, 8, 16, dos_upper(p.key.arrival_network));
  set_field(raw, 24, 16, dos_upper(p.key.net_name));
  set_le16(raw, 40, p.key.sender);
  if (p.outer) raw.replace(42, PacketHeader::kSize, p.outer->raw);
  return raw;
}

// The part number is taken from the bytes, not from the file's extension. Any value held_prefix
// could not have written for the magic, form, flag or part makes the whole prefix invalid.
std::optional<SplitPart> parse_prefix(std::string_view raw) {
  if (raw.size() < kHeldPrefix || raw.substr(0, 4) != kHeldMagic) return std::nullopt;
  if ((raw[4] != 'S' && raw[4] != 'L') || (raw[5] != 0 && raw[5] != 1)) return std::nullopt;
  SplitPart p;
  p.key.short_form = raw[4] == 'S';
  p.part = le16(raw, 6);
  if (p.part != 1 && p.part != 2) return std::nullopt;
  p.key.arrival_network = field(raw, 8, 16);
  p.key.net_name = field(raw, 24, 16);
  p.key.sender = le16(raw, 40);
  if (raw[5] == 1) {
    PacketHeader h;
    h.raw = Bytes(raw.substr(42, PacketHeader::kSize));
    p.outer = h;
  }
  return p;
}

// Hashes `a` and `b` as one unbroken run of bytes, so where the split falls makes no difference.
uint32_t fnv1a(std::string_view a, std::string_view b) {
  uint32_t h = 2166136261u;
  for (std::string_view text : {a, b}) {
    for (char c : text) {
      // Without the cast, a byte above 127 would be sign-extended where char is signed, and the
      // name would differ between platforms.
      h ^= static_cast<unsigned char>(c);
      h *= 16777619u;
    }
  }
  return h;
}

// The name in BADLINK\ for these bytes: "<letter><7 hex digits of their
// hash>.<extension>", the next number where another file has the name. A
// run cut off and done again finds the same name: `there` tells that the
// file holds these bytes already. None when no name can be had.
std::optional<std::string> name_for(Run& run, char letter, std::string_view extension,
                                    std::string_view head, std::string_view payload, bool& there) {
  there = false;
  const uint32_t h = fnv1a(head, payload);
  // Gives up after 64 names taken by other contents. A file that cannot be opened or read counts
  // as taken, so it is passed over and not overwritten.
  for (uint32_t attempt = 0; attempt < 64; ++attempt) {
    // The mask keeps 28 bits, seven hex digits, which with the letter fill an eight-character
    // base. It also wraps the count: after FFFFFFF comes 0000000.
    const std::string path =
        format("%s%c%07X.%.*s", kBadLinkDir, letter, (h + attempt) & 0xFFFFFFFu,
               static_cast<int>(extension.size()), extension.data());
    if (!file_exists(run.fs, path)) return path;
    File in = open_read_shared(run.fs, path);
    std::optional<uint64_t> size;
    if (in) size = in.size();
    Bytes bytes;
    if (size && *size == head.size() + payload.size() &&
        in.read_exact(bytes, static_cast<size_t>(*size)) &&
        std::string_view(bytes).substr(0, head.size()) == head &&
        std::string_view(bytes).substr(head.size()) == payload) {
      there = true;
      return path;
    }
  }
  return std::nullopt;
}

// Written whole to a work file, synced, and renamed to `path`.
bool write_held(Run& run, const std::string& path, std::string_view head,
                std::string_view payload) {
  // A run cut off earlier may have left its work file behind.
  run.fs.remove(kHoldWork);
  File work = File::open(run.fs, kHoldWork, OpenMode::Create, Share::DenyWrite);
  if (!work) return false;
  if (!work.write(head) || !work.write(payload)) {
    work.close();
    run.fs.remove(kHoldWork);
    return false;
  }
  return commit_work_file(run, work, kHoldWork, path);
}

}  // namespace

// Both sides are put in upper case because a key read back from a waiting file already is, while
// one fresh from an envelope need not be.
bool same_key(const SplitKey& a, const SplitKey& b) {
  return a.short_form == b.short_form && a.sender == b.sender &&
         dos_upper(a.net_name) == dos_upper(b.net_name) &&
         dos_upper(a.arrival_network) == dos_upper(b.arrival_network);
}

bool could_pair(const SplitPart& a, const SplitPart& b) {
  if (a.part == b.part || !same_key(a.key, b.key)) return false;
  // With one outer header unknown there is nothing more to compare, so the key and the part
  // numbers decide alone.
  if (!a.outer || !b.outer) return true;
  // Every field but the length (bytes 18 to 21).
  const std::string_view x(a.outer->raw), y(b.outer->raw);
  return x.substr(0, 18) == y.substr(0, 18) && x.substr(22) == y.substr(22);
}

// Reads only the prefix of each file and leaves the payload to read_held_payload. Files that are
// too short, unreadable or of another layout are skipped and stay where they are.
std::vector<HeldPart> find_held_parts(Run& run) {
  std::vector<HeldPart> held;
  for (const char* pattern : {"BADLINK\\*.HL1", "BADLINK\\*.HL2"}) {
    for (const DirEntry& e : run.fs.find(pattern, false)) {
      const std::string path = std::string(kBadLinkDir) + e.name;
      File in = open_read_shared(run.fs, path);
      Bytes raw;
      if (!in || !in.read_exact(raw, kHeldPrefix)) continue;
      if (std::optional<SplitPart> part = parse_prefix(raw)) held.push_back({path, *part});
    }
  }
  // Sorting by path makes the order independent of how the directory lists its files, and mixes
  // both extensions.
  std::sort(held.begin(), held.end(),
            [](const HeldPart& a, const HeldPart& b) { return a.path < b.path; });
  return held;
}

std::optional<Bytes> read_held_payload(Run& run, const HeldPart& held) {
  File in = open_read_shared(run.fs, held.path);
  if (!in) return std::nullopt;
  auto size = in.size();
  // Keeps the subtraction below from wrapping on a file shorter than its prefix.
  if (!size || *size < kHeldPrefix) return std::nullopt;
  Bytes bytes;
  if (!in.seek(kHeldPrefix) || !in.read_exact(bytes, static_cast<size_t>(*size - kHeldPrefix)))
    return std::nullopt;
  return bytes;
}

std::optional<std::string> hold_part(Run& run, const SplitPart& part, std::string_view payload) {
  const Bytes head = held_prefix(part);
  bool there = false;
  std::optional<std::string> path =
      name_for(run, 'H', format("HL%u", unsigned{part.part}), head, payload, there);
  // When the same bytes are already on the disk, nothing is written and the existing path is the
  // result, so holding a part twice leaves one file.
  if (!path || (!there && !write_held(run, *path, head, payload))) return std::nullopt;
  return path;
}

namespace {

// The payload as it came in an orphan file of its own; none when it is not
// on the disk.
std::optional<std::string> write_orphan(Run& run, uint16_t part, std::string_view payload) {
  // With an empty head the name comes from the payload alone, so a part gets the same orphan name
  // whether it waited first or not.
  bool there = false;
  std::optional<std::string> name =
      name_for(run, 'O', format("OR%u", unsigned{part}), {}, payload, there);
  if (!name || (!there && !write_held(run, *name, {}, payload))) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> set_part_aside(Run& run, std::string_view path, uint16_t part,
                                          const char* why) {
  const std::string from(path);
  // The payload alone, as it came: the waiting file's own fields go.
  std::optional<std::string> name;
  // Only the path of a HeldPart is used for reading, so an empty SplitPart will do here.
  if (std::optional<Bytes> payload = read_held_payload(run, HeldPart{from, SplitPart{}}))
    name = write_orphan(run, part, *payload);
  // The waiting file is removed only once the orphan is written, so a run cut off in between
  // leaves two copies and not none. The next try finds the orphan by its name and goes straight to
  // the removal.
  if (!name || !run.fs.remove(from)) {
    append_log(run.out, run.fs, run.network_log,
               format("!*!* Part %u of a split linked packet %s; it stays in %s", unsigned{part},
                      why, from.c_str()));
    return std::nullopt;
  }
  run.fs.sync_directory(kBadLinkDir);
  append_log(run.out, run.fs, run.network_log,
             format("!*!* Part %u of a split linked packet %s; saved to %s", unsigned{part}, why,
                    name->c_str()));
  return name;
}

std::optional<std::string> keep_orphan(Run& run, uint16_t part, std::string_view payload,
                                       const char* why) {
  // There is no waiting file to fall back on here: when this fails, the payload exists only in the
  // caller's hands.
  std::optional<std::string> name = write_orphan(run, part, payload);
  if (!name) {
    append_log(run.out, run.fs, run.network_log,
               format("!*!* Part %u of a split linked packet %s and cannot be saved",
                      unsigned{part}, why));
    return std::nullopt;
  }
  append_log(run.out, run.fs, run.network_log,
             format("!*!* Part %u of a split linked packet %s; saved to %s", unsigned{part}, why,
                    name->c_str()));
  return name;
}

// The order counts, as the header is read from the start of `first`. For a header with no nodes
// and length 100, the whole is 124 bytes: parts of 80 and 44 join, while 80 and 43 or 80 and 45
// give none.
std::optional<Bytes> join_parts(std::string_view first, std::string_view second) {
  Bytes joined;
  joined.reserve(first.size() + second.size());
  joined.append(first);
  joined.append(second);
  if (!one_whole_packet(joined)) return std::nullopt;
  return joined;
}

}  // namespace vorlix
