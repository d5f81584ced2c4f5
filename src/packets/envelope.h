// The two envelopes that travel at the start of a packet's data.
// LinkEnvelope, 97 bytes (linked packets, file requests, file parts):
//   0 net_name[16]  16 file_name[13]  29 text[59]  88 part  90 parts
//   92 file_time (DOS time word, then date word)  96 reserved (byte)
// ShortLinkEnvelope, 44 bytes (linked packets to nodes with only mark 8):
//   0 sender_net_node  2 sender_carrier_node  4 part  6 parts  8 reserved[4]
//   12 carrier_name[16]  28 net_name[16]
// Texts are NUL-terminated and NUL-padded; numbers little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/dos_rules.h"

namespace vorlix {

struct LinkEnvelope {
  static constexpr size_t kSize = 97;
  Bytes raw = Bytes(kSize, '\0');

  // The envelope at the start of a packet's data; none when it is shorter.
  static std::optional<LinkEnvelope> from(std::string_view data) {
    if (data.size() < kSize) return std::nullopt;
    LinkEnvelope e;
    e.raw.assign(data.substr(0, kSize));
    return e;
  }

  std::string net_name() const { return text_field(raw, 0, 16); }
  std::string file_name() const { return text_field(raw, 16, 13); }
  std::string text() const { return text_field(raw, 29, 59); }
  uint16_t part() const { return le16(raw, 88); }
  uint16_t parts() const { return le16(raw, 90); }
  DosFileTime file_time() const { return {le16(raw, 92), le16(raw, 94)}; }
  uint8_t reserved() const { return le8(raw, 96); }

  void set_net_name(std::string_view v) { set_text_field(raw, 0, 16, v); }
  void set_file_name(std::string_view v) { set_text_field(raw, 16, 13, v); }
  void set_text(std::string_view v) { set_text_field(raw, 29, 59, v); }
  void set_part(uint16_t v) { set_le16(raw, 88, v); }
  void set_parts(uint16_t v) { set_le16(raw, 90, v); }
  void set_file_time(DosFileTime t) {
    set_le16(raw, 92, t.time);
    set_le16(raw, 94, t.date);
  }
  void set_reserved(uint8_t v) { set_le8(raw, 96, v); }
};

struct ShortLinkEnvelope {
  static constexpr size_t kSize = 44;
  Bytes raw = Bytes(kSize, '\0');

  static std::optional<ShortLinkEnvelope> from(std::string_view data) {
    if (data.size() < kSize) return std::nullopt;
    ShortLinkEnvelope e;
    e.raw.assign(data.substr(0, kSize));
    return e;
  }

  uint16_t sender_net_node() const { return le16(raw, 0); }
  uint16_t sender_carrier_node() const { return le16(raw, 2); }
  uint16_t part() const { return le16(raw, 4); }
  uint16_t parts() const { return le16(raw, 6); }
  uint32_t reserved() const { return le32(raw, 8); }
  std::string carrier_name() const { return text_field(raw, 12, 16); }
  std::string net_name() const { return text_field(raw, 28, 16); }

  void set_sender_net_node(uint16_t v) { set_le16(raw, 0, v); }
  void set_sender_carrier_node(uint16_t v) { set_le16(raw, 2, v); }
  void set_part(uint16_t v) { set_le16(raw, 4, v); }
  void set_parts(uint16_t v) { set_le16(raw, 6, v); }
  void set_reserved(uint32_t v) { set_le32(raw, 8, v); }
  void set_carrier_name(std::string_view v) { set_text_field(raw, 12, 16, v); }
  void set_net_name(std::string_view v) { set_text_field(raw, 28, 16, v); }
};

}  // namespace vorlix
