// The host's file lists ("<data dir><stem>.DIR"): 144-byte FileRecords, of
// which record 0 is the header ("|MARKER|" in its name, the number of file
// records in the low 16 bits of its size, the time of the last change in its
// upload time) and records 1 to count describe files, newest first.
//   0 file_name[13]  13 description[59]  72 upload_date[9]  81 uploaded_by[37]
//   118 (9 bytes, carried through)  127 (byte, 0 in new records)
//   128 downloads  130 owner_node  132 owner_user  134 (word, 0 in new records)
//   136 upload_time (32)  140 size (32)      (little-endian)
// Names stand in padded form: the base padded with blanks to 8 characters,
// ".", the extension padded to 3 ("FOO     .ZIP"); the file on disk is the
// name without the blanks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "platform/bytes.h"
#include "platform/dos_fs.h"

namespace vorlix {

inline constexpr char kListMarker[] = "|MARKER|";

struct FileRecord {
  static constexpr size_t kSize = 144;
  Bytes raw = Bytes(kSize, '\0');

  std::string file_name() const { return text_field(raw, 0, 13); }
  std::string description() const { return text_field(raw, 13, 59); }
  std::string upload_date() const { return text_field(raw, 72, 9); }
  std::string uploaded_by() const { return text_field(raw, 81, 37); }
  uint16_t downloads() const { return le16(raw, 128); }
  uint16_t owner_node() const { return le16(raw, 130); }
  uint16_t owner_user() const { return le16(raw, 132); }
  uint32_t upload_time() const { return le32(raw, 136); }
  uint32_t size() const { return le32(raw, 140); }

  void set_file_name(std::string_view v) { set_text_field(raw, 0, 13, v); }
  void set_description(std::string_view v) { set_text_field(raw, 13, 59, v); }
  void set_upload_date(std::string_view v) { set_text_field(raw, 72, 9, v); }
  void set_uploaded_by(std::string_view v) { set_text_field(raw, 81, 37, v); }
  void set_byte_127(uint8_t v) { set_le8(raw, 127, v); }
  void set_downloads(uint16_t v) { set_le16(raw, 128, v); }
  void set_owner_node(uint16_t v) { set_le16(raw, 130, v); }
  void set_owner_user(uint16_t v) { set_le16(raw, 132, v); }
  void set_word_134(uint16_t v) { set_le16(raw, 134, v); }
  void set_upload_time(uint32_t v) { set_le32(raw, 136, v); }
  void set_size(uint32_t v) { set_le32(raw, 140, v); }

  // The header record: its name holds "|MARKER|".
  bool is_list_header() const { return file_name().find(kListMarker) != std::string::npos; }
  // In the header record: the number of file records.
  uint16_t count() const { return static_cast<uint16_t>(size() & 0xFFFF); }
};

// A fresh header record: "|MARKER|", count 0, the time given, zeros elsewhere.
FileRecord fresh_list_header(uint32_t now);

// A requested name in padded form: the base before the first "." padded with
// blanks to 8 ("%-8s", a longer base is not cut), then "." and at most 3
// characters of what follows it, padded to 3 (".%-3.3s"). "FOO.ZIPX" gives
// "FOO     .ZIP", "FOO" gives "FOO     .   ".
std::string padded_file_name(std::string_view name);
// The name the file system is asked for: the blanks before the dot and at
// the end dropped, and the dot too when no extension is left.
// "FOO     .ZIP" gives "FOO.ZIP", "FOO     .   " gives "FOO".
std::string unpadded_file_name(std::string_view padded);
// A name that stays inside the directory it is joined to: not empty, not "."
// or "..", and without separators, drive colons or control characters.
bool is_plain_file_name(std::string_view name);

// A name from a remote packet or a list as it may stand in a log line or a
// notice: control characters shown as '?', so that it cannot add lines.
std::string shown_name(std::string_view name);

// "%s%s.DIR" from the host's data directory and the directory's stem.
std::string file_list_path(const Run& run, const DirectoryRecord& dir);

// Record `index` of an open list; none when the list does not hold it whole.
std::optional<FileRecord> read_file_record(File& list, uint64_t index);
// Writes record `index` in its place. False when it was not written whole.
bool write_file_record(File& list, uint64_t index, const FileRecord& record);
// The number of whole records the list file holds (the header included).
uint64_t records_in_list(File& list);

}  // namespace vorlix
