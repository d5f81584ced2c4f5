#include "inbound/analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "inbound/taken_local.h"
#include "platform/fault_fs.h"
#include "queue/host_queue.h"
#include "queue/recovery.h"
#include "tests/support/linked_packets.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

using ::testing::HasSubstr;

// This BBS is node 2 on LinkNet (the network whose local.net is analysed)
// and node 7 on WWIVnet; node 9 on LinkNet sends it linked packets that
// node 1 of WWIVnet wrapped.
class AnalysisTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  // The order in which networks are added sets the index used throughout: 0 is LinkNet, whose
  // local.net is read, and 1 is WWIVnet, where unwrapped packets go. So host(1) is a delivery to
  // WWIVnet, and host(0) holds what is sent back into LinkNet.
  AnalysisTest() : tree(GetParam()) {
    tree.network("LinkNet", 2).network("WWIVnet", 7);
    tree.make_dir(tree.name("BADLINK"));
  }
  void SetUp() override { prepare(test.run()); }

  void prepare(vorlix::Run& r) {
    use_tree_networks(r, tree);
    r.network_log = tree.gfiles_file("NETDAT0.LOG");
    r.local_net_path = r.current_network().directory() + "local.net";
    r.settings.verbose = false;
  }
  std::string local_net() { return tree.net_file(0, "local.net"); }
  void give(const std::vector<TestPacket>& packets) {
    write_packet_file(tree, local_net(), packets);
  }
  int analyse() { return analyze_local_packets(test.run(), test_queue, services); }
  // What the host takes from a network's directory.
  Bytes host(size_t network) { return host_packet_bytes(tree, tree.net_dir(network)); }
  std::vector<ParsedPacket> local_packets() {
    return parse_packet_file(tree.read_file(local_net())).packets;
  }
  std::string log() { return tree.read_file(tree.gfiles_file("NETDAT0.LOG")); }
  // The packets of ours a network's holding files keep for the next run.
  Bytes held(size_t network) {
    Bytes all;
    for (const std::string& f : tree.list_dir(tree.net_dir(network)))
      if (dos_upper(f).ends_with(".VLH")) all += tree.read_file(tree.net_dir(network) + "/" + f);
    return all;
  }
  std::vector<std::string> badlink() { return tree.list_dir(tree.name("BADLINK")); }

  HostTree tree;
  TestRun test{tree};
  QueueState test_queue;
  // Left as default constructed, so no service is offered. The tests rely on this: file requests
  // are refused, upload notices dropped and file parts held for a later run.
  InboundServices services;
};

// Inner packets as node 1 of WWIVnet queued them.
TestPacket inner_post(std::string_view body) {
  // Addressed to node 7, this BBS on WWIVnet, not to its LinkNet number 2, since these are the
  // packets found inside the wrapping. The last argument is the Unix time of the moment the text
  // names, read as UTC.
  return post_packet(7, 1, 5, "Hello", "Sysop #1 @1", "Tue Dec 22 14:00:00 2026", body, 1797948000);
}
// The size counts the text alone; the header and the list of two nodes come on top, so the packet
// is longer than the number passed. The text repeats with a period of 26, so parts joined in the
// wrong order or with bytes missing fail the comparison.
TestPacket inner_big(size_t size) {
  TestPacket p;
  p.to_node = 7;
  p.from_node = 1;
  p.main_type = 9;
  p.nodes = {7, 8};
  for (size_t i = 0; i < size; ++i) p.data += static_cast<char>('a' + i % 26);
  return p;
}

TEST_P(AnalysisTest, LinkedPacketsOfBothFormsGoWholeToTheirNetworkAndAreMarked) {
  const Bytes x = packet_bytes(inner_post("Body one.\r\n"));
  const Bytes y = packet_bytes(inner_post("Body two.\r\n"));
  const TestPacket local = post_packet(2, 9, 3, "Local", "Someone #3 @9", "", "Hi\r\n");
  const TestPacket ssm = ssm_packet(2, 9, "Connected");
  give({local, linked_packet(2, 9, link_envelope("WWIVNET", "1"), x), deleted_packet(30),
        short_linked_packet(2, 9, short_link_envelope(1, 9, "LinkNet", "WWIVNET"), y), ssm});
  const Bytes before = tree.read_file(local_net());

  EXPECT_EQ(analyse(), 0);
  EXPECT_TRUE(host(1) == x + y);
  EXPECT_TRUE(host(0).empty());
  // Only the main_type bytes of the two outer packets changed.
  Bytes expected = before;
  for (const ParsedPacket& p : parse_packet_file(before).packets) {
    if (p.main_type() == 10 || (p.main_type() == 15 && p.method() == 555)) {
      expected[p.offset + 8] = expected[p.offset + 9] = '\xFF';
    }
  }
  EXPECT_TRUE(tree.read_file(local_net()) == expected);
  EXPECT_EQ(tree.read_file(tree.net_file(1, "LASTSYS.NET")), "1");
  EXPECT_EQ(tree.read_file(tree.name("LINKNETS.NET")), "WWIVnet 1 LinkNet 9\r\n");
  const uint64_t local_bytes = local.data.size() + 30 + ssm.data.size();
  const uint64_t linked_bytes = 97 + x.size() + 44 + y.size();
  EXPECT_THAT(log(),
              HasSubstr("!  Local :  3 msgs, " + std::to_string((local_bytes + 1023) / 1024) +
                        "k\r\n!  SubPak:  WWIVnet, 2 msgs, " +
                        std::to_string((linked_bytes + 1023) / 1024) + "k\r\n"));
}

