// The built program answering /B, in both kinds of BBS tree: the back issues
// and the rules of a sub for a node that already subscribes, handed to the
// host as packet files.
#include <gtest/gtest.h>

#include <string>

#include "console/version.h"
#include "tests/e2e/program_run.h"
#include "tests/support/host_tree.h"
#include "tests/support/message_base.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"

namespace vorlix {
namespace {

// The length is passed because a string built from the literal alone would stop at the null and be
// empty. It ends the subtype and title fields in the packet data.
const std::string kNul("\0", 1);

// Fixture for a BBS whose network 0 (WWIVnet, node 1) carries the sub Chat as type TNCHAT. Each
// test adds posts, rules or packets to the tree, runs the program in its root, then reads back the
// packets and logs.
class SubsE2e : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  SubsE2e() {
    tree.network_version(38).network("WWIVnet", 1).network("TestNet", 2);
    // SUBSEND=2 is why the tests below write three posts and expect only numbers 2 and 3 to be
    // sent.
    tree.settings_file("SUBSEND=2\n").subboard("Chat", tree.lower_case() ? "tnchat" : "TNCHAT");
    const std::string xtr = "!0\n$WWIVnet TNCHAT 1 1 0\n@\n#0\n";
    write_subs_xtr(tree, tree.lower_case() ? xtr : HostTree::crlf(xtr));
    // /B sends only to a node the network has.
    write_system_list(tree, 0, {system_record(77, 0)});
  }
  ProgramResult vorlix(const std::vector<std::string>& args) {
    ProgramLaunch s;
    s.cwd = tree.root();
    s.executable = vorlix_binary();
    // The first argument is the program's own name; the switches under test follow it.
    s.argv.push_back(s.executable);
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    return run_to_end(s);
  }
  // Built from the test parameter before the constructor's body runs, so the body can already fill
  // it.
  HostTree tree{GetParam()};
};

TEST_P(SubsE2e, BackIssuesAndRulesForANodeAlreadySubscribed) {
  // Post i is dated 5000 + i and its text ends in \x1A, which the expected packet data below
  // lacks.
  write_numbered_posts(tree, tree.lower_case() ? "tnchat" : "TNCHAT", 3, [](uint16_t i) {
    return NumberedPost{0, 5000u + i, "Sysop #1 @1\r\nText " + std::to_string(i) + "\x1A"};
  });
  write_rules_file(tree, 0, "RTNCHAT.TXT", "~House rules\r\nBe kind.\r\n");
  // Listing 77 as a subscriber beforehand is what makes this the case of a node that already has
  // the sub.
  tree.write_text(tree.net_dir(0) + (tree.lower_case() ? "/nTNCHAT.net" : "/NTNCHAT.NET"), "77\n");

  // The type is asked for in lower case on purpose: the back issues carry it as typed, while the
  // rules packet carries TNCHAT.
  ProgramResult r = vorlix({"/B:77,tnchat"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Back Issue Subs Sending to @77 for subtype: tnchat\n"), std::string::npos);

  ParsedPacketFile got = parse_packet_file(host_packet_bytes(tree, tree.net_dir(0)));
  EXPECT_EQ(got.rest, "");
  ASSERT_EQ(got.packets.size(), 3u);
  // Packet i holds post i + 2: for i = 0 that is user 2, date 5002 and title "Post 2".
  for (int i = 0; i < 2; ++i) {
    const ParsedPacket& p = got.packets[static_cast<size_t>(i)];
    EXPECT_EQ(p.to_node(), 77);
    EXPECT_EQ(p.from_node(), 1);
    EXPECT_EQ(p.from_user(), i + 2);
    EXPECT_EQ(p.main_type(), 26);
    EXPECT_EQ(p.minor_type(), 0);
    EXPECT_EQ(p.date(), 5002u + static_cast<uint32_t>(i));
    EXPECT_EQ(p.data, "tnchat" + kNul + "Post " + std::to_string(i + 2) + kNul +
                          "Sysop #1 @1\r\nText " + std::to_string(i + 2));
  }
  const ParsedPacket& rules = got.packets[2];
  EXPECT_EQ(rules.main_type(), 26);
  EXPECT_EQ(rules.from_user(), 0);
  // The first line of the rules file, without its tilde, has become the title, so the text after
  // the head starts with the line break that followed it.
  const std::string head =
      "TNCHAT" + kNul + "House rules" + kNul + "Zentrova/Vorlix[" + kVersionText + "] @1\r\n";
  // The 24 characters after the head are not compared. The size is asserted first because substr
  // throws when its start lies past the end.
  ASSERT_GT(rules.data.size(), head.size() + 24);
  EXPECT_EQ(rules.data.substr(0, head.size()), head);
  EXPECT_EQ(rules.data.substr(head.size() + 24), "\r\nBe kind.\r\n");
  EXPECT_EQ(rules.length(), rules.data.size());

  const std::string log = without_queue_lines(tree.read_file(tree.gfiles_file("NETDAT0.LOG")));
  EXPECT_EQ(log,
            "+Got Sub request for Type TNCHAT, 2 back issue subs were sent.\r\n"
            "!  Sent file " +
                std::string(tree.lower_case() ? "rtnchat.txt" : "RTNCHAT.TXT") +
                " for: (Chat on WWIVnet)...\r\n");
  EXPECT_TRUE(queue_work_files(tree, tree.net_dir(0)).empty());
}

TEST_P(SubsE2e, AForeignPostIsReaddressedForEitherNetworkVersion) {
  const std::string sub = tree.lower_case() ? "tnchat" : "TNCHAT";
  BlockFileBytes blocks;
  TestPost p;
  p.title = "Far away";
  p.network = 1;  // came in over TestNet
  p.node = 123;
  p.user = 5;
  p.date = 777;
  // The header finds its text through this location, so the headers and the block file must both
  // come from the same blocks object.
  p.location = blocks.add("JOHN DOE #5 @123.TESTNET\r\nWed Dec 23 2026\r\nHi\x1A", 0, {1});
  write_sub_headers(tree, sub, {p});
  tree.write_file(block_file_path(tree, sub), blocks.bytes());
  struct Case {
    uint16_t version;
    const char* line;
  };
  // The sender line of the stored post is rewritten in a form that depends on the network version,
  // with the network's name spelled as in the network table (TestNet, not TESTNET).
  for (Case c : {Case{38, "``JOHN DOE`` #5@123.TestNet\r\n"},
                 Case{34, "``JOHN DOE`` TestNet #5 AT 123\r\n"}}) {
    SCOPED_TRACE(c.version);
    tree.network_version(c.version);
    // The packets of the round before must go, or the comparison of all the bytes at the end of
    // the loop would see them too.
    for (const std::string& f : host_packet_files(tree, tree.net_dir(0))) tree.remove(f);
    ProgramResult r = vorlix({"/B:77,TNCHAT"});
    EXPECT_EQ(r.exit_code, 0);
    TestPacket want;
    want.to_node = 77;
    // The packet leaves as from node 1; the real origin, node 123, survives only in the sender
    // line of the text.
    want.from_node = 1;
    want.main_type = 26;
    want.date = 777;
    want.data = "TNCHAT" + kNul + "Far away" + kNul + c.line + "Wed Dec 23 2026\r\nHi";
    EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(0)), packet_bytes(want));
  }
}

// The host's network software runs VORLIX before it reads local.net: the
// request is answered and left for the host, which adds the subscriber.
TEST_P(SubsE2e, AnAddRequestInLocalNetIsAnsweredAndLeftForTheHost) {
  write_numbered_posts(tree, tree.lower_case() ? "tnchat" : "TNCHAT", 3, post_from_node_40);
  // There is no tilde line here, so the rules go out under the title "Rules for this Subboard".
  write_rules_file(tree, 0, "RTNCHAT.TXT", "Be kind.\r\n");
  TestPacket request;  // as WWIV 5's own tool sends it
  request.to_node = 1;
  // Node 88 is not in the system list the fixture writes, which holds only 77, yet its request is
  // answered.
  request.from_node = 88;
  request.main_type = 16;
  request.data = "TNCHAT" + kNul;
  TestPacket mail = email_packet(1, 1, 88, 1, "Hi", "Mail\r\n", 99);
  const Bytes local = packet_file_bytes({mail, request, request});
  const std::string local_path = tree.net_file(0, "local.net");
  tree.write_file(local_path, local);

  ProgramResult r = vorlix({".0"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(tree.read_file(local_path), local);  // every packet stays live for the host

  std::vector<TestPacket> want;
  // Starts at 2 because SUBSEND=2 leaves out the oldest of the three posts.
  for (uint16_t i = 2; i <= 3; ++i) {
    TestPacket p;
    p.to_node = 88;
    p.from_node = 40;
    p.from_user = i;
    p.main_type = 26;
    p.date = 6000u + i;
    p.data = "TNCHAT" + kNul + "Post " + std::to_string(i) + kNul + "Someone #" +
             std::to_string(i) + " @40\r\nText";
    want.push_back(p);
  }
  // Answered once, though asked twice: the back issues, then the rules.
  ParsedPacketFile got = parse_packet_file(host_packet_bytes(tree, tree.net_dir(0)));
  ASSERT_EQ(got.packets.size(), 3u);
  // Headers and data are joined in file order, so one comparison covers every header field and
  // both texts.
  EXPECT_EQ(
      got.packets[0].header + got.packets[0].data + got.packets[1].header + got.packets[1].data,
      packet_file_bytes(want));
  const std::string head = "TNCHAT" + kNul + "Rules for this Subboard" + kNul + "Zentrova/Vorlix[" +
                           kVersionText + "] @1\r\n";
  ASSERT_GT(got.packets[2].data.size(), head.size() + 24);
  EXPECT_EQ(got.packets[2].data.substr(0, head.size()), head);
  EXPECT_EQ(got.packets[2].data.substr(head.size() + 24), "\r\nBe kind.\r\n");
  EXPECT_EQ(got.packets[2].to_node(), 88);
  EXPECT_NE(tree.read_file(tree.gfiles_file("NETDAT0.LOG"))
                .find("+Got Sub request for Type TNCHAT, 2 back issue subs were sent.\r\n"),
            std::string::npos);
}

TEST_P(SubsE2e, AScanWithPackscanWritesBothTables) {
  tree.settings_file("PACKSCAN=PACK.LOG\n");
  // A count and a size in bytes for type 99: they come back in the second table as 4 posts and 4k,
  // though no packet of this run has that type.
  tree.write_text(tree.name("L99.$$$"), "4\n4096");  // from an earlier run
  TestPacket post = post_packet(1, 40, 42, "T", "S #1 @40", "", std::string(1200, 'x'));
  TestPacket named = post;
  // Of main type 26 the sub is named in the data, not by number. It gets a row of its own in both
  // tables, and is the only one marked as received, since the BBS carries TNCHAT.
  named.main_type = 26;
  named.minor_type = 0;
  named.data = "tnchat" + kNul + "T" + kNul + "S #1 @40\r\nhi";
  tree.write_file(tree.net_file(0, "local.net"),
                  packet_file_bytes({post, post, named, ssm_packet(1, 40, "note")}));

  ProgramResult r = vorlix({".0"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string log = tree.read_file(tree.name("PACK.LOG"));
  const size_t title = log.find("\r\n WWIVnet, ");
  ASSERT_NE(title, std::string::npos) << log;
  // The runs of \xCD are 4, 26 and 6 long, the widths of the three columns in the rows below.
  const std::string top = "\xC9\xCD\xCD\xCD\xCD\xCB" + std::string(26, '\xCD') + "\xCB" +
                          std::string(6, '\xCD') + "\xBB";
  const std::string sep = "\xCC\xCD\xCD\xCD\xCD\xCE" + std::string(26, '\xCD') + "\xCE" +
                          std::string(6, '\xCD') + "\xB9";
  const std::string bottom = "\xC8\xCD\xCD\xCD\xCD\xCA" + std::string(26, '\xCD') + "\xCA" +
                             std::string(6, '\xCD') + "\xBC";
  // Kilobytes are rounded up over both posts together: 2400 bytes would give (2400 + 1023) / 1024
  // = 3.
  const size_t k_post = (2 * post.data.size() + 1023) / 1024;
  const std::string tables =
      top + "\r\n\xBA  # \xBA  Vorlix Extended Logs    \xBA  k   \xBA\r\n" + sep + "\r\n" +
      "\xBA   2\xBA Post(s)                  \xBA    " + std::to_string(k_post) + "k\xBA\r\n" +
      "\xBA   1\xBA SSM(s)                   \xBA    1k\xBA\r\n" +
      "\xBA   1\xBA Post by Sub name post(s) \xBA    1k\xBA\r\n" + bottom + "\r\n\r\n" + top +
      "\r\n\xBA  # \xBA Vorlix Extended Post Log \xBA  k   \xBA\r\n" + sep + "\r\n" +
      "\xBA   2\xBA Sub Type: 42      [NotR] \xBA    " + std::to_string(k_post) + "k\xBA\r\n" +
      "\xBA   4\xBA Sub Type: 99      [NotR] \xBA    4k\xBA\r\n" +
      "\xBA   1\xBA Sub Type: TNCHAT  [Rcvd] \xBA    1k\xBA\r\n" + bottom + "\r\n";
  // The search starts 2 past the match to skip the line break that opens the title, and so finds
  // the one that ends it; the rest of the title line is not compared.
  const size_t after_title = log.find("\r\n", title + 2) + 2;
  EXPECT_EQ(log.substr(after_title, tables.size()), tables);
  EXPECT_EQ(log.find("Sub Type:", after_title + tables.size()), std::string::npos);
  for (const std::string& name : tree.list_dir("")) {
    // The counter files, the one left from before included, must be gone after the run. The length
    // test keeps size() - 4 from wrapping on short names.
    EXPECT_FALSE(name.size() > 4 && name.substr(name.size() - 4) == ".$$$") << name;
  }
}

// Every test above runs once for each kind of tree, which is why file names and line ends are
// chosen by lower_case().
INSTANTIATE_TEST_SUITE_P(Flavours, SubsE2e, ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
