#include "linking/forward.h"

#include <gtest/gtest.h>

#include <regex>

#include "console/version.h"
#include "linking/forward_journal.h"
#include "platform/fault_fs.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

using namespace std::string_literals;

constexpr uint16_t kVersion = 38;

// Fails only what goes to the target packet files (P1.NET): its nth write
// (counted over every handle of it), or its sync.
class TargetFaults : public DosFsWrapper {
 public:
  explicit TargetFaults(DosFs& real) : DosFsWrapper(real) {}
  unsigned fail_write = 0;
  bool fail_sync = false;  // the first sync only
  unsigned writes = 0;

  std::unique_ptr<FileHandle> open(std::string_view p, OpenMode m, Share s) override {
    auto h = target_.open(p, m, s);
    if (!h || !fault_detail::names(p, "P1.NET")) return h;
    return std::make_unique<Handle>(std::move(h), *this);
  }

 private:
  class Handle : public FileHandleWrapper {
   public:
    Handle(std::unique_ptr<FileHandle> h, TargetFaults& f)
        : FileHandleWrapper(std::move(h)), f_(f) {}
    bool write(const char* buf, size_t n) override {
      if (++f_.writes == f_.fail_write) return false;
      return target_->write(buf, n);
    }
    bool sync() override {
      if (f_.fail_sync) {
        f_.fail_sync = false;
        return false;
      }
      return target_->sync();
    }

   private:
    TargetFaults& f_;
  };
};

Bytes le16_bytes(uint16_t v) {
  return Bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
Bytes padded(std::string_view text, size_t width) {
  Bytes b(text);
  b.resize(width, '\0');
  return b;
}

// WWIVnet (this system is node 1) queues for node 5; the link sends it on
// over LinkNet (this system is node 2) to node 9.
class ForwardTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  ForwardTest() : tree(GetParam()) {
    tree.network("WWIVnet", 1).network("LinkNet", 2).network_version(kVersion);
    tree.write_text(tree.name("LINKNETS.NET"), "WWIVnet 5 LinkNet 9\n");
    write_contacts(tree, 0, {contact_record(5)});
    give_carrier_marks(kMark4);
    tree.make_dir(tree.name("BADLINK"));
  }
  void SetUp() override { prepare(test.run()); }

 public:
  void prepare(vorlix::Run& r) {
    use_tree_networks(r, tree);
    set_le16(r.status.raw, 102, kVersion);
    r.network_log = tree.gfiles_file("NETDAT0.LOG");
    r.settings.verbose = true;
  }

 protected:
  vorlix::Run& run() { return test.run(); }

  // Mark 8 alone gives the short envelope, anything else the standard one.
  void give_carrier_marks(uint16_t flags) {
    write_contacts(tree, 1, {contact_record(9)});
    write_system_list(tree, 1, {system_record(9, flags)});
  }
  std::string outbound_file() { return tree.net_file(0, "S5.NET"); }
  std::string target_file() { return tree.net_file(1, "P1.NET"); }
  // The paths as the program forms them, from the network directories.
  std::string net_dir(size_t n) { return run().networks.entries[n].directory(); }
  std::string outbound_path() { return net_dir(0) + "S5.NET"; }
  std::string target_path() { return net_dir(1) + "P1.NET"; }
  void queue(const std::vector<TestPacket>& packets) {
    write_packet_file(tree, outbound_file(), packets);
  }
  Bytes target() { return tree.read_file(target_file()); }
  std::string log() { return tree.read_file(tree.gfiles_file("NETDAT0.LOG")); }
  std::string console() {
    std::string c = test.console_bytes();
    test.clear_console();
    return c;
  }
  uint32_t now() { return static_cast<uint32_t>(test.system().now()); }

  // The outer header and envelope that a part of a wrapped packet begins with.
  Bytes standard_head(uint32_t length, uint16_t part = 0, uint16_t parts = 0) {
    TestPacket outer;
    outer.to_node = 9;
    outer.from_node = 2;
    outer.from_user = 1;
    outer.main_type = 10;
    outer.minor_type = 512;
    outer.method = 512;
    outer.date = now();
    outer.length = length;
    return packet_header_bytes(outer) + padded("WWIVNET", 16) + Bytes(13, '\0') + padded("1", 59) +
           le16_bytes(part) + le16_bytes(parts) + Bytes(5, '\0');
  }
  Bytes short_head(uint32_t length, uint16_t part = 1, uint16_t parts = 0) {
    TestPacket outer;
    outer.to_node = 9;
    outer.from_node = 2;
    outer.from_user = 1;
    outer.main_type = 15;
    outer.method = 555;
    outer.date = now();
    outer.length = length;
    return packet_header_bytes(outer) + le16_bytes(1) + le16_bytes(2) + le16_bytes(part) +
           le16_bytes(parts) + Bytes(4, '\0') + padded("LinkNet", 16) + padded("WWIVNET", 16);
  }
  // In two parts when it is longer than 32600 bytes.
  Bytes wrapped_standard(const TestPacket& inner) {
    Bytes b = packet_bytes(inner);
    if (97 + b.size() <= 32600) return standard_head(static_cast<uint32_t>(97 + b.size())) + b;
    return standard_head(32600, 1, 2) + b.substr(0, 24 + 32479) +
           standard_head(static_cast<uint32_t>(97 + b.size() - 24 - 32479), 2, 2) +
           b.substr(24 + 32479);
  }
  Bytes wrapped_short(const TestPacket& inner) {
    Bytes b = packet_bytes(inner);
    return short_head(static_cast<uint32_t>(44 + b.size())) + b;
  }
  std::string status(const std::string& text) {
    return "  " + text + std::string(text.size() < 76 ? 76 - text.size() : 0, ' ') + "\r";
  }
  std::string start_line() {
    return std::string("#vorlix ") + kVersionText + ": under net38 (" + build_stamp() +
           ") [WWIVnet]\r\n";
  }
  std::string checking() { return "Checking Link @5.WWIVnet to @9.LinkNet\n"; }
  std::string heading() {
    return "under net38: Analyzing Packet to @5.WWIVnet, Linking to @9.LinkNet..\n";
  }
  std::string routing_text() {
    return std::string("\x04") + "0R 38 12/22 14:11 [V" + kVersionText +
           " WWIVNET 1 ->5 (via LinkNet 2 ->9)]\r\n";
  }

  HostTree tree;
  TestRun test{tree};
};

