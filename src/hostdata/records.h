// The host BBS's own records, each a byte image of its size on disk with
// named accessors at fixed offsets, so that a rewritten record carries every
// byte the program does not name through unchanged.
//   CONFIG.DAT   5660 bytes (a WWIV 5 tree's is 6228; the named fields are the same;
//                a WWIV 5 tree without one fills the image from config.json)
//   STATUS.DAT   first 151 bytes
//   NETWORKS.DAT 100-byte records
//   DIRS.DAT     141-byte records
//   SUBS.DAT     63-byte records
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/dos_rules.h"

namespace vorlix {

struct HostConfig {
  static constexpr size_t kSize = 5660;
  // Widths of the text fields, the terminating NUL included.
  static constexpr size_t kDirWidth = 81;
  static constexpr size_t kSystemNameWidth = 64;
  static constexpr size_t kSysopNameWidth = 118;
  Bytes raw = Bytes(kSize, '\0');
  std::string messages_dir() const {
    return with_trailing_separator(text_field(raw, 42, kDirWidth));
  }
  std::string gfiles_dir() const {
    return with_trailing_separator(text_field(raw, 123, kDirWidth));
  }
  std::string data_dir() const { return with_trailing_separator(text_field(raw, 204, kDirWidth)); }
  std::string system_name() const { return text_field(raw, 772, kSystemNameWidth); }
  std::string sysop_name() const { return text_field(raw, 836, kSysopNameWidth); }
  uint16_t node() const { return le16(raw, 954); }
  uint16_t max_subs() const { return le16(raw, 5630); }
  uint16_t max_dirs() const { return le16(raw, 5632); }
  // For a configuration that does not come as CONFIG.DAT (WWIV 5's config.json).
  void set_messages_dir(std::string_view t) { set_text_field(raw, 42, kDirWidth, t); }
  void set_gfiles_dir(std::string_view t) { set_text_field(raw, 123, kDirWidth, t); }
  void set_data_dir(std::string_view t) { set_text_field(raw, 204, kDirWidth, t); }
  void set_system_name(std::string_view t) { set_text_field(raw, 772, kSystemNameWidth, t); }
  void set_sysop_name(std::string_view t) { set_text_field(raw, 836, kSysopNameWidth, t); }
  void set_max_subs(uint16_t v) { set_le16(raw, 5630, v); }
  void set_max_dirs(uint16_t v) { set_le16(raw, 5632, v); }
};

struct HostStatus {
  static constexpr size_t kSize = 151;
  Bytes raw = Bytes(kSize, '\0');
  uint16_t network_version() const { return le16(raw, 102); }
};

// One record of a network's CONTACT.NET (34 bytes).
struct ContactRecord {
  static constexpr size_t kSize = 34;
  Bytes raw = Bytes(kSize, '\0');
  uint16_t node() const { return le16(raw, 0); }
  uint16_t failed_attempts() const { return le16(raw, 4); }
  uint32_t first_contact() const { return le32(raw, 6); }
  uint32_t last_contact() const { return le32(raw, 10); }
  uint32_t last_contact_sent() const { return le32(raw, 14); }
  uint32_t last_attempt() const { return le32(raw, 18); }
  uint32_t bytes_sent() const { return le32(raw, 26); }
  uint32_t bytes_waiting() const { return le32(raw, 30); }
  void set_failed_attempts(uint16_t v) { set_le16(raw, 4, v); }
  void set_first_contact(uint32_t v) { set_le32(raw, 6, v); }
  void set_last_contact(uint32_t v) { set_le32(raw, 10, v); }
  void set_last_contact_sent(uint32_t v) { set_le32(raw, 14, v); }
  void set_last_attempt(uint32_t v) { set_le32(raw, 18, v); }
  void set_bytes_sent(uint32_t v) { set_le32(raw, 26, v); }
  void set_bytes_waiting(uint32_t v) { set_le32(raw, 30, v); }
};

// One record of a network's BBSDATA.NET (68 bytes).
struct SystemRecord {
  static constexpr size_t kSize = 68;
  Bytes raw = Bytes(kSize, '\0');
  uint16_t node() const { return le16(raw, 0); }
  uint16_t flags() const { return le16(raw, 58); }
};

struct NetworkEntry {
  static constexpr size_t kSize = 100;
  Bytes raw = Bytes(kSize, '\0');
  uint8_t type() const { return le8(raw, 0); }
  std::string name() const { return text_field(raw, 1, 16); }
  std::string directory() const { return with_trailing_separator(text_field(raw, 17, 69)); }
  uint16_t node() const { return le16(raw, 86); }
  // The network's contact list, loaded on demand (hostdata/contacts.h).
  std::vector<ContactRecord> contacts;
};

struct NetworkTable {
  std::vector<NetworkEntry> entries;  // at least one after loading
  int16_t current = 0;
  // NETWORKS.DAT is there but could not be read (held by another program
  // past the sharing wait, an I/O error): the entries are the default ones
  // and name none of the host's networks.
  bool unreadable = false;
  std::string unreadable_reason;  // the system's words, where it gave them
  int16_t count() const { return static_cast<int16_t>(entries.size()); }
};

struct DirectoryRecord {
  static constexpr size_t kSize = 141;
  Bytes raw = Bytes(kSize, '\0');
  std::string name() const { return text_field(raw, 0, 41); }
  std::string file_name() const { return text_field(raw, 41, 9); }
  std::string path() const { return with_trailing_separator(text_field(raw, 50, 81)); }
};

struct SubboardRecord {
  static constexpr size_t kSize = 63;
  Bytes raw = Bytes(kSize, '\0');
  // At most 40 characters: byte 40 may hold the network number, not a
  // character of the name.
  std::string name() const { return text_field(raw, 0, 40); }
  int8_t network_byte() const { return static_cast<int8_t>(le8(raw, 40)); }
  std::string file_name() const { return text_field(raw, 41, 9); }
  uint8_t flags() const { return le8(raw, 54); }
  // The network the sub belongs to: byte 40 when bit 0x80 of byte 54 is set.
  int network() const { return (flags() & 0x80) ? network_byte() : 0; }
  uint16_t network_sub_type() const { return le16(raw, 61); }
};

}  // namespace vorlix
