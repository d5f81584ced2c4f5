// The pairing of the parts of split linked packets a walk meets: which are
// joined, which wait in BADLINK\ and which are set aside.
#include "linking/linked_parts.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/linked_packets.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

// Two inner packets, each split in two. A part is named as the walk meets
// it: "a1" part 1 of packet a, "a1'" another copy of it (the same key and
// outer header, another payload), "b1" part 1 of packet b from another
// sender.
Bytes inner(char fill, size_t size) {
  TestPacket p;
  p.to_node = 7;
  p.from_node = 1;
  p.main_type = 9;
  p.data = Bytes(size, fill);
  return packet_bytes(p);
}

struct PairingCase {
  const char* what;
  std::vector<const char*> parts;  // in the order of the walk
  bool hand_on_fails = false;
  bool no_badlink = false;
  // What the walk is told, in order, then what hold_all does: "a1:W" the
  // fate of a part ("W" waiting, "M" mark, "K" keep), "join a1+a2" a joined
  // packet handed on (the bytes checked), "later a1", "now a1", "unheld a1".
  std::string trace;
  size_t waiting_files = 0;  // .HL1/.HL2 in BADLINK\ afterwards
  size_t set_aside = 0;      // .OR1/.OR2
};

class Recorder : public PartWalk {
 public:
  explicit Recorder(bool hand_on_fails) : fails_(hand_on_fails) {}
  bool hand_on(std::string_view joined, const WalkedPart& x, const WalkedPart* partner) override {
    const std::string n = name(x);
    const std::string expected_as = n.substr(0, 1);
    add("join " + n + (partner ? "+" + name(*partner) : std::string("+held")));
    if (joined != inners.at(expected_as)) add("(wrong bytes)");
    return !fails_;
  }
  void mark_later(const WalkedPart& x) override { add("later " + name(x)); }
  bool mark_now(const WalkedPart& x) override {
    add("now " + name(x));
    return true;
  }
  void keep_unheld(const WalkedPart& x) override { add("unheld " + name(x)); }
  void add(const std::string& event) { trace += (trace.empty() ? "" : "; ") + event; }
  std::string name(const WalkedPart& x) const { return names.at(x.after_header); }

  std::map<uint64_t, std::string> names;
  std::map<std::string, Bytes> inners;
  std::string trace;

 private:
  bool fails_;
};

class SplitPairingTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  SplitPairingTest() : tree(GetParam()) {
    tree.network("LinkNet", 2).network("WWIVnet", 7);
    tree.make_dir(tree.name("BADLINK"));
  }
  void SetUp() override {
    use_tree_networks(test.run(), tree);
    test.run().network_log = tree.gfiles_file("NETDAT0.LOG");
  }
  size_t files_ending(std::string_view a, std::string_view b) {
    size_t n = 0;
    for (const std::string& f : tree.list_dir(tree.name("BADLINK"))) {
      const std::string up = dos_upper(f);
      if (up.ends_with(a) || up.ends_with(b)) ++n;
    }
    return n;
  }

  HostTree tree;
  TestRun test{tree};
  QueueState test_queue;
};

WalkedPart walked(const std::string& name, uint64_t at,
                  const std::map<std::string, Bytes>& inners) {
  const char packet = name[0];
  const uint16_t number = name[1] == '1' ? 1 : 2;
  const bool copy = name.size() > 2;
  SplitKey key{false, "LINKNET", "WWIVNET", static_cast<uint16_t>(packet == 'b' ? 5 : 1)};
  PacketHeader outer;
  outer.set_to_node(2);
  outer.set_from_node(9);
  outer.set_main_type(10);
  outer.set_minor_type(512);
  outer.set_date(packet == 'b' ? 2000 : 1000);
  const SplitPayload halves = split_payload(inners.at(std::string(1, packet)), 40);
  Bytes payload = number == 1 ? halves.first : halves.second;
  if (copy) payload.back() ^= 1;
  outer.set_length(static_cast<uint32_t>(payload.size() + 97));
  return {SplitPart{key, number, outer}, payload, at, outer, 1, outer.raw};
}

const char* fate_text(PartFate fate) {
  return fate == PartFate::Waiting ? "W" : fate == PartFate::Mark ? "M" : "K";
}

