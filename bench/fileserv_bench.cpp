// Sending a file in parts and putting it together again.
//
// BM_FileRoundTrip: a file of the argument's size in MiB is sent with
// send_file_in_parts through the host queue (committed), and every part of
// the committed packet file is handed to receive_file_part, committed in
// batches of about 4 MiB as the analysis commits, until the file stands
// finished in the upload directory. Measured against `cp` of the same file
// (and `cp` followed by a sync of the copy), best of three, with the peak
// resident set of the round trip, which is bounded by a part, not by the
// file. Once more with syncs that do nothing, to show what the syncs cost.
//
//   VORLIX_BENCH_DIR  where the files go (default fileserv.bench in the
//                     working directory)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "fileserv/send_parts.h"
#include "hostdata/run.h"
#include "inbound/file_part.h"
#include "packets/envelope.h"
#include "packets/packet.h"
#include "platform/format.h"
#include "platform/system.h"
#include "queue/host_queue.h"

namespace vorlix {
namespace {

using namespace vorlix::bench;
namespace stdfs = std::filesystem;

constexpr uint64_t kBatch = 4 << 20;

std::string bench_dir() {
  const char* d = std::getenv("VORLIX_BENCH_DIR");
  return d && *d ? d : "fileserv.bench";
}

// A run of node 1 on BNET in `root`: network directory N/, upload directory
// UP/ (directory 0, its list DATA/UPLOADS.DIR).
struct BenchRun {
  BenchRun(const std::string& r, DosFs& fs) : root(r), run(fs, *sys, console, keys) {
    stdfs::create_directories(root + "/N");
    stdfs::create_directories(root + "/UP");
    stdfs::create_directories(root + "/DATA");
    stdfs::current_path(root);
    NetworkEntry net;
    set_text_field(net.raw, 1, 16, "BNET");
    set_text_field(net.raw, 17, 69, "N/");
    set_le16(net.raw, 86, 1);
    run.networks.entries = {net};
    set_text_field(run.config.raw, 204, 81, "DATA/");
    DirectoryRecord up;
    set_text_field(up.raw, 0, 41, "Uploads");
    set_text_field(up.raw, 41, 9, "UPLOADS");
    set_text_field(up.raw, 50, 81, "UP/");
    run.dirs = {up};
    run.network_log = "NETDAT0.LOG";
    run.settings.verbose = false;
  }
  ~BenchRun() { stdfs::current_path(cwd); }

  std::string cwd = stdfs::current_path().string();
  std::string root;
  std::unique_ptr<System> sys = make_posix_system();
  NullConsole console;
  NoKeys keys;
  vorlix::Run run;
};

void clear_packets() {
  for (const auto& e : stdfs::directory_iterator("N")) stdfs::remove(e.path());
}

// Sends SOURCE.BIN and takes every part in again; true when BIG.BIN came out.
bool round_trip(vorlix::Run& run) {
  QueueState run_queue;
  clear_packets();
  stdfs::remove("UP/SOURCE.BIN");
  stdfs::remove("DATA/UPLOADS.DIR");
  {
    HostQueue queue(run, run_queue);
    if (send_file_in_parts(run, queue, 2, "SOURCE.BIN", "A big file") != SendResult::Sent)
      return false;
    if (!queue.commit()) return false;
  }
  HostQueue queue(run, run_queue);
  for (const auto& e : stdfs::directory_iterator("N")) {
    const std::string p = "N/" + e.path().filename().string();
    File f = File::open(run.fs, p, OpenMode::Read, Share::DenyWrite);
    f.set_buffer(1 << 16);
    PacketWalker walk(f, run.sys);
    Packet packet;
    while (walk.next(packet) == PacketRead::Ok) {
      const std::optional<LinkEnvelope> env = LinkEnvelope::from(packet.data);
      if (!env) continue;
      if (!receive_file_part(run, queue, packet.header, *env,
                             std::string_view(packet.data).substr(LinkEnvelope::kSize)))
        return false;
      if (queue.pending_bytes() > kBatch && !queue.commit()) return false;
    }
  }
  return queue.commit() && stdfs::file_size("UP/SOURCE.BIN") == stdfs::file_size("SOURCE.BIN");
}

void BM_FileRoundTrip(benchmark::State& state) {
  const uint64_t size = static_cast<uint64_t>(state.range(0)) << 20;
  const std::string base = stdfs::absolute(bench_dir()).string();
  std::unique_ptr<DosFs> fs = make_posix_fs("");
  BenchRun b(base + "/roundtrip", *fs);
  if (!stdfs::exists("SOURCE.BIN") || stdfs::file_size("SOURCE.BIN") != size) {
    std::string block(1 << 20, '\0');
    File f = File::open(*fs, "SOURCE.BIN", OpenMode::Create, Share::DenyWrite);
    for (uint64_t m = 0; m < (size >> 20); ++m) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 31 + m) >> 3);
      f.write(block);
    }
    f.close();
  }

  double cp_s = 1e9, cp_sync_s = 1e9;
  for (int i = 0; i < 3; ++i) {
    stdfs::remove("COPY.BIN");
    auto t0 = std::chrono::steady_clock::now();
    if (std::system("cp SOURCE.BIN COPY.BIN") != 0) return;
    cp_s = std::min(cp_s, seconds_since(t0));
    if (std::system("sync COPY.BIN") != 0) return;
    cp_sync_s = std::min(cp_sync_s, seconds_since(t0));
  }
  stdfs::remove("COPY.BIN");

  double best = 1e9, peak = 0;
  for (auto _ : state) {
    reset_peak_rss(*fs);
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = round_trip(b.run);
    const double s = seconds_since(t0);
    peak = std::max(peak, peak_rss_mib(*fs));
    if (!ok) state.SkipWithError("the round trip failed");
    best = std::min(best, s);
    state.SetIterationTime(s);
  }
  double nosync_s = 1e9;
  {
    NoSyncFs nosync(*fs);
    vorlix::Run r(nosync, *b.sys, b.console, b.keys);
    r.networks = b.run.networks;
    r.config = b.run.config;
    r.dirs = b.run.dirs;
    r.settings = b.run.settings;
    r.network_log = b.run.network_log;
    for (int i = 0; i < 3; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      round_trip(r);
      nosync_s = std::min(nosync_s, seconds_since(t0));
    }
  }
  clear_packets();
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
  state.counters["file_MiB"] = static_cast<double>(size >> 20);
  state.counters["cp_s"] = cp_s;
  state.counters["cp_sync_s"] = cp_sync_s;
  state.counters["round_trip_s"] = best;
  state.counters["ratio_to_cp"] = best / cp_s;
  state.counters["ratio_to_cp_sync"] = best / cp_sync_s;
  state.counters["nosync_s"] = nosync_s;
  state.counters["ratio_nosync_to_cp"] = nosync_s / cp_s;
  state.counters["peak_rss_MiB"] = peak;
}

BENCHMARK(BM_FileRoundTrip)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace vorlix

BENCHMARK_MAIN();
