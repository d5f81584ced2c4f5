// The network sub tables from SUBS.XTR, and from SUBS.DAT with the older
// per-network files.
#include "subs/sub_tables.h"

#include <gtest/gtest.h>

#include "subs/sub_test_tree.h"
#include "tests/support/message_base.h"

namespace vorlix {
namespace {

class SubTablesTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  // WWIVnet becomes network 0 and TestNet network 1; the three subs get the numbers 0 to 2 and
  // have no network type in SUBS.DAT, so entries come from what a test writes.
  SubTablesTest() {
    tree.network("WWIVnet", 1).network("TestNet", 2).settings_file("SUBSEND=5\n");
    tree.subboard("General", "GENERAL").subboard("Chat", "CHAT").subboard("Games", "GAMES");
  }
  // SUBS.XTR with the line end the flavour's host writes.
  void xtr(std::string_view lines) {
    // Flavours with lower-case names get plain LF lines, the others CR LF, so the reader is tried
    // with both line ends.
    write_subs_xtr(tree, tree.lower_case() ? std::string(lines) : HostTree::crlf(lines));
  }
  HostTree tree{GetParam()};
};

TEST_P(SubTablesTest, ReadsEveryKindOfLineOfSubsXtr) {
  // EARLY has no sub above it, and neither !3 nor !-1 names one of the three subs, so those
  // entries must vanish without a console line. The description is 70 characters long to show the
  // cut at 60.
  xtr("ignored before the first sub\n$WWIVnet EARLY 1\n"
      "!0\n@" +
      std::string(70, 'd') +
      "\n#17\n$wwivNET GENCHAT 1 1 0\n$TestNet\t 00042   3\n"
      "!3\n$WWIVnet OUTOFRANGE 1\n"
      "!-1\n$WWIVnet NEGATIVE 1\n"
      "!2\n$WWIVnet 12AB 3 5 9\n$TestNet LONGNAMEXYZ 1\n");
  TestRun t(tree);
  SubsState subs;
  start_sub_run(t.run(), subs);
  const SubTables& s = subs.sub_tables;
  ASSERT_EQ(s.subs.size(), 64u);  // the configured maximum
  EXPECT_EQ(s.subs[0].description, std::string(60, 'd'));
  EXPECT_EQ(s.subs[0].flags, 17u);
  ASSERT_EQ(s.subs[0].net_count(), 2);
  ASSERT_EQ(s.subs[1].net_count(), 0);
  ASSERT_EQ(s.subs[2].net_count(), 2);
  struct Want {
    int16_t network;
    uint16_t number;
    const char* text;
    uint32_t flags;
    uint16_t host, category;
  };
  // wwivNET matches network 0 without regard to case. "00042" is stored as 42, "12AB" as its
  // leading 12, and "LONGNAMEXYZ" keeps seven characters; fields left off the line are 0.
  const Want want[] = {{0, 0, "GENCHAT", 1, 1, 0},
                       {1, 42, "42", 3, 0, 0},
                       {0, 12, "12", 3, 5, 9},
                       {1, 0, "LONGNAM", 1, 0, 0}};
  ASSERT_EQ(s.sub_nets.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const SubNetEntry& e = s.sub_nets[i];
    EXPECT_EQ(e.network, want[i].network);
    EXPECT_EQ(e.type_number, want[i].number);
    EXPECT_EQ(e.type_text, want[i].text);
    EXPECT_EQ(e.flags, want[i].flags);
    EXPECT_EQ(e.host_node, want[i].host);
    EXPECT_EQ(e.category, want[i].category);
  }
  EXPECT_EQ(t.console_bytes(), "");
}

TEST_P(SubTablesTest, UnknownNetworksAreReportedAndSkipped) {
  // The second and third entry lines name a known network but no type, once with trailing blanks,
  // and get the same message as an unknown name. Only the last line makes an entry.
  xtr("!0\n$NoSuchNet GENCHAT 1\n$WWIVnet\n$WWIVnet   \n$WWIVnet GENCHAT 1\n");
  TestRun t(tree);
  SubsState subs;
  start_sub_run(t.run(), subs);
  EXPECT_EQ(t.console_bytes(),
            "Unknown network 'NoSuchNet' in SUBS.XTR\nUnknown network 'WWIVnet' in SUBS.XTR\n"
            "Unknown network 'WWIVnet' in SUBS.XTR\n");
  ASSERT_EQ(subs.sub_tables.sub_nets.size(), 1u);
  EXPECT_EQ(subs.sub_tables.sub_nets[0].type_text, "GENCHAT");
}

// A sub whose lines come back after another sub's keeps only its own entries.
TEST_P(SubTablesTest, SubsInterleavedInSubsXtrKeepTheirOwnEntries) {
  xtr("!0\n$WWIVnet AAA 1\n!1\n$WWIVnet BBB 1\n!0\n$TestNet CCC 1\n");
  TestRun t(tree);
  SubsState subs;
  start_sub_run(t.run(), subs);
  // Goes through the sub's index list, as the entries lie in reading order: AAA 0, BBB 1, CCC 2,
  // so sub 0 must hold 0 and 2.
  auto text_of = [&](int sub, size_t i) {
    return subs.sub_tables.sub_nets[subs.sub_tables.subs[size_t(sub)].nets[i]].type_text;
  };
  ASSERT_EQ(subs.sub_tables.subs[0].net_count(), 2);
  EXPECT_EQ(text_of(0, 0), "AAA");
  EXPECT_EQ(text_of(0, 1), "CCC");
  ASSERT_EQ(subs.sub_tables.subs[1].net_count(), 1);
  EXPECT_EQ(text_of(1, 0), "BBB");
}

TEST_P(SubTablesTest, EmptySubsXtrPutsEverySubOnNoNetwork) {
  // This record would give an entry for type 42 if SUBS.XTR were absent; the empty file has to
  // keep it from being used.
  tree.subboard("Numbered", "NUMBERED", 0, 42);
  xtr("");
  TestRun t(tree);
  SubsState subs;
  start_sub_run(t.run(), subs);
  EXPECT_TRUE(subs.sub_tables.sub_nets.empty());
  EXPECT_FALSE(find_sub_by_type(t.run(), subs, 0, "42"));
}

TEST_P(SubTablesTest, WithoutSubsXtrTheOlderFilesCount) {
  // These become subs 3 to 6. The third names network 5, which the tree lacks, so three entries
  // are expected from four records.
  tree.subboard("Numbered", "NUMBERED", 0, 42)
      .subboard("Other net", "OTHER", 1, 42)
      .subboard("Bad net", "BADNET", 5, 7)
      .subboard("Single", "SINGLE", 0, 9);
  tree.write_text(tree.net_file(0, "ALLOW.NET"), "42 77\n\t9\n");
  tree.write_text(tree.net_file(0, "SUBS.PUB"), "42\n");
  tree.write_text(tree.net_file(0, "NNALL.NET"), "  42  17\n");
  // NNALL.NET already gives type 42 the host 17, so the 99 here must not win. Type 9 has no line
  // there and gets 23 from its own file.
  tree.write_text(tree.net_file(0, "NN42.NET"), "host: 99\n");
  tree.write_text(tree.net_file(0, "NN9.NET"), "host: 23\n");
  TestRun t(tree);
  SubsState subs;
  start_sub_run(t.run(), subs);
  const SubTables& s = subs.sub_tables;
  ASSERT_EQ(s.sub_nets.size(), 3u);
  EXPECT_EQ(s.sub_nets[0].network, 0);
  EXPECT_EQ(s.sub_nets[0].type_text, "42");
  EXPECT_EQ(s.sub_nets[0].flags, 3u);
  EXPECT_EQ(s.sub_nets[0].host_node, 17);
  EXPECT_EQ(s.sub_nets[1].network, 1);
  // Type 42 again, but on the other network: flags listed for network 0 must not reach it.
  EXPECT_EQ(s.sub_nets[1].flags, 0u);
  EXPECT_EQ(s.sub_nets[2].type_text, "9");
  EXPECT_EQ(s.sub_nets[2].flags, 1u);
  EXPECT_EQ(s.sub_nets[2].host_node, 23);
  ASSERT_EQ(s.subs[6].net_count(), 1);  // "Single"
  EXPECT_EQ(s.subs[5].net_count(), 0);  // its network is not in the table
}

TEST_P(SubTablesTest, FindsSubsByTypeOnOneNetworkWithoutRegardToCase) {
  xtr("!0\n$TestNet GENCHAT 1\n!1\n$WWIVnet 42 1\n!2\n$WWIVnet GenChat 3\n");
  TestRun t(tree);
  SubsState subs;
  start_sub_run(t.run(), subs);
  std::optional<SubMatch> m = find_sub_by_type(t.run(), subs, 0, "genchat");
  ASSERT_TRUE(m);
  // Sub 0 has the same type on network 1, so the search has to pass it and find GenChat at sub 2,
  // entry 2.
  EXPECT_EQ(m->sub, 2);
  EXPECT_EQ(m->entry, 2u);
  ASSERT_TRUE(find_sub_by_type(t.run(), subs, 1, "GENCHAT"));
  EXPECT_EQ(find_sub_by_type(t.run(), subs, 1, "GENCHAT")->sub, 0);
  EXPECT_EQ(find_sub_by_type(t.run(), subs, 0, "42")->sub, 1);
  EXPECT_FALSE(find_sub_by_type(t.run(), subs, 1, "42"));
  EXPECT_EQ(find_sub_net(subs, 0, 42), &subs.sub_tables.sub_nets[1]);
  EXPECT_EQ(find_sub_net(subs, 0, 0), nullptr);
}

TEST_P(SubTablesTest, MemoryShortGivesItsLineAndResultOne) {
  std::string lines = "!0\n";
  // 600 entries of 20 bytes need the 12000 bytes of the second message.
  for (int i = 0; i < 600; ++i) lines += "$WWIVnet A 1\n";
  xtr(lines);
  struct Case {
    uint64_t limit;
    const char* line;
  };
  // 64 slots of 71 bytes are 4544, and the first limit is one byte less. The second lets the slots
  // and the file's text through and stops at the entries.
  for (Case c : {Case{64 * 71 - 1, "Insufficient memory (4544 bytes) for SUBS.XTR\n"},
                 Case{10000, "Insufficient memory (12000 bytes) for net subs info\n"}}) {
    TestRun t(tree);
    SubsState subs;
    // The start-up runs without a limit; the limit then applies to a second load alone, on a
    // cleared console.
    start_sub_run(t.run(), subs);
    t.clear_console();
    t.system().set_allocation_limit(c.limit);
    EXPECT_EQ(load_sub_tables(t.run(), subs), 1);
    EXPECT_EQ(t.console_bytes(), c.line);
  }
}

// The start-up builds the tables as soon as SUBS.DAT is read, before the
// panel takes its screen: tables that cannot be built end it with code 1.
TEST_P(SubTablesTest, StartUpEndsWithOneWhenTheTablesCannotBeBuilt) {
  xtr("!0\n$WWIVnet GENCHAT 1\n");
  tree.settings_file("SUBSEND=5\nPRETTY\n").max_dirs(4).max_subs(32);
  {
    TestRun t(tree, ConsoleKind::Terminal);
    SubsState subs;
    // The same tree starts normally when memory suffices, so the exit below comes from the limit.
    EXPECT_EQ(exit_code_of([&] { load_host_data_with_sub_tables(t.run(), subs); }), kNoExit);
    ASSERT_EQ(subs.sub_tables.sub_nets.size(), 1u);
    EXPECT_TRUE(t.run().out.panel_ready);
  }
  TestRun t(tree, ConsoleKind::Terminal);
  // Enough for SUBS.DAT (2016 bytes), too little for the tables (2272) and
  // for the screen (4000).
  t.system().set_allocation_limit(2100);
  SubsState subs;
  EXPECT_EQ(exit_code_of([&] { load_host_data_with_sub_tables(t.run(), subs); }), 1);
  EXPECT_EQ(t.console_bytes(), "Insufficient memory (2272 bytes) for SUBS.XTR\n");
}

TEST(SplitToken, CutsAtBlanksAndTabsAndSkipsTheirRun) {
  // Seven letters and a run of three blanks and tabs put the next token at 10. Without a next
  // token the position is the line's end, 7.
  Token a = split_token("WWIVnet \t GENCHAT 1", 0);
  EXPECT_EQ(a.text, "WWIVnet");
  EXPECT_EQ(a.next, 10u);
  Token b = split_token("WWIVnet", 0);
  EXPECT_EQ(b.text, "WWIVnet");
  EXPECT_EQ(b.next, 7u);
  EXPECT_EQ(split_token("x", 5).text, "");
}

INSTANTIATE_TEST_SUITE_P(Flavours, SubTablesTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
