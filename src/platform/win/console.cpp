// The console and keyboard on Windows. A real console gets UTF-16 through
// WriteConsoleW, so the CP437 box characters and "ß" come out right whatever
// the console's code page. The panel's controls are the same ANSI sequences
// as on POSIX where the console takes them (virtual terminal processing,
// Windows 10 on), else console calls, with the saved screen a second screen
// buffer made active while the panel shows. Redirected output (a pipe, a
// file) gets the CP437 bytes as they are. As on POSIX, output is buffered
// and flushed at least every ~100 ms of writing.
#include "platform/console.h"

#include <io.h>

#include <atomic>
#include <string>
#include <string_view>

#include "platform/ansi.h"
#include "platform/format.h"
#include "platform/keyboard.h"
#include "platform/win/console.h"
#include "platform/win/text.h"

namespace vorlix {

namespace {

constexpr size_t kBufferSize = 4096;
constexpr int64_t kFlushAfterMs = 100;

// The user's screen buffer while the panel's own is active, for the break
// handler; null when none is saved.
std::atomic<HANDLE> g_user_screen{nullptr};
std::atomic<WORD> g_user_attributes{0x07};

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

bool takes_ansi(HANDLE console) {
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

class WindowsConsole : public Console {
 public:
  explicit WindowsConsole(const ConsoleOptions& o) {
    // 1 and 2 are the standard handles; another descriptor of the C runtime
    // (a test's capture file) writes through its own handle.
    if (o.fd == 1 || o.fd == 2) {
      out_ = GetStdHandle(o.fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    } else {
      out_ = reinterpret_cast<HANDLE>(_get_osfhandle(o.fd));
    }
    console_ = is_console(out_);
    terminal_ = o.force_terminal >= 0 ? o.force_terminal != 0 : console_;
    // A forced terminal that is no console (a test's capture) gets what a
    // terminal would: the ANSI sequences.
    ansi_ = terminal_ && (console_ ? takes_ansi(out_) : true);
    columns_ = o.columns;
    rows_ = o.rows;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (console_ && GetConsoleScreenBufferInfo(out_, &info)) {
      if (columns_ <= 0) columns_ = info.srWindow.Right - info.srWindow.Left + 1;
      if (rows_ <= 0) rows_ = info.srWindow.Bottom - info.srWindow.Top + 1;
      attributes_ = info.wAttributes;
    }
    if (columns_ <= 0) columns_ = 80;
    if (rows_ <= 0) rows_ = 25;
    screen_ = out_;
    buf_.reserve(kBufferSize);
    last_flush_ms_ = steady_ms();
  }
  ~WindowsConsole() override {
    flush();
    if (saved_ != nullptr) restore_screen();
  }

  void write(std::string_view cp437) override { put(cp437); }

  void flush() override {
    if (!buf_.empty()) {
      if (console_) {
        std::wstring wide = cp437_to_wide(buf_);
        size_t done = 0;
        while (done < wide.size()) {
          DWORD n = 0;
          DWORD want = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
          if (!WriteConsoleW(screen_, wide.data() + done, want, &n, nullptr) || n == 0) break;
          done += n;
        }
      } else {
        size_t done = 0;
        while (done < buf_.size()) {
          DWORD n = 0;
          DWORD want = static_cast<DWORD>(std::min<size_t>(buf_.size() - done, 1u << 20));
          // A closed pipe or a full disk: the text is dropped, the run goes on.
          if (!WriteFile(out_, buf_.data() + done, want, &n, nullptr) || n == 0) break;
          done += n;
        }
      }
    }
    buf_.clear();
    last_flush_ms_ = steady_ms();
  }

  bool is_terminal() override { return terminal_; }
  int width() override { return columns_; }
  int height() override { return rows_; }

  void goto_xy(int column, int row) override {
    if (!terminal_) return;
    if (ansi_) {
      put(ansi::move_to(column, row));
      return;
    }
    if (!console_) return;
    flush();
    CONSOLE_SCREEN_BUFFER_INFO info;
    SHORT left = 0, top = 0;
    if (GetConsoleScreenBufferInfo(screen_, &info)) {
      left = info.srWindow.Left;
      top = info.srWindow.Top;
    }
    COORD at;
    at.X = static_cast<SHORT>(left + (column < 1 ? 0 : column - 1));
    at.Y = static_cast<SHORT>(top + (row < 1 ? 0 : row - 1));
    SetConsoleCursorPosition(screen_, at);
  }

  void cursor_visible(bool on) override {
    if (!terminal_) return;
    if (ansi_) {
      put(on ? ansi::kCursorOn : ansi::kCursorOff);
      return;
    }
    if (!console_) return;
    flush();
    CONSOLE_CURSOR_INFO ci;
    if (!GetConsoleCursorInfo(screen_, &ci)) return;
    ci.bVisible = on ? TRUE : FALSE;
    SetConsoleCursorInfo(screen_, &ci);
  }

  // The PC palette is the console's own: text in the low nibble, the
  // background in the high one.
  void set_colours(int text, int background) override {
    if (!terminal_) return;
    if (ansi_) {
      put(ansi::colours(text, background));
      return;
    }
    if (!console_) return;
    flush();
    SetConsoleTextAttribute(screen_, static_cast<WORD>((text & 15) | ((background & 15) << 4)));
  }

  void save_screen() override {
    if (ansi_) {
      put(ansi::kSaveScreen);
      return;
    }
    if (!console_ || !terminal_ || saved_ != nullptr) return;
    flush();
    HANDLE alt =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (alt == INVALID_HANDLE_VALUE) return;
    if (!SetConsoleActiveScreenBuffer(alt)) {
      CloseHandle(alt);
      return;
    }
    saved_ = out_;
    screen_ = alt;
    g_user_attributes.store(attributes_);
    g_user_screen.store(out_);
  }

  void restore_screen() override {
    if (ansi_) {
      put(ansi::kRestoreScreen);
      return;
    }
    if (saved_ == nullptr) return;
    flush();
    HANDLE alt = screen_;
    g_user_screen.store(nullptr);
    SetConsoleActiveScreenBuffer(saved_);
    SetConsoleTextAttribute(saved_, attributes_);
    screen_ = saved_;
    saved_ = nullptr;
    CloseHandle(alt);
  }

  // The break lines are written by the handler, which turns them into
  // UTF-16 itself when the output is a console (UTF-8 in between).
  std::string encode(std::string_view cp437) override {
    return console_ ? cp437_to_utf8(cp437) : std::string(cp437);
  }
  std::string reset_bytes() override { return ansi_ ? std::string(ansi::kReset) : ""; }
  std::string leave_screen_bytes() override {
    return ansi_ ? std::string(ansi::kRestoreScreen) : "";
  }

 private:
  void put(std::string_view bytes) {
    buf_.append(bytes);
    if (buf_.size() >= kBufferSize || steady_ms() - last_flush_ms_ > kFlushAfterMs) flush();
  }

  HANDLE out_ = INVALID_HANDLE_VALUE;
  HANDLE screen_ = INVALID_HANDLE_VALUE;  // where text goes: out_, or the panel's buffer
  HANDLE saved_ = nullptr;                // the user's buffer while the panel's is active
  bool console_ = false;
  bool terminal_ = false;
  bool ansi_ = false;  // the panel's controls as ANSI sequences
  WORD attributes_ = 0x07;
  int columns_ = 80, rows_ = 25;
  std::string buf_;
  int64_t last_flush_ms_ = 0;
};

class WindowsKeyboard : public Keyboard {
 public:
  WindowsKeyboard() : in_(GetStdHandle(STD_INPUT_HANDLE)), owner_(is_console(in_)) {}

  bool key_waiting() override {
    if (pending_ >= 0) return true;
    if (!owner_) return false;
    for (;;) {
      DWORD count = 0;
      if (!GetNumberOfConsoleInputEvents(in_, &count) || count == 0) return false;
      INPUT_RECORD rec;
      DWORD got = 0;
      if (!ReadConsoleInputW(in_, &rec, 1, &got) || got == 0) return false;
      if (rec.EventType != KEY_EVENT || !rec.Event.KeyEvent.bKeyDown) continue;
      wchar_t c = rec.Event.KeyEvent.uChar.UnicodeChar;
      if (c == 0) continue;  // a shift key, a function key: no character
      pending_ = c < 0x100 ? static_cast<int>(c) : '?';
      return true;
    }
  }

  int read_key() override {
    if (!key_waiting()) return -1;
    int k = pending_;
    pending_ = -1;
    return k;
  }

 private:
  HANDLE in_;
  bool owner_;
  int pending_ = -1;
};

}  // namespace

// The console's input mode is never changed (keys are read as console
// events), so there is nothing to give back.
void restore_keyboard_settings() noexcept {}

void leave_console_screen() noexcept {
  HANDLE user = g_user_screen.exchange(nullptr);
  if (user == nullptr) return;
  SetConsoleActiveScreenBuffer(user);
  SetConsoleTextAttribute(user, g_user_attributes.load());
}

std::unique_ptr<Console> make_windows_console(const ConsoleOptions& options) {
  return std::make_unique<WindowsConsole>(options);
}

std::unique_ptr<Keyboard> make_windows_keyboard() {
  return std::make_unique<WindowsKeyboard>();
}

}  // namespace vorlix