TEST_P(AnalysisTest, ASplitPacketReachesTheHostOnlyWhole) {
  // Both packets are longer than the 32503 bytes at which they are split, so each makes two parts.
  const Bytes big1 = packet_bytes(inner_big(40000)), big2 = packet_bytes(inner_big(35000));
  const SplitPayload a = split_payload(big1, 32503), b = split_payload(big2, 32503);
  const Bytes small = packet_bytes(inner_post("Between.\r\n"));
  auto part = [](const Bytes& payload, uint16_t n) {
    return linked_packet(2, 9, link_envelope("WWIVNET", "1", n, 2), payload);
  };
  // Big 1 whole in order with others between; big 2's first part alone.
  give({part(a.first, 1), linked_packet(2, 9, link_envelope("WWIVNET", "1"), small),
        ssm_packet(2, 9, "local"), part(a.second, 2), part(b.first, 1)});
  EXPECT_EQ(analyse(), 0);
  // The small packet comes first although big 1 began before it: big 1 can be queued only when its
  // second part is read, and by then the small one has already gone. Big 2 is absent because its
  // second part has not come.
  EXPECT_TRUE(host(1) == small + big1);
  for (const ParsedPacket& p : local_packets()) {
    EXPECT_EQ(p.main_type(), p.data == "local" ? 15 : 65535);  // the SSM stays
  }
  EXPECT_THAT(log(), HasSubstr("waits for its other part"));

  // The next run brings the second part: the packet is joined, the waiting
  // file goes.
  const std::vector<std::string> taken = host_packet_files(tree, tree.net_dir(1));
  // Removes what the first run delivered, as the host would on taking it, so that the next host(1)
  // shows the second run's work alone.
  for (const std::string& f : taken) tree.remove(f);
  // A new first part from the same sender after it waits in the same file.
  const SplitPayload c = split_payload(packet_bytes(inner_big(37000)), 32503);
  // The order matters: the second part of big 2 has to be joined with the waiting file before the
  // new first part, which has the same sender, takes its place there.
  give({part(b.second, 2), part(c.first, 1)});
  EXPECT_EQ(analyse(), 0);
  EXPECT_TRUE(host(1) == big2);
  for (const ParsedPacket& p : local_packets()) EXPECT_EQ(p.main_type(), 65535);
  ASSERT_EQ(badlink().size(), 1u);
  // The waiting file: its 66 bytes of key and outer header, then the payload.
  EXPECT_TRUE(tree.read_file(tree.name("BADLINK") + "/" + badlink()[0]).substr(66) == c.first);
}

TEST_P(AnalysisTest, APartWhosePartnerNeverCameWaitsNotLost) {
  const SplitPayload a = split_payload(packet_bytes(inner_big(40000)), 32503);
  const SplitPayload b = split_payload(packet_bytes(inner_big(36000)), 32503);
  TestPacket a1 = linked_packet(2, 9, link_envelope("WWIVNET", "1", 1, 2), a.first);
  a1.date = 1000;  // wrapped a second before b
  give({a1, linked_packet(2, 9, link_envelope("WWIVNET", "1", 1, 2), b.first),
        linked_packet(2, 9, link_envelope("WWIVNET", "1", 2, 2), b.second)});
  EXPECT_EQ(analyse(), 0);
  // The part numbered 2 follows b's first part and goes with it, not with the older a1, although
  // a1 is also a first part from the same sender. Pairing it with a1 would deliver a packet made
  // of two different ones.
  EXPECT_TRUE(host(1) == b.first + b.second);
  std::vector<std::string> kept = badlink();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_THAT(dos_upper(kept[0]), ::testing::EndsWith(".HL1"));
  EXPECT_TRUE(tree.read_file(tree.name("BADLINK") + "/" + kept[0]).substr(66) == a.first);
  for (const ParsedPacket& p : local_packets()) EXPECT_EQ(p.main_type(), 65535);
}

// Split parts pair only with their own partner. A and B are packets of the
// same length from the same sender; in one second their parts' outer headers
// are the same but the length.
struct PairingCase {
  const char* title;
  std::vector<std::vector<std::string>> earlier;  // local.net of runs before
  std::vector<std::string> parts;                 // this run's local.net
  bool b_a_second_later;
  std::string host;  // the packets the host gets, in order
  size_t kept;       // files left in BADLINK
};

TEST_P(AnalysisTest, SplitPartsPairOnlyWithTheirOwnPartner) {
  // The tokens name a packet and a part, so B2 is the second part of B. Traced for the last case:
  // two earlier runs leave A1 and B1 waiting, then B2 fits both equally well, so nothing is joined
  // and 3 files remain. With B1 alone waiting, the same B2 has one candidate, B is delivered and 0
  // files remain.
  const PairingCase cases[] = {
      {"InOrder", {}, {"A1", "A2", "B1", "B2"}, false, "AB", 0},
      {"OneAroundTheOther", {}, {"B2", "A1", "A2", "B1"}, false, "AB", 0},
      // Nothing tells A1 B1 A2 B2 from B1 A1 B2 A2: none is joined, none lost.
      {"InterleavedInOneSecond", {}, {"A1", "B1", "A2", "B2"}, false, "", 4},
      {"InterleavedSecondsApart", {}, {"A1", "B1", "A2", "B2"}, true, "AB", 0},
      {"AdjacentBesideAnEarlierPart", {{"B1"}}, {"A1", "A2"}, false, "A", 1},
      {"TheEarlierPartsPartner", {{"B1"}}, {"B2"}, false, "B", 0},
      {"TwoEarlierPartsCannotBeToldApart", {{"A1"}, {"B1"}}, {"B2"}, false, "", 3},
  };
  // Gives A and B the same length but different text: A uses the letters a to g and B uses p to v.
  // Equal lengths keep the size from telling their parts apart, while a wrong pairing still shows
  // in the bytes.
  auto inner = [](char first) {
    TestPacket p = inner_big(40000);
    for (size_t i = 0; i < p.data.size(); ++i)
      p.data[i] = static_cast<char>(first + static_cast<char>(i % 7));
    return packet_bytes(p);
  };
  const Bytes whole[2] = {inner('a'), inner('p')};
  const SplitPayload split[2] = {split_payload(whole[0], 32503), split_payload(whole[1], 32503)};
  for (const PairingCase& c : cases) {
    SCOPED_TRACE(c.title);
    // The cases share one tree, so a part left in BADLINK by one case would be a possible partner
    // in the next and would also spoil the count of kept files.
    for (const std::string& f : badlink()) tree.remove(tree.name("BADLINK") + "/" + f);
    auto packets = [&](const std::vector<std::string>& tokens) {
      std::vector<TestPacket> out;
      for (const std::string& t : tokens) {
        const int which = t[0] - 'A';
        const uint16_t part = static_cast<uint16_t>(t[1] - '0');
        const SplitPayload& sp = split[which];
        TestPacket p = linked_packet(2, 9, link_envelope("WWIVNET", "1", part, 2),
                                     part == 1 ? sp.first : sp.second);
        // With the flag set, parts of A carry 1000 and parts of B carry 1001. That one second is
        // what lets A1 B1 A2 B2 be paired; without it the same order must leave 4 files.
        p.date = 1000 + (which == 1 && c.b_a_second_later ? 1 : 0);
        out.push_back(p);
      }
      return out;
    };
    for (const auto& run : c.earlier) {
      give(packets(run));
      EXPECT_EQ(analyse(), 0);
    }
    // The host files are cleared after the earlier runs, so the comparison below covers what this
    // case's last run delivers. BADLINK is left as it is, since the parts waiting there are what
    // the case is about.
    for (const std::string& f : host_packet_files(tree, tree.net_dir(1))) tree.remove(f);
    give(packets(c.parts));
    EXPECT_EQ(analyse(), 0);
    Bytes expected;
    for (char x : c.host) expected += whole[x - 'A'];
    EXPECT_TRUE(host(1) == expected) << host(1).size() << " bytes";
    EXPECT_EQ(badlink().size(), c.kept);
    for (const ParsedPacket& p : local_packets()) EXPECT_EQ(p.main_type(), 65535);
    // What the host did not get is kept whole in BADLINK.
    for (const std::string& t : c.parts) {
      if (c.host.find(t[0]) != std::string::npos) continue;
      const SplitPayload& sp = split[t[0] - 'A'];
      const Bytes& payload = t[1] == '1' ? sp.first : sp.second;
      bool found = false;
      for (const std::string& f : badlink()) {
        const Bytes kept = tree.read_file(tree.name("BADLINK") + "/" + f);
        // Compares the end of the file because a kept part can have a key and its outer header in
        // front of the payload.
        found = found || kept.ends_with(payload);
      }
      EXPECT_TRUE(found) << t;
    }
  }
  EXPECT_THAT(log(), HasSubstr("!*!* Part 2 of a split linked packet cannot be told from another "
                               "part; saved to BADLINK\\O"));
}

