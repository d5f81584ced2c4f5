// Fuzz target: the sender-line rewrite of a foreign back issue. Input: a
// flags byte (1: the origin network is known, 2: network version 35 or up),
// the post's user and node (16 bits each), the title as a piece, then the
// text.
//
// Nothing comes back exactly when the title has 80 characters or more, the
// text has no CR, or the sender line has 200 or more; otherwise the rewrite
// takes the line, its CR and one LF after it, gives one line ended by its
// only CR LF, no longer than the old line twice over plus the address, that
// ends in the origin's address form (known origin) or carries no colour code
// and this system's node after its last "@" (unknown origin).
#include "fuzz/fuzz_support.h"
#include "platform/format.h"
#include "subs/back_issues.h"

namespace vorlix::fuzz {

std::vector<Bytes> seeds() {
  return {
      byte(3) + word(5) + word(123) + piece("Title") + "JOHN DOE #5 @123.NET\r\n\r\nbody",
      byte(1) + word(0) + word(9) + piece("T") + "``Jo`` Jo Doe #1\r\nbody",
      byte(2) + word(0) + word(9) + piece("T") +
          "J\x03"
          "5OE @44.net\r\nx",
      byte(2) + word(3) + word(9) + piece("T") + "\x03\x03\x03@@12@\r",
      byte(3) + word(1) + word(1) + piece(Bytes(80, 't')) + "A\r\n",
      byte(3) + word(1) + word(1) + piece("T") + Bytes(199, '`') + "\r\n",
      byte(1) + word(1) + word(1) + piece("T") + "no line end\n",
  };
}

}  // namespace vorlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlix;
  using namespace vorlix::fuzz;
  Pieces in(std::string_view(reinterpret_cast<const char*>(data), size));
  const uint8_t flags = in.byte();
  SenderOrigin o;
  o.from_user = in.word();
  o.from_node = in.word();
  if (flags & 1) o.network_name = "Origin";
  o.network_version = (flags & 2) ? 38 : 20;
  o.own_node = 4321;
  const std::string_view title = in.piece();
  const std::string_view text = in.rest();

  const std::optional<NewSender> got = rewrite_sender_line(title, text, o);
  const size_t cr = text.find('\r');
  const bool sendable = title.size() < 80 && cr != std::string_view::npos && cr < 200;
  FUZZ_CHECK(got.has_value() == sendable,
             format("title %zu, CR at %zu: %s", title.size(), cr, got ? "sent" : "not sent"));
  if (!got) return 0;
  const size_t taken = cr + 1 + (cr + 1 < text.size() && text[cr + 1] == '\n');
  FUZZ_CHECK(got->taken == taken, format("took %zu of the text, not %zu", got->taken, taken));
  const std::string& line = got->line;
  FUZZ_CHECK(line.size() >= 2 && line.find('\r') == line.size() - 2 && line.back() == '\n',
             "not one line ended by CR LF: " + hex(line));
  FUZZ_CHECK(line.size() <= 2 * cr + 40, format("%zu bytes from a line of %zu", line.size(), cr));
  const std::string_view body(line.data(), line.size() - 2);
  if (o.network_name) {
    const std::string end = o.network_version >= 35 ? format("@%u.Origin", unsigned{o.from_node})
                                                    : format(" AT %u", unsigned{o.from_node});
    FUZZ_CHECK(body.size() >= end.size() && body.substr(body.size() - end.size()) == end,
               "the address does not end the line: " + hex(line));
  } else {
    FUZZ_CHECK(body.find('\x03') == std::string_view::npos, "a colour code is left: " + hex(line));
    const size_t at = body.rfind('@');
    FUZZ_CHECK(at == std::string_view::npos || body.substr(at + 1, 4) == "4321",
               "this system's node is not after the last @: " + hex(line));
  }
  return 0;
}
