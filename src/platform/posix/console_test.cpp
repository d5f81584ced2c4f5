#include "platform/console.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace vorlix {
namespace {

// A console on an unlinked temporary file, so a test reads back exactly the
// bytes the console sent.
class ConsoleOnFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/vorlix_console_XXXXXX";
    fd_ = mkstemp(name);
    ASSERT_GE(fd_, 0);
    unlink(name);
  }
  void TearDown() override { close(fd_); }

  std::unique_ptr<Console> make(int terminal, int utf8 = 0, int columns = 0, int rows = 0) {
    ConsoleOptions o;
    o.fd = fd_;
    o.force_terminal = terminal;
    o.utf8 = utf8;
    o.columns = columns;
    o.rows = rows;
    return make_posix_console(o);
  }

  std::string sent() {
    std::string out;
    char buf[8192];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fd_, buf, sizeof buf, at)) > 0) {
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

  int fd_ = -1;
};

struct Colours {
  int text, background;
  const char* sequence;
};

class ColourMapping : public ConsoleOnFile, public ::testing::WithParamInterface<Colours> {};

TEST_P(ColourMapping, PcColoursBecomeAnsiColours) {
  auto c = make(1);
  c->set_colours(GetParam().text, GetParam().background);
  c->flush();
  EXPECT_EQ(sent(), GetParam().sequence);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ColourMapping,
    ::testing::Values(Colours{0, 0, "\x1b[30;40m"},      // black on black
                      Colours{1, 4, "\x1b[34;41m"},      // blue on red: the bits swap
                      Colours{4, 1, "\x1b[31;44m"},      // red on blue
                      Colours{2, 6, "\x1b[32;43m"},      // green on brown
                      Colours{3, 5, "\x1b[36;45m"},      // cyan on magenta
                      Colours{7, 0, "\x1b[37;40m"},      // light grey
                      Colours{8, 9, "\x1b[90;104m"},     // dark grey on light blue
                      Colours{12, 11, "\x1b[91;106m"},   // light red on light cyan
                      Colours{14, 13, "\x1b[93;105m"},   // yellow on light magenta
                      Colours{15, 10, "\x1b[97;102m"},   // white on light green
                      Colours{31, 17, "\x1b[97;44m"}));  // only the low four bits count

TEST_F(ConsoleOnFile, TerminalGetsControlSequencesAndUtf8) {
  auto c = make(1, 1);
  c->save_screen();
  c->cursor_visible(false);
  c->goto_xy(19, 11);
  c->write("\xd5\xcd\xb8 ok\xfe");
  c->goto_xy(1, 1);
  c->cursor_visible(true);
  c->restore_screen();
  c->flush();
  EXPECT_EQ(sent(), "\x1b[?1049h\x1b[?25l\x1b[11;19H╒═╕ ok■\x1b[1;1H\x1b[?25h\x1b[0m\x1b[?1049l");
}

TEST_F(ConsoleOnFile, TerminalWithoutUtf8GetsRawCp437) {
  auto c = make(1, 0);
  c->goto_xy(5, 13);
  c->write("\xb0\xb2");
  c->flush();
  EXPECT_EQ(sent(), "\x1b[13;5H\xb0\xb2");
}

// Off a terminal (a pipe, a log file) there are no controls, but the text is
// in the locale's character set all the same: UTF-8 for a UTF-8 locale.
TEST_F(ConsoleOnFile, NonTerminalWritesTextInTheLocaleCharsetAndNoControls) {
  for (int utf8 : {1, 0}) {
    SCOPED_TRACE(utf8);
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    ASSERT_EQ(lseek(fd_, 0, SEEK_SET), 0);
    auto c = make(0, utf8);
    EXPECT_FALSE(c->is_terminal());
    c->save_screen();
    c->set_colours(15, 1);
    c->goto_xy(19, 11);
    c->cursor_visible(false);
    c->write(
        "v3.9\xe1"
        "8\r\n");
    c->cursor_visible(true);
    c->restore_screen();
    c->flush();
    EXPECT_EQ(sent(), utf8 ? "v3.9ß8\r\n"
                           : "v3.9\xe1"
                             "8\r\n");
    EXPECT_EQ(c->encode("\xe1"), utf8 ? "ß" : "\xe1");
    EXPECT_EQ(c->reset_bytes(), "");
  }
}

