// Runs one fuzz target without libFuzzer, so that every build with tests
// keeps the targets honest:
//   fuzz_<name>                    its seeds, then pseudo-random variants of them
//   fuzz_<name> --random N         as many variants (300 unless given)
//   fuzz_<name> --show K           prints input K of that sequence as hex
//   fuzz_<name> --write-seeds DIR  writes the seeds into DIR (a starting corpus)
//   fuzz_<name> FILE|DIR...        the inputs in these files (a crash to replay)
// The variants come from a fixed generator, so a failing run is repeatable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/dos_fs.h"
#include "platform/format.h"

namespace vorlix::fuzz {

// A target file that brings no seeds starts from pseudo-random bytes alone.
__attribute__((weak)) std::vector<Bytes> seeds() {
  return {};
}

namespace {

constexpr size_t kDefaultRandomInputs = 300;
constexpr size_t kMaxRandomSize = 2048;

// Bytes the host's files and packets give meaning to.
constexpr unsigned char kTelling[] = {0x00, 0xFF, 0x0D, 0x0A, 0x1A, '\\', '/', '.', ':', ';',
                                      '=',  '[',  ']',  ',',  ' ',  '0',  '9', 'C', 'z', 0x80};

class Variants {
 public:
  explicit Variants(const std::vector<Bytes>& seeds) : seeds_(seeds) {}

  Bytes next() {
    if (seeds_.empty() || pick(8) == 0) return random_bytes(pick(kMaxRandomSize));
    Bytes b = seeds_[pick(seeds_.size())];
    const size_t edits = 1 + pick(8);
    for (size_t i = 0; i < edits; ++i) edit(b);
    return b;
  }

 private:
  size_t pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(gen_() % n); }
  char any_byte() { return static_cast<char>(gen_() & 0xFF); }
  char telling_byte() { return static_cast<char>(kTelling[pick(sizeof kTelling)]); }

  Bytes random_bytes(size_t n) {
    Bytes b(n, '\0');
    for (char& c : b) c = pick(4) == 0 ? telling_byte() : any_byte();
    return b;
  }

  void edit(Bytes& b) {
    const size_t at = pick(b.size() + 1);
    switch (pick(9)) {
      case 0:  // one bit
        if (!b.empty()) b[at % b.size()] = static_cast<char>(b[at % b.size()] ^ (1 << pick(8)));
        break;
      case 1:
        if (!b.empty()) b[at % b.size()] = any_byte();
        break;
      case 2:
        if (!b.empty()) b[at % b.size()] = telling_byte();
        break;
      case 3:
        b.insert(at, random_bytes(1 + pick(16)));
        break;
      case 4:
        b.erase(at, 1 + pick(16));
        break;
      case 5:
        b.resize(at);
        break;
      case 6: {  // a run of the input repeated elsewhere
        if (b.empty()) break;
        const size_t from = pick(b.size());
        Bytes run = b.substr(from, 1 + pick(32));
        b.insert(pick(b.size() + 1), run);
        break;
      }
      case 7: {  // a 16- or 32-bit field set to a value that matters
        static constexpr uint32_t kValues[] = {0, 1, 23, 24, 0x7FFF, 0xFFFF, 0x10000, 0xFFFFFFFF};
        if (b.size() < 4) break;
        const uint32_t v = kValues[pick(std::size(kValues))];
        const size_t off = pick(b.size() - 3);
        if (pick(2) == 0) {
          set_le16(b, off, static_cast<uint16_t>(v));
        } else {
          set_le32(b, off, v);
        }
        break;
      }
      default: {  // the tail of another seed
        const Bytes& other = seeds_[pick(seeds_.size())];
        b.resize(at);
        b += other.substr(pick(other.size() + 1));
        break;
      }
    }
  }

  const std::vector<Bytes>& seeds_;
  std::mt19937 gen_{20261222u};
};

void run_one(const Bytes& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::optional<Bytes> read_input(DosFs& fs, const std::string& path) {
  File f = File::open(fs, path, OpenMode::Read, Share::DenyNone);
  if (!f) return std::nullopt;
  auto size = f.size();
  Bytes data;
  if (!size || !f.read_exact(data, static_cast<size_t>(*size))) return std::nullopt;
  return data;
}

// The inputs in files and directories (each regular file of a directory).
int run_files(const std::vector<std::string>& paths) {
  auto fs = make_native_fs("");
  size_t count = 0;
  for (const std::string& p : paths) {
    std::vector<std::string> files;
    if (fs->is_directory(p)) {
      for (const DirEntry& e : fs->find(p + "/*.*", true)) files.push_back(p + "/" + e.name);
    } else {
      files.push_back(p);
    }
    for (const std::string& f : files) {
      auto input = read_input(*fs, f);
      if (!input) {
        std::fprintf(stderr, "cannot read %s\n", f.c_str());
        return 2;
      }
      run_one(*input);
      ++count;
    }
  }
  std::printf("%zu inputs: every invariant held\n", count);
  return 0;
}

int write_seeds(const std::string& dir) {
  auto fs = make_native_fs("");
  const std::vector<Bytes> all = seeds();
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string path = dir + format("/s%03zu", i);
    File f = File::open(*fs, path, OpenMode::Create, Share::DenyWrite);
    if (!f || !f.write(all[i]) || !f.close()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 2;
    }
  }
  std::printf("%zu seeds written to %s\n", all.size(), dir.c_str());
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: fuzz_<name> [--random N | --show K | --write-seeds DIR | FILE...]\n");
  return 2;
}

bool number(const char* text, size_t& out) {
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (*text == '\0' || *end != '\0' || n > 100000000ull) return false;
  out = static_cast<size_t>(n);
  return true;
}

int replay_main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t random_inputs = kDefaultRandomInputs;
  std::optional<size_t> show;
  if (!args.empty() && args[0] == "--write-seeds") {
    return args.size() == 2 ? write_seeds(args[1]) : usage();
  }
  if (!args.empty() && (args[0] == "--random" || args[0] == "--show")) {
    size_t n = 0;
    if (args.size() != 2 || !number(args[1].c_str(), n)) return usage();
    if (args[0] == "--random") {
      random_inputs = n;
    } else {
      show = n;
    }
  } else if (!args.empty()) {
    return run_files(args);
  }

  const std::vector<Bytes> all = seeds();
  Variants variants(all);
  const size_t total = all.size() + random_inputs;
  for (size_t k = 0; k < total; ++k) {
    Bytes input = k < all.size() ? all[k] : variants.next();
    if (show) {
      if (k == *show) {
        std::printf("%s\n", hex(input, input.size()).c_str());
        return 0;
      }
      continue;
    }
    run_one(input);
  }
  if (show) return usage();
  std::printf("%zu seeds and %zu pseudo-random inputs: every invariant held\n", all.size(),
              random_inputs);
  return 0;
}

}  // namespace

}  // namespace vorlix::fuzz

int main(int argc, char** argv) {
  return vorlix::fuzz::replay_main(argc, argv);
}
