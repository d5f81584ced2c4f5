// Fuzz target: the DE512 intake of an arbitrary packet file. Input: one byte
// (bit 0: a part of the same key waits already in BADLINK, from the seed's
// second piece), a piece (the waiting part's bytes), then the whole file the
// host hands over. The tree has LinkNet (current, node 2) and WWIVnet.
//
// Checked after every run:
//   - the input file is either gone, or left byte for byte as it was;
//   - every packet file the host would take is whole packets, and no work
//     file or intent record is left;
//   - nothing is made outside the network directories and BADLINK;
//   - no block larger than the input and the waiting part (plus a small
//     allowance) is asked for.
#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "linking/intake.h"
#include "linking/linked_parts.h"
#include "packets/envelope.h"
#include "platform/format.h"
#include "queue/host_queue.h"
#include "tests/support/linked_packets.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"

namespace vorlix::fuzz {

namespace {

constexpr uint64_t kAllowance = 1 << 16;

Fixture& fixture() {
  static Fixture f(HostTreeOptions{}, [](HostTree& t) {
    t.network("LinkNet", 2).network("WWIVnet", 7);
    t.make_dir(t.name("BADLINK"));
    t.write_file("VORLIX.EXE", "installed");
  });
  return f;
}

void clear(HostTree& tree) {
  for (size_t n = 0; n < tree.network_count(); ++n) {
    for (const std::string& f : tree.list_dir(tree.net_dir(n))) {
      tree.remove(tree.net_dir(n) + "/" + f);
    }
  }
  for (const std::string& f : tree.list_dir(tree.name("BADLINK"))) {
    tree.remove(tree.name("BADLINK") + "/" + f);
  }
}

}  // namespace

std::vector<Bytes> seeds() {
  TestPacket big;
  big.main_type = 9;
  big.data = Bytes(500, 'b');
  const Bytes inner = packet_bytes(big);
  return {
      byte(0) + piece("") + link_envelope("WWIVNET", "1") + inner,
      byte(0) + piece("") + link_envelope("FIDONET", "0") + inner,
      byte(1) + piece(inner.substr(0, 100)) + link_envelope("WWIVNET", "1", 2, 2) +
          inner.substr(100),
      byte(1) + piece(inner.substr(100)) + link_envelope("WWIVNET", "1", 1, 2) +
          inner.substr(0, 90),
      byte(0) + piece("") + link_envelope("WWIVNET", "1") + inner.substr(0, 30),
      byte(0) + piece("") + link_envelope("WWIVNET", "1").substr(0, 50),
  };
}

}  // namespace vorlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlix;
  using namespace vorlix::fuzz;
  Pieces in(std::string_view(reinterpret_cast<const char*>(data), size));
  const uint8_t options = in.byte();
  const std::string_view waiting = in.piece();
  const std::string_view file = in.rest();
  Fixture& fx = fixture();
  HostTree& tree = fx.tree;
  static const std::vector<std::string> root_before = tree.list_dir("");
  clear(tree);
  const std::string input = tree.scratch() + "/in/p1.net";
  tree.write_file("../scratch/in/p1.net", file);

  {
    TestRun test(tree);
    TestSystem base;
    BoundedSystem sys(base, file.size() + waiting.size() + kAllowance);
    vorlix::Run run(test.fs(), sys, test.console(), fx.keyboard);
    QueueState run_queue;
    use_tree_networks(run, tree);
    run.network_log = tree.gfiles_file("NETDAT0.LOG");
    if (options & 1) {
      const std::optional<LinkEnvelope> e = LinkEnvelope::from(file);
      if (e && e->parts() == 2 && (e->part() == 1 || e->part() == 2)) {
        const SplitPart other{
            {false, "LinkNet", dos_upper(e->net_name()), node_from_envelope_text(e->text())},
            static_cast<uint16_t>(e->part() == 1 ? 2 : 1),
            {}};
        FUZZ_CHECK(hold_part(run, other, waiting).has_value(),
                   std::string("the waiting part is written"));
      }
    }
    FUZZ_CHECK(recover_host_queue(run, run_queue), std::string("a clean tree has no record"));
    take_in_linked_packet(run, run_queue, "no-such-program", input);
  }

  if (tree.exists("../scratch/in/p1.net")) {
    FUZZ_CHECK(tree.read_file("../scratch/in/p1.net") == file,
               std::string("the input file was changed"));
  }
  for (size_t n = 0; n < tree.network_count(); ++n) {
    for (const std::string& f : host_packet_files(tree, tree.net_dir(n))) {
      const Bytes packets = tree.read_file(f);
      const ParsedPacketFile parsed = parse_packet_file(packets);
      FUZZ_CHECK(!parsed.packets.empty() && parsed.rest.empty(),
                 format("%s is not whole packets: %s", f.c_str(), hex(packets).c_str()));
    }
    FUZZ_CHECK(queue_work_files(tree, tree.net_dir(n)).empty(), std::string("a work file is left"));
  }
  FUZZ_CHECK(!tree.exists("VORLIX.JNL"), std::string("the intent record is left"));
  FUZZ_CHECK(tree.list_dir("") == root_before, std::string("a file made in the main directory"));
  return 0;
}