struct UnknownCase {
  const char* net_name;
  const char* file;  // in BADLINK, DOS spelling
};

TEST_P(AnalysisTest, AnUnknownNetworkKeepsItsPacketsInsideBadlink) {
  // The file name is D, then at most seven characters of the network name in upper case, with
  // characters unfit for a file name turned into underscores. So ../../ETC gives six underscores
  // and an E, and LONGNETWORKNAME is cut to LONGNET. With no separators left, a name taken from a
  // packet cannot lead out of BADLINK.
  const UnknownCase cases[] = {
      {"FIDONET", "DFIDONET.NET"},   {"LONGNETWORKNAME", "DLONGNET.NET"},
      {"../../ETC", "D______E.NET"}, {"C:\\AUTOEXEC", "DC__AUTO.NET"},
      {"A\r\nB", "DA__B.NET"},       {"nosuchnet", "DNOSUCHN.NET"},
  };
  std::vector<TestPacket> packets;
  for (const UnknownCase& c : cases) {
    packets.push_back(linked_packet(2, 9, link_envelope(c.net_name, "1"), "payload"));
  }
  give(packets);
  EXPECT_EQ(analyse(), 0);
  for (const UnknownCase& c : cases) {
    SCOPED_TRACE(c.net_name);
    EXPECT_EQ(tree.read_file(tree.name("BADLINK") + "/" + tree.name(c.file)), "payload");
    EXPECT_THAT(log(), HasSubstr(std::string(" saved to BADLINK\\") + c.file + "\r\n"));
  }
  // The six names lead to six different files, so an equal count means nothing else was written
  // there.
  EXPECT_EQ(badlink().size(), std::size(cases));
  // In the log the line break inside the name becomes two question marks, so a name cannot start a
  // log line of its own.
  EXPECT_THAT(log(), HasSubstr("Unknown linked packet to A??B saved to"));
  for (const ParsedPacket& p : local_packets()) EXPECT_EQ(p.main_type(), 65535);
  EXPECT_TRUE(host(1).empty());
}

struct NodeTextCase {
  const char* text;
  const char* recorded;
};

TEST_P(AnalysisTest, TheSenderGoesIntoTheHostFilesAsTheNumberItWasReadAs) {
  const NodeTextCase cases[] = {
      {"5\r\nEVIL 1 X 2", "5"}, {"0", "1"},     {"", "1"},
      {"70000", "4464"},        {"40000", "1"}, {" 12abc", "12"},
  };
  for (const NodeTextCase& c : cases) {
    SCOPED_TRACE(c.text);
    tree.remove(tree.net_file(1, "LASTSYS.NET")).remove(tree.name("LINKNETS.NET"));
    give(
        {linked_packet(2, 9, link_envelope("wwivnet", c.text), packet_bytes(inner_post("x\r\n")))});
    EXPECT_EQ(analyse(), 0);
    EXPECT_EQ(tree.read_file(tree.net_file(1, "LASTSYS.NET")), c.recorded);
    EXPECT_EQ(tree.read_file(tree.name("LINKNETS.NET")),
              std::string("WWIVnet ") + c.recorded + " LinkNet 9\r\n");
  }
  // An existing LASTSYS.NET keeps what it says.
  tree.write_file(tree.net_file(1, "LASTSYS.NET"), "33");
  give({linked_packet(2, 9, link_envelope("WWIVNET", "4"), packet_bytes(inner_post("x\r\n")))});
  EXPECT_EQ(analyse(), 0);
  EXPECT_EQ(tree.read_file(tree.net_file(1, "LASTSYS.NET")), "33");
}

TEST_P(AnalysisTest, EmptyPacketsAndADamagedTailLeaveLocalNetWhereItIs) {
  const Bytes x = packet_bytes(inner_post("Body.\r\n"));
  TestPacket empty = ssm_packet(2, 9, "");
  empty.main_type = 2;
  TestPacket cut = ssm_packet(2, 9, "short");
  cut.length = 5000;  // runs past the end of the file
  give({empty, linked_packet(2, 9, link_envelope("WWIVNET", "1"), x), cut});
  // The result is 1 because the walk stopped at the cut packet, yet the work before it stands: the
  // linked packet is delivered and marked, and the file is back under its own name. The empty
  // packet counts as 1 local message of 0k, and the cut one is not counted.
  EXPECT_EQ(analyse(), 1);
  EXPECT_TRUE(host(1) == x);
  ASSERT_TRUE(tree.exists(local_net()));
  const std::vector<ParsedPacket> left = local_packets();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].main_type(), 2);
  EXPECT_EQ(left[1].main_type(), 65535);
  EXPECT_TRUE(badlink().empty());
  EXPECT_THAT(log(), HasSubstr("runs past the end of the file; it and the rest are left for the "
                               "host.\r\n"));
  EXPECT_THAT(log(), HasSubstr("!  Local :  1 msgs, 0k\r\n"));
}

