// vorlix-packet-gen FILE MIB [SEED]: writes a packet file of the benchmark
// mix, for the benchmarks or for trying the dumper on something large.
#include <cstdio>
#include <cstdlib>

#include "bench/packet_gen.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: vorlix-packet-gen FILE MIB [SEED]\n");
    return 2;
  }
  auto fs = vorlix::make_posix_fs();
  const uint64_t bytes = std::strtoull(argv[2], nullptr, 10) << 20;
  const auto seed = static_cast<uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1998);
  vorlix::PacketGenStats st;
  if (!vorlix::generate_packet_file(*fs, argv[1], bytes, seed, st)) {
    std::fprintf(stderr, "vorlix-packet-gen: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%llu bytes, %llu packets, %llu deleted, %llu with node lists, largest %llu\n",
              static_cast<unsigned long long>(st.bytes),
              static_cast<unsigned long long>(st.packets),
              static_cast<unsigned long long>(st.deleted),
              static_cast<unsigned long long>(st.with_node_list),
              static_cast<unsigned long long>(st.largest_packet));
  return 0;
}
