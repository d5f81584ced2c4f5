// Sub add requests answered with back issues and rules, or refused; the
// packets are checked byte for byte as the host would take them.
#include "subs/sub_request.h"

#include <gtest/gtest.h>

#include "console/version.h"
#include "subs/back_issues.h"
#include "subs/rules.h"
#include "subs/sub_test_tree.h"
#include "tests/support/message_base.h"
#include "tests/support/packet_files.h"

namespace vorlix {
namespace {

constexpr uint16_t kOwnNode = 1;   // on WWIVnet, network 0
constexpr uint16_t kOtherOwn = 2;  // on TestNet, network 1
constexpr uint16_t kAsker = 77;

// The length is needed: a string built from the literal alone would stop at the NUL and be empty,
// and the expected packets would lack their separators.
const std::string kNul("\0", 1);

// Sub 0 GENERAL: GENCHAT on WWIVnet (open); sub 1 CHAT: 42 on WWIVnet (open,
// public) and on TestNet; sub 2 CLOSED: CLOSED with flags 2.
class SubRequestTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  // The order of the subboard calls gives the sub numbers that the ! lines of the table refer to.
  // The first number after a sub type is its flags: automatic requests are answered for 1 and 3,
  // so CLOSED with 2 can be had on demand alone. SUBSEND=5 is the number of back issues to send.
  SubRequestTest() {
    tree.network("WWIVnet", kOwnNode).network("TestNet", kOtherOwn).network_version(38);
    tree.settings_file("SUBSEND=5\n");
    tree.subboard("General", "GENERAL").subboard("Chat", "CHAT").subboard("Closed", "CLOSED");
    std::string xtr =
        "!0\n@General\n#0\n$WWIVnet GENCHAT 1 1 0\n"
        "!1\n$WWIVnet 42 3 1 0\n$TestNet 42 1 9 0\n"
        "!2\n$WWIVnet CLOSED 2 1 0\n";
    write_subs_xtr(tree, tree.lower_case() ? xtr : HostTree::crlf(xtr));
  }

  // Posts 1..n of a sub, each its text in the block file.
  void posts(std::string_view sub, int n, int count = -1) {
    // The default -1 leaves the count to the helper; another value makes the header file claim a
    // number of posts that differs from the records written.
    write_numbered_posts(
        tree, sub, static_cast<uint16_t>(n),
        [](uint16_t i) {
          return NumberedPost{static_cast<uint16_t>(100 + i), 1000u + i, text_of(i)};
        },
        count);
  }
  static std::string text_of(int i) {
    return "SENDER " + std::to_string(i) + " #" + std::to_string(i) + " @1\r\nbody " +
           std::to_string(i) + "\x1A";
  }

  // What a back issue of post i looks like (as is, from the post's node).
  TestPacket back_issue(int i, std::string_view name, uint16_t minor) {
    // Node 100 + i and date 1000 + i must agree with what posts writes. The name is given as the
    // request spelled it, since the packet repeats that spelling; an empty one stands for a
    // numbered sub type, sent as main type 3 without a name field.
    TestPacket p;
    p.to_node = kAsker;
    p.from_node = static_cast<uint16_t>(100 + i);
    p.from_user = static_cast<uint16_t>(i);
    p.main_type = name.empty() ? 3 : 26;
    p.minor_type = minor;
    p.date = 1000u + static_cast<uint32_t>(i);
    std::string text = text_of(i);
    text.pop_back();  // the Ctrl-Z ends it
    p.data =
        (name.empty() ? "" : std::string(name) + kNul) + "Post " + std::to_string(i) + kNul + text;
    return p;
  }
  // The packet date is read from the test clock but the time in the heading is fixed text, so the
  // two agree while a test leaves the clock alone. own is this system's node number on the network
  // the post goes out on.
  TestPacket rules_post(TestRun& t, uint16_t to, uint16_t own, std::string_view name,
                        uint16_t minor, std::string_view title, std::string_view body) {
    TestPacket p;
    p.to_node = to;
    p.from_node = own;
    p.main_type = name.empty() ? 3 : 26;
    p.minor_type = minor;
    p.date = static_cast<uint32_t>(t.system().now());
    p.data = (name.empty() ? "" : std::string(name) + kNul) + std::string(title) + kNul +
             "Zentrova/Vorlix[" + kVersionText + "] @" + std::to_string(own) +
             "\r\nTue Dec 22 14:11:10 2026\r\n" + std::string(body);
    return p;
  }
  TestPacket refusal(TestRun& t) {
    TestPacket p = ssm_packet(kAsker, kOwnNode,
                              "Sorry you are not allowed to subscribe to any sub hosted by "
                              "@1.WWIVnet.",
                              static_cast<uint32_t>(t.system().now()));
    return p;
  }

