// The text console: plain output and, for the full-screen panel, cursor
// position and visibility, the 16 PC text colours, the console's size and a
// saved screen (the terminal's alternate screen). Texts are CP437 bytes; they
// are translated to UTF-8 when the locale's character set is UTF-8 (whether
// the output is a terminal, a pipe or a file), written raw when it is CP437,
// and as plain ASCII otherwise (the C locale of cron or a service). When
// the output is not a terminal there is no panel and there are no controls.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vorlix {

class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view cp437) = 0;  // at the cursor
  virtual void flush() = 0;
  virtual bool is_terminal() = 0;
  virtual int width() = 0;                                 // columns (80 when unknown)
  virtual int height() = 0;                                // rows (25 when unknown)
  virtual void goto_xy(int column, int row) = 0;           // 1-based
  virtual void cursor_visible(bool on) = 0;                // off, or the normal cursor
  virtual void set_colours(int text, int background) = 0;  // PC palette 0..15
  virtual void save_screen() = 0;                          // the user's screen and cursor
  virtual void restore_screen() = 0;                       // what save_screen kept
  // The bytes write() would send for this text (CP437 as it stands, or its
  // UTF-8 form), for output formed ahead of time such as the break lines.
  virtual std::string encode(std::string_view cp437) { return std::string(cp437); }
  // Bytes that give a terminal its normal colours and cursor back; empty when
  // the output is not a terminal.
  virtual std::string reset_bytes() { return {}; }
  // The bytes that give the user's own screen back, as restore_screen does;
  // for a handler that must leave the panel without the console's help.
  virtual std::string leave_screen_bytes() { return {}; }
};

// Options of the POSIX console; by default everything is read from the
// file descriptor and the locale (the codeset of LC_ALL, LC_CTYPE or LANG).
struct ConsoleOptions {
  int fd = 1;
  int force_terminal = -1;    // -1: ask isatty; 0 or 1: as given (tests)
  int columns = 0, rows = 0;  // 0: ask the terminal
  int utf8 = -1;              // -1: from the locale; 1 UTF-8, 0 CP437 as it stands
  bool ascii = false;         // plain ASCII whatever the locale (tests)
};
std::unique_ptr<Console> make_posix_console(const ConsoleOptions& options = {});
// The Windows console (built there only): fd 1 is standard output, 2 the
// error output. A console gets UTF-16 through WriteConsoleW (the box
// characters right whatever the code page) and the panel's controls as
// console calls; redirected output gets the CP437 bytes as they are. The
// locale fields of the options are not used.
std::unique_ptr<Console> make_windows_console(const ConsoleOptions& options = {});
std::unique_ptr<Console> make_native_console(const ConsoleOptions& options = {});

// CP437 text in UTF-8: bytes 0x80..0xFF become their code page 437
// characters; bytes below 0x80 (controls and escape sequences included) stay
// as they are.
std::string cp437_to_utf8(std::string_view cp437);
// CP437 text in plain ASCII, for a locale whose character set is neither
// UTF-8 nor CP437: letters lose their marks ("\xE1", the German sharp s,
// becomes "b"), box lines become "+", "-" and "|", the square bullet "*";
// bytes below 0x80 stay.
std::string cp437_to_ascii(std::string_view cp437);

// The keyboard: polls without waiting and reads one key, only when the
// descriptor is the terminal of the foreground job; its settings are restored
// by the destructor, at exit, by the break handler and before another program
// is started in place of this one. Otherwise there is never a key.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual bool key_waiting() = 0;
  virtual int read_key() = 0;  // -1 when there is none
};
std::unique_ptr<Keyboard> make_posix_keyboard(int fd = 0);
// The Windows console's keyboard (built there only): standard input when it
// is a console.
std::unique_ptr<Keyboard> make_windows_keyboard();
std::unique_ptr<Keyboard> make_native_keyboard();

}  // namespace vorlix
