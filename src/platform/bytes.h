// Little-endian fields of the host's fixed-size records, read and written by
// offset into a raw byte image. Every record type of the program is a byte
// image plus named accessors built on these helpers; nothing is read through a
// packed struct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlix {

using Bytes = std::string;  // raw bytes (CP437 text or binary), never re-encoded

inline uint8_t le8(std::string_view raw, size_t off) {
  return static_cast<uint8_t>(raw[off]);
}
inline uint16_t le16(std::string_view raw, size_t off) {
  return static_cast<uint16_t>(le8(raw, off) | (le8(raw, off + 1) << 8));
}
inline uint32_t le32(std::string_view raw, size_t off) {
  return static_cast<uint32_t>(le16(raw, off)) | (static_cast<uint32_t>(le16(raw, off + 2)) << 16);
}
inline void set_le8(std::string& raw, size_t off, uint8_t v) {
  raw[off] = static_cast<char>(v);
}
inline void set_le16(std::string& raw, size_t off, uint16_t v) {
  raw[off] = static_cast<char>(v & 0xFF);
  raw[off + 1] = static_cast<char>(v >> 8);
}
inline void set_le32(std::string& raw, size_t off, uint32_t v) {
  set_le16(raw, off, static_cast<uint16_t>(v & 0xFFFF));
  set_le16(raw, off + 2, static_cast<uint16_t>(v >> 16));
}

// A NUL-terminated text inside a fixed-width field: the bytes up to the first
// NUL, or the whole width when there is none.
inline std::string text_field(std::string_view raw, size_t off, size_t width) {
  std::string_view f = raw.substr(off, width);
  size_t nul = f.find('\0');
  return std::string(nul == std::string_view::npos ? f : f.substr(0, nul));
}
// Writes text NUL-padded into the field; text longer than width - 1 is cut so
// that the field always ends in a NUL.
inline void set_text_field(std::string& raw, size_t off, size_t width, std::string_view text) {
  size_t n = text.size() < width ? text.size() : (width ? width - 1 : 0);
  for (size_t i = 0; i < width; ++i) raw[off + i] = i < n ? text[i] : '\0';
}

// Bytes as lower-case hexadecimal text (two digits a byte), for records of
// the program's own that must stay one line of text, and back; none when the
// text is not such.
std::string hex_of(std::string_view bytes);
// The same put at the end of `out`.
void append_hex(std::string& out, std::string_view bytes);
std::optional<std::string> bytes_of_hex(std::string_view hex);
// A number written in decimal digits only (at most 19 of them); none else.
std::optional<uint64_t> decimal_of(std::string_view text);

}  // namespace vorlix
