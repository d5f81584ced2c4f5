// Names drawn at random for files that must not exist yet (a unique file, a
// packet name for local.net at a break, a dry run's scratch directory, a
// queue's work names). The draw only spreads the names over their space;
// that a name is free is checked where the file is made (O_EXCL,
// CREATE_NEW), and a taken one is drawn again. Everything here but
// fresh_name_seed is free of calls and allocations, so that the Ctrl-Break
// handler may use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_rules.h"

namespace vorlix {

// Letters first (create_unique_file's names), or digits first (packet names).
inline constexpr std::string_view kLettersAndDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
inline constexpr std::string_view kDigitsAndLetters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view kDigitsAndLowerLetters = "0123456789abcdefghijklmnopqrstuvwxyz";

// splitmix64: the draws of one seed, each spread over all 64 bits.
class NameSource {
 public:
  explicit constexpr NameSource(uint64_t seed) noexcept : state_(seed) {}
  constexpr uint64_t next() noexcept {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

// `length` characters of `alphabet` from one draw into `out` (no NUL added);
// a draw holds 12 characters of an alphabet of 36 at the most.
constexpr void spell_name(uint64_t draw, std::string_view alphabet, size_t length,
                          char* out) noexcept {
  for (size_t i = 0; i < length; ++i) {
    out[i] = alphabet[draw % alphabet.size()];
    draw /= alphabet.size();
  }
}

// `length` characters of `alphabet` from the next draw of `source` that does
// not spell a device name (CON, NUL.NET, COM1): on Windows a file of that
// name is the device, whatever directory it is made in. Every name we draw
// for a file comes through here.
inline void draw_name(NameSource& source, std::string_view alphabet, size_t length,
                      char* out) noexcept {
  do {
    spell_name(source.next(), alphabet, length, out);
  } while (is_dos_device_name(std::string_view(out, length)));
}
inline std::string drawn_name(NameSource& source, std::string_view alphabet, size_t length) {
  std::string name(length, '\0');
  draw_name(source, alphabet, length, name.data());
  return name;
}

// A seed that differs between processes and between calls: the clock and the
// process id. Defined by each system (posix/ and win/); on POSIX it calls
// only clock_gettime and getpid, which a signal handler may call.
uint64_t fresh_name_seed() noexcept;

}  // namespace vorlix
