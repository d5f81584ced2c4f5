// What the fuzz targets share: the check that ends the process when an
// invariant breaks, a System that holds the program to an allocation bound, an
// input split into pieces, a console that keeps what it is given, and a host
// tree made once per process with the working directory in it.
//
// A target is one file, fuzz/fuzz_<name>.cpp (or fuzz/linking_<name>.cpp),
// that defines LLVMFuzzerTestOneInput and vorlix::fuzz::seeds(). The build
// links it with libFuzzer (the "fuzz" preset) and, in every build with tests,
// with replay_main.cpp, which runs it over its seeds and a few hundred
// pseudo-random variants of them as a CTest test.
//
// A piece of an input is a 16-bit little-endian length and that many bytes
// (fewer when the input ends first); a target's last piece is usually the
// rest of the input as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/console.h"
#include "platform/system.h"
#include "tests/support/capture_console.h"
#include "tests/support/host_tree.h"
#include "tests/support/test_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace vorlix::fuzz {

// Prints where an invariant broke and aborts, so that both libFuzzer and CTest
// see a crash.
[[noreturn]] void broken(const char* file, int line, const char* condition,
                         const std::string& detail);

// The detail is formed only when the check fails.
#define FUZZ_CHECK(condition, detail)                                                   \
  do {                                                                                  \
    if (!(condition)) ::vorlix::fuzz::broken(__FILE__, __LINE__, #condition, (detail)); \
  } while (0)

// The starting inputs of this program's target; each target file defines it.
std::vector<Bytes> seeds();

// Bytes as hex, for the detail of a broken check.
std::string hex(std::string_view bytes, size_t limit = 64);

// Holds the program to its allocation bound: a block larger than `bound` is a
// broken invariant (the program asked for more than the input can justify).
// With `refuse_above`, smaller blocks above it are refused as when memory is
// short, so that the "memory cannot be had" paths run too.
class BoundedSystem : public SystemWrapper {
 public:
  BoundedSystem(System& target, uint64_t bound) : SystemWrapper(target), bound_(bound) {}
  bool may_allocate(uint64_t bytes) override;

  std::optional<uint64_t> refuse_above;
  uint64_t largest_asked = 0;
  uint32_t refused = 0;

 private:
  uint64_t bound_;
};

// One input taken apart from the front.
class Pieces {
 public:
  explicit Pieces(std::string_view data) : rest_(data) {}
  uint8_t byte();   // 0 when nothing is left
  uint16_t word();  // little-endian; missing bytes are 0
  std::string_view piece();
  std::string_view rest();  // everything left; nothing is left after it
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// A piece as Pieces::piece reads it, for seeds.
Bytes piece(std::string_view bytes);
Bytes byte(uint8_t value);
Bytes word(uint16_t value);

// A host tree made once per process (set up by `setup`). Each input writes its
// files into it with the tree's own calls, makes a TestRun (which keeps the
// working directory in the tree only while it lives, so that libFuzzer's own
// relative paths still work) and builds a fresh Run over test.fs() and
// test.console() with a BoundedSystem.
struct Fixture {
  Fixture(const HostTreeOptions& options, const std::function<void(HostTree&)>& setup);

  HostTree tree;
  NoKeyboard keyboard;
};

}  // namespace vorlix::fuzz
