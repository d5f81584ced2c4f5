// Fuzz target: the analysis of an arbitrary local.net. Input: one byte of
// options (bit 0: file requests on; bit 1: a WWIV 5 tree instead of a DOS
// one; bit 2: the panel's progress text through a verbose status line), then
// the whole local.net. The tree has LinkNet (this system is node 2; its
// local.net is analysed) and WWIVnet (node 7).
//
// Checked after every run:
//   - local.net keeps its length, and its bytes change only in the main_type
//     field of packets found by walking the file as it was, each changed one
//     to 65535;
//   - every packet file the host would take (P*.NET of each network) is
//     whole packets, and no work file or intent record is left;
//   - nothing is made outside the network directories and BADLINK but
//     LINKNETS.NET, whose lines are "<name> <digits> <name> <digits>", and
//     LASTSYS.NET holds digits only;
//   - no block larger than the input (plus a small allowance) is asked for.
#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "inbound/analysis.h"
#include "platform/format.h"
#include "queue/host_queue.h"
#include "tests/support/linked_packets.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"

namespace vorlix::fuzz {

namespace {

constexpr uint64_t kAllowance = 1 << 16;

Fixture& fixture(bool wwiv5) {
  auto setup = [](HostTree& t) {
    t.network("LinkNet", 2).network("WWIVnet", 7);
    t.make_dir(t.name("BADLINK"));
  };
  static Fixture dos(HostTreeOptions{}, setup);
  static Fixture shell(HostTreeOptions{.flavour = TreeFlavour::Wwiv5}, setup);
  return wwiv5 ? shell : dos;
}

// Where the packets of a file start, walked as the host walks it.
std::vector<size_t> packet_starts(std::string_view file) {
  std::vector<size_t> starts;
  size_t at = 0;
  while (file.size() - at >= 24) {
    const uint64_t end = at + 24 + 2u * uint64_t{le16(file, at + 12)} + le32(file, at + 18);
    if (end > file.size()) break;
    starts.push_back(at);
    at = static_cast<size_t>(end);
  }
  return starts;
}

bool digits_only(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool link_line(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields.size() == 4 && digits_only(fields[1]) && digits_only(fields[3]) &&
         !fields[0].empty() && !fields[2].empty();
}

// Everything the last input left, so that each input starts from the same
// tree.
void clear(HostTree& tree, const std::vector<std::string>& root_before) {
  for (size_t n = 0; n < tree.network_count(); ++n) {
    for (const std::string& f : tree.list_dir(tree.net_dir(n))) {
      tree.remove(tree.net_dir(n) + "/" + f);
    }
  }
  for (const std::string& f : tree.list_dir(tree.name("BADLINK"))) {
    tree.remove(tree.name("BADLINK") + "/" + f);
  }
  for (const std::string& f : tree.list_dir("")) {
    if (!std::binary_search(root_before.begin(), root_before.end(), f)) tree.remove(f);
  }
}

TestPacket inner_post() {
  return post_packet(7, 1, 5, "Hello", "Sysop #1 @1", "Tue Dec 22 14:00:00 2026", "Body.\r\n");
}

}  // namespace

std::vector<Bytes> seeds() {
  const Bytes inner = packet_bytes(inner_post());
  TestPacket big;
  big.main_type = 9;
  big.nodes = {7};
  big.data = Bytes(600, 'b');
  const Bytes big_bytes = packet_bytes(big);
  TestPacket info = ssm_packet(2, 9, "who?");
  info.main_type = 10;
  info.minor_type = 513;
  TestPacket request = linked_packet(2, 9, link_envelope("", "+", 0, 0, ""), "");
  request.minor_type = 513;
  TestPacket reply = ssm_packet(2, 9, "@9, [v] (x), Far BBS, Far Sysop\n");
  reply.main_type = 10;
  reply.minor_type = 514;
  TestPacket cut = ssm_packet(2, 9, "cut");
  cut.length = 900;
  return {
      byte(0) + packet_file_bytes({linked_packet(2, 9, link_envelope("WWIVNET", "1"), inner),
                                   ssm_packet(2, 9, "local notice")}),
      byte(2) + packet_file_bytes({short_linked_packet(
                    2, 9, short_link_envelope(1, 9, "LinkNet", "WWIVNET"), inner)}),
      byte(0) +
          packet_file_bytes(
              {linked_packet(2, 9, link_envelope("WWIVNET", "1", 1, 2), big_bytes.substr(0, 300)),
               ssm_packet(2, 9, "between"),
               linked_packet(2, 9, link_envelope("WWIVNET", "1", 2, 2), big_bytes.substr(300)),
               linked_packet(2, 9, link_envelope("WWIVNET", "1", 1, 2), big_bytes.substr(0, 50))}),
      byte(1) + packet_file_bytes(
                    {info, request, reply, ssm_packet(2, 9, "UPLoad here"),
                     linked_packet(2, 9, link_envelope("../X\r\n", "5\r\nA 1 B 2"), "payload")}),
      byte(4) + packet_file_bytes({deleted_packet(20), ssm_packet(2, 9, ""), cut}),
  };
}

}  // namespace vorlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlix;
  using namespace vorlix::fuzz;
  Pieces in(std::string_view(reinterpret_cast<const char*>(data), size));
  const uint8_t options = in.byte();
  const std::string_view file = in.rest();
  Fixture& fx = fixture((options & 2) != 0);
  HostTree& tree = fx.tree;
  static std::vector<std::string> root_dos, root_shell;
  std::vector<std::string>& root_before = (options & 2) ? root_shell : root_dos;
  if (root_before.empty()) root_before = tree.list_dir("");
  clear(tree, root_before);
  const std::string local = tree.net_file(0, "local.net");
  tree.write_file(local, file);

