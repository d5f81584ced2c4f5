/*
 * Checks the name rules and the byte image of the list records in memory, without opening a list
 * file. Requested names are run to their padded form and that form back to the name on disk. The
 * record tests set fields through the accessors and compare raw bytes, so a moved offset or a
 * changed byte order shows.
 */
#include "hostdata/file_list.h"

#include <gtest/gtest.h>

namespace vorlix {
namespace {

TEST(FileListNames, PaddedAndUnpaddedForms) {
  struct Case {
    const char* name;
    const char* padded;
    const char* unpadded;  // of the padded form
  } cases[] = {
      {"FOO.ZIP", "FOO     .ZIP", "FOO.ZIP"},
      {"FOO.ZIPX", "FOO     .ZIP", "FOO.ZIP"},
      {"FOO", "FOO     .   ", "FOO"},
      {"FOO.", "FOO     .   ", "FOO"},
      {"LONGNAME.C", "LONGNAME.C  ", "LONGNAME.C"},
      {"TOOLONGNAME.C", "TOOLONGNAME.C  ", "TOOLONGNAME.C"},
      {"A.B.C", "A       .B.C", "A.B.C"},
      {"", "        .   ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(padded_file_name(c.name), c.padded);
    // The way back starts from the padded text, so "FOO.ZIPX" ends as "FOO.ZIP", not as itself.
    EXPECT_EQ(unpadded_file_name(c.padded), c.unpadded);
  }
  EXPECT_EQ(unpadded_file_name("OLD     .0  "), "OLD.0");
  EXPECT_EQ(unpadded_file_name("NOEXT   "), "NOEXT");
}

TEST(FileListNames, PlainNamesStayInTheirDirectory) {
  for (const char* good : {"FOO.ZIP", "A B.C", "...X", "\xE9T\xE9"})
    EXPECT_TRUE(is_plain_file_name(good)) << good;
  for (const char* bad : {"", ".", "..", "..\\X", "A/B", "C:X", "A\x01", "X\x7F"})
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}

TEST(FileRecordImage, FieldsStandAtTheirOffsets) {
  FileRecord r;
  r.set_file_name("FOO     .ZIP");
  r.set_description("desc");
  r.set_downloads(0x0102);
  r.set_owner_node(0x0304);
  r.set_owner_user(0x0506);
  r.set_upload_time(0x0708090A);
  r.set_size(0x00050010);
  EXPECT_EQ(r.raw.substr(0, 13), Bytes("FOO     .ZIP\0", 13));
  EXPECT_EQ(r.raw.substr(13, 5), Bytes("desc\0", 5));
  // Bytes 128 to 143, low byte first; the word at 134 was not set and stays zero.
  EXPECT_EQ(r.raw.substr(128, 16),
            Bytes("\x02\x01\x04\x03\x06\x05\0\0\x0A\x09\x08\x07\x10\0\x05\0", 16));
  EXPECT_EQ(r.count(), 0x10);
  EXPECT_FALSE(r.is_list_header());
  EXPECT_TRUE(fresh_list_header(5).is_list_header());
  // 8 marker bytes and 128 zeros reach offset 136, where the time 5 stands, followed by the zero
  // size.
  EXPECT_EQ(fresh_list_header(5).raw,
            Bytes("|MARKER|") + Bytes(128, '\0') + Bytes("\x05\0\0\0\0\0\0\0", 8));
}

}  // namespace
}  // namespace vorlix
