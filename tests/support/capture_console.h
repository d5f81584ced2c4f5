// A console that keeps what is written to it, as a pipe would receive it (raw
// CP437) or as a terminal that does or does not speak UTF-8 would.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace vorlix {

class CaptureConsole : public Console {
 public:
  explicit CaptureConsole(bool terminal = false, bool utf8 = false)
      : terminal_(terminal), utf8_(utf8) {}
  void write(std::string_view cp437) override { bytes += encode(cp437); }
  void flush() override {}
  bool is_terminal() override { return terminal_; }
  int width() override { return 80; }
  int height() override { return 25; }
  void goto_xy(int, int) override {}
  void cursor_visible(bool) override {}
  void set_colours(int, int) override {}
  void save_screen() override {}
  void restore_screen() override {}
  std::string encode(std::string_view cp437) override {
    return utf8_ ? cp437_to_utf8(cp437) : std::string(cp437);
  }

  std::string bytes;

 private:
  bool terminal_, utf8_;
};

}  // namespace vorlix
