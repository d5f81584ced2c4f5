// Link forwarding and the link scan.
//
// BM_ForwardLink: one link's outbound file of the realistic mix (made by the
// packet generator) forwarded into the carrier network's P1.NET, against
// `cat S5.NET >> P1.NET` (and the same followed by a sync of P1.NET, as the
// forwarding syncs its target) on the same data in the same run, with the
// peak memory of the forwarding alone. Its argument is the file's size in
// MiB, so that two sizes show the peak does not grow with the file.
//
// BM_LinkScan: a scan over 1,000 links on two networks whose BBSDATA.NET
// holds 5,000 systems and CONTACT.NET 100 contacts; 100 of the links have an
// outbound file of one packet. With argument 1 the clean-up (KILL_INVALID)
// runs first. BM_NodeLinkMarks: the cost of one link-mark lookup on those
// lists, which the scan and the clean-up make for every link.
//
//   VORLIX_BENCH_DIR  where the trees and files go (default linking.bench in
//                     the working directory)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "bench/packet_gen.h"
#include "hostdata/contacts.h"
#include "hostdata/run.h"
#include "linking/forward.h"
#include "linking/link_table.h"
#include "platform/fault_fs.h"
#include "platform/format.h"
#include "platform/system.h"

namespace vorlix {
namespace {

using namespace bench;

namespace stdfs = std::filesystem;

std::string bench_dir() {
  const char* d = std::getenv("VORLIX_BENCH_DIR");
  return d && *d ? d : "linking.bench";
}

// The packet files the forwarding committed into the carrier's directory.
void remove_committed(const std::string& dir) {
  for (const auto& e : stdfs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && (name[0] == 'P' || name[0] == 'p')) stdfs::remove(e.path());
  }
}

bool write_bytes(DosFs& fs, const std::string& path, std::string_view bytes) {
  File f = File::open(fs, path, OpenMode::Create, Share::DenyWrite);
  return f && f.write(bytes) && f.close();
}

// A run over two networks, Q (queued on) and C (carrier), in `root`.
struct BenchRun {
  explicit BenchRun(const std::string& r) : root(r), run(*fs, *sys, console, keys) {
    stdfs::create_directories(root + "/Q");
    stdfs::create_directories(root + "/C");
    stdfs::current_path(root);
    run.networks.entries = {network("QNET", 1, "Q/"), network("CNET", 2, "C/")};
    set_le16(run.status.raw, 102, 38);
    run.network_log = "NETDAT0.LOG";
    run.settings.verbose = false;
    run.settings.disk_buffer = 1;
  }
  ~BenchRun() { stdfs::current_path(cwd); }

  std::string cwd = stdfs::current_path().string();
  std::string root;
  std::unique_ptr<DosFs> fs = make_posix_fs("");
  std::unique_ptr<System> sys = make_posix_system();
  NullConsole console;
  NoKeys keys;
  vorlix::Run run;
  QueueState run_queue;
};

Bytes system_record(uint16_t node, uint16_t flags) {
  Bytes r(SystemRecord::kSize, '\0');
  set_le16(r, 0, node);
  set_le16(r, 58, flags);
  return r;
}
Bytes contact_record(uint16_t node) {
  Bytes r(ContactRecord::kSize, '\0');
  set_le16(r, 0, node);
  return r;
}

void BM_ForwardLink(benchmark::State& state) {
  const uint64_t mib = static_cast<uint64_t>(state.range(0));
  const std::string base = stdfs::absolute(bench_dir()).string();
  stdfs::create_directories(base);
  BenchRun b(base + "/forward");
  const std::string master = base + format("/mix%llu.net", static_cast<unsigned long long>(mib));
  PacketGenStats st;
  if (!stdfs::exists(master)) {
    std::fprintf(stderr, "generating %s...\n", master.c_str());
    if (!generate_packet_file(*b.fs, master, mib << 20, 1998, st)) {
      state.SkipWithError("cannot write the packet file");
      return;
    }
  }
  const uint64_t size = stdfs::file_size(master);
  write_bytes(*b.fs, "C/BBSDATA.NET", system_record(9, 4));
  write_bytes(*b.fs, "C/CONTACT.NET", contact_record(9));

  // The copy it is measured against, best of three.
  double cat_s = 1e9, cat_sync_s = 1e9;
  for (int i = 0; i < 3; ++i) {
    stdfs::remove("C/P1.NET");
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(("cat '" + master + "' >> C/P1.NET").c_str()) != 0) return;
    cat_s = std::min(cat_s, seconds_since(t0));
    if (std::system("sync C/P1.NET") != 0) return;
    cat_sync_s = std::min(cat_sync_s, seconds_since(t0));
  }