TEST_P(AnalysisTest, RequestsRepliesAndUploadNotices) {
  TestPacket info_request = ssm_packet(2, 9, std::string(96, 'i'));
  info_request.main_type = 10;
  info_request.minor_type = 513;
  // This request and the one above share minor type 513. The first, 96 bytes without an envelope,
  // is answered with an information reply of minor type 514; this one, with an envelope naming a
  // file, gets the refusal text.
  TestPacket file_request = linked_packet(2, 9, link_envelope("", "", 0, 0, "a.zip"), "");
  file_request.minor_type = 513;
  TestPacket reply = ssm_packet(2, 9, "@9, [v3.9] (build), Far BBS, Far Sysop\n");
  reply.main_type = 10;
  reply.minor_type = 514;
  const TestPacket upload = ssm_packet(2, 9, "New UPLoad: a.zip");
  const TestPacket chat = ssm_packet(2, 9, "An Upload, of sorts");
  give({info_request, file_request, reply, upload, chat});
  // The explicit length 9 takes in the terminating zero, which a string built from the bare
  // literal would drop. Replacing 9 bytes by 9 also keeps the configuration's length, so later
  // fields do not move.
  test.run().config.raw.replace(772, 9, std::string("Near BBS\0", 9));

  EXPECT_EQ(analyse(), 0);
  const ParsedPacketFile sent = parse_packet_file(host(0));
  ASSERT_EQ(sent.packets.size(), 2u);
  EXPECT_EQ(sent.packets[0].main_type(), 10);
  EXPECT_EQ(sent.packets[0].minor_type(), 514);
  EXPECT_EQ(sent.packets[0].to_node(), 9);
  EXPECT_THAT(sent.packets[0].data, HasSubstr("Near BBS"));
  EXPECT_EQ(sent.packets[1].main_type(), 15);
  EXPECT_EQ(sent.packets[1].data,
            "The node @2.LinkNet does not accept file requests at this time.");
  EXPECT_EQ(tree.read_file(tree.net_file(0, "VORLIX.INF")), reply.data);
  const std::vector<ParsedPacket> left = local_packets();
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(left[i].main_type(), 65535) << i;
  EXPECT_EQ(left[4].main_type(), 15);  // no form of the word the filter knows
}

TEST_P(AnalysisTest, AFilePartNoServiceTakesIsHeldForTheNextRunNotLeftForTheHost) {
  TestPacket part = linked_packet(2, 9, link_envelope("LINKNET", "desc", 1, 3, "A.ZIP"), "part1");
  part.minor_type = 515;
  TestPacket elsewhere = part;
  elsewhere.data = link_envelope("FIDONET", "desc", 1, 3, "A.ZIP") + "part2";
  give({part, elsewhere});
  EXPECT_EQ(analyse(), 0);
  // On WWIV 5 the host sends a live packet of ours to dead.net.
  const std::vector<ParsedPacket> left = local_packets();
  EXPECT_EQ(left[0].main_type(), 65535);
  EXPECT_EQ(left[1].main_type(), 65535);
  // The held copy is the complete outer packet, since the next run must be able to read it again
  // as if it came from local.net. The part for the unknown network goes to BADLINK without its
  // envelope and is not counted among the file packets.
  EXPECT_TRUE(held(0) == packet_bytes(part));
  EXPECT_EQ(tree.read_file(tree.name("BADLINK") + "/" + tree.name("DFIDONET.NET")), "part2");
  EXPECT_THAT(log(), HasSubstr("!  Files :  1 file packets, 1k\r\n"));
}

// Keys pressed during the walk, one for each packet.
class KeysPressed : public Keyboard {
 public:
  explicit KeysPressed(std::string keys) : keys_(std::move(keys)) {}
  bool key_waiting() override { return at_ < keys_.size(); }
  // Does not check for the end of the keys, so it may be called only after key_waiting() has
  // returned true.
  int read_key() override { return keys_[at_++]; }

 private:
  std::string keys_;
  size_t at_ = 0;
};

TEST_P(AnalysisTest, ADigitSlowsTheWalkDownAndTheStatisticsGoToBothLogs) {
  give({ssm_packet(2, 9, "a"), ssm_packet(2, 9, "b"), ssm_packet(2, 9, "c")});
  KeysPressed keys("5x");
  vorlix::Run r(test.fs(), test.system(), test.console(), keys);
  QueueState r_queue;
  prepare(r);
  r.settings.packscan_log = "SCAN.LOG";
  r.packscan_log_path = "SCAN.LOG";
  r.packscan.emplace();
  EXPECT_EQ(analyze_local_packets(r, r_queue, services), 0);
  EXPECT_EQ(test.system().delayed_ms, 250u);  // the first packet waits; "x" ends it
  EXPECT_EQ(r.packscan->count[15], 3);
  EXPECT_EQ(r.packscan->bytes[15], 3u);
  EXPECT_EQ(tree.read_file(tree.name("SCAN.LOG")), "!  Local :  3 msgs, 1k\r\n");
  EXPECT_THAT(log(), HasSubstr("!  Local :  3 msgs, 1k\r\n"));
}

TEST_P(AnalysisTest, APacketForADirectoryThatCannotBeWrittenIsHeldUntilARunCanDeliverIt) {
  tree.network("Gone", 3, tree.lower_case() ? "nets/gone" : "NET\\GONE\\");
  prepare(test.run());
  const TestPacket x =
      linked_packet(2, 9, link_envelope("GONE", "1"), packet_bytes(inner_post("x\r\n")));
  const TestPacket y =
      linked_packet(2, 9, link_envelope("GONE", "1"), packet_bytes(inner_post("y\r\n")));
  give({x, y});
  EXPECT_EQ(analyse(), 0);
  for (const ParsedPacket& p : local_packets()) EXPECT_EQ(p.main_type(), 65535);
  EXPECT_TRUE(held(0) == packet_bytes(x) + packet_bytes(y));
  const std::string text = "Cannot write a packet file in " +
                           test.run().networks.entries[2].directory() +
                           " (the directory does not exist); its linked packets stay for the "
                           "next run.";
  EXPECT_EQ(test.console_bytes(), "ERROR: " + text + "\n");  // once
  EXPECT_THAT(log(), HasSubstr("!*!* " + text + "\r\n"));
  EXPECT_THAT(log(), ::testing::Not(HasSubstr("SubPak")));
  // Nothing recorded as delivered.
  const std::string last_system =
      tree.lower_case() ? "nets/gone/lastsys.net" : "NET/GONE/LASTSYS.NET";
  EXPECT_FALSE(tree.exists(tree.name("LINKNETS.NET")));
  EXPECT_FALSE(tree.exists(last_system));

  // Once the directory is there, the next run delivers them, and the
  // holding file goes.
  tree.make_dir(tree.lower_case() ? "nets/gone" : "NET/GONE");
  EXPECT_EQ(analyse(), 0);
  EXPECT_TRUE(held(0).empty());
  EXPECT_TRUE(host_packet_bytes(tree, tree.lower_case() ? "nets/gone" : "NET/GONE") ==
              packet_bytes(inner_post("x\r\n")) + packet_bytes(inner_post("y\r\n")));
  EXPECT_EQ(tree.read_file(last_system), "1");
  EXPECT_EQ(tree.read_file(tree.name("LINKNETS.NET")), "Gone 1 LinkNet 9\r\n");
}

