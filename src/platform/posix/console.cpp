// The console on a POSIX file descriptor: CP437 text written as UTF-8 when
// the locale's character set is UTF-8, raw when it is CP437, else as plain
// ASCII, and the panel's controls as ANSI sequences
// when the output is a terminal. Output is buffered so that drawing a panel field by field costs
// few system calls, yet never sits for long: a write more than ~100 ms after the last flush sends
// everything.
#include "platform/console.h"

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ansi.h"
#include "platform/format.h"

namespace vorlix {

namespace {

constexpr size_t kBufferSize = 4096;
constexpr int64_t kFlushAfterMs = 100;

int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < word.size() && lower(text[i + k]) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

enum class Charset { Cp437, Utf8, Ascii };

Charset charset_named(const char* text) {
  if (text == nullptr) return Charset::Ascii;
  if (contains_ignoring_case(text, "utf-8") || contains_ignoring_case(text, "utf8")) {
    return Charset::Utf8;
  }
  if (contains_ignoring_case(text, "437")) return Charset::Cp437;
  return Charset::Ascii;
}

// The locale's character set, as the C library gives it for the user's
// locale (LC_ALL, else LC_CTYPE, else LANG). A locale that is named but not
// installed cannot be asked; its name decides. The program's own locale is
// left as it was ("C"), so that nothing else changes its behaviour.
Charset locale_charset() {
  const char* current = setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  Charset charset = Charset::Ascii;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    charset = charset_named(nl_langinfo(CODESET));
  } else {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = std::getenv(name);
      if (v != nullptr && *v != '\0') {
        charset = charset_named(v);
        break;
      }
    }
  }
  setlocale(LC_CTYPE, saved.c_str());
  return charset;
}

class PosixConsole : public Console {
 public:
  explicit PosixConsole(const ConsoleOptions& o) : fd_(o.fd) {
    terminal_ = o.force_terminal >= 0 ? o.force_terminal != 0 : isatty(fd_) == 1;
    // Text is in the locale's character set wherever it goes (a terminal, a
    // pipe, a file): a UTF-8 reader would take raw CP437 for broken text.
    charset_ = o.ascii       ? Charset::Ascii
               : o.utf8 >= 0 ? (o.utf8 != 0 ? Charset::Utf8 : Charset::Cp437)
                             : locale_charset();
    columns_ = o.columns;
    rows_ = o.rows;
    if (terminal_ && (columns_ <= 0 || rows_ <= 0)) {
      winsize ws{};
      if (ioctl(fd_, TIOCGWINSZ, &ws) == 0) {
        if (columns_ <= 0 && ws.ws_col > 0) columns_ = ws.ws_col;
        if (rows_ <= 0 && ws.ws_row > 0) rows_ = ws.ws_row;
      }
    }
    if (columns_ <= 0) columns_ = 80;
    if (rows_ <= 0) rows_ = 25;
    buf_.reserve(kBufferSize);
    last_flush_ms_ = monotonic_ms();
  }
  ~PosixConsole() override { flush(); }

  void write(std::string_view cp437) override { put(encode(cp437)); }

  void flush() override {
    size_t done = 0;
    while (done < buf_.size()) {
      ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 1000);
      } else {
        break;  // the output is gone (closed pipe, I/O error): nothing more to do with it
      }
    }
    buf_.clear();
    last_flush_ms_ = monotonic_ms();
  }

  bool is_terminal() override { return terminal_; }
  int width() override { return columns_; }
  int height() override { return rows_; }

  void goto_xy(int column, int row) override {
    if (!terminal_) return;
    put(ansi::move_to(column, row));
  }

  void cursor_visible(bool on) override {
    if (terminal_) put(on ? ansi::kCursorOn : ansi::kCursorOff);
  }

  void set_colours(int text, int background) override {
    if (!terminal_) return;
    put(ansi::colours(text, background));
  }

  // The alternate screen keeps the user's screen and cursor for us.
  void save_screen() override {
    if (terminal_) put(ansi::kSaveScreen);
  }
  void restore_screen() override {
    if (terminal_) put(ansi::kRestoreScreen);
  }

  std::string encode(std::string_view cp437) override {
    switch (charset_) {
      case Charset::Utf8:
        return cp437_to_utf8(cp437);
      case Charset::Ascii:
        return cp437_to_ascii(cp437);
      case Charset::Cp437:
        break;
    }
    return std::string(cp437);
  }
  std::string reset_bytes() override { return terminal_ ? std::string(ansi::kReset) : ""; }
  std::string leave_screen_bytes() override {
    return terminal_ ? std::string(ansi::kRestoreScreen) : "";
  }

 private:
  void put(std::string_view bytes) {
    buf_.append(bytes);
    if (buf_.size() >= kBufferSize || monotonic_ms() - last_flush_ms_ > kFlushAfterMs) flush();
  }

  int fd_;
  bool terminal_ = false;
  Charset charset_ = Charset::Cp437;
  int columns_ = 80, rows_ = 25;
  std::string buf_;
  int64_t last_flush_ms_ = 0;
};

}  // namespace

std::unique_ptr<Console> make_posix_console(const ConsoleOptions& options) {
  return std::make_unique<PosixConsole>(options);
}

}  // namespace vorlix