// A run on the same tree whose file system fails on purpose.
struct FaultyRun {
  FaultyRun(ForwardTest& t, TestRun& test, DosFs& fs)
      : run(fs, test.system(), test.console(), keyboard) {
    t.prepare(run);
  }
  NoKeyboard keyboard;
  vorlix::Run run;
};

// A clock that moves on by a second each time it is read.
class TickingSystem : public SystemWrapper {
 public:
  explicit TickingSystem(System& real) : SystemWrapper(real) {}
  int64_t now() override { return target_.now() + ticks_++; }

 private:
  int64_t ticks_ = 0;
};

// Large byte strings compared without printing them whole.
::testing::AssertionResult same_bytes(const Bytes& got, const Bytes& wanted) {
  if (got == wanted) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < wanted.size() && got[at] == wanted[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << wanted.size()
                                       << ", first difference at byte " << at;
}

TestPacket plain_packet(uint16_t main_type, size_t size, char fill, uint16_t to = 5) {
  TestPacket p;
  p.to_node = to;
  p.to_user = 1;
  p.from_node = 1;
  p.from_user = 3;
  p.main_type = main_type;
  p.minor_type = 4;
  p.date = 1797948000;
  for (size_t i = 0; i < size; ++i) p.data += static_cast<char>(fill + static_cast<char>(i % 7));
  return p;
}

TEST_P(ForwardTest, LivePacketsAreWrappedInEitherForm) {
  TestPacket with_list = plain_packet(9, 10, 'a', 0);
  with_list.nodes = {5, 17, 300};
  const TestPacket ssm = ssm_packet(5, 1, "Hello from the other net", 1797948000);
  for (bool short_form : {false, true}) {
    SCOPED_TRACE(short_form ? "short" : "standard");
    give_carrier_marks(short_form ? kMark8 : kMark4 | kMark8);
    tree.remove(target_file()).remove(tree.gfiles_file("NETDAT0.LOG"));
    queue({with_list, deleted_packet(30), ssm});

    scan_links(run());
    EXPECT_EQ(target(), short_form ? wrapped_short(with_list) + wrapped_short(ssm)
                                   : wrapped_standard(with_list) + wrapped_standard(ssm));
    EXPECT_FALSE(tree.exists(outbound_file()));
    EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
    EXPECT_EQ(log(), start_line() + "!  Link  :  @5.WWIVnet to @9.LinkNet, 2 msgs, 1k\r\n");
    EXPECT_EQ(console(), checking() + heading() + status("Analyzing #1/2,  Type=9/4..") +
                             status("Analyzing #2/2,  Type=15/0..") + "\n");
  }
}

TEST_P(ForwardTest, PostsAndMailGetARoutingLine) {
  const std::string routing = routing_text();
  const Bytes post = message_data("Title", "Sender #1 @1", "Thu Jul 30 10:09:02 1998", "Body.");
  struct Case {
    const char* what;
    uint16_t main_type;
    Bytes data;
    Bytes forwarded;
  } cases[] = {
      {"post", 3, post,
       "Title" + Bytes(1, '\0') + "Sender #1 @1\r\nThu Jul 30 10:09:02 1998\r\n" + routing +
           "Body."},
      {"mail by number", 2, "T" + Bytes(1, '\0') + "a\r\nb\r\nc",
       "T" + Bytes(1, '\0') + "a\r\nb\r\n" + routing + "c"},
      {"one line feed only", 26, "sub\0T\0a\r\nb"s, "sub\0T\0a\r\nb"s},
      {"not a post", 9, post, post},
      // 32760 bytes and the line: cut back to 32767 bytes of text.
      {"long post", 5, "a\nb\n" + Bytes(32756, 'x'),
       ("a\nb\n" + routing + Bytes(32756, 'x')).substr(0, 32767)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.remove(target_file());
    TestPacket p = plain_packet(c.main_type, 0, 'a');
    p.nodes = {5, 6};
    p.data = c.data;
    queue({p});
    scan_links(run());
    TestPacket expected = p;
    expected.data = c.forwarded;
    EXPECT_TRUE(same_bytes(target(), wrapped_standard(expected)));
    if (c.main_type == 5) {
      EXPECT_EQ(le32(target(), 24 + 97 + 18), 32767u);
    }
  }
}

TEST_P(ForwardTest, ALongPacketGoesInTwoParts) {
  const TestPacket big = plain_packet(9, 40000, 'A');
  const TestPacket after = ssm_packet(5, 1, "after", 1797948000);
  const Bytes inner = packet_bytes(big);
  const Bytes inner_header = inner.substr(0, 24);
  const Bytes body = inner.substr(24);

  queue({big});
  scan_links(run());
  EXPECT_TRUE(same_bytes(target(), standard_head(32600, 1, 2) + inner_header +
                                       body.substr(0, 32479) + standard_head(97 + 7521, 2, 2) +
                                       body.substr(32479)));

  tree.remove(target_file());
  give_carrier_marks(kMark8);
  queue({big, after});
  scan_links(run());
  EXPECT_TRUE(same_bytes(target(), short_head(30000, 1, 2) + inner_header + body.substr(0, 29932) +
                                       short_head(44 + 40000 - 29932, 2, 2) + body.substr(29932) +
                                       wrapped_short(after)));
  EXPECT_EQ(log().substr(log().rfind("!  Link")),
            "!  Link  :  @5.WWIVnet to @9.LinkNet, 2 msgs, 40k\r\n");

  // The clock moves on while a packet is written: both parts keep one date.
  tree.remove(target_file());
  give_carrier_marks(kMark4);
  queue({big});
  TickingSystem ticking(test.system());
  NoKeyboard keyboard;
  vorlix::Run ticking_run(test.fs(), ticking, test.console(), keyboard);
  prepare(ticking_run);
  scan_links(ticking_run);
  const Bytes parts = target();
  ASSERT_EQ(parts.size(), 24 + 32600 + 24 + 97 + 7521u);
  EXPECT_EQ(le32(parts, 32624 + 14), le32(parts, 14));
}

TEST_P(ForwardTest, AnEmptyOutboundFileIsTakenAway) {
  queue({});
  scan_links(run());
  EXPECT_EQ(target(), "");
  EXPECT_FALSE(tree.exists(outbound_file()));
  EXPECT_EQ(log(), start_line() + "!  Link  :  @5.WWIVnet to @9.LinkNet, 0 msgs, 0k\r\n");
}

TEST_P(ForwardTest, LinksWithoutOutboundFilesOnlyShowTheirCheck) {
  // The third record is "LinkNet 9" of the first line and the second line's
  // first two fields.
  tree.write_text(tree.name("LINKNETS.NET"), "WWIVnet x LinkNet 9\nLinkNet 9 WWIVnet 5\n");
  const Bytes contacts = tree.read_file(contacts_file(tree, 0));
  scan_links(run());
  EXPECT_EQ(console(),
            "Error in LINKNETS.NET, line 1\nError in LINKNETS.NET, line 2\n"
            "Checking Link @9.LinkNet to @9.LinkNet\n");
  EXPECT_EQ(log(), "");
  EXPECT_EQ(tree.read_file(contacts_file(tree, 0)), contacts);
  EXPECT_FALSE(tree.exists(target_file()));

  run().settings.verbose = false;
  scan_links(run());
  EXPECT_EQ(console(), "Error in LINKNETS.NET, line 1\nError in LINKNETS.NET, line 2\n");
}

TEST_P(ForwardTest, TheLinkNodesContactRecordsAreMarked) {
  TestContact fresh{.node = 5,
                    .host_word = 0x1234,
                    .failed_attempts = 7,
                    .host_dword = 0xABCDEF,
                    .bytes_sent = 1,
                    .bytes_waiting = 99};
  TestContact known = fresh;
  known.first_contact = 1000;
  write_contacts(tree, 0, {contact_record(fresh), contact_record(6), contact_record(known)}, "zz");
  queue({plain_packet(9, 100, 'a')});
  const uint32_t size = static_cast<uint32_t>(tree.read_file(outbound_file()).size());

  scan_links(run());
  TestContact marked = fresh;
  marked.failed_attempts = 0;
  marked.first_contact = marked.last_contact = marked.last_contact_sent = marked.last_attempt =
      now();
  marked.bytes_sent = size;
  marked.bytes_waiting = 0;
  TestContact marked_known = marked;
  marked_known.first_contact = 1000;
  EXPECT_EQ(tree.read_file(contacts_file(tree, 0)),
            contact_record(marked) + contact_record(6) + contact_record(marked_known) + "zz");
}

TEST_P(ForwardTest, TargetOrOutboundThatCannotBeOpenedLeavesTheLink) {
  queue({plain_packet(9, 10, 'a')});
  const Bytes outbound = tree.read_file(outbound_file());
  for (bool refuse_target : {true, false}) {
    FaultFs faulty(test.fs());
    faulty.fail_open_of(refuse_target ? "P1.NET" : "S5.NET");
    FaultyRun f(*this, test, faulty);
    scan_links(f.run);
    const std::string path = refuse_target ? target_path() : outbound_path();
    EXPECT_EQ(console(), checking() + heading() + "ERROR: Cannot open " + path + ".\n\n");
    EXPECT_EQ(tree.read_file(outbound_file()), outbound);
    EXPECT_EQ(target(), "");
    EXPECT_EQ(log(), start_line());
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
  }
}

// The target's sync, the removal of the outbound file and every write to the
// target fail in turn: the target is as before, the outbound file stays, and
// the next run forwards every packet exactly once.
TEST_P(ForwardTest, AFailedWriteTakesBackWhatTheLinkAppended) {
  const Bytes old = wrapped_standard(ssm_packet(3, 1, "already there", 1));
  const std::vector<TestPacket> packets = {plain_packet(9, 70000, 'a'), plain_packet(3, 500, 'b'),
                                           plain_packet(9, 40000, 'c')};
  queue(packets);
  const Bytes outbound = tree.read_file(outbound_file());
  tree.write_file(target_file(), old);
  scan_links(run());
  const Bytes forwarded = target();
  const auto parsed = parse_packet_file(forwarded);
  EXPECT_EQ(parsed.packets.size(), 1u + 2 + 1 + 2);  // old, split, whole, split
  EXPECT_TRUE(parsed.rest.empty());

  for (unsigned fault = 1;; ++fault) {
    SCOPED_TRACE(fault);
    tree.write_file(target_file(), old).write_file(outbound_file(), outbound);
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    TargetFaults target_faults(test.fs());
    FaultFs faulty(target_faults);
    if (fault == 1) target_faults.fail_sync = true;
    if (fault == 2) faulty.fail_remove_of("S5.NET");
    if (fault > 2) target_faults.fail_write = fault - 2;
    {
      FaultyRun f(*this, test, faulty);
      scan_links(f.run);
    }
    if (fault > 2 && target_faults.writes < target_faults.fail_write) {
      // Past the last write of the forwarding: it went through whole.
      EXPECT_TRUE(same_bytes(target(), forwarded));
      EXPECT_FALSE(tree.exists(outbound_file()));
      break;
    }
    EXPECT_TRUE(same_bytes(target(), old));
    EXPECT_EQ(tree.read_file(outbound_file()), outbound);
    EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
    EXPECT_NE(log().find("\r\n!*!* "), std::string::npos) << log();
    console();

    scan_links(run());
    EXPECT_FALSE(tree.exists(outbound_file()));
    EXPECT_TRUE(same_bytes(target(), forwarded));
  }
}

TEST_P(ForwardTest, FailureLinesNameTheFiles) {
  queue({plain_packet(9, 100, 'a')});
  FaultFs no_journal(test.fs());
  no_journal.fail_open_of("VORLIX.JNL");
  {
    FaultyRun f(*this, test, no_journal);
    scan_links(f.run);
  }
  EXPECT_EQ(console(), checking() + heading() + "ERROR: Cannot write VORLIX.JNL; " +
                           outbound_path() + " stays for the next run.\n\n");
  EXPECT_EQ(target(), "");

  TargetFaults full(test.fs());
  full.fail_write = 1;
  tree.remove(tree.gfiles_file("NETDAT0.LOG"));
  {
    FaultyRun f(*this, test, full);
    scan_links(f.run);
  }
  EXPECT_EQ(console(), checking() + heading() + status("Analyzing #1/1,  Type=9/4..") +
                           "ERROR: Cannot write " + target_path() + "; " + outbound_path() +
                           " stays for the next run.\n\n");
  EXPECT_EQ(log(), start_line() + "!*!* Cannot write " + target_path() + "; " + outbound_path() +
                       " stays for the next run.\r\n");
}

TEST_P(ForwardTest, ADamagedOutboundFileIsSetAsideWhole) {
  TestPacket cut = plain_packet(9, 100, 'z');
  cut.length = 5000;  // more than the file holds
  for (bool header_cut_short : {false, true}) {
    SCOPED_TRACE(header_cut_short ? "header cut short" : "length past the end");
    tree.write_file(target_file(), "old");
    Bytes bytes = packet_file_bytes({plain_packet(9, 10, 'a')});
    bytes += header_cut_short ? Bytes(10, 'h') : packet_bytes(cut);
    tree.write_file(outbound_file(), bytes);

    scan_links(run());
    EXPECT_EQ(target(), "old");
    EXPECT_FALSE(tree.exists(outbound_file()));
    std::vector<std::string> aside = tree.list_dir(tree.name("BADLINK"));
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(tree.read_file(tree.name("BADLINK") + "/" + aside[0]), bytes);
    EXPECT_NE(log().find("!*!* Possible bad packet or insufficient memory."), std::string::npos);
    tree.remove(tree.name("BADLINK") + "/" + aside[0]);
  }
}

TEST_P(ForwardTest, APacketThatCannotBeHeldSetsTheWholeFileAside) {
  tree.write_file(target_file(), "old");
  queue({plain_packet(9, 100, 'a'), plain_packet(9, 5000, 'b'), plain_packet(9, 10, 'c')});
  const Bytes outbound = tree.read_file(outbound_file());
  test.system().set_allocation_limit(4000);
  scan_links(run());
  EXPECT_EQ(target(), "old");
  std::vector<std::string> aside = tree.list_dir(tree.name("BADLINK"));
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(tree.read_file(tree.name("BADLINK") + "/" + aside[0]), outbound);
  EXPECT_NE(log().find("!*!* ERROR: Allocating Memory, needs (6025 Bytes)\r\n"), std::string::npos)
      << log();
  EXPECT_EQ(log().find("msgs"), std::string::npos);
}

TEST_P(ForwardTest, AJournalLeftByACutOffRunTakesBackItsAppend) {
  const TestPacket first = plain_packet(9, 100, 'a');
  queue({first});
  const uint64_t size = tree.read_file(outbound_file()).size();
  File out = File::open(test.fs(), outbound_path(), OpenMode::Read, Share::DenyNone);
  const uint64_t head = *head_checksum(out, size);
  out.close();
  const ForwardJournal noted{target_path(), 3, outbound_path(), size, head};
  ForwardJournal anew = noted, longer = noted, no_target = noted;
  anew.outbound_head ^= 1;
  longer.outbound_size = size + 1;
  no_target.target = net_dir(1) + "BBSDATA.NET";
  struct Case {
    const char* what;
    std::string journal;
    Bytes target_after;
    bool more_queued = false;  // the host added a packet to the outbound file since
  } cases[] = {
      {"outbound file as it was", journal_text(noted), "old"},
      {"more queued at its end since", journal_text(noted), "old", true},
      {"outbound file queued anew", journal_text(anew), "old-half"},
      {"outbound file shorter than it was", journal_text(longer), "old-half"},
      {"journal cut short", journal_text(noted).substr(0, 60), "old-half"},
      {"names a file that is no target", journal_text(no_target), "old-half"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    queue({first});
    if (c.more_queued) append_packet_file(tree, outbound_file(), {plain_packet(9, 10, 'b')});
    tree.write_file(target_file(), "old-half");
    tree.write_file(tree.name("VORLIX.JNL"), c.journal);
    EXPECT_TRUE(replay_forward_journal(run()));
    EXPECT_EQ(target(), c.target_after);
    EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
  }
  // The next scan forwards the link, whole, once.
  tree.write_file(target_file(), "old");
  scan_links(run());
  EXPECT_EQ(target(), "old" + wrapped_standard(first));
}

TEST_P(ForwardTest, ThePanelShowsTheLink) {
  TestRun panel_test(tree, ConsoleKind::Terminal);
  vorlix::Run& r = panel_test.run();
  prepare(r);
  r.settings.pretty = true;
  r.out.panel_ready = true;
  screen_begin(r.out);
  queue({plain_packet(9, 10, 'a')});
  scan_links(r);
  const std::string shown = panel_test.console_bytes();
  EXPECT_NE(shown.find("Packet/Max  :"), std::string::npos);
  EXPECT_NE(shown.find("under net38: Analyzing Packet to @5.WWIVnet, Linking to @9.LinkNet."),
            std::string::npos);
  EXPECT_EQ(shown.find("Analyzing #1/1"), std::string::npos);
  EXPECT_NE(shown.back(), '\n');
  EXPECT_EQ(target(), wrapped_standard(plain_packet(9, 10, 'a')));
}

INSTANTIATE_TEST_SUITE_P(Trees, ForwardTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