  double best = 1e9, peak = 0;
  for (auto _ : state) {
    remove_committed("C");
    stdfs::remove("Q/S5.NET");
    stdfs::create_hard_link(master, "Q/S5.NET");
    reset_peak_rss(*b.fs);
    auto t0 = std::chrono::steady_clock::now();
    int r = forward_link(b.run, b.run_queue, "Q/S5.NET", "C/P1.NET", 9, "QNET",
                         "!  Link  :  @5.QNET to @9.CNET", 0, 5, 1);
    const double s = seconds_since(t0);
    peak = std::max(peak, peak_rss_mib(*b.fs));
    if (r != 0) state.SkipWithError("forwarding failed");
    best = std::min(best, s);
    state.SetIterationTime(s);
  }
  // Once more without syncing anything.
  double nosync_s = 0;
  {
    NoSyncFs nosync(*b.fs);
    vorlix::Run r(nosync, *b.sys, b.console, b.keys);
    QueueState r_queue;
    r.networks = b.run.networks;
    r.status = b.run.status;
    r.settings = b.run.settings;
    r.network_log = b.run.network_log;
    nosync_s = 1e9;
    for (int i = 0; i < 3; ++i) {
      remove_committed("C");
      stdfs::remove("Q/S5.NET");
      stdfs::create_hard_link(master, "Q/S5.NET");
      auto t0 = std::chrono::steady_clock::now();
      forward_link(r, r_queue, "Q/S5.NET", "C/P1.NET", 9, "QNET", "!  Link  :  @5.QNET to @9.CNET",
                   0, 5, 1);
      nosync_s = std::min(nosync_s, seconds_since(t0));
    }
  }
  remove_committed("C");
  stdfs::remove("Q/S5.NET");
  state.counters["forward_nosync_s"] = nosync_s;
  state.counters["ratio_nosync_to_cat"] = nosync_s / cat_s;
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
  state.counters["file_MiB"] = static_cast<double>(size) / (1 << 20);
  state.counters["cat_s"] = cat_s;
  state.counters["cat_sync_s"] = cat_sync_s;
  state.counters["forward_s"] = best;
  state.counters["ratio_to_cat"] = best / cat_s;
  state.counters["ratio_to_cat_sync"] = best / cat_sync_s;
  state.counters["peak_rss_MiB"] = peak;
}

// --- The link scan -------------------------------------------------------------

constexpr int kLinks = 1000;
constexpr int kSystems = 5000;
constexpr int kContacts = 100;

void write_scan_tree(BenchRun& b) {
  for (const char* net : {"Q", "C"}) {
    Bytes systems, contacts;
    // Every even node carries a link mark; the contacts are nodes 2..200,
    // so a link between two even contact nodes is valid.
    for (int n = 1; n <= kSystems; ++n)
      systems += system_record(static_cast<uint16_t>(n), n % 2 == 0 ? 4 : 0);
    for (int c = 1; c <= kContacts; ++c) contacts += contact_record(static_cast<uint16_t>(2 * c));
    write_bytes(*b.fs, std::string(net) + "/BBSDATA.NET", systems);
    write_bytes(*b.fs, std::string(net) + "/CONTACT.NET", contacts);
  }
}

std::string scan_table() {
  std::string table;
  for (int i = 0; i < kLinks; ++i) {
    // Queue nodes 2..200 (each in ten links); carrier nodes 1..1000.
    table += format("QNET %d CNET %d\r\n", 2 * (1 + i % kContacts), 1 + i);
  }
  return table;
}

Bytes one_packet(uint16_t to) {
  Bytes p(24, '\0');
  set_le16(p, 0, to);
  set_le16(p, 8, 9);
  set_le32(p, 18, 2000);
  return p + Bytes(2000, 'x');
}

void BM_LinkScan(benchmark::State& state) {
  const bool kill = state.range(0) != 0;
  const std::string base = stdfs::absolute(bench_dir()).string();
  BenchRun b(base + "/scan");
  write_scan_tree(b);
  b.run.settings.kill_invalid = kill;
  const std::string table = scan_table();
  double best = 1e9;
  for (auto _ : state) {
    write_bytes(*b.fs, "LINKNETS.NET", table);
    stdfs::remove("INVALID.INI");
    stdfs::remove("C/P1.NET");
    for (int c = 1; c <= kContacts; ++c)
      write_bytes(*b.fs, format("Q/S%d.NET", 2 * c), one_packet(static_cast<uint16_t>(2 * c)));
    auto t0 = std::chrono::steady_clock::now();
    if (kill) kill_invalid_links(b.run, "LINKNETS.NET");
    scan_links(b.run, b.run_queue);
    const double s = seconds_since(t0);
    best = std::min(best, s);
    state.SetIterationTime(s);
  }
  state.counters["scan_s"] = best;
  state.counters["links"] = kLinks;
  state.counters["forwarded"] = kContacts;
}

void BM_NodeLinkMarks(benchmark::State& state) {
  const std::string base = stdfs::absolute(bench_dir()).string();
  BenchRun b(base + "/marks");
  write_scan_tree(b);
  uint16_t node = 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(node_link_marks(b.run, 1, node));
    node = static_cast<uint16_t>(node % 200 + 2);
  }
}

BENCHMARK(BM_ForwardLink)
    ->Arg(128)
    ->Arg(1024)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_LinkScan)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_NodeLinkMarks)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vorlix

BENCHMARK_MAIN();