TEST_P(AnalysisTest, WhatIsNotWholePacketsIsSetAsideAndNotDelivered) {
  TestPacket zero = ssm_packet(7, 1, "text");
  zero.main_type = 0;
  TestPacket high = ssm_packet(7, 1, "text");
  high.main_type = 300;
  // A piece of 20 bytes that cannot be read as a whole packet, unlike the next two, which have
  // their full length but a main type of 0 or 300 that is not accepted.
  const Bytes cut = packet_bytes(inner_post("Body.\r\n")).substr(0, 20);
  give({linked_packet(2, 9, link_envelope("wwivnet", "1"), ""),
        linked_packet(2, 9, link_envelope("wwivnet", "1"), cut),
        linked_packet(2, 9, link_envelope("wwivnet", "1"), packet_bytes(zero)),
        linked_packet(2, 9, link_envelope("wwivnet", "1"), packet_bytes(high))});
  EXPECT_EQ(analyse(), 0);
  EXPECT_TRUE(host(1).empty());
  for (const ParsedPacket& p : local_packets()) EXPECT_EQ(p.main_type(), 65535);
  // The name the program makes is in the tree's case; the empty payload
  // makes no file.
  EXPECT_EQ(badlink(), std::vector<std::string>{tree.name("DWWIVNET.NET")});
  // The three rejected payloads are appended to one file in the order they were read, so a later
  // one does not replace an earlier one.
  EXPECT_TRUE(tree.read_file(tree.name("BADLINK") + "/" + tree.name("DWWIVNET.NET")) ==
              cut + packet_bytes(zero) + packet_bytes(high));
  EXPECT_THAT(log(),
              HasSubstr("!*!* Linked packet to WWIVNET carries no packet; nothing to keep."));
  EXPECT_THAT(log(), HasSubstr("!*!* Linked packet to WWIVNET is not whole packets; saved to "
                               "BADLINK\\DWWIVNET.NET"));
  EXPECT_THAT(log(), HasSubstr("!*!* Linked packet to WWIVNET holds a damaged packet header"));
  EXPECT_FALSE(tree.exists(tree.name("LINKNETS.NET")));
  EXPECT_FALSE(tree.exists(tree.net_file(1, "LASTSYS.NET")));
}

TEST_P(AnalysisTest, ALearnedLineThatCannotBeWrittenIsWrittenOnceByTheNextRun) {
  const Bytes x = packet_bytes(inner_post("x\r\n"));
  give({linked_packet(2, 9, link_envelope("WWIVNET", "1"), x)});
  {
    // The disk takes no more LINKNETS.NET.
    FaultFs faults(test.fs());
    faults.fail_open_of("LINKNETS.NET");
    NoKeyboard keys;
    vorlix::Run r(faults, test.system(), test.console(), keys);
    QueueState r_queue;
    prepare(r);
    analyze_local_packets(r, r_queue, services);
  }
  EXPECT_FALSE(tree.exists(tree.name("LINKNETS.NET")));
  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(analyse(), 0);
  EXPECT_EQ(tree.read_file(tree.name("LINKNETS.NET")), "WWIVnet 1 LinkNet 9\r\n");
  EXPECT_TRUE(host(1) == x);
  EXPECT_EQ(analyse(), 0);
  EXPECT_EQ(tree.read_file(tree.name("LINKNETS.NET")), "WWIVnet 1 LinkNet 9\r\n");
}

// The first intent record of the run cannot be put in place (a full disk,
// say); later ones can.
class FirstRecordFails : public DosFsWrapper {
 public:
  using DosFsWrapper::DosFsWrapper;
  bool rename_new(std::string_view a, std::string_view b) override {
    if (!failed_ && dos_upper(a).ends_with("VORLIX.JN$")) {
      failed_ = true;
      return false;
    }
    return target_.rename_new(a, b);
  }

 private:
  bool failed_ = false;
};

TEST_P(AnalysisTest, AFailedCommitGivesTheHostItsPacketsAndKeepsOursApart) {
  const TestPacket mail = ssm_packet(2, 9, "for the host");
  const TestPacket linked =
      linked_packet(2, 9, link_envelope("WWIVNET", "1"), packet_bytes(inner_post("x\r\n")));
  give({mail, linked});
  FirstRecordFails fs(test.fs());
  NoKeyboard keys;
  vorlix::Run r(fs, test.system(), test.console(), keys);
  QueueState r_queue;
  prepare(r);
  EXPECT_EQ(analyze_local_packets(r, r_queue, services), 1);
  // Back for the host at once, ours marked and held, nothing delivered twice.
  const std::vector<ParsedPacket> left = local_packets();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].main_type(), 15);
  EXPECT_EQ(left[1].main_type(), 65535);
  EXPECT_TRUE(held(0) == packet_bytes(linked));
  EXPECT_TRUE(host(1).empty());
  EXPECT_THAT(log(), HasSubstr("!*!* Cannot commit the packets for the host;"));

  // The next run delivers it.
  EXPECT_EQ(analyse(), 0);
  EXPECT_TRUE(host(1) == packet_bytes(inner_post("x\r\n")));
  EXPECT_TRUE(held(0).empty());
}

