/*
 * Checks the record's text in both directions against strings spelled out here: one Intent is
 * written and compared byte by byte, texts headed 2 to 5 are parsed and looked at field by field,
 * and spoiled texts must give none. Neither direction is used to check the other, so an error made
 * alike in writer and reader still shows. Only strings are handled; staging, publishing and
 * dropping the record files are not exercised.
 */
#include "queue/record.h"

#include <gtest/gtest.h>

#include "platform/bytes.h"

namespace vorlix {
namespace {

// 24 header bytes as a record notes them, and their hex.
const std::string kHeader(
    "\x05\x00\x01\x00\x01\x00\x01\x00\x0f\x00\x00\x00"
    "\x00\x00\x10\x20\x30\x40\x0c\x00\x00\x00\x00\x00",
    24);
const std::string kHeaderHex = "05000100010001000f0000000000102030400c0000000000";

// The kinds come out in the order intent_text fixes, whatever order they are set in here. No patch
// is set, so no "patch" line is expected.
TEST(IntentRecord, TheTextOfACommitIsByteForByteTheVersionItWrites) {
  Intent in;
  in.renames = {{"NET\\ABCDEFGH.VLQ", "NET\\P1234567.NET"}};
  in.removes = {"NET\\S5.VLX"};
  in.places = {{"NET\\TAIL.VLQ", "NET\\S5.NET"}};
  in.replaces = {{"DATA\\WORK1234.VLW", "DATA\\UPLOADS.DIR"}};
  // 19 is the size before the append; the seven bytes come out as 14 hex digits, line breaks
  // included.
  in.appends = {{"LINKNETS.NET", 19, "\r\nA 1\r\n"}};
  in.writes = {{"NET\\LOCAL.VLS", "3\n"}};
  in.absorbs = {{"NET\\ABC.VLA", "NET\\LOCAL.VLN", 48}};
  std::string marks;
  // The marks are built apart and handed over as text. The first file has a second name; the
  // other, with an empty one, gets no "then" line.
  append_marks_of_file(marks, "NET\\LOCAL.VLN", "NET\\LOCAL.NET");
  append_mark_run(marks, 24, 2, 0x0123456789abcdefull);
  append_marks_of_file(marks, "NET\\H.VLH", "");
  // The offset and the count go out unpadded, the sum as 16 digits: 7 gets fifteen zeros before
  // it.
  append_mark_run(marks, 1048600, 1, 7);
  EXPECT_EQ(intent_text(in, marks),
            "VORLIX commit 5\n"
            "rename=NET\\ABCDEFGH.VLQ\nto=NET\\P1234567.NET\n"
            "marks=NET\\LOCAL.VLN\nthen=NET\\LOCAL.NET\nrun=24 2 0123456789abcdef\n"
            "marks=NET\\H.VLH\nrun=1048600 1 0000000000000007\n"
            "remove=NET\\S5.VLX\n"
            "place=NET\\TAIL.VLQ\nas=NET\\S5.NET\n"
            "replace=DATA\\WORK1234.VLW\nover=DATA\\UPLOADS.DIR\n"
            "append=LINKNETS.NET\nsize=19\nbytes=0d0a4120310d0a\n"
            "write=NET\\LOCAL.VLS\nbytes=330a\n"
            "absorb=NET\\ABC.VLA\ninto=NET\\LOCAL.VLN\nat=48\n"
            "end\n");
}

// Every version still read, as the runs of its time wrote it.
TEST(IntentRecord, EveryVersionStillReadIsDecodedStepByStep) {
  // Version 2: renames, a mark for each packet, removes and places.
  {
    const auto in = parse_intent(
        "VORLIX commit 2\n"
        "rename=N\\A.VLQ\nto=N\\P1.NET\n"
        "mark=N\\LOCAL.NET\nat=24\nheader=" +
        kHeaderHex +
        "\n"
        "remove=N\\S5.VLX\n"
        "place=N\\T.VLQ\nas=N\\S5.NET\n"
        "end\n");
    // A failed ASSERT ends the test here, so nothing below reads through an empty optional.
    ASSERT_TRUE(in);
    ASSERT_EQ(in->renames.size(), 1u);
    EXPECT_EQ(in->renames[0], std::make_pair(std::string("N\\A.VLQ"), std::string("N\\P1.NET")));
    ASSERT_EQ(in->marks.size(), 1u);
    EXPECT_EQ(in->marks[0].path, "N\\LOCAL.NET");
    EXPECT_EQ(in->marks[0].after_header, 24u);
    EXPECT_EQ(in->marks[0].header, kHeader);
    EXPECT_EQ(in->removes, std::vector<std::string>{"N\\S5.VLX"});
    ASSERT_EQ(in->places.size(), 1u);
    EXPECT_EQ(in->places[0].second, "N\\S5.NET");
    // A mark for one packet stays in `marks`; the parser does not turn it into a run.
    EXPECT_TRUE(in->mark_runs.empty());
  }
  // Version 3: the write-backs (a file replaced, bytes patched, a line
  // appended once, a small file written).
  {
    const auto in = parse_intent(
        "VORLIX commit 3\n"
        "replace=D\\W.VLW\nover=D\\L.DIR\n"
        "patch=D\\C.DAT\nat=4\nbytes=0700\n"
        "append=L.NET\nsize=19\nbytes=0d0a\n"
        "write=T.$$$\nbytes=330a\n"
        "mark=N\\LOCAL.NET\nat=48\nheader=" +
        kHeaderHex +
        "\n"
        "end\n");
    ASSERT_TRUE(in);
    ASSERT_EQ(in->replaces.size(), 1u);
    EXPECT_EQ(in->replaces[0].first, "D\\W.VLW");
    ASSERT_EQ(in->patches.size(), 1u);
    EXPECT_EQ(in->patches[0].path, "D\\C.DAT");
    EXPECT_EQ(in->patches[0].at, 4u);
    // The length is given because the second byte is zero: a plain literal would end there and
    // compare one byte only.
    EXPECT_EQ(in->patches[0].bytes, std::string("\x07\x00", 2));
    ASSERT_EQ(in->appends.size(), 1u);
    EXPECT_EQ(in->appends[0].at, 19u);
    EXPECT_EQ(in->appends[0].bytes, "\r\n");
    ASSERT_EQ(in->writes.size(), 1u);
    EXPECT_EQ(in->writes[0], std::make_pair(std::string("T.$$$"), std::string("3\n")));
    ASSERT_EQ(in->marks.size(), 1u);
    EXPECT_EQ(in->marks[0].after_header, 48u);
  }
  // Version 4: runs of marks (no name the file may become), absorbs.
  {
    const auto in = parse_intent(
        "VORLIX commit 4\n"
        "marks=N\\LOCAL.VLN\nrun=24 3 00000000000000ff\nrun=500 1 "
        "fedcba9876543210\n"
        "absorb=N\\X.VLA\ninto=N\\LOCAL.VLN\nat=1000\n"
        "end\n");
    ASSERT_TRUE(in);
    ASSERT_EQ(in->mark_runs.size(), 2u);
    EXPECT_EQ(in->mark_runs[0].path, "N\\LOCAL.VLN");
    // Without a "then" line the name is left empty.
    EXPECT_EQ(in->mark_runs[0].then, "");
    EXPECT_EQ(in->mark_runs[0].first, 24u);
    EXPECT_EQ(in->mark_runs[0].count, 3u);
    EXPECT_EQ(in->mark_runs[0].sum, 0xffu);
    EXPECT_EQ(in->mark_runs[1].first, 500u);
    // The top bit is set, so the value needs all 64 bits unsigned.
    EXPECT_EQ(in->mark_runs[1].sum, 0xfedcba9876543210ull);
    ASSERT_EQ(in->absorbs.size(), 1u);
    EXPECT_EQ(in->absorbs[0].from, "N\\X.VLA");
    EXPECT_EQ(in->absorbs[0].into, "N\\LOCAL.VLN");
    EXPECT_EQ(in->absorbs[0].at, 1000u);
  }
  // Version 5: the name a marked file may become, for each file anew; the
  // boot of a record of marks left to the cache.
  {
    const auto in = parse_intent(
        "VORLIX commit 5\nboot=0d7c-1a52\n"
        "marks=N\\LOCAL.VLN\nthen=N\\LOCAL.NET\nrun=24 1 0000000000000001\n"
        "marks=N\\H.VLH\nrun=24 1 0000000000000002\n"
        "end\n");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->boot, "0d7c-1a52");
    ASSERT_EQ(in->mark_runs.size(), 2u);
    EXPECT_EQ(in->mark_runs[0].then, "N\\LOCAL.NET");
    EXPECT_EQ(in->mark_runs[1].path, "N\\H.VLH");
    // The second "marks" line cleared the name the first file had.
    EXPECT_EQ(in->mark_runs[1].then, "");
    EXPECT_FALSE(in->has_steps());  // marks alone
  }
}

TEST(IntentRecord, ATextThatIsNotAWholeRecordOfAVersionReadIsNone) {
  // Sound lines in themselves, so the two texts built with them are refused for their endings
  // alone.
  const std::string run = "marks=F\nrun=24 1 0000000000000001\n";
  // The bare literals are wrapped in std::string because a braced list in a range-for needs one
  // type for all its elements.
  for (const std::string& text : {
           std::string("VORLIX commit 6\nend\n"),  // a version not known
           std::string("VORLIX commit 1\nend\n"),
           "VORLIX commit 5\n" + run,                        // no end: torn
           "VORLIX commit 5\n" + run + "end",                // the last line not ended
           std::string("VORLIX commit 5\nrename=a\nend\n"),  // a step cut short
           std::string("VORLIX commit 5\nrun=24 1 0000000000000001\nend\n"),  // a run of no file
           std::string("VORLIX commit 5\nmarks=F\nrun=24 1 00000000000001\nend\n"),  // a short sum
           std::string("VORLIX commit 5\nmarks=F\nrun=24 1 000000000000000G\nend\n"),
           std::string("VORLIX commit 5\nmarks=F\nrun=24 0000000000000001\nend\n"),
           "VORLIX commit 3\nmark=F\nat=24\nheader=" + kHeaderHex.substr(2) + "\nend\n",
           std::string("VORLIX commit 3\nwrite=F\nbytes=3\nend\n"),  // odd hex
           std::string("VORLIX commit 4\nabsorb=F\ninto=G\nat=x\nend\n"),
           std::string("VORLIX commit 5\nnothing here\nend\n"),
           std::string("VORLIX commit 5\nsomething=else\nend\n"),
       }) {
    // Puts the text into a failure's message; EXPECT, unlike ASSERT, lets the remaining texts run.
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_intent(text));
  }
  // A heading and "end" alone make a whole record, one with no steps.
  EXPECT_TRUE(parse_intent("VORLIX commit 5\nend\n"));
  EXPECT_TRUE(parse_intent("VORLIX commit 5\nend\nwhat follows is not read\n"));
}

}  // namespace
}  // namespace vorlix
