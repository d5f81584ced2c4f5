// The names the queue draws for its own files (work files, holding files,
// fresh packet files): upper-case letters and digits, as the host's own
// packet files are named in every tree. Drawn at random; whether a name is
// free is checked where it is used. One source per queue, not one for the
// program.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

namespace vorlix {

class NameSource {
 public:
  NameSource() {
    std::random_device rd;
    state_ = (uint64_t{rd()} << 32) ^ rd() ^
             static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  std::string next(size_t length) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::string s;
    for (size_t i = 0; i < length; ++i) {
      s += kChars[z % 36];
      z /= 36;
    }
    return s;
  }

 private:
  uint64_t state_;
};

}  // namespace vorlix
