// The walk over a large packet file, against reading the same file once
// with `cat file >/dev/null`, and the walk's peak memory.
//
//   VORLIX_BENCH_FILE  the packet file (made by the generator when missing;
//                      default: packets.bench.net in the working directory)
//   VORLIX_BENCH_MB    its size when it is made (default 1024)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/packet_gen.h"
#include "packets/packet.h"
#include "platform/format.h"
#include "platform/system.h"

namespace vorlix {
namespace {

using namespace bench;

// Both benchmarks share one instance. `ok` stays false unless every setup step succeeds, and
// `walk` tests it before using the path, size or `cat` time.
struct Fixture {
  std::unique_ptr<DosFs> fs = make_posix_fs();
  std::unique_ptr<System> sys = make_posix_system();
  std::string path;
  uint64_t size = 0;
  double cat_seconds = 0;
  bool ok = false;
};

// The static local runs the lambda on the first call alone, so the file is made and `cat` timed
// once for both benchmarks. An early return hands back a fixture with `ok` still false.
Fixture& fixture() {
  static Fixture f = [] {
    Fixture x;
    const char* file = std::getenv("VORLIX_BENCH_FILE");
    x.path = file && *file ? file : "packets.bench.net";
    const char* mb = std::getenv("VORLIX_BENCH_MB");
    // MiB to bytes: the default 1024 << 20 is 1,073,741,824.
    const uint64_t want = (mb && *mb ? std::strtoull(mb, nullptr, 10) : 1024) << 20;
    // A file already at the path is used as it is, whatever its size; VORLIX_BENCH_MB counts only
    // when the file has to be made.
    if (!x.fs->exists(x.path)) {
      PacketGenStats st;
      std::fprintf(stderr, "generating %s (%llu MiB)...\n", x.path.c_str(),
                   static_cast<unsigned long long>(want >> 20));
      if (!generate_packet_file(*x.fs, x.path, want, 1998, st)) {
        std::fprintf(stderr, "cannot write %s\n", x.path.c_str());
        return x;
      }
      std::fprintf(stderr, "%llu packets, %llu deleted, %llu with node lists, largest %llu bytes\n",
                   static_cast<unsigned long long>(st.packets),
                   static_cast<unsigned long long>(st.deleted),
                   static_cast<unsigned long long>(st.with_node_list),
                   static_cast<unsigned long long>(st.largest_packet));
    }
    File in = File::open(*x.fs, x.path, OpenMode::Read, Share::DenyNone);
    // This tests whether the size could be had, not whether it is zero.
    if (!in || !in.size()) return x;
    x.size = *in.size();
    // The best of three, each after the file is in the page cache.
    const std::string cat = "cat '" + x.fs->resolve(x.path) + "' >/dev/null";
    x.cat_seconds = 1e9;
    // Run 0 only warms the page cache and is not counted; runs 1 to 3 compete for the minimum.
    for (int i = 0; i < 4; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      if (std::system(cat.c_str()) != 0) return x;
      const double s = seconds_since(t0);
      if (i > 0 && s < x.cat_seconds) x.cat_seconds = s;
    }
    x.ok = true;
    return x;
  }();
  return f;
}

void walk(benchmark::State& state, PacketBody body) {
  Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("no packet file");
    return;
  }
  uint64_t packets = 0, live = 0, largest = 0;
  double best = 1e9;
  for (auto _ : state) {
    // The clock covers opening the file and setting up the walker as well as the walk, as the time
    // for `cat` includes opening its file.
    auto t0 = std::chrono::steady_clock::now();
    File file = File::open(*f.fs, f.path, OpenMode::Read, Share::DenyWrite);
    file.set_buffer(64 * 1024);
    PacketWalker w(file, *f.sys);
    Packet p;
    // Reset per iteration so the counters describe one pass, not the sum of three; `largest` is a
    // maximum, so repeating the same file leaves it unchanged.
    packets = live = 0;
    PacketRead r;
    while ((r = w.next(p, body)) == PacketRead::Ok) {
      ++packets;
      if (!p.header.deleted()) ++live;
      if (p.header.packet_size() > largest) largest = p.header.packet_size();
      benchmark::DoNotOptimize(p.data.data());
    }
    // The loop stops on any result but Ok, and only End means that the whole file was walked.
    if (r != PacketRead::End) state.SkipWithError(packet_read_text(r));
    const double s = seconds_since(t0);
    if (s < best) best = s;
    state.SetIterationTime(s);
  }
  // The full file size is counted in both modes, so with Skip the rate is file covered per second,
  // data passed over included.
  state.SetBytesProcessed(static_cast<int64_t>(f.size) * state.iterations());
  state.counters["packets"] = static_cast<double>(packets);
  state.counters["live"] = static_cast<double>(live);
  state.counters["file_MiB"] = static_cast<double>(f.size) / (1 << 20);
  state.counters["largest_packet_KiB"] = static_cast<double>(largest) / 1024;
  state.counters["cat_s"] = f.cat_seconds;
  state.counters["walk_s"] = best;
  // Best against best: a walk of 1.5 s over a `cat` of 1.0 s gives 1.5, and lower is better.
  state.counters["ratio_to_cat"] = best / f.cat_seconds;
  state.counters["peak_rss_MiB"] = peak_rss_mib(*f.fs);
}

void BM_WalkReadingData(benchmark::State& state) {
  walk(state, PacketBody::Read);
}
void BM_WalkSkippingData(benchmark::State& state) {
  walk(state, PacketBody::Skip);
}

// UseManualTime makes the library take the time given to SetIterationTime. Three iterations match
// the three counted `cat` runs.
BENCHMARK(BM_WalkReadingData)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WalkSkippingData)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vorlix

BENCHMARK_MAIN();
