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
constexpr char kHoldWork[] = "BADLINK\\HOLDPART.$$$";

uint32_t fnv1a(std::string_view text) {
  uint32_t h = 2166136261u;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

// Where the next packet starts, or none when the header's node list and
// data run past the end of the bytes.
std::optional<size_t> packet_end(std::string_view bytes, size_t at) {
  if (bytes.size() - at < PacketHeader::kSize) return std::nullopt;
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

std::string unknown_network_path(std::string_view net_name) {
  std::string name;
  for (char c : dos_upper(net_name)) name.push_back(host_name_character(c) ? c : '_');
  if (name.empty()) name.push_back('_');
  name.resize(std::min<size_t>(name.size(), 7));
  return format("%sD%s.NET", kBadLinkDir, name.c_str());
}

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
    at = *end;
  }
  return true;
}

bool plausible_main_type(uint16_t main_type) {
  return main_type == kDeletedMainType || (main_type >= 1 && main_type <= 255);
}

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

std::string held_part_path(const SplitKey& key, uint16_t part) {
  const std::string text =
      format("%c|%s|%s|%u", key.short_form ? 'S' : 'L', dos_upper(key.arrival_network).c_str(),
             dos_upper(key.net_name).c_str(), unsigned{key.sender});
  return format("%sH%07X.HL%u", kBadLinkDir, fnv1a(text) & 0xFFFFFFFu, unsigned{part});
}

std::optional<Bytes> read_held_part(Run& run, std::string_view path) {
  if (!file_exists(run.fs, path)) return std::nullopt;
  File in = open_read_shared(run.fs, path);
  if (!in) return std::nullopt;
  auto size = in.size();
  if (!size) return std::nullopt;
  Bytes bytes;
  if (!in.read_exact(bytes, static_cast<size_t>(*size))) return std::nullopt;
  return bytes;
}

bool hold_part(Run& run, std::string_view path, std::string_view payload) {
  run.fs.remove(kHoldWork);
  File work = File::open(run.fs, kHoldWork, OpenMode::Create, Share::DenyWrite);
  if (!work) return false;
  if (!work.write(payload)) {
    work.close();
    run.fs.remove(kHoldWork);
    return false;
  }
  return commit_work_file(run, work, kHoldWork, path);
}

std::optional<std::string> set_part_aside(Run& run, std::string_view path, uint16_t part) {
  std::optional<std::string> name = make_unique_packet_name(run.fs, kBadLinkDir);
  if (name && name->size() > 4) {
    const bool lower = name->back() == 't';
    name->replace(name->size() - 3, 3, format(lower ? "or%u" : "OR%u", unsigned{part}));
  }
  const std::string from(path);
  if (!name || !run.fs.rename(from, *name)) {
    append_log(run.out, run.fs, run.network_log,
               format("!*!* Part %u of a split linked packet never got its other part; "
                      "it stays in %s",
                      unsigned{part}, from.c_str()));
    return std::nullopt;
  }
  run.fs.sync_directory(kBadLinkDir);
  append_log(run.out, run.fs, run.network_log,
             format("!*!* Part %u of a split linked packet never got its other part; "
                    "saved to %s",
                    unsigned{part}, name->c_str()));
  return name;
}

std::optional<Bytes> join_parts(std::string_view first, std::string_view second) {
  Bytes joined;
  joined.reserve(first.size() + second.size());
  joined.append(first);
  joined.append(second);
  if (!one_whole_packet(joined)) return std::nullopt;
  return joined;
}

}  // namespace vorlix
