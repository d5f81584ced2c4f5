// vorlix-packet-gen FILE MIB [SEED]: writes a packet file of the benchmark
// mix, for the benchmarks or for trying the dumper on something large.
// vorlix-packet-gen --local-net FILE PACKETS PERCENT NETWORK...: a local.net
// of that many packets of the mix, PERCENT of them linked packets for the
// networks named (from node 9), for the whole-process benchmarks.
// vorlix-packet-gen --file-parts FILE PARTS TRANSFERS TO_NODE: a local.net of
// that many file parts as that many transfers, each finished in the file.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bench/packet_gen.h"

int main(int argc, char** argv) {
  if (argc >= 6 && std::string_view(argv[1]) == "--local-net") {
    auto fs = vorlix::make_posix_fs();
    vorlix::LocalNetMix mix;
    mix.packets = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    mix.linked_percent = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    for (int i = 5; i < argc; ++i) mix.linked_networks.emplace_back(argv[i]);
    vorlix::PacketGenStats st;
    if (!vorlix::generate_local_net(*fs, argv[2], mix, 1998, st)) {
      std::fprintf(stderr, "vorlix-packet-gen: cannot write %s\n", argv[2]);
      return 1;
    }
    std::printf("%llu bytes, %llu packets\n", static_cast<unsigned long long>(st.bytes),
                static_cast<unsigned long long>(st.packets));
    return 0;
  }
  if (argc >= 6 && std::string_view(argv[1]) == "--file-parts") {
    auto fs = vorlix::make_posix_fs();
    vorlix::PacketGenStats st;
    const auto parts = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const auto transfers = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const auto to_node = static_cast<uint16_t>(std::strtoul(argv[5], nullptr, 10));
    if (!vorlix::generate_file_parts(*fs, argv[2], parts, transfers, to_node, st)) {
      std::fprintf(stderr,
                   "vorlix-packet-gen: cannot write %s (parts a multiple of transfers, "
                   "at most 65535 each)\n",
                   argv[2]);
      return 1;
    }
    std::printf("%llu bytes, %llu packets\n", static_cast<unsigned long long>(st.bytes),
                static_cast<unsigned long long>(st.packets));
    return 0;
  }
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
