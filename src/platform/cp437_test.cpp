/*
 * Checks the two translations of CP437 text, to UTF-8 and to plain ASCII. Chosen samples pin down
 * exact results, and loops over the bytes 0x80 to 0xFF check the form of the output for the whole
 * upper half.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/console.h"

namespace vorlix {
namespace {

struct Sample {
  std::string cp437;
  std::string utf8;
};

class Cp437Sample : public ::testing::TestWithParam<Sample> {};

TEST_P(Cp437Sample, TranslatesToUtf8) {
  EXPECT_EQ(cp437_to_utf8(GetParam().cp437), GetParam().utf8);
}

// The version text is split after \xe1 because a hex escape takes in as many hex digits as follow,
// and the 8 would become part of it. Byte 0xFF becomes the no-break space, written as its two
// bytes since it cannot be told from a blank by eye.
INSTANTIATE_TEST_SUITE_P(
    Table, Cp437Sample,
    ::testing::Values(Sample{"A z~\r\n", "A z~\r\n"},                    // ASCII as it stands
                      Sample{"\x1b[1;1H\x03\x7f", "\x1b[1;1H\x03\x7f"},  // controls too
                      Sample{"\x80\x81\x9e\x9f", "Çü₧ƒ"}, Sample{"\xa9\xad", "⌐¡"},
                      Sample{"\xb0\xb1\xb2", "░▒▓"}, Sample{"\xb3\xba\xc4\xcd", "│║─═"},
                      Sample{"\xd5\xb8\xd4\xbe", "╒╕╘╛"}, Sample{"\xc9\xbb\xc8\xbc", "╔╗╚╝"},
                      Sample{"\xdb\xdc\xdd\xde\xdf", "█▄▌▐▀"},
                      Sample{"v3.9\xe1"
                             "8",
                             "v3.9ß8"},
                      Sample{"\xe0\xe6\xeb\xec\xef", "αµδ∞∩"},
                      Sample{"\xf0\xf8\xf9\xfa\xfb\xfc\xfd", "≡°∙·√ⁿ²"},
                      Sample{" \xfe Speed", " ■ Speed"}, Sample{"\xff", "\xc2\xa0"}));

// Without a locale that speaks UTF-8 or CP437 the console gets plain ASCII:
// the banner's box, the version's sharp s and the bullets stay readable.
TEST(Cp437, AsciiStandIns) {
  EXPECT_EQ(cp437_to_ascii("\xd5\xcd\xcd\xb8 \xb3 \xd4\xcd\xbe"), "+--+ | +-+");
  EXPECT_EQ(cp437_to_ascii("v3.9\xe1"
                           "8 \xfe \x81\x84\x8e \xc9\xba\xc4\xbc"),
            "v3.9b8 * uaA +|-+");
  EXPECT_EQ(cp437_to_ascii("A z~\r\n\x1b[1;1H"), "A z~\r\n\x1b[1;1H");
  // One printable character for one byte keeps columns aligned, so boxes and padding hold their
  // shape in ASCII.
  for (int b = 0x80; b <= 0xFF; ++b) {
    const std::string a = cp437_to_ascii(std::string(1, static_cast<char>(b)));
    ASSERT_EQ(a.size(), 1u) << b;
    EXPECT_GE(a[0], ' ') << b;
    EXPECT_LT(a[0], '\x7f') << b;
  }
}

TEST(Cp437, EveryHighByteIsOneDistinctCharacter) {
  std::set<std::string> seen;
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::string u = cp437_to_utf8(std::string(1, static_cast<char>(b)));
    ASSERT_GE(u.size(), 2u) << b;
    ASSERT_LE(u.size(), 3u) << b;
    auto lead = static_cast<unsigned char>(u[0]);
    // A lead byte from 0xE0 up announces three bytes, a lower one two: \xe1 gives the two bytes of
    // ß, \xb0 the three of ░.
    EXPECT_EQ(lead >= 0xE0 ? 3u : 2u, u.size()) << b;
    for (size_t i = 1; i < u.size(); ++i) {
      EXPECT_EQ(static_cast<unsigned char>(u[i]) & 0xC0, 0x80) << b;
    }
    // insert reports false for a text already in the set, which would mean two bytes share a
    // character.
    EXPECT_TRUE(seen.insert(u).second) << "byte " << b << " repeats " << u;
  }
}

}  // namespace
}  // namespace vorlix
