// The panel's controls as ANSI sequences, which a POSIX terminal takes and
// so does the Windows console with virtual terminal processing (Windows 10
// on): written once for both consoles.
#pragma once

#include <string>
#include <string_view>

#include "platform/format.h"

namespace vorlix::ansi {

inline constexpr std::string_view kCursorOn = "\x1b[?25h";
inline constexpr std::string_view kCursorOff = "\x1b[?25l";
// The alternate screen keeps the user's screen and cursor.
inline constexpr std::string_view kSaveScreen = "\x1b[?1049h";
inline constexpr std::string_view kRestoreScreen = "\x1b[0m\x1b[?1049l";
// Normal colours and the cursor back.
inline constexpr std::string_view kReset = "\x1b[0m\x1b[?25h";

// 1-based; a place before the first column or row is the first.
inline std::string move_to(int column, int row) {
  return format("\x1b[%d;%dH", row < 1 ? 1 : row, column < 1 ? 1 : column);
}

// PC colour numbers order the primaries blue, green, red from the low bit;
// ANSI orders them red, green, blue. The bright eight are ANSI's 90s.
inline int pc_to_ansi(int pc) {
  return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2);
}
inline std::string colours(int text, int background) {
  const int fg = text & 15, bg = background & 15;
  return format("\x1b[%d;%dm", (fg < 8 ? 30 : 90) + pc_to_ansi(fg),
                (bg < 8 ? 40 : 100) + pc_to_ansi(bg));
}

}  // namespace vorlix::ansi