  // Each call has a queue of its own and commits it, so sent can read the packets right after. The
  // served requests live in subs, which the caller keeps, and so carry over from one call to the
  // next.
  void request(TestRun& t, SubsState& subs, uint16_t node, uint16_t type, std::string_view name,
               bool on_demand = false) {
    QueueState t_queue;
    HostQueue queue(t.run(), t_queue);
    handle_sub_request(t.run(), subs, queue, node, type, name, on_demand);
    queue.commit();
  }
  Bytes sent(size_t network = 0) { return host_packet_bytes(tree, tree.net_dir(network)); }
  std::string network_log() {
    return without_queue_lines(tree.read_file(tree.gfiles_file("NETDAT0.LOG")));
  }

  HostTree tree{GetParam()};
};

TEST_P(SubRequestTest, SendsTheLastPostsInOrderWithTheirLogAndStatusLines) {
  posts("GENERAL", 12);
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  // The request's own spelling goes into the packets, while the log and the console name the sub
  // type as the table spells it.
  request(t, subs, kAsker, 0, "genchat");
  std::vector<TestPacket> want;
  // Twelve posts with five to send: 12 - 5 + 1 = 8 is the first, and the oldest of them goes out
  // first.
  for (int i = 8; i <= 12; ++i) want.push_back(back_issue(i, "genchat", 0));
  EXPECT_EQ(sent(), packet_file_bytes(want));
  EXPECT_EQ(network_log(), "+Got Sub request for Type GENCHAT, 5 back issue subs were sent.\r\n");
  std::string console = t.console_bytes();
  for (int i = 1; i <= 5; ++i) {
    std::string line = "Sending Back Issue Subs #" + std::to_string(i) + "/5 for type: GENCHAT..";
    EXPECT_NE(console.find(line), std::string::npos) << line;
  }
}

TEST_P(SubRequestTest, FewerPostsThanAskedAreAllSentAndNoneGiveZero) {
  posts("CHAT", 3);
  {
    TestRun t(tree);
    QueueState t_queue;
    SubsState subs;
    start_sub_run(t.run(), subs);
    request(t, subs, kAsker, 42, "");
  }
  EXPECT_EQ(sent(), packet_file_bytes(
                        {back_issue(1, "", 42), back_issue(2, "", 42), back_issue(3, "", 42)}));
  EXPECT_EQ(network_log(), "+Got Sub request for Type 42, 3 back issue subs were sent.\r\n");
  // A header file without posts is still answered from and logs 0; a missing one logs no such
  // line, as NamedSubsGetRulesByName checks. The log is removed next so that the first run's line
  // is not compared again.
  posts("GENERAL", 0);
  tree.remove(tree.gfiles_file("NETDAT0.LOG"));
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  request(t, subs, kAsker + 1, 0, "GENCHAT");
  EXPECT_EQ(network_log(), "+Got Sub request for Type GENCHAT, 0 back issue subs were sent.\r\n");
}

TEST_P(SubRequestTest, PostsWrittenHereOrByThisSystemComeFromItsOwnNode) {
  BlockFileBytes blocks;
  auto post = [&](int8_t network, uint16_t node, uint16_t block) {
    TestPost p;
    p.title = "T";
    p.network = network;
    p.node = node;
    p.user = 4;
    p.location = blocks.add("S\r\nx\x1A", 0, {block});
    return p;
  };
  // Written here; by this system on TestNet; from node 55 of WWIVnet.
  write_sub_headers(tree, "CHAT", {post(1, 0, 1), post(1, kOtherOwn, 2), post(0, 55, 3)});
  tree.write_file(block_file_path(tree, "CHAT"), blocks.bytes());
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  request(t, subs, kAsker, 42, "");
  ParsedPacketFile got = parse_packet_file(sent());
  ASSERT_EQ(got.packets.size(), 3u);
  // The first two posts are this system's own: node 0 means written here, and node 2 is its number
  // on TestNet. They leave on WWIVnet, so both carry its number there, 1. The third keeps its node
  // 55.
  EXPECT_EQ(got.packets[0].from_node(), kOwnNode);
  EXPECT_EQ(got.packets[1].from_node(), kOwnNode);
  EXPECT_EQ(got.packets[2].from_node(), 55);
  for (const ParsedPacket& p : got.packets) {
    EXPECT_EQ(p.from_user(), 4);
    EXPECT_EQ(p.data, "T" + kNul + "S\r\nx");
  }
}

// A header file that says more posts than it holds: the last ones it holds.
TEST_P(SubRequestTest, ACountBeyondTheRecordsEndsAtTheLastRecord) {
  posts("CHAT", 3, 40000);
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  request(t, subs, kAsker, 42, "");
  EXPECT_EQ(sent(), packet_file_bytes(
                        {back_issue(1, "", 42), back_issue(2, "", 42), back_issue(3, "", 42)}));
}

TEST_P(SubRequestTest, AForeignPostIsSentFromThisSystemWithItsSenderLineRewritten) {
  BlockFileBytes blocks;
  TestPost p;
  p.title = "From afar";
  p.network = 1;  // TestNet
  p.node = 123;
  p.user = 5;
  p.date = 4242;
  p.location = blocks.add("JOHN DOE #5 @123.TESTNET\r\n\r\nHello\x1A", 0, {1});
  // Neither of the next two posts can be rewritten: a title of 80 characters is one too long, and
  // a text without CR has no sender line to replace. Both are skipped, and the post before them
  // still goes out.
  TestPost skipped_title = p;
  skipped_title.title = std::string(80, 'T');
  TestPost no_cr = p;
  no_cr.location = blocks.add("no line end", 0, {2});
  write_sub_headers(tree, "GENERAL", {p, skipped_title, no_cr});
  tree.write_file(block_file_path(tree, "GENERAL"), blocks.bytes());
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  request(t, subs, kAsker, 0, "GENCHAT");
  TestPacket want;
  want.to_node = kAsker;
  want.from_node = kOwnNode;
  want.main_type = 26;
  want.date = 4242;
  // The network name is the configured TestNet, not the TESTNET of the text, and version 38 gives
  // the form with the name in double backquotes and the node behind it. The Ctrl-Z that ends the
  // stored text is not sent.
  want.data = "GENCHAT" + kNul + "From afar" + kNul + "``JOHN DOE`` #5@123.TestNet\r\n\r\nHello";
  EXPECT_EQ(sent(), packet_bytes(want));
  EXPECT_EQ(network_log(), "+Got Sub request for Type GENCHAT, 3 back issue subs were sent.\r\n");
}

// One call of rewrite_sender_line: text, user and version go in, line is the replacement expected
// and taken the number of bytes of text it stands for, line end included. With known_origin false
// the network name is left empty.
struct RewriteCase {
  const char* name;
  std::string text;
  uint16_t user;
  uint16_t version;
  bool known_origin;
  std::optional<std::string> line;  // none: not sent
  size_t taken;
};

TEST(SenderLine, IsRewrittenByEveryRule) {
  // The longest line accepted has 199 characters, and one L more is refused. With its CR LF the
  // accepted line takes 201 bytes.
  const std::string long_line(199, 'L');
  // Version 35 gives the new form, 34 still the old one. JOHN DOE #5 @123.X is 18 characters, so
  // with CR LF 20 bytes are taken; a lone CR adds 1. A name already between double backquotes is
  // kept up to the last pair. With an unknown origin each \x03 goes together with the digit after
  // it, and the node behind the @ becomes this system's, 1. Those literals are split because the
  // digit would otherwise be read as part of the hex escape.
  const RewriteCase cases[] = {
      {"user, new form", "JOHN DOE #5 @123.X\r\nrest", 5, 35, true,
       "``JOHN DOE`` #5@123.Origin\r\n", 20},
      {"user, old form", "JOHN DOE #5 @123.X\r\nrest", 5, 34, true,
       "``JOHN DOE`` Origin #5 AT 123\r\n", 20},
      {"no user, new form", "JOHN DOE #5 @123.X\r\nrest", 0, 38, true, "JOHN DOE@123.Origin\r\n",
       20},
      {"no user, old form", "JOHN DOE #5 @123.X\r\nrest", 0, 20, true, "Origin JOHN DOE AT 123\r\n",
       20},
      {"marker kept, no user", "``Jo`` Jo Doe #1 @9\rrest", 0, 38, true,
       "``Jo``  Jo Doe #1 @9@123.Origin\r\n", 20},
      {"marker kept, user", "``Jo`` Jo Doe\r\n", 5, 38, true, "``Jo`` #5@123.Origin\r\n", 15},
      {"last pair closes", "``a``b``c\r\n", 5, 38, true, "``a``b`` #5@123.Origin\r\n", 11},
      {"hash without digit stays", "A #x\r\n", 0, 38, true, "A #x@123.Origin\r\n", 6},
      {"only a number", "#5\r\n", 5, 38, true, "#5@123.Origin\r\n", 4},
      {"only a number, no user", "#5\r\n", 0, 38, true, "#0@123.Origin\r\n", 4},
      {"longest line", long_line + "\r\n", 0, 38, true, long_line + "@123.Origin\r\n", 201},
      {"line too long", long_line + "L\r\n", 0, 38, true, std::nullopt, 0},
      {"no CR", "JOHN\n", 0, 38, true, std::nullopt, 0},
      {"unknown origin",
       "J\x03"
       "5OE @44.net X\r\n",
       3, 38, false, "JOE @1.net X\r\n", 17},
      {"unknown origin, no @", "JOE\r\n", 3, 38, false, "JOE\r\n", 5},
      {"unknown origin, long",
       "\x03"
       "1" +
           std::string(150, 'w') + " @7\r\n",
       3, 38, false, std::string(150, 'w') + " @1\r\n", 157},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    SenderOrigin o;
    o.from_node = 123;
    o.from_user = c.user;
    if (c.known_origin) o.network_name = "Origin";
    o.own_node = 1;
    o.network_version = c.version;
    std::optional<NewSender> got = rewrite_sender_line("title", c.text, o);
    ASSERT_EQ(got.has_value(), c.line.has_value());
    if (!got) continue;
    EXPECT_EQ(got->line, *c.line);
    EXPECT_EQ(got->taken, c.taken);
  }
  // The title has a limit of its own, tried with a line that can be rewritten: 79 characters pass,
  // 80 do not.
  SenderOrigin o;
  o.network_name = "Origin";
  EXPECT_FALSE(rewrite_sender_line(std::string(80, 't'), "A\r\n", o));
  EXPECT_TRUE(rewrite_sender_line(std::string(79, 't'), "A\r\n", o));
}

TEST_P(SubRequestTest, AutomaticRequestsNeedAnOpenSubOnThisNetwork) {
  posts("GENERAL", 1);
  posts("CLOSED", 1);
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  request(t, subs, kAsker, 0, "CLOSED");     // flags 2
  request(t, subs, kAsker, 0, "NOSUCHSUB");  // not carried
  // One more than the 80 characters a key may have, so the request ends before the table is
  // searched.
  request(t, subs, kAsker, 0, std::string(81, 'G'));
  // The search is made for the current network, so a name that is open on WWIVnet finds nothing
  // here.
  t.run().networks.current = 1;  // GENCHAT is not on TestNet
  request(t, subs, kAsker, 0, "GENCHAT");
  EXPECT_EQ(sent(0), "");
  EXPECT_EQ(sent(1), "");
  EXPECT_EQ(network_log(), "");
}

TEST_P(SubRequestTest, EachNodeAndSubIsAnsweredOncePerRun) {
  posts("GENERAL", 1);
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  request(t, subs, kAsker, 0, "GENCHAT");
  // Served requests are compared without regard to case, so this one counts as answered already.
  // The next comes from another node and is answered on its own.
  request(t, subs, kAsker, 0, "genchat");
  request(t, subs, kAsker + 1, 0, "GENCHAT");
  ParsedPacketFile got = parse_packet_file(sent());
  ASSERT_EQ(got.packets.size(), 2u);
  EXPECT_EQ(got.packets[0].to_node(), kAsker);
  EXPECT_EQ(got.packets[1].to_node(), kAsker + 1);
  ASSERT_EQ(subs.served_requests.size(), 2u);
  EXPECT_EQ(subs.served_requests[0].type_text, "GENCHAT");
}

TEST_P(SubRequestTest, SubscribersAreAnsweredOnlyOnDemand) {
  posts("GENERAL", 1);
  posts("CLOSED", 1);
  // A subscriber list as WWIV 5 names it: the sub type as the request spells it.
  tree.write_text(tree.net_dir(0) + (tree.lower_case() ? "/nGENCHAT.net" : "/NGENCHAT.NET"),
                  "12\n  77 a comment\n");
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  request(t, subs, kAsker, 0, "GENCHAT");
  EXPECT_EQ(sent(), "");
  // On demand the flags and the subscriber list are passed over, so the listed node gets its posts
  // and so does the sub with flags 2. Nothing is noted as served either, which is why that list is
  // empty at the end.
  request(t, subs, kAsker, 0, "GENCHAT", true);
  request(t, subs, kAsker, 0, "CLOSED", true);
  ParsedPacketFile got = parse_packet_file(sent());
  ASSERT_EQ(got.packets.size(), 2u);
  EXPECT_EQ(got.packets[0].data.substr(0, 8), "GENCHAT" + kNul);
  EXPECT_EQ(got.packets[1].data.substr(0, 7), "CLOSED" + kNul);
  EXPECT_TRUE(subs.served_requests.empty());
}

// WWIV 5 keeps one list per spelling of the sub type in the requests it took.
TEST_P(SubRequestTest, ANodeListedInAnySpellingOfTheListSubscribes) {
  if (!tree.lower_case()) GTEST_SKIP() << "one spelling per name on DOS";
#ifdef _WIN32
  GTEST_SKIP() << "names that differ only in case are one file on Windows";
#endif
  posts("GENERAL", 1);
  tree.write_text(tree.net_dir(0) + "/nGENCHAT.net", "7\n");
  tree.write_text(tree.net_dir(0) + "/ngenchat.net", "8\n");
  tree.write_text(tree.net_dir(0) + "/NGenChat.NET", "9\n");
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  // The lookup goes through every list whose name matches without regard to case, so nodes 7, 8
  // and 9 are found though each stands in a different file. Node 10 is in none of them and gets
  // the post.
  for (int node : {7, 8, 9}) request(t, subs, static_cast<uint16_t>(node), 0, "genchat");
  EXPECT_EQ(sent(), "");
  request(t, subs, 10, 0, "GENCHAT");
  ParsedPacketFile got = parse_packet_file(sent());
  ASSERT_EQ(got.packets.size(), 1u);
  EXPECT_EQ(got.packets[0].to_node(), 10);
}

TEST_P(SubRequestTest, BarredNodesGetOneRefusalEvenOnDemand) {
  posts("GENERAL", 2);
  tree.write_text(tree.net_file(0, "DISALLOW.NET"), "5\n  77 barred\n");
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  // The sub is looked up before DISALLOW.NET is read, so a barred node that asks for an unknown
  // sub gets no refusal.
  request(t, subs, kAsker, 0, "NOSUCHSUB");
  EXPECT_EQ(sent(), "");
  request(t, subs, kAsker, 0, "GENCHAT");
  request(t, subs, kAsker, 0, "GENCHAT", true);
  // A refusal returns before the request is noted as served, so the second request is refused
  // again, and neither writes a log line.
  EXPECT_EQ(sent(), packet_file_bytes({refusal(t), refusal(t)}));
  EXPECT_EQ(network_log(), "");
}

TEST_P(SubRequestTest, RulesFollowTheBackIssuesOnEveryNetworkOfTheSub) {
  posts("CHAT", 1);
  write_rules_file(tree, 0, "R42.TXT", "~Welcome to the chat sub\r\nBe nice.\r\n");
  write_rules_file(tree, 0, "R42.2", "No title here\r\nsecond\r\n");
  write_rules_file(tree, 1, "R42.1", "");
  write_rules_file(tree, 0, "RGENCHAT.TXT", "not for this sub");
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  request(t, subs, kAsker, 42, "");
  // The back issue comes first, then the rules in order of file name, R42.2 before R42.TXT. Back
  // issues go out on the network of the request, while rules go out on each network that carries
  // the sub, from this system's node number there.
  EXPECT_EQ(sent(0),
            packet_file_bytes({back_issue(1, "", 42),
                               rules_post(t, kAsker, kOwnNode, "", 42, "Rules for this Subboard",
                                          "No title here\r\nsecond\r\n"),
                               rules_post(t, kAsker, kOwnNode, "", 42, "Welcome to the chat sub",
                                          "Be nice.\r\n")}));
  EXPECT_EQ(sent(1),
            packet_bytes(rules_post(t, kAsker, kOtherOwn, "", 42, "Rules for this Subboard", "")));
  const std::string r2 = tree.lower_case() ? "r42.2" : "R42.2";
  const std::string rt = tree.lower_case() ? "r42.txt" : "R42.TXT";
  const std::string r1 = tree.lower_case() ? "r42.1" : "R42.1";
  EXPECT_EQ(network_log(),
            "+Got Sub request for Type 42, 1 back issue subs were sent.\r\n"
            "!  Sent file " +
                r2 +
                " for: (Chat on WWIVnet)...\r\n"
                "!  Sent file " +
                rt +
                " for: (Chat on WWIVnet)...\r\n"
                "!  Sent file " +
                r1 + " for: (Chat on TestNet)...\r\n");
}

TEST_P(SubRequestTest, NamedSubsGetRulesByName) {
  write_rules_file(tree, 0, "RGENCHAT.1", "~T\nbody");
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  request(t, subs, kAsker, 0, "genchat");  // no header file: rules only
  // The request said genchat, but a rules post takes the name from the table, unlike a back issue.
  EXPECT_EQ(sent(), packet_bytes(rules_post(t, kAsker, kOwnNode, "GENCHAT", 0, "T", "body")));
  EXPECT_EQ(network_log().find("+Got"), std::string::npos);
}

TEST_P(SubRequestTest, NoMemoryForAForeignPostStopsTheRequestBeforeTheRules) {
  BlockFileBytes blocks;
  TestPost p;
  p.title = std::string(60, 'f');
  p.network = 1;
  p.node = 123;
  p.location = blocks.add(std::string(3000, 'x') + "\r\n", 0, {1, 2, 3, 4, 5, 6});
  write_sub_headers(tree, "GENERAL", {p});
  tree.write_file(block_file_path(tree, "GENERAL"), blocks.bytes());
  write_rules_file(tree, 0, "RGENCHAT.1", "rules");
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  // The small rules file would fit this limit, but send_back_issues returns true when it runs out
  // of memory, and handle_sub_request then leaves the rules out.
  t.system().set_allocation_limit(3100);  // the text (6 blocks), not title and text
  request(t, subs, kAsker, 0, "GENCHAT");
  EXPECT_EQ(sent(), "");
}

TEST_P(SubRequestTest, AddRequestPacketsGiveNodeNumberAndName) {
  posts("GENERAL", 1);
  TestRun t(tree);
  QueueState t_queue;
  SubsState subs;
  start_sub_run(t.run(), subs);
  Packet packet;
  packet.header.set_from_node(kAsker);
  packet.header.set_main_type(16);
  // The name ends at the first NUL; with junk taken along, the key would match no sub. The queue
  // is made here because request calls the other overload.
  packet.data = "GENCHAT" + kNul + "junk";
  HostQueue queue(t.run(), t_queue);
  handle_sub_request(t.run(), subs, queue, packet);
  queue.commit();
  EXPECT_EQ(sent(), packet_bytes(back_issue(1, "GENCHAT", 0)));
}

TEST(CurrentTimeText, IsTwentyFourCharactersOfLocalTime) {
  HostTree tree;
  TestRun t(tree);
  QueueState t_queue;
  EXPECT_EQ(current_time_text(t.run()), "Tue Dec 22 14:11:10 2026");
  // A day below 10 gets a blank in place of its first digit, so the text keeps its length.
  t.system().set_clock(1998, 7, 3, 9, 5, 2);
  EXPECT_EQ(current_time_text(t.run()), "Fri Jul  3 09:05:02 1998");
}

// Each TEST_P above runs once on a DOS tree and once on a WWIV 5 tree, which differ in the case of
// file names; the plain TEST cases run once.
INSTANTIATE_TEST_SUITE_P(Flavours, SubRequestTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
