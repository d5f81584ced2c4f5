// The cost of the post tally and the extended logs on an analysis.
//
// BM_PostAnalysis: the analysis of a local.net of 100,000 posts over 200 sub
// types (100 by number, main type 3; 100 by name, main type 26), as the
// driver runs it, with the post tally and the extended logs built in.
// Argument 0: PACKSCAN not set; 1: PACKSCAN set (every post tallied, both
// tables written at the end). The ratio of 1 to 0 is what PACKSCAN costs an
// analysis.
//
// BM_PostScan: the same file walked by the least an analysis does, every
// packet read whole. Argument 0: PACKSCAN not set (the walk alone); 1:
// PACKSCAN set, every packet counted per main type, every post tallied
// (count_post) and both tables written at the end (write_extended_logs); 2:
// as 1, but each post's tally added to its file at once, the way the tally
// files were kept before the counts were held in memory; 3: as 1 without the
// end (no tables), the cost per post alone.
//
//   VORLIX_BENCH_DIR  where the tree goes (default subs.bench in the working
//                     directory)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "hostdata/run.h"
#include "inbound/analysis.h"
#include "logs/extended_logs.h"
#include "packets/packet.h"
#include "platform/format.h"
#include "platform/system.h"
#include "subs/post_tally.h"
#include "subs/subs_state.h"

namespace vorlix {
namespace {

using namespace bench;

namespace stdfs = std::filesystem;

constexpr int kPosts = 100000;
constexpr int kSubTypes = 200;

std::string bench_dir() {
  const char* d = std::getenv("VORLIX_BENCH_DIR");
  return d && *d ? d : "subs.bench";
}

std::string sub_name(int i) {
  return format("SUB%03d", i);
}

// Post i: sub type i % 200, a title, sender and date lines and a body of
// 200 to 1,400 bytes.
void write_local_net(DosFs& fs, const std::string& path) {
  File f = File::open(fs, path, OpenMode::Create, Share::DenyWrite);
  uint32_t seed = 12345;
  for (int i = 0; i < kPosts; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int type = i % kSubTypes;
    const bool named = type >= kSubTypes / 2;
    std::string data = named ? sub_name(type) + std::string(1, '\0') : std::string();
    data += format("Post number %d", i) + std::string(1, '\0');
    data += format("User %u #%u @%u.WWIVNET\r\nWed Dec 23 16:00:00 2026\r\n", seed % 500,
                   seed % 500, seed % 9000);
    data += std::string(200 + (seed >> 8) % 1200, 'x');
    PacketHeader h;
    h.set_to_node(1);
    h.set_from_node(static_cast<uint16_t>(2 + seed % 9000));
    h.set_main_type(named ? 26 : 3);
    h.set_minor_type(named ? 0 : static_cast<uint16_t>(type + 1));
    h.set_date(1766505600u + static_cast<uint32_t>(i));
    h.set_length(static_cast<uint32_t>(data.size()));
    write_packet(f, h, data);
  }
  f.close();
}

struct BenchRun {
  BenchRun() : run(*fs, *sys, console, keys) {
    stdfs::create_directories(bench_dir() + "/N");
    stdfs::current_path(bench_dir());
    NetworkEntry e;
    set_text_field(e.raw, 1, 16, "WWIVNET");
    set_text_field(e.raw, 17, 69, "N/");
    set_le16(e.raw, 86, 1);
    run.networks.entries = {e};
    run.settings.verbose = false;
    run.network_log = "NETDAT0.LOG";
    run.packscan_log_path = "PACK.LOG";
    // This BBS carries half of the sub types.
    run.subs.resize(kSubTypes / 2);
    subs.sub_tables.subs.resize(kSubTypes / 2);
    for (int i = 0; i < kSubTypes / 2; ++i) {
      SubNetEntry n;
      n.flags = 1;
      n.type_number = i % 2 ? 0 : static_cast<uint16_t>(i + 1);
      n.type_text = i % 2 ? sub_name(kSubTypes / 2 + i) : std::to_string(i + 1);
      subs.sub_tables.subs[static_cast<size_t>(i)].nets.push_back(static_cast<uint32_t>(i));
      subs.sub_tables.sub_nets.push_back(n);
    }
    if (!stdfs::exists("N/local.net")) write_local_net(*fs, "N/local.net");
  }
  ~BenchRun() { stdfs::current_path(cwd); }

  std::string cwd = stdfs::current_path().string();
  std::unique_ptr<DosFs> fs = make_posix_fs("");
  std::unique_ptr<System> sys = make_posix_system();
  NullConsole console;
  NoKeys keys;
  vorlix::Run run;
  SubsState subs;
  QueueState run_queue;
};

void scan(Run& run, SubsState& subs, QueueState& queue_state, int mode) {
  File f = File::open(run.fs, "N/local.net", OpenMode::ReadWrite, Share::DenyWrite);
  f.set_buffer(32767);
  PacketWalker walk(f, run.sys);
  Packet p;
  while (walk.next(p) == PacketRead::Ok) {
    const uint16_t type = p.header.main_type();
    benchmark::DoNotOptimize(p.data.data());
    if (mode == 0) continue;
    if (type < 32) {
      ++run.packscan->count[type];
      run.packscan->bytes[type] += p.header.length();
    }
    if (type == 3 || type == 5 || type == 26) {
      count_post(run, subs, type, p.header.minor_type(), p.header.length(), p.data);
      if (mode == 2) flush_post_tallies(run, subs);
    }
  }
  f.close();
  if (mode == 3) {
    subs.pending_tallies.by_file.clear();
    return;
  }
  if (mode != 0) write_extended_logs(run, subs, queue_state);
}

void BM_PostAnalysis(benchmark::State& state) {
  BenchRun b;
  const bool packscan = state.range(0) != 0;
  b.run.local_net_path = "N/local.net";
  b.run.net_dir = "N/";
  b.run.settings.disk_buffer = 1;
  b.run.settings.packscan_log = packscan ? "PACK.LOG" : "";
  InboundServices services;
  services.count_post = [&b](Run& run, uint16_t main_type, uint16_t minor_type, uint32_t length,
                             std::string_view data) {
    count_post(run, b.subs, main_type, minor_type, length, data);
  };
  services.write_extended_logs = [&b](Run& run, QueueState& queue_state) {
    write_extended_logs(run, b.subs, queue_state);
  };
  for (auto _ : state) {
    state.PauseTiming();
    if (packscan) b.run.packscan = PackscanCounters{};
    stdfs::remove("PACK.LOG");
    stdfs::remove("NETDAT0.LOG");
    state.ResumeTiming();
    analyze_local_packets(b.run, b.run_queue, services);
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
}
BENCHMARK(BM_PostAnalysis)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PostScan(benchmark::State& state) {
  BenchRun b;
  const int mode = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    b.run.packscan = PackscanCounters{};
    stdfs::remove("PACK.LOG");
    state.ResumeTiming();
    scan(b.run, b.subs, b.run_queue, mode);
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
}
BENCHMARK(BM_PostScan)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace vorlix

BENCHMARK_MAIN();
