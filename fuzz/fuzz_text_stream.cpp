// Fuzz target: reading a text file through TextStream. Input: a flags byte
// (1: binary "rb" instead of text "rt"; the next three bits choose the
// buffer size), a byte that seeds the order of gets/getc/ungetc calls, then
// the file. Whatever the order, the characters read must be the file's
// bytes as DOS text mode gives them (CR LF read as LF, nothing from the
// first Ctrl-Z on) or, in binary mode, the bytes themselves; a gets piece
// holds at most n - 1 characters and ends at a line feed, at its limit or at
// the end of the text; ungetc gives back the character it was given.
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/dos_fs.h"
#include "platform/format.h"

namespace vorlix::fuzz {

namespace {

constexpr const char kFile[] = "FUZZ.TXT";

Fixture& fixture() {
  static Fixture f(HostTreeOptions{}, nullptr);
  return f;
}

// DOS text mode, worked out on its own.
std::string text_mode(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1a'));
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out += bytes[i];
  }
  return out;
}

size_t buffer_size(uint8_t flags) {
  static constexpr size_t kSizes[] = {4096, 1, 2, 3, 5, 16, 160, 0};
  return kSizes[(flags >> 1) & 7];
}

// The next call to make, from a small generator seeded by the input.
struct Calls {
  uint32_t state;
  uint32_t next() {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7FFF;
  }
};

}  // namespace

std::vector<Bytes> seeds() {
  const Bytes lines = "first line\r\nsecond\r\n\r\nlone CR\rend\n";
  return {
      byte(0) + byte(1) + lines,
      byte(1) + byte(2) + lines,
      byte(2) + byte(3) + "text\r\n\x1a after the end\r\n",
      byte(4) + byte(4) + Bytes(400, 'x') + "\r\n" + Bytes(159, 'y') + "\r\n" + Bytes(158, 'z'),
      byte(6) + byte(5) + "\r\r\n\r\r\r\n\n\r",
      byte(8) + byte(6) + "\r\x1a",
      byte(10) + byte(7) + Bytes("a\0b\r\n\xff\xfe\r", 9),
      byte(14) + byte(8) + "",
  };
}

}  // namespace vorlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlix;
  using namespace vorlix::fuzz;
  Fixture& fx = fixture();
  TestRun test(fx.tree);
  Pieces in(std::string_view(reinterpret_cast<const char*>(data), size));
  const uint8_t flags = in.byte();
  Calls calls{in.byte()};
  const std::string_view file = in.rest();
  const bool binary = (flags & 1) != 0;
  fx.tree.write_file(kFile, file);
  const std::string want = binary ? std::string(file) : text_mode(file);

  TextStream ts = TextStream::open(test.fs(), kFile, binary ? "rb" : "rt");
  FUZZ_CHECK(static_cast<bool>(ts), std::string("open the text file"));
  ts.set_buffer(buffer_size(flags));

  std::string got;
  static constexpr size_t kLimits[] = {2, 3, 4, 17, 81, 160, 1000};
  for (;;) {
    const uint32_t call = calls.next() % 8;
    if (call < 4) {
      const size_t n = kLimits[calls.next() % std::size(kLimits)];
      std::string piece;
      const bool more = ts.gets(piece, n);
      FUZZ_CHECK(more == !piece.empty(),
                 format("gets(%zu) gave %d with %zu characters", n, more, piece.size()));
      if (!more) break;
      FUZZ_CHECK(piece.size() <= n - 1, format("gets(%zu) gave %zu characters", n, piece.size()));
      const size_t nl = piece.find('\n');
      FUZZ_CHECK(nl == std::string::npos || nl == piece.size() - 1,
                 "gets read past a line feed: " + hex(piece));
      got += piece;
      if (piece.back() != '\n' && piece.size() < n - 1) {
        FUZZ_CHECK(ts.getc() == -1, "gets stopped short before the end: " + hex(piece));
        break;
      }
    } else if (call < 7) {
      const int c = ts.getc();
      if (c < 0) break;
      FUZZ_CHECK(c <= 255, format("getc gave %d", c));
      got += static_cast<char>(c);
      if (call == 6) {
        ts.ungetc(c);
        FUZZ_CHECK(ts.getc() == c, format("ungetc(%d) did not give it back", c));
      }
    } else {
      ts.ungetc(-1);  // refused, as C's ungetc refuses EOF
    }
    FUZZ_CHECK(got.size() <= want.size(), "read more than the file holds: " + hex(got));
  }
  FUZZ_CHECK(got == want, "read " + hex(got) + "\n  want " + hex(want));
  FUZZ_CHECK(ts.getc() == -1, std::string("a character after the end"));
  std::string after;
  FUZZ_CHECK(!ts.gets(after, 80) && after.empty(), std::string("gets after the end"));
  FUZZ_CHECK(!ts.error(), std::string("a read error"));
  return 0;
}
