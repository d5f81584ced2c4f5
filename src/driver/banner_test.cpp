/*
 * Compares the banner byte for byte with a box written out in full, once with default settings and
 * once with the options turned on. A last test measures the four box rows, so a changed title or
 * notice that breaks the frame shows up by row.
 */
#include "driver/banner.h"

#include <gtest/gtest.h>

namespace vorlix {
namespace {

// The literal is split after \xE1 because the 8 behind it would otherwise be read as one more hex
// digit.
const std::string kBox =
    "\n"
    "\xD5\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB8\n"
    "\xB3  VORLIX Network Preprocessor v3.9\xE1"
    "8.                                        \xB3\n"
    "\xB3  Links networks; serves file, sub and back issue requests for this BBS.     \xB3\n"
    "\xD4\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBE\n";

// The empty line after the box is there even when no option line comes before it.
TEST(Banner, BoxOnlyWhenNoOptionIsOn) {
  EXPECT_EQ(banner_text(Settings{}), kBox + "\n");
}

TEST(Banner, EveryOptionLineInItsOrder) {
  Settings s;
  s.pretty = true;
  s.remnote_list = "REMNOTE.LST";
  s.file_requests_enabled = true;
  s.packscan_log = "SCAN.LOG";
  s.back_issue_count = 1;
  s.disk_buffer = 32767;
  EXPECT_EQ(banner_text(s), kBox +
                                " \xFE Speed buffering enabled\n"
                                " \xFE Back Issue Sub Sending enabled\n"
                                " \xFE Verbose packscan log results enabled\n"
                                " \xFE File requesting enabled\n"
                                " \xFE Remnote node listing security enabled\n"
                                " \xFE Pretty output enabled\n"
                                "\n");
}

TEST(Banner, EveryLineIs79ColumnsWide) {
  std::string text = banner_text(Settings{});
  size_t start = 1;  // after the leading empty line
  for (int i = 0; i < 4; ++i) {
    // The distance leaves out the line end itself. Bytes can be counted as columns because CP437
    // has one byte for each character.
    size_t end = text.find('\n', start);
    EXPECT_EQ(end - start, 79u) << "line " << i;
    start = end + 1;
  }
}

}  // namespace
}  // namespace vorlix