  {
    TestRun test(tree);
    TestSystem base;
    BoundedSystem sys(base, file.size() + kAllowance);
    vorlix::Run run(test.fs(), sys, test.console(), fx.keyboard);
    QueueState run_queue;
    use_tree_networks(run, tree);
    run.network_log = tree.gfiles_file("NETDAT0.LOG");
    run.local_net_path = run.current_network().directory() + "local.net";
    run.settings.file_requests_enabled = (options & 1) != 0;
    run.settings.verbose = (options & 4) != 0;
    FUZZ_CHECK(recover_host_queue(run, run_queue), std::string("a clean tree has no record"));
    analyze_local_packets(run, run_queue, InboundServices{});
  }

  const Bytes after = tree.read_file(local);
  FUZZ_CHECK(after.size() == file.size(),
             format("local.net of %zu bytes became %zu", file.size(), after.size()));
  std::vector<bool> may_change(file.size(), false);
  for (size_t at : packet_starts(file)) may_change[at + 8] = may_change[at + 9] = true;
  for (size_t i = 0; i < file.size(); ++i) {
    if (after[i] == file[i]) continue;
    FUZZ_CHECK(may_change[i] && after[i] == '\xFF', format("byte %zu of local.net changed", i));
  }

  for (size_t n = 0; n < tree.network_count(); ++n) {
    for (const std::string& f : host_packet_files(tree, tree.net_dir(n))) {
      const Bytes packets = tree.read_file(f);
      FUZZ_CHECK(packet_starts(packets).size() > 0 && parse_packet_file(packets).rest.empty(),
                 format("%s is not whole packets: %s", f.c_str(), hex(packets).c_str()));
    }
    FUZZ_CHECK(queue_work_files(tree, tree.net_dir(n)).empty(), std::string("a work file is left"));
    const std::string last = tree.read_file(tree.net_file(n, "LASTSYS.NET"));
    FUZZ_CHECK(last.empty() || digits_only(last), "LASTSYS.NET holds " + hex(last));
  }
  FUZZ_CHECK(!tree.exists(tree.name("VORLIX.JNL")), std::string("the intent record is left"));
  for (const std::string& f : tree.list_dir("")) {
    const std::string upper = dos_upper(f);
    FUZZ_CHECK(std::binary_search(root_before.begin(), root_before.end(), f) ||
                   upper == "LINKNETS.NET" || upper == "VORLIX.JNM",
               "made in the BBS main directory: " + f);
  }
  const std::string links = tree.read_file(tree.name("LINKNETS.NET"));
  size_t at = 0;
  while (at < links.size()) {
    size_t end = links.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos, "LINKNETS.NET ends in a cut line: " + hex(links));
    FUZZ_CHECK(link_line(std::string_view(links).substr(at, end - at)),
               "LINKNETS.NET line: " + hex(links.substr(at, end - at)));
    at = end + 2;
  }
  return 0;
}