// A failed commit that would have answered a sub add request: the request
// is not passed as handled (given back, the host would add the subscriber
// and the back issues would never go); the next run answers it, once.
TEST_P(AnalysisTest, ASubAddRequestAFailedCommitWouldHaveAnsweredIsAnsweredByTheNextRun) {
  TestPacket request;
  request.to_node = 7;
  request.from_node = 9;
  request.main_type = 16;
  request.minor_type = 42;
  const TestPacket answer = ssm_packet(9, 7, "back issues of 42");
  services.handle_sub_request = [&](vorlix::Run& run, HostQueue& queue, const Packet&, bool) {
    queue.add_raw(run.current_network().directory(), packet_bytes(answer));
    return true;
  };
  for (int fault = 0; fault < 2; ++fault) {
    SCOPED_TRACE(fault == 0 ? "the record's own rename fails" : "a write before it fails");
    give({ssm_packet(2, 9, "for the host"), request, ssm_packet(3, 9, "after it")});
    for (const std::string& f : host_packet_files(tree, tree.net_dir(0))) tree.remove(f);
    tree.remove(tree.net_file(0, "LOCAL.VLN"));
    for (const std::string& f : tree.list_dir(tree.net_dir(0)))
      if (dos_upper(f).ends_with(".VLS")) tree.remove(tree.net_dir(0) + "/" + f);
    FirstRecordFails no_record(test.fs());
    FaultFs no_write(test.fs());
    no_write.fail_write_number(1, true);
    NoKeyboard keys;
    vorlix::Run r(fault == 0 ? static_cast<DosFs&>(no_record) : no_write, test.system(),
                  test.console(), keys);
    QueueState r_queue;
    prepare(r);
    r.settings.back_issue_count = 2;
    test.run().settings.back_issue_count = 2;
    analyze_local_packets(r, r_queue, services);
    EXPECT_TRUE(host(0).empty());
    EXPECT_FALSE(tree.exists(local_net()));  // kept taken: the host has not seen the request
    EXPECT_EQ(analyse(), 0);
    EXPECT_TRUE(host(0) == packet_bytes(answer));
    const std::vector<ParsedPacket> left = local_packets();
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[1].main_type(), 16);  // the host adds the subscriber
    if (HasFailure()) return;
  }
}

// A file system on which renames into one network's queue fail as on a
// full disk (a rename may need a directory block).
class FullQueueDirFs : public DosFsWrapper {
 public:
  FullQueueDirFs(DosFs& real, std::string dir) : DosFsWrapper(real), dir_(dos_upper(dir)) {}
  bool rename_new(std::string_view from, std::string_view to) override {
    failed_ = dos_upper(to).starts_with(dir_) && dos_upper(to).ends_with(".NET");
    return !failed_ && target_.rename_new(from, to);
  }
  std::string last_error() override {
    return failed_ ? "No space left on device" : target_.last_error();
  }

 private:
  std::string dir_;
  bool failed_ = false;
};

// A commit one of whose packet files cannot be put in place after its
// record: the other network's file is in place already, so the record
// stays and the taken file with it; the next run finishes the commit from
// the record and every packet reaches the host once.
TEST_P(AnalysisTest, ACommitWhoseStepFailsAfterItsRecordIsFinishedOnceByTheNextRun) {
  TestPacket info;  // answered in this network
  info.to_node = 2;
  info.from_node = 9;
  info.main_type = 10;
  info.minor_type = 513;
  const TestPacket linked =
      linked_packet(2, 9, link_envelope("WWIVNET", "1"), packet_bytes(inner_post("x\r\n")));
  give({ssm_packet(2, 9, "for the host"), info, linked});
  {
    FullQueueDirFs fs(test.fs(), test.run().networks.entries[1].directory());
    NoKeyboard keys;
    vorlix::Run r(fs, test.system(), test.console(), keys);
    QueueState r_queue;
    prepare(r);
    EXPECT_EQ(analyze_local_packets(r, r_queue, services), 1);
  }
  const Bytes answered = host(0);
  EXPECT_FALSE(answered.empty());
  EXPECT_TRUE(host(1).empty());
  EXPECT_FALSE(tree.exists(local_net()));
  EXPECT_FALSE(commit_records(tree).empty());
  EXPECT_THAT(log(), HasSubstr("No space left on device); "));

  ASSERT_TRUE(recover_host_queue(test.run(), test_queue));
  EXPECT_EQ(analyse(), 0);
  EXPECT_TRUE(host(1) == packet_bytes(inner_post("x\r\n")));
  EXPECT_TRUE(host(0) == answered);
  const std::vector<ParsedPacket> left = local_packets();
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].main_type(), 15);
  EXPECT_EQ(left[1].main_type(), 65535);
  EXPECT_EQ(left[2].main_type(), 65535);
  EXPECT_TRUE(commit_records(tree).empty());
}

TEST_P(AnalysisTest, WhenNothingCanBeCommittedTheTakenFileIsKeptWhole) {
  const TestPacket linked =
      linked_packet(2, 9, link_envelope("WWIVNET", "1"), packet_bytes(inner_post("x\r\n")));
  give({ssm_packet(2, 9, "for the host"), linked});
  const Bytes given = tree.read_file(local_net());
  FaultFs fs(test.fs());
  fs.fail_rename_of("VORLIX.JN$");
  NoKeyboard keys;
  vorlix::Run r(fs, test.system(), test.console(), keys);
  QueueState r_queue;
  prepare(r);
  EXPECT_EQ(analyze_local_packets(r, r_queue, services), 1);
  // Not where the host reads: a live packet of ours there would go to dead.net.
  EXPECT_FALSE(tree.exists(local_net()));
  EXPECT_TRUE(tree.read_file(tree.net_file(0, "LOCAL.VLN")) == given);
  EXPECT_THAT(log(), HasSubstr("is kept for the next run; the host sees no"));
  EXPECT_EQ(analyse(), 0);
  EXPECT_TRUE(host(1) == packet_bytes(inner_post("x\r\n")));
  EXPECT_EQ(local_packets()[1].main_type(), 65535);
}

TEST_P(AnalysisTest, ARunThatStopsBeforeItsAnalysisHoldsOursAndGivesTheRestBack) {
  const TestPacket mail = ssm_packet(2, 9, "for the host");
  const TestPacket linked =
      linked_packet(2, 9, link_envelope("WWIVNET", "1"), packet_bytes(inner_post("x\r\n")));
  write_packet_file(tree, tree.net_file(0, "LOCAL.VLN"), {mail, linked});
  EXPECT_EQ(give_back_local_net(test.run(), test_queue), 0);
  const std::vector<ParsedPacket> left = local_packets();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].main_type(), 15);
  EXPECT_EQ(left[1].main_type(), 65535);
  EXPECT_TRUE(held(0) == packet_bytes(linked));
  EXPECT_TRUE(host(1).empty());
  EXPECT_FALSE(tree.exists(tree.net_file(0, "LOCAL.VLN")));
}

