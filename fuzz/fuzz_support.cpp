// The fuzz targets' shared pieces.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "platform/format.h"

namespace vorlix::fuzz {

void broken(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: fuzz invariant broken: %s\n  %s\n", file, line, condition,
               detail.c_str());
  // std::abort runs no exit handlers, so the message is flushed before it.
  std::fflush(stderr);
  std::abort();
}

std::string hex(std::string_view bytes, size_t limit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    // Where char is signed, a byte from 0x80 up would be negative and index before kDigits; as
    // unsigned, 0xE9 gives "e9".
    const auto c = static_cast<unsigned char>(bytes[i]);
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  // The count is the full size, not just the bytes left out.
  if (bytes.size() > limit) s += format("... (%zu bytes)", bytes.size());
  return s;
}

bool BoundedSystem::may_allocate(uint64_t bytes) {
  // Noted before either test below, so refused requests count too.
  if (bytes > largest_asked) largest_asked = bytes;
  // Comes before the refusal, so a request over the bound aborts even when refuse_above would have
  // turned it down.
  FUZZ_CHECK(
      bytes <= bound_,
      format("asked for a block of %llu bytes; the input justifies at most %llu",
             static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(bound_)));
  if (refuse_above && bytes > *refuse_above) {
    ++refused;
    return false;
  }
  return SystemWrapper::may_allocate(bytes);
}

uint8_t Pieces::byte() {
  if (rest_.empty()) return 0;
  const auto b = static_cast<uint8_t>(rest_.front());
  rest_.remove_prefix(1);
  return b;
}

uint16_t Pieces::word() {
  // Separate statements fix the reading order, which operands of one expression would not; a lone
  // last byte 5 gives 5.
  const uint16_t lo = byte();
  const uint16_t hi = byte();
  return static_cast<uint16_t>(lo | (hi << 8));
}

std::string_view Pieces::piece() {
  const size_t length = word();  // before the size of what is left is taken
  // A length of 10 with 3 bytes left yields those 3.
  const size_t n = std::min(length, rest_.size());
  std::string_view p = rest_.substr(0, n);
  rest_.remove_prefix(n);
  return p;
}

std::string_view Pieces::rest() {
  std::string_view r = rest_;
  rest_ = {};
  return r;
}

Bytes piece(std::string_view bytes) {
  // Capped so that the length word matches the bytes that follow; 65536 would otherwise wrap to 0.
  const size_t n = std::min<size_t>(bytes.size(), 0xFFFF);
  return word(static_cast<uint16_t>(n)) + Bytes(bytes.substr(0, n));
}

Bytes byte(uint8_t value) {
  return Bytes(1, static_cast<char>(value));
}

Bytes word(uint16_t value) {
  Bytes b(2, '\0');
  set_le16(b, 0, value);
  return b;
}

Fixture::Fixture(const HostTreeOptions& options, const std::function<void(HostTree&)>& setup)
    : tree(options) {
  // An empty std::function, as made from nullptr, throws when called.
  if (setup) setup(tree);
}

}  // namespace vorlix::fuzz
