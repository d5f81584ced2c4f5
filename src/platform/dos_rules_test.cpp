/*
 * Pins the DOS naming and time rules to fixed examples, so that a change in any of them shows up
 * as a named failing case. Rules with many edge cases run through a local table of inputs and
 * expected results, and the loop below it prints the failing input. The others check a few calls
 * directly, with the value worked out in the expectation. The tests share no state and touch no
 * files, so they can run in any order. Only the time test needs a helper, which builds its
 * broken-down times.
 */
#include "platform/dos_rules.h"

#include "gtest/gtest.h"

namespace vorlix {
namespace {

TEST(DosRules, CaseRulesTouchAsciiOnly) {
  // The "z" is no hex digit, so it ends the escape before it; it also shows that folding goes on
  // after high bytes.
  EXPECT_EQ(dos_upper("p1.net \x82\xE9z"), "P1.NET \x82\xE9Z");
  EXPECT_EQ(dos_lower("CONFIG.DAT \x90"), "config.dat \x90");
  EXPECT_TRUE(equal_ignoring_case("Local.NET", "LOCAL.net"));
  EXPECT_FALSE(equal_ignoring_case("P1.NET", "P1.NE"));
  EXPECT_FALSE(equal_ignoring_case("\x82", "\x90"));  // no code-page folding
}

// The false rows sit one step outside the rule: digit 0, two digits, no digit, a letter too many
// or too few, a leading blank or dot.
TEST(DosRules, DeviceNames) {
  struct Case {
    const char* name;
    bool device;
  } cases[] = {
      {"CON", true},        {"con", true},       {"Prn.NET", true},  {"AUX.VLT", true},
      {"nul.tar.gz", true}, {"NUL.", true},      {"COM1", true},     {"com9.txt", true},
      {"LPT1", true},       {"lpt9.X", true},    {"CON .TXT", true}, {"NUL  ", true},
      {"COM0", false},      {"LPT0.NET", false}, {"COM10", false},   {"LPT", false},
      {"CONS", false},      {"CO", false},       {"XCON", false},    {"ACON.NET", false},
      {"CONX.NET", false},  {".CON", false},     {"", false},        {"P1.NET", false},
      {"COMA", false},      {" CON", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_dos_device_name(c.name), c.device) << c.name;
}

// Names starting with ".." are not split at the first dot: "..x" comes back whole, and a long run
// of dots is shortened as one piece.
TEST(DosRules, CutTo83) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"verylongname.text", "verylong.tex"},
      {"P1.NET", "P1.NET"},
      {"gfiles", "gfiles"},
      {"messages-archive", "messages"},
      {"archive.tar.gz", "archive.tar"},
      {"name.", "name"},
      {"a.longext.x", "a.lon"},
      {".", "."},
      {"..x", "..x"},
      {"....................x", "............"},
      {"..", ".."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_to_8_3(c.in), c.out) << c.in;
}

// "P?.NET" takes "P.NET" because the '?' ends its part and may stand for nothing. "?1.NET" refuses
// "1.NET": the '?' uses up the "1" and the pattern's own "1" finds nothing left.
TEST(DosRules, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.NET", "p1.net", true},
      {"*.NET", "P1.NE", false},
      {"S*.NET", "S1234.NET", true},
      {"S*.NET", "P1.NET", false},
      {"*", "README", true},
      {"*", "P1.NET", false},
      {"*.*", "README", true},
      {"*.*", "P1.NET", true},
      {"L*.$$$", "l17.$$$", true},
      {"L*.$$$", "L17.$$", false},
      {"????????.???", "P1.NET", true},
      {"P?.NET", "P.NET", true},
      {"P?.NET", "P12.NET", false},
      {"?1.NET", "1.NET", false},
      {"P1.NET", "p1.NET", true},
      {"P1.NET", "P1.NETX", false},
      {"*1.NET", "P21.NET", true},
      {"*1.NET", "P12.NET", false},
      {"*.", "README", true},
      {"*.", "A.B", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dos_wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  EXPECT_TRUE(has_wildcards("S*.NET"));
  EXPECT_TRUE(has_wildcards("P?.NET"));
  EXPECT_FALSE(has_wildcards("P1.NET"));
}

TEST(DosRules, TrailingSeparator) {
  EXPECT_EQ(with_trailing_separator("data"), "data\\");
  EXPECT_EQ(with_trailing_separator("/home/bbs/data"), "/home/bbs/data/");
  EXPECT_EQ(with_trailing_separator("C:\\WWIV\\"), "C:\\WWIV\\");
  // One backslash anywhere decides for a backslash, even when the last separator in the text is
  // '/'.
  EXPECT_EQ(with_trailing_separator("C:\\WWIV/x"), "C:\\WWIV/x\\");
  EXPECT_EQ(with_trailing_separator(""), "");
  EXPECT_EQ(with_trailing_separator("C:"), "C:");
}

TEST(DosRules, SplitPath) {
  DosPath p = split_dos_path("c:\\WWIV\\\\NET/..\\P1.NET");
  EXPECT_EQ(p.drive, 'C');
  EXPECT_TRUE(p.absolute);
  EXPECT_FALSE(p.directory);
  EXPECT_EQ(p.components, (std::vector<std::string>{"WWIV", "NET", "..", "P1.NET"}));

  p = split_dos_path("data");
  EXPECT_EQ(p.drive, 0);
  EXPECT_FALSE(p.absolute);
  EXPECT_EQ(p.components, std::vector<std::string>{"data"});

  p = split_dos_path("D:NET\\");
  EXPECT_EQ(p.drive, 'D');
  // A drive without a separator after it is relative to that drive's current directory, so drive
  // and absolute are independent.
  EXPECT_FALSE(p.absolute);
  EXPECT_TRUE(p.directory);

  p = split_dos_path("/home/bbs/");
  EXPECT_EQ(p.drive, 0);
  EXPECT_TRUE(p.absolute);
  EXPECT_EQ(p.components, (std::vector<std::string>{"home", "bbs"}));

  EXPECT_EQ(split_dos_path("1:x").drive, 0);  // not a drive letter
}

// Takes calendar numbers and converts them to the offsets of std::tm: years count from 1900 and
// months from 0, so July 1998 is stored as 98 and 6.
std::tm make_tm(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return t;
}

TEST(DosRules, PackedTimes) {
  // 1998-07-29 13:45:31: date = 18<<9 | 7<<5 | 29, time = 13<<11 | 45<<5 | 15.
  DosFileTime t = pack_dos_time(make_tm(1998, 7, 29, 13, 45, 31));
  EXPECT_EQ(t.date, (18 << 9) | (7 << 5) | 29);
  EXPECT_EQ(t.time, (13 << 11) | (45 << 5) | 15);
  std::tm back = unpack_dos_time(t);
  EXPECT_EQ(back.tm_year, 98);
  EXPECT_EQ(back.tm_mon, 6);
  EXPECT_EQ(back.tm_mday, 29);
  EXPECT_EQ(back.tm_hour, 13);
  EXPECT_EQ(back.tm_min, 45);
  // The packed form counts two-second steps: 31 / 2 gives 15, which unpacks to 30.
  EXPECT_EQ(back.tm_sec, 30);

  EXPECT_EQ(pack_dos_time(make_tm(1975, 5, 5, 5, 5, 5)), (DosFileTime{0, (1 << 5) | 1}));
  // The year field has 7 bits, so 127 (2107) is its largest value; 29 stands for second 58.
  EXPECT_EQ(pack_dos_time(make_tm(2150, 1, 1, 0, 0, 0)),
            (DosFileTime{(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31}));
  EXPECT_EQ(pack_dos_time(make_tm(2026, 12, 31, 23, 59, 59)).date, (46 << 9) | (12 << 5) | 31);
}

}  // namespace
}  // namespace vorlix
