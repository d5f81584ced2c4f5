// Fuzz target: a post's text read from an arbitrary block file. Input: the
// location (32 bits, low word first), a flags byte (1 makes memory short),
// then the whole block file.
//
// The text is what the chain from the location gives by the file's own
// tables, each block at most once and only blocks that start inside the
// file, up to the first Ctrl-Z among its last 512 bytes; it is never longer
// than the file; no block beyond the file's size and one block more is asked
// for; the file is left as it was and nothing else is made.
#include <bitset>

#include "fuzz/fuzz_support.h"
#include "platform/format.h"
#include "subs/message_base.h"
#include "subs/sub_test_tree.h"
#include "tests/support/message_base.h"

namespace vorlix::fuzz {

namespace {

Fixture& fixture() {
  static Fixture f(HostTreeOptions{}, [](HostTree& t) {
    t.network("WWIVnet", 1).settings_file("SUBSEND=5\n").subboard("General", "GENERAL");
  });
  return f;
}

// The chain read the plain way, straight from the rules of the format.
std::string expected_text(std::string_view file, uint32_t location) {
  const uint64_t section = location >> 11;
  const uint64_t start = section * kSectionBytes;
  auto next = [&](uint32_t b) -> uint32_t {
    if (file.size() < start + kTableBytes) return 0;
    return le16(file, static_cast<size_t>(start + 2 * b));
  };
  std::bitset<2048> seen;
  std::string text;
  for (uint32_t b = location & 0x7FF; b >= 1 && b <= 2047 && !seen[b]; b = next(b)) {
    const uint64_t at = start + kTableBytes + uint64_t{b} * 512;
    if (at >= file.size()) break;
    seen[b] = true;
    text += file.substr(static_cast<size_t>(at), 512);
    if (file.size() - at < 512) break;
  }
  const size_t from = text.size() > 512 ? text.size() - 512 : 0;
  const size_t z = text.find('\x1A', from);
  if (z != std::string::npos) text.resize(z);
  return text;
}

// The allocation bound holds from the read on; the start-up before it reads
// the host's tables with blocks of their own size.
class ArmedSystem : public SystemWrapper {
 public:
  ArmedSystem(System& base, BoundedSystem& bounded) : SystemWrapper(base), bounded_(bounded) {}
  bool may_allocate(uint64_t bytes) override {
    return armed ? bounded_.may_allocate(bytes) : target_.may_allocate(bytes);
  }
  bool armed = false;

 private:
  BoundedSystem& bounded_;
};

}  // namespace

std::vector<Bytes> seeds() {
  BlockFileBytes b;
  uint32_t two = b.add(std::string(600, 'a') + "\x1A tail", 0, {5, 9});
  b.add("self", 0, {30});
  b.set_next(0, 30, 30);
  b.set_next(0, 9, 5);
  const Bytes file = b.bytes().substr(0, 4096 + 10 * 512 + 7);
  return {
      word(static_cast<uint16_t>(two)) + word(0) + byte(0) + file,
      word(30) + word(0) + byte(0) + file,
      word(9) + word(0) + byte(1) + file,
      word(2047) + word(0) + byte(0) + Bytes(4096, '\xFF') + Bytes(1024, 'x'),
      word(0x0801) + word(0) + byte(0) + file,
      word(1) + word(0) + byte(0),
  };
}

}  // namespace vorlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlix;
  using namespace vorlix::fuzz;
  Fixture& fx = fixture();
  Pieces in(std::string_view(reinterpret_cast<const char*>(data), size));
  const uint32_t location = in.word() | (uint32_t{in.word()} << 16);
  const uint8_t flags = in.byte();
  const std::string_view file = in.rest();
  const std::string path = block_file_path(fx.tree, "GENERAL");
  fx.tree.write_file(path, file);

  TestRun test(fx.tree);
  TestSystem base;
  BoundedSystem sys(base, file.size() + 513);
  if (flags & 1) sys.refuse_above = (size * 7) % 1500;
  ArmedSystem armed(base, sys);
  Run run(test.fs(), armed, test.console(), fx.keyboard);
  SubsState subs;
  start_sub_run(run, subs);
  armed.armed = true;

  const std::string got = read_post_text(run, {2, location}, "GENERAL");
  const std::string want = expected_text(file, location);
  if (sys.refused == 0) {
    FUZZ_CHECK(got == want, format("location %u: %zu bytes read, %zu expected", location,
                                   got.size(), want.size()));
  } else {
    FUZZ_CHECK(got.empty() || got == want, std::string("a short read that is not the text"));
  }
  FUZZ_CHECK(got.size() <= file.size(),
             format("%zu bytes from a file of %zu", got.size(), file.size()));
  FUZZ_CHECK(fx.tree.read_file(path) == file, std::string("the block file changed"));
  return 0;
}