TEST_F(ConsoleOnFile, EncodeAndResetMatchWhatTheTerminalGets) {
  auto c = make(1, 1);
  EXPECT_EQ(c->encode("Control-Break \xfe\n"), "Control-Break ■\n");
  EXPECT_EQ(c->reset_bytes(), "\x1b[0m\x1b[?25h");
  EXPECT_EQ(make(1, 0)->encode("\xfe"), "\xfe");
}

TEST_F(ConsoleOnFile, SizeAsGivenElse80By25) {
  auto given = make(1, 0, 132, 50);
  EXPECT_EQ(given->width(), 132);
  EXPECT_EQ(given->height(), 50);
  auto unknown = make(1);  // a plain file answers no window size
  EXPECT_EQ(unknown->width(), 80);
  EXPECT_EQ(unknown->height(), 25);
}

TEST_F(ConsoleOnFile, BuffersUntilFlushFullBufferOrDestruction) {
  auto c = make(0);
  c->write("status");
  EXPECT_EQ(sent(), "");
  c->flush();
  EXPECT_EQ(sent(), "status");

  std::string big(5000, 'x');
  c->write(big);
  EXPECT_EQ(sent(), "status" + big);  // more than the buffer holds goes out at once

  c->write("tail");
  EXPECT_EQ(sent().size(), 5006u);
  c.reset();
  EXPECT_EQ(sent(), "status" + big + "tail");
}

TEST_F(ConsoleOnFile, AWriteLongAfterTheLastFlushGoesOut) {
  auto c = make(0);
  c->flush();
  usleep(150 * 1000);
  c->write("late");
  EXPECT_EQ(sent(), "late");
}

// The locale's character set, LC_ALL first, then LC_CTYPE, then LANG:
// UTF-8, CP437 as it stands, or plain ASCII for anything else.
struct Locale {
  const char* lc_all;
  const char* lc_ctype;
  const char* lang;
  const char* sent;  // what "\xc4" (a box line) becomes
};

class LocaleChoice : public ConsoleOnFile, public ::testing::WithParamInterface<Locale> {
 protected:
  void SetUp() override {
    ConsoleOnFile::SetUp();
    for (const char* n : kNames) {
      const char* v = getenv(n);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < 3; ++i) set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    ConsoleOnFile::TearDown();
  }
  static void set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

TEST_P(LocaleChoice, DecidesTranslation) {
  const Locale& l = GetParam();
  set("LC_ALL", l.lc_all);
  set("LC_CTYPE", l.lc_ctype);
  set("LANG", l.lang);
  auto c = make(1, -1);
  c->write("\xc4");
  c->flush();
  EXPECT_EQ(sent(), l.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocaleChoice,
    ::testing::Values(Locale{nullptr, nullptr, nullptr, "-"},
                      Locale{nullptr, nullptr, "en_US.UTF-8", "─"},
                      Locale{nullptr, nullptr, "de_DE.utf8", "─"},
                      Locale{nullptr, nullptr, "en_GB.Utf-8", "─"},
                      Locale{nullptr, nullptr, "C", "-"}, Locale{nullptr, "C.UTF-8", "C", "─"},
                      Locale{nullptr, nullptr, "en_US.CP437", "\xc4"},
                      Locale{nullptr, nullptr, "en_US.ISO-8859-1", "-"},
                      Locale{"C", "C.UTF-8", "en_US.UTF-8", "-"},  // LC_ALL wins
                      Locale{"", "", "en_US.UTF8", "─"}));         // empty is unset

}  // namespace
}  // namespace vorlix
