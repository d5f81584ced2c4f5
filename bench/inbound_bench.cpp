// The analysis of local.net.
//
// BM_Analysis: a local.net of the realistic mix (made by the packet
// generator) with 30% of its packets replaced by linked packets for three
// networks, both envelope forms, split ones among them, analysed as the
// driver runs it (linked packets unwrapped through the host queue, their
// packets marked, the mix's linked packets for a network the tree does not
// have kept in BADLINK, its file parts left for the host while no file
// service is built in), against `cat local.net >> P1.NET` followed by a sync
// of P1.NET on the same file in the same run, with the peak memory of the
// analysis alone. Its argument is the number of packets, so that the time of
// 200,000 against 100,000 shows the work grows with the file, not faster,
// and the peak that memory does not grow with it.
//
// BM_FileParts: a local.net of 10,000 file parts of 1,000 bytes each from one
// sender, as `transfers` files (10,000 / transfers parts each) that all
// finish in the run, taken in and put in the upload directory by the
// analysis. Its counter us_per_part, for 10,000 transfers against one, shows
// whether a part costs more the more transfers wait; the best of three runs,
// as the disk is shared with whatever else runs.
//
//   VORLIX_BENCH_DIR  where the trees and files go (default inbound.bench in
//                     the working directory)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "bench/packet_gen.h"
#include "hostdata/run.h"
#include "inbound/analysis.h"
#include "inbound/file_part.h"
#include "packets/envelope.h"
#include "platform/fault_fs.h"
#include "platform/format.h"
#include "platform/system.h"
#include "queue/host_queue.h"

namespace vorlix {
namespace {

using namespace bench;

namespace stdfs = std::filesystem;

std::string bench_dir() {
  const char* d = std::getenv("VORLIX_BENCH_DIR");
  return d && *d ? d : "inbound.bench";
}

const char* const kDirs[] = {"L", "A", "B", "G", "BADLINK"};

void clear_outputs() {
  for (const char* d : kDirs) {
    for (const auto& e : stdfs::directory_iterator(d)) stdfs::remove(e.path());
  }
  stdfs::remove("LINKNETS.NET");
  stdfs::remove("NETDAT0.LOG");
}

void BM_Analysis(benchmark::State& state) {
  const auto packets = static_cast<uint32_t>(state.range(0));
  const std::string base = stdfs::absolute(bench_dir()).string();
  const std::string root = base + "/analysis";
  for (const char* d : kDirs) stdfs::create_directories(root + "/" + d);
  const std::string cwd = stdfs::current_path().string();
  stdfs::current_path(root);
  std::unique_ptr<DosFs> fs = make_posix_fs("");
  std::unique_ptr<System> sys = make_posix_system();
  NullConsole console;
  NoKeys keys;
  vorlix::Run run(*fs, *sys, console, keys);
  QueueState run_queue;
  // The mix's file parts name WWIVNET, the network they come on.
  run.networks.entries = {network("WWIVNET", 2, "L/"), network("ALPHANET", 3, "A/"),
                          network("BETANET", 4, "B/"), network("GAMMANET", 5, "G/")};
  run.network_log = "NETDAT0.LOG";
  run.local_net_path = "L/local.net";
  run.settings.verbose = false;
  run.settings.disk_buffer = 1;

  // An 8.3 name: a name the program creates is cut to 8.3.
  const std::string master = base + format("/l%u.net", packets);
  if (!stdfs::exists(master)) {
    std::fprintf(stderr, "generating %s...\n", master.c_str());
    LocalNetMix mix;
    mix.packets = packets;
    mix.linked_networks = {"ALPHANET", "BETANET", "GAMMANET"};
    PacketGenStats st;
    if (!generate_local_net(*fs, master, mix, 1998, st)) {
      state.SkipWithError("cannot write local.net");
      stdfs::current_path(cwd);
      return;
    }
  }
  const uint64_t size = stdfs::file_size(master);

  // The copy it is measured against, best of three.
  double cat_sync_s = 1e9;
  for (int i = 0; i < 3; ++i) {
    clear_outputs();
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(("cat '" + master + "' >> L/P1.NET && sync L/P1.NET").c_str()) != 0) break;
    cat_sync_s = std::min(cat_sync_s, seconds_since(t0));
  }