// The host rewrites local.net in place (the same inode) with other linked
// packets before the same last packet at the same offset: the record of how
// far the first file was handled must not be taken for the second's.
TEST_P(AnalysisTest, ANewLocalNetWithTheSameLastPacketIsWalkedFromItsStart) {
  const Bytes x = packet_bytes(inner_post("Body one.\r\n"));
  const Bytes y = packet_bytes(inner_post("Body two.\r\n"));
  const TestPacket mail = ssm_packet(2, 9, "for the host");
  TestPacket first = linked_packet(2, 9, link_envelope("WWIVNET", "1"), x);
  TestPacket second = linked_packet(2, 9, link_envelope("WWIVNET", "1"), y);
  first.date = 1000;
  second.date = 2000;
  give({first, mail});
  ASSERT_EQ(analyse(), 0);
  ASSERT_TRUE(host(1) == x);
  const Bytes again = packet_bytes(second) + packet_bytes(mail);
  {
    std::FILE* f = std::fopen(tree.path(local_net()).c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(again.data(), 1, again.size(), f), again.size());
    std::fclose(f);
  }
  EXPECT_EQ(analyse(), 0);
  EXPECT_TRUE(host(1) == x + y);
  Bytes expected = again;
  expected[8] = expected[9] = '\xFF';
  EXPECT_TRUE(tree.read_file(local_net()) == expected);
}

// Another program holds local.net (on Windows without delete sharing): the
// periodic run waits for it as long as TAKEWAIT= says, then says why and
// counts it as a failure; the host gets its file as it is.
TEST_P(AnalysisTest, ALocalNetThatCannotBeTakenIsWaitedForThenReported) {
  const TestPacket mail = ssm_packet(2, 9, "for the host");
  write_packet_file(tree, tree.net_file(0, "LOCAL.VLN"), {mail});
  give({mail});
  const Bytes given = tree.read_file(local_net());
  FaultFs fs(test.fs());
  fs.fail_rename_of("local.net");
  NoKeyboard keys;
  vorlix::Run r(fs, test.system(), test.console(), keys);
  QueueState r_queue;
  prepare(r);
  r.periodic = true;
  r.settings.take_wait_seconds = 3;
  analyze_local_packets(r, r_queue, services);
  EXPECT_EQ(test.system().delayed_ms, 3000u);
  EXPECT_THAT(log(), HasSubstr("!*!* Cannot take "));
  EXPECT_THAT(log(), HasSubstr("; the host reads it as it is."));
  EXPECT_GT(r.out.failures, 0);
  EXPECT_TRUE(tree.read_file(local_net()) == given);
}

// What the host sent to dead.net (a run killed before it took local.net):
// the first look takes none of what was there and says so; each form of
// ours added since is delivered once and marked deleted where it is, the
// host's own packets there left as they are.
TEST_P(AnalysisTest, FormsOfOursTheHostPutInDeadNetAreTakenBackOnce) {
  const std::string dead = tree.net_file(0, "dead.net");
  const Bytes x = packet_bytes(inner_post("Body one.\r\n"));
  const Bytes y = packet_bytes(inner_post("Body two.\r\n"));
  const Bytes before = packet_bytes(linked_packet(2, 9, link_envelope("WWIVNET", "1"), x));
  tree.write_file(dead, before);
  EXPECT_EQ(analyse(), 0);
  EXPECT_TRUE(host(1).empty());
  EXPECT_TRUE(tree.read_file(dead) == before);
  EXPECT_THAT(log(), HasSubstr(" holds 1 packets of ours from before this program looked at it;"));

  const TestPacket mail = ssm_packet(2, 9, "for the host");
  const Bytes gained =
      packet_bytes(linked_packet(2, 9, link_envelope("WWIVNET", "1"), y)) + packet_bytes(mail);
  tree.write_file(dead, before + gained);
  EXPECT_EQ(analyse(), 0);
  EXPECT_TRUE(host(1) == y);
  Bytes expected = before + gained;
  expected[before.size() + 8] = expected[before.size() + 9] = '\xFF';
  EXPECT_TRUE(tree.read_file(dead) == expected);
  EXPECT_TRUE(held(0).empty());
  // Looked at once: nothing twice.
  EXPECT_EQ(analyse(), 0);
  EXPECT_TRUE(host(1) == y);
  EXPECT_TRUE(tree.read_file(dead) == expected);
  // The sysop hands in what was there before the first look: once.
  tree.write_file(tree.net_file(0, "DEAD.VLD"), "");
  EXPECT_EQ(analyse(), 0);
  EXPECT_TRUE(host(1) == y + x);
  expected[8] = expected[9] = '\xFF';
  EXPECT_TRUE(tree.read_file(dead) == expected);
  EXPECT_EQ(analyse(), 0);
  EXPECT_TRUE(host(1) == y + x);
}

// The look at dead.net when a write (the disk full) or a read (an I/O
// error) fails, each in turn: whatever the faulted run did, it and the next
// deliver each form once, mark it where it is, and leave nothing of ours
// behind; the host's mail there stays as it was.
TEST_P(AnalysisTest, ALookAtDeadNetThatFailsAtAnyCallDeliversEachFormOnce) {
  const std::string dead = tree.net_file(0, "dead.net");
  const Bytes x = packet_bytes(inner_post("Body one.\r\n"));
  const Bytes y = packet_bytes(inner_post("Body two.\r\n"));
  const Bytes first = packet_bytes(linked_packet(2, 9, link_envelope("WWIVNET", "1"), x));
  const Bytes mail = packet_bytes(ssm_packet(2, 9, "for the host"));
  const Bytes gained =
      first + mail + packet_bytes(linked_packet(2, 9, link_envelope("WWIVNET", "1"), y));
  Bytes marked = gained;
  marked[8] = marked[9] = marked[first.size() + mail.size() + 8] =
      marked[first.size() + mail.size() + 9] = '\xFF';
  for (const bool reads : {false, true}) {
    unsigned calls = 0;
    for (unsigned n = 1; !HasFailure(); ++n) {
      SCOPED_TRACE((reads ? "read " : "write ") + std::to_string(n) + " fails");
      for (const std::string& f : host_packet_files(tree, tree.net_dir(1))) tree.remove(f);
      for (const std::string& f : tree.list_dir(tree.net_dir(0))) {
        if (dos_upper(f).ends_with(".VLH")) tree.remove(tree.net_dir(0) + "/" + f);
      }
      tree.remove(tree.gfiles_file("NETDAT0.LOG"));
      // Looked at when it was empty: all it holds came since.
      tree.write_file(tree.net_file(0, "DEAD.VLD"), "");
      tree.write_file(dead, gained);
      {
        FaultFs fs(test.fs());
        fs.plan().reason = reads ? "Input/output error" : "No space left on device";
        if (reads) {
          fs.fail_read_number(n);
        } else {
          fs.fail_write_number(n);
        }
        NoKeyboard keys;
        vorlix::Run r(fs, test.system(), test.console(), keys);
        QueueState r_queue;
        prepare(r);
        ASSERT_TRUE(recover_host_queue(r, r_queue));
        analyze_local_packets(r, r_queue, services);
        calls = reads ? fs.plan().reads : fs.plan().writes;
      }
      QueueState next_queue;
      ASSERT_TRUE(recover_host_queue(test.run(), next_queue));
      EXPECT_EQ(analyze_local_packets(test.run(), next_queue, services), 0);
      EXPECT_TRUE(host(1) == x + y || host(1) == y + x);
      EXPECT_TRUE(tree.read_file(dead) == marked);
      EXPECT_TRUE(held(0).empty());
      EXPECT_TRUE(badlink().empty());
      EXPECT_TRUE(commit_records(tree).empty());
      if (n > calls) break;  // the fault came after the last call
    }
  }
}