TEST_P(SplitPairingTest, PartsInGiveWhatIsJoinedHeldAndSetAside) {
  const PairingCase cases[] = {
      {"a part 2 right behind its part 1",
       {"a1", "a2"},
       false,
       false,
       "a1:W; join a2+a1; later a1; a2:M",
       0,
       0},
      // A part 1 waits for the packet behind it; the next commit settles it.
      {"the parts the other way round",
       {"a2", "a1"},
       false,
       false,
       "a2:W; a1:W; join a1+a2; later a2; later a1",
       0,
       0},
      {"another packet's part between them",
       {"a1", "b1", "a2"},
       false,
       false,
       "a1:W; b1:W; join a2+a1; later a1; a2:M; now b1",
       1,
       0},
      {"a part alone waits in BADLINK", {"a1"}, false, false, "a1:W; now a1", 1, 0},
      {"two parts 1 either of which could be the partner",
       {"a1", "a1'", "a2"},
       false,
       false,
       "a1:W; a1':W; later a1'; later a1; a2:M",
       0,
       3},
      // A resend: both candidates are the same bytes, so they are one.
      {"part 1 twice, the same bytes, then part 2",
       {"a1", "a1", "a2"},
       false,
       false,
       "a1:W; a1:M; join a2+a1; later a1; a2:M",
       0,
       1},
      {"the joined packet cannot be handed on now",
       {"a1", "a2"},
       true,
       false,
       "a1:W; join a2+a1; now a1; a2:K",
       1,
       0},
      {"BADLINK cannot be written", {"b1"}, false, true, "b1:W; unheld b1", 0, 0},
  };
  for (const PairingCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& f : tree.list_dir(tree.name("BADLINK")))
      tree.remove(tree.name("BADLINK") + "/" + f);
    if (c.no_badlink) tree.remove(tree.name("BADLINK")).write_file(tree.name("BADLINK"), "a file");
    Recorder walk(c.hand_on_fails);
    walk.inners = {{"a", inner('x', 300)}, {"b", inner('y', 200)}};
    {
      HostQueue queue(test.run(), test_queue);
      SplitPairing pairing(test.run(), queue, walk);
      uint64_t at = 100;
      for (const char* name : c.parts) {
        walk.names[at] = name;
        const PartFate fate = pairing.add(walked(name, at, walk.inners));
        walk.add(std::string(name) + ":" + fate_text(fate));
        at += 1000;
      }
      pairing.hold_all();
    }
    EXPECT_EQ(walk.trace, c.trace);
    if (c.no_badlink) {
      tree.remove(tree.name("BADLINK")).make_dir(tree.name("BADLINK"));
      continue;
    }
    EXPECT_EQ(files_ending(".HL1", ".HL2"), c.waiting_files);
    EXPECT_EQ(files_ending(".OR1", ".OR2"), c.set_aside);
  }
}

TEST_P(SplitPairingTest, APartWaitingFromAnEarlierWalkJoinsItsPartnerAndGoesWithTheCommit) {
  Recorder walk(false);
  walk.inners = {{"a", inner('x', 300)}};
  walk.names = {{100, "a1"}, {200, "a2"}};
  {
    HostQueue queue(test.run(), test_queue);
    SplitPairing first(test.run(), queue, walk);
    EXPECT_EQ(first.add(walked("a1", 100, walk.inners)), PartFate::Waiting);
    first.hold_all();
  }
  EXPECT_EQ(files_ending(".HL1", ".HL2"), 1u);
  HostQueue queue(test.run(), test_queue);
  SplitPairing second(test.run(), queue, walk);
  // The earliest part in memory is the one the walk's record must not pass.
  EXPECT_EQ(second.earliest(), nullptr);
  EXPECT_EQ(second.add(walked("a2", 200, walk.inners)), PartFate::Mark);
  EXPECT_EQ(walk.trace, "now a1; join a2+held");
  // Its file goes only with the commit.
  EXPECT_EQ(files_ending(".HL1", ".HL2"), 1u);
  ASSERT_TRUE(queue.commit());
  EXPECT_EQ(files_ending(".HL1", ".HL2"), 0u);
}

TEST_P(SplitPairingTest, TheEarliestPartInMemoryIsTheFirstOfTheWalk) {
  Recorder walk(false);
  walk.inners = {{"a", inner('x', 300)}, {"b", inner('y', 200)}};
  HostQueue queue(test.run(), test_queue);
  SplitPairing pairing(test.run(), queue, walk);
  pairing.add(walked("b2", 500, walk.inners));
  pairing.add(walked("a1", 900, walk.inners));
  ASSERT_NE(pairing.earliest(), nullptr);
  EXPECT_EQ(pairing.earliest()->after_header, 500u);
}

INSTANTIATE_TEST_SUITE_P(Trees, SplitPairingTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