  double best = 1e9, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    clear_outputs();
    stdfs::copy_file(master, "L/local.net");
    if (std::system("sync") != 0) break;
    state.ResumeTiming();
    reset_peak_rss(*fs);
    auto t0 = std::chrono::steady_clock::now();
    const int r = analyze_local_packets(run, run_queue, InboundServices{});
    const double s = seconds_since(t0);
    peak = std::max(peak, peak_rss_mib(*fs));
    if (r != 0) state.SkipWithError("the analysis failed");
    best = std::min(best, s);
    state.SetIterationTime(s);
  }
  // Once more without syncing anything.
  double nosync_s = 1e9;
  {
    NoSyncFs nosync(*fs);
    vorlix::Run r(nosync, *sys, console, keys);
    QueueState r_queue;
    r.networks = run.networks;
    r.network_log = run.network_log;
    r.local_net_path = run.local_net_path;
    r.settings = run.settings;
    for (int i = 0; i < 2; ++i) {
      clear_outputs();
      stdfs::copy_file(master, "L/local.net");
      if (std::system("sync") != 0) break;
      auto t0 = std::chrono::steady_clock::now();
      analyze_local_packets(r, r_queue, InboundServices{});
      nosync_s = std::min(nosync_s, seconds_since(t0));
    }
  }
  state.counters["analysis_nosync_s"] = nosync_s;
  uint64_t out_bytes = 0;
  for (const char* d : {"A", "B", "G"}) {
    for (const auto& e : stdfs::directory_iterator(d)) out_bytes += e.file_size();
  }
  clear_outputs();
  stdfs::current_path(cwd);
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
  state.counters["packets"] = packets;
  state.counters["file_MiB"] = static_cast<double>(size) / (1 << 20);
  state.counters["unwrapped_MiB"] = static_cast<double>(out_bytes) / (1 << 20);
  state.counters["cat_sync_s"] = cat_sync_s;
  state.counters["analysis_s"] = best;
  state.counters["ratio_to_cat_sync"] = best / cat_sync_s;
  state.counters["peak_rss_MiB"] = peak;
}

BENCHMARK(BM_Analysis)
    ->Arg(100000)
    ->Arg(200000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

constexpr uint32_t kBenchParts = 10000;

void BM_FileParts(benchmark::State& state) {
  const auto transfers = static_cast<uint32_t>(state.range(0));
  const uint32_t per_file = kBenchParts / transfers;
  const std::string base = stdfs::absolute(bench_dir()).string();
  const std::string root = base + format("/parts%u", transfers);
  stdfs::remove_all(root);
  for (const char* d : {"L", "U", "BADLINK"}) stdfs::create_directories(root + "/" + d);
  const std::string cwd = stdfs::current_path().string();
  stdfs::current_path(root);
  std::unique_ptr<DosFs> fs = make_posix_fs("");
  std::unique_ptr<System> sys = make_posix_system();
  NullConsole console;
  NoKeys keys;
  vorlix::Run run(*fs, *sys, console, keys);
  run.networks.entries = {network("WWIVNET", 2, "L/")};
  run.network_log = "NETDAT0.LOG";
  run.local_net_path = "L/local.net";
  run.settings.verbose = false;
  run.settings.max_file_kib = 1u << 30;
  DirectoryRecord up;
  set_text_field(up.raw, 0, 41, "Uploads");
  set_text_field(up.raw, 41, 9, "UPLOADS");
  set_text_field(up.raw, 50, 81, "U");
  run.dirs = {up};

  Bytes local;
  const Bytes payload(1000, 'p');
  for (uint32_t f = 0; f < transfers; ++f) {
    for (uint32_t part = 1; part <= per_file; ++part) {
      PacketHeader h;
      h.set_to_node(2);
      h.set_from_node(77);
      h.set_from_user(1);
      h.set_main_type(10);
      h.set_minor_type(515);
      h.set_date(880000000 + f);
      h.set_length(static_cast<uint32_t>(LinkEnvelope::kSize + payload.size()));
      LinkEnvelope e;
      e.set_net_name("WWIVNET");
      e.set_file_name(format("F%07u.ZIP", f));
      e.set_part(static_cast<uint16_t>(part));
      e.set_parts(static_cast<uint16_t>(per_file));
      local += h.raw + e.raw + payload;
    }
  }
  InboundServices services;
  services.tidy_transfers = &tidy_transfers;
  double best = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* d : {"L", "U", "BADLINK", "FILEPART"}) {
      if (!stdfs::exists(d)) continue;
      for (const auto& e : stdfs::directory_iterator(d)) stdfs::remove(e.path());
    }
    stdfs::remove("UPLOADS.DIR");
    stdfs::remove("NETDAT0.LOG");
    {
      std::FILE* out = std::fopen("L/local.net", "wb");
      if (!out || std::fwrite(local.data(), 1, local.size(), out) != local.size()) break;
      std::fclose(out);
    }
    QueueState run_queue;
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    const int r = analyze_local_packets(run, run_queue, services);
    const double s = seconds_since(t0);
    if (r != 0) state.SkipWithError("the analysis failed");
    best = std::min(best, s);
    state.SetIterationTime(s);
  }
  size_t finished = 0;
  for (const auto& e : stdfs::directory_iterator("U")) finished += e.is_regular_file() ? 1u : 0u;
  stdfs::current_path(cwd);
  stdfs::remove_all(root);
  state.counters["transfers"] = transfers;
  state.counters["parts"] = kBenchParts;
  state.counters["files_finished"] = static_cast<double>(finished);
  state.counters["analysis_s"] = best;
  state.counters["us_per_part"] = best * 1e6 / kBenchParts;
}

BENCHMARK(BM_FileParts)
    ->Arg(1)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace vorlix

BENCHMARK_MAIN();