// A form the run refuses (a network it does not have) goes to BADLINK\,
// as one from local.net would; the host never gets it back.
TEST_P(AnalysisTest, AFormFromDeadNetTheRunRefusesGoesToBadlink) {
  const std::string dead = tree.net_file(0, "dead.net");
  const Bytes refused = packet_bytes(linked_packet(2, 9, link_envelope("FIDONET", "1"), "payload"));
  tree.write_file(tree.net_file(0, "DEAD.VLD"), "");
  tree.write_file(dead, refused);
  EXPECT_EQ(analyse(), 0);
  EXPECT_EQ(tree.read_file(tree.name("BADLINK") + "/" + tree.name("DFIDONET.NET")), "payload");
  EXPECT_TRUE(host(0).empty());
  EXPECT_TRUE(host(1).empty());
  EXPECT_TRUE(held(0).empty());
  Bytes marked = refused;
  marked[8] = marked[9] = '\xFF';
  EXPECT_TRUE(tree.read_file(dead) == marked);
}

// A file system that models what a power cut keeps of renames under the
// POSIX rules: a rename is on the disk only once its directory is synced
// after it (a directory kept for a sync to come is synced when its sync
// is made, not when it is asked for). It notes, as each commit's record
// takes its name (from then on the next start acts on it), the renames a
// cut at that point could still lose.
class RenameCacheFs : public DosFsWrapper {
 public:
  using DosFsWrapper::DosFsWrapper;
  bool rename(std::string_view from, std::string_view to) override {
    return noted(target_.rename(from, to), from, to);
  }
  bool rename_new(std::string_view from, std::string_view to) override {
    return noted(target_.rename_new(from, to), from, to);
  }
  bool sync_directory(std::string_view dir) override {
    const std::string host = dir_of_host(resolve(dir));
    std::erase_if(cached_, [&](const auto& r) { return r.first == host; });
    return target_.sync_directory(dir);
  }
  PendingSync directory_for_sync(std::string_view dir) override {
    return PendingSync(std::make_unique<Kept>(*this, std::string(dir)));
  }
  // For each record: the renames still in the cache as it took its name.
  std::vector<std::vector<std::string>> at_records;

 private:
  static std::string dir_of_host(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  }
  bool noted(bool ok, std::string_view from, std::string_view to) {
    if (!ok) return false;
    std::string host = resolve(to);
    if (dos_upper(host).ends_with(".VLC")) {
      std::vector<std::string> lost;
      for (const auto& r : cached_) lost.push_back(r.second);
      at_records.push_back(lost);
    }
    const std::string dir = dir_of_host(host.substr(0, host.find_last_of('/')));
    cached_.emplace_back(dir, std::string(from) + " -> " + std::string(to));
    return true;
  }
  class Kept : public FileHandle {
   public:
    Kept(RenameCacheFs& fs, std::string dir) : fs_(fs), dir_(std::move(dir)) {}
    long read(char*, size_t) override { return -1; }
    bool write(const char*, size_t) override { return false; }
    bool seek(uint64_t) override { return false; }
    std::optional<uint64_t> size() override { return std::nullopt; }
    bool resize(uint64_t) override { return false; }
    bool sync() override { return fs_.sync_directory(dir_); }
    std::optional<DosFileTime> get_time() override { return std::nullopt; }
    bool set_time(DosFileTime) override { return false; }
    bool close() override { return true; }

   private:
    RenameCacheFs& fs_;
    std::string dir_;
  };
  std::vector<std::pair<std::string, std::string>> cached_;  // directory, rename
};

// The take of local.net need not be on the disk before the walk, only
// before a commit's record that counts on it: no record takes its name
// while a power cut could still give the host back its local.net, the
// packets the record marks still in it. Taken at start-up, and by the
// analysis itself.
TEST_P(AnalysisTest, NoRecordIsOnTheDiskBeforeTheTakeOfLocalNet) {
  for (const bool at_start_up : {false, true}) {
    SCOPED_TRACE(at_start_up ? "taken at start-up" : "taken by the analysis");
    const Bytes x = packet_bytes(inner_post(at_start_up ? "First.\r\n" : "The second.\r\n"));
    give({linked_packet(2, 9, link_envelope("WWIVNET", "1"), x), ssm_packet(2, 9, "mail")});
    RenameCacheFs fs(test.fs());
    NoKeyboard keys;
    vorlix::Run r(fs, test.system(), test.console(), keys);
    QueueState r_queue;
    prepare(r);
    if (at_start_up) {
      ASSERT_TRUE(take_local_net(r, r_queue, r.current_network().directory()).taken());
    }
    EXPECT_EQ(analyze_local_packets(r, r_queue, services), 0);
    ASSERT_FALSE(fs.at_records.empty());
    for (const std::vector<std::string>& lost : fs.at_records)
      EXPECT_THAT(lost, ::testing::IsEmpty());
    EXPECT_TRUE(host(1).find(x) != Bytes::npos);
  }
}

// Each test runs once for each kind of tree. They differ in the case and the form of paths, which
// is why file names in the tests go through tree.name() or are chosen by lower_case().
INSTANTIATE_TEST_SUITE_P(Trees, AnalysisTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
