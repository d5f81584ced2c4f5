// The other end of the demo's roads, for scripts/demo:
//
//   vorlix-demo-far-end make DIR
//       writes the far BBS: node 20 on WWIVnet, which asked the demo BBS for a
//       file and its file list, and node 30 on LinkNet, the far end of the
//       demo BBS's link, which unwraps what came over LinkNet into its own
//       copy of WWIVnet. DIR must not exist yet, or be empty.
//
//   vorlix-demo-far-end deliver NODE LOCAL_NET PACKET_FILE...
//       stands in for the host's network software between the two systems:
//       appends to LOCAL_NET every packet of the packet files that is
//       addressed to NODE (by its header or its node list), byte for byte.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "tests/support/file_lists.h"
#include "tests/support/host_tree.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"

namespace vorlix {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDemoTime = 1797948000;  // 22 December 2026, 14:00 UTC

int make_far_bbs(const std::string& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec) && !(fs::is_directory(dir, ec) && fs::is_empty(dir, ec))) {
    std::fprintf(stderr, "vorlix-demo-far-end: %s is there already and not empty\n", dir.c_str());
    return 1;
  }
  HostTreeOptions options;
  options.flavour = TreeFlavour::Dos;
  HostTree bbs(options, dir);  // kept: the far BBS itself
  bbs.system_name("Vorlix Far BBS").sysop_name("Far Sysop").node(20);
  bbs.network_version(38);
  bbs.network("WWIVnet", 20).network("LinkNet", 30);
  bbs.directory("Uploads", "UPLOADS", "DLOADS\\UPLOADS\\").make_dir("DLOADS/UPLOADS");
  write_file_list(bbs, "UPLOADS", file_list_header(0, kDemoTime));
  bbs.subboard("General", "GENERAL", 0, 1);
  bbs.settings_file(
      "; VORLIX settings of the far BBS: files arrive in directory 0, extended logs\n"
      "UPDIR=0\n"
      "PACKSCAN=GFILES\\PACKSCAN.LOG\n");
  write_contacts(bbs, 0, {contact_record(20), contact_record(1), contact_record(10)});
  write_system_list(bbs, 0, {system_record(20, 0), system_record(1, 0), system_record(10, 0)});
  write_contacts(bbs, 1, {contact_record(30), contact_record(2)});
  write_system_list(bbs, 1, {system_record(30, kMark4 | kMark8), system_record(2, 0)});
  std::printf("Far BBS written to %s\n", bbs.root().c_str());
  return 0;
}

bool addressed_to(const ParsedPacket& p, uint16_t node) {
  if (p.to_node() == node) return true;
  for (uint16_t n : p.nodes) {
    if (n == node) return true;
  }
  return false;
}

int deliver(uint16_t node, const std::string& local_net, int count, char** files) {
  std::ofstream out(local_net, std::ios::binary | std::ios::app);
  if (!out) {
    std::fprintf(stderr, "vorlix-demo-far-end: cannot write %s\n", local_net.c_str());
    return 1;
  }
  unsigned delivered = 0;
  for (int i = 0; i < count; ++i) {
    std::ifstream in(files[i], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    for (const ParsedPacket& p : parse_packet_file(bytes.str()).packets) {
      if (!addressed_to(p, node)) continue;
      out << p.header;
      for (uint16_t n : p.nodes) {
        out.put(static_cast<char>(n & 0xFF));
        out.put(static_cast<char>(n >> 8));
      }
      out << p.data;
      ++delivered;
    }
  }
  out.close();
  std::printf("%u packet(s) for @%u delivered to %s\n", delivered, node, local_net.c_str());
  return out ? 0 : 1;
}

}  // namespace
}  // namespace vorlix

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "make" && argc == 3) return vorlix::make_far_bbs(argv[2]);
  if (command == "deliver" && argc >= 4) {
    long node = std::strtol(argv[2], nullptr, 10);
    if (node > 0 && node <= 0xFFFF) {
      return vorlix::deliver(static_cast<uint16_t>(node), argv[3], argc - 4, argv + 4);
    }
  }
  std::fprintf(stderr,
               "usage: vorlix-demo-far-end make DIR\n"
               "       vorlix-demo-far-end deliver NODE LOCAL_NET PACKET_FILE...\n");
  return 2;
}
