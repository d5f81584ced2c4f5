/*
 * Each test queues packets from one network for another, runs scan_links on a made-up directory
 * tree and compares the outcome with packets, log lines, console text and contact records worked
 * out here. queue() writes S5.NET; the run takes it as S5.VLX, writes the wrapped packets to *.VLQ
 * work files and commits them as P*.NET in the carrier's directory, where target() reads them
 * back. The wrapped_ helpers build the wanted bytes. Tree, clock, log and run last for a whole
 * test, so what one round leaves has to be cleared before the next compares. FaultyRun sends the
 * same work through a file system with a failing step.
 */
#include "linking/forward.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <regex>

#include "console/version.h"
#include "platform/fault_fs.h"
#include "platform/format.h"
#include "queue/host_queue.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

using namespace std::string_literals;

// The tree and the run's status record both carry this number; the expected texts show it as net38
// and as the 38 in the routing line.
constexpr uint16_t kVersion = 38;

// Fails only what goes to the queue's work files (*.VLQ): the nth write
// (counted over every handle of them), or the first sync.
class TargetFaults : public DosFsWrapper {
 public:
  explicit TargetFaults(DosFs& real) : DosFsWrapper(real) {}
  // Counted from 1, because write() raises the count before it compares; 0 therefore fails
  // nothing.
  unsigned fail_write = 0;
  bool fail_sync = false;  // the first sync only
  // Goes on counting after the failing write, so a test can tell from writes < fail_write that its
  // fault was never reached.
  unsigned writes = 0;

  std::unique_ptr<FileHandle> open(std::string_view p, OpenMode m, Share s) override {
    auto h = target_.open(p, m, s);
    // The length is tested first because substr throws when its start lies past the end, as it
    // would for a name shorter than four characters. Other files, the commit record among them,
    // keep their real handle.
    if (!h || p.size() < 4 || dos_upper(p.substr(p.size() - 4)) != ".VLQ") return h;
    return std::make_unique<Handle>(std::move(h), *this);
  }

 private:
  // Holds a reference to the file system that opened it, so that several handles share one count;
  // the TargetFaults must outlive them.
  class Handle : public FileHandleWrapper {
   public:
    Handle(std::unique_ptr<FileHandle> h, TargetFaults& f)
        : FileHandleWrapper(std::move(h)), f_(f) {}
    bool write(const char* buf, size_t n) override {
      // The failing write puts none of its bytes in the file.
      if (++f_.writes == f_.fail_write) return false;
      return target_->write(buf, n);
    }
    bool sync() override {
      if (f_.fail_sync) {
        // Cleared before the failure is returned, so a second sync in the same run goes through.
        f_.fail_sync = false;
        return false;
      }
      return target_->sync();
    }

   private:
    TargetFaults& f_;
  };
};

// Low byte first: 300 (0x012C) gives 0x2C, 0x01.
Bytes le16_bytes(uint16_t v) {
  return Bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// Exactly width bytes come back: a shorter text is filled with zero bytes, a longer one is cut and
// has no closing zero.
Bytes padded(std::string_view text, size_t width) {
  Bytes b(text);
  b.resize(width, '\0');
  return b;
}

// WWIVnet (this system is node 1) queues for node 5; the link sends it on
// over LinkNet (this system is node 2) to node 9.
class ForwardTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  // The order in which the networks are added makes WWIVnet number 0 and LinkNet number 1, the
  // indexes that write_contacts, net_file and net_dir take below. BADLINK is made because files
  // set aside land in it.
  ForwardTest() : tree(GetParam()) {
    tree.network("WWIVnet", 1).network("LinkNet", 2).network_version(kVersion);
    tree.write_text(tree.name("LINKNETS.NET"), "WWIVnet 5 LinkNet 9\n");
    write_contacts(tree, 0, {contact_record(5)});
    give_carrier_marks(kMark4);
    tree.make_dir(tree.name("BADLINK"));
  }
  void SetUp() override { prepare(test.run()); }

 public:
  // Public because FaultyRun calls it from outside the fixture. An extra Run that a test builds
  // has to pass through here before scan_links, to get the tree's networks, the version and the
  // log file. Verbose brings the checking lines that the console comparisons expect.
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
    // Both lists are written anew, so a test may call this between two scans to switch the form.
    write_contacts(tree, 1, {contact_record(9)});
    write_system_list(tree, 1, {system_record(9, flags)});
  }
  std::string outbound_file() { return tree.net_file(0, "S5.NET"); }
  std::string taken_file() { return tree.net_file(0, "S5.VLX"); }
  std::string target_file() { return tree.net_file(1, "P1.NET"); }
  // The paths as the program forms them, from the network directories.
  std::string net_dir(size_t n) { return run().networks.entries[n].directory(); }
  std::string outbound_path() { return net_dir(0) + "S5.NET"; }
  std::string target_path() { return net_dir(1) + "P1.NET"; }
  void queue(const std::vector<TestPacket>& packets) {
    write_packet_file(tree, outbound_file(), packets);
  }
  // What the forwarding committed for the host: every P*.NET of the carrier's
  // directory but the host's own P1.NET.
  Bytes target() {
    // The files are joined in the order host_packet_files lists them, so tests that scan twice
    // before comparing depend on that order too.
    Bytes b;
    for (const std::string& f : host_packet_files(tree, tree.net_dir(1))) {
      if (f != target_file()) b += tree.read_file(f);
    }
    return b;
  }
  // Unlike target(), this removes the host's own P1.NET as well; a test that wants one must write
  // it again afterwards.
  void clear_target() {
    for (const std::string& f : host_packet_files(tree, tree.net_dir(1))) tree.remove(f);
  }
  // True when neither directory holds a work file, S5.NET is not left under its taken name and no
  // commit record remains. An S5.NET still waiting under its own name does not count.
  bool nothing_left_over() {
    return queue_work_files(tree, tree.net_dir(0)).empty() &&
           queue_work_files(tree, tree.net_dir(1)).empty() && !tree.exists(taken_file()) &&
           commit_records(tree).empty();
  }
  std::string log() { return without_queue_lines(tree.read_file(tree.gfiles_file("NETDAT0.LOG"))); }
  // Reading empties the buffer, so a call returns only what came since the one before; a test that
  // needs the text twice must keep it.
  std::string console() {
    std::string c = test.console_bytes();
    test.clear_console();
    return c;
  }
  uint32_t now() { return static_cast<uint32_t>(test.system().now()); }

  // The outer header and envelope that a part of a wrapped packet begins with.
  Bytes standard_head(uint32_t length, uint16_t part = 0, uint16_t parts = 0) {
    // The length counts the envelope and what follows it, but not this outer header of 24 bytes.
    // The envelope is 16 + 13 + 59 + 2 + 2 + 5 = 97 bytes, the 97 in the sums further down. The
    // date is the clock's present time, so the result matches only while the clock stands where
    // the scan had it.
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
    // The short envelope is 4 * 2 + 4 + 16 + 16 = 44 bytes. A packet sent whole is part 1 of 0
    // here, where the standard form says part 0 of 0.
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
    // The limit covers envelope and inner packet: 32600 - 97 leaves 32503 bytes, which are the
    // inner header of 24 and 32479 of what follows. An inner packet of 32503 bytes goes whole, one
    // of 32504 is split. The second part takes all the rest, even past the limit: a body of 70000
    // bytes leaves 37521 for it.
    Bytes b = packet_bytes(inner);
    if (97 + b.size() <= 32600) return standard_head(static_cast<uint32_t>(97 + b.size())) + b;
    return standard_head(32600, 1, 2) + b.substr(0, 24 + 32479) +
           standard_head(static_cast<uint32_t>(97 + b.size() - 24 - 32479), 2, 2) +
           b.substr(24 + 32479);
  }
  Bytes wrapped_short(const TestPacket& inner) {
    // Builds the unsplit form only; the test of long packets puts its short parts together itself.
    Bytes b = packet_bytes(inner);
    return short_head(static_cast<uint32_t>(44 + b.size())) + b;
  }
  // Filled to 76 columns so that, after the carriage return, each text covers the one before it.
  // The size is compared first because the unsigned subtraction would wrap around for a longer
  // text.
  std::string status(const std::string& text) {
    return "  " + text + std::string(text.size() < 76 ? 76 - text.size() : 0, ' ') + "\r";
  }
  std::string start_line() {
    return std::string("#vorlix ") + kVersionText + ": under net38 (" + stamp_text(run().today) +
           ") [WWIVnet]\r\n";
  }
  std::string checking() { return "Checking Link @5.WWIVnet to @9.LinkNet\n"; }
  std::string heading() {
    return "under net38: Analyzing Packet to @5.WWIVnet, Linking to @9.LinkNet..\n";
  }
  std::string routing_text() {
    // The control character has a literal of its own because a hex escape takes every hex digit
    // that follows and would swallow the 0 of 0R. The date and time are those of the test clock's
    // start, so the text fits only while that clock has not been moved.
    return std::string("\x04") + "0R 38 12/22 14:11 [V" + kVersionText +
           " WWIVNET 1 ->5 (via LinkNet 2 ->9)]\r\n";
  }

  // Declared before test, which is built from it: members are destroyed in reverse order, so the
  // run goes before its tree.
  HostTree tree;
  TestRun test{tree};
  QueueState test_queue;
};

// A run on the same tree whose file system fails on purpose.
struct FaultyRun {
  // Shares the clock and console of the test's own run, so dates agree and console() shows its
  // output; only the file system and the queue state are its own.
  FaultyRun(ForwardTest& t, TestRun& test, DosFs& fs)
      : run(fs, test.system(), test.console(), keyboard) {
    t.prepare(run);
  }
  // Stands before run because run's constructor takes it, and members are built in the order of
  // their declaration.
  NoKeyboard keyboard;
  vorlix::Run run;
  QueueState run_queue;
};

// A clock that moves on by a second each time it is read.
class TickingSystem : public SystemWrapper {
 public:
  explicit TickingSystem(System& real) : SystemWrapper(real) {}
  // The first read gives the real time, the second one second more, so code that read the clock
  // for each part would date the two parts differently.
  int64_t now() override { return target_.now() + ticks_++; }

 private:
  int64_t ticks_ = 0;
};

// A text matched as it stands within a regular expression.
std::string escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // $& is the character that matched, so each special one gets a backslash in front: S5.NET
  // becomes S5\.NET.
  return std::regex_replace(text, special, R"(\$&)");
}

// Large byte strings compared without printing them whole.
::testing::AssertionResult same_bytes(const Bytes& got, const Bytes& wanted) {
  if (got == wanted) return ::testing::AssertionSuccess();
  // When one string is the beginning of the other, the walk stops at the shorter length, and the
  // two sizes tell which one ends early.
  size_t at = 0;
  while (at < got.size() && at < wanted.size() && got[at] == wanted[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << wanted.size()
                                       << ", first difference at byte " << at;
}

// The sender node 1 and minor type 4 turn up again in expected texts (from @1, Type=9/4), so
// changing them here breaks tests further down.
TestPacket plain_packet(uint16_t main_type, size_t size, char fill, uint16_t to = 5) {
  TestPacket p;
  p.to_node = to;
  p.to_user = 1;
  p.from_node = 1;
  p.from_user = 3;
  p.main_type = main_type;
  p.minor_type = 4;
  p.date = 1797948000;
  // Seven values in turn, so ten bytes from 'a' read abcdefgabc. A lost or shifted piece shows
  // unless its length is a multiple of seven. With the fills used here no line feed occurs, so a
  // post made this way has no place for a routing line.
  for (size_t i = 0; i < size; ++i) p.data += static_cast<char>(fill + static_cast<char>(i % 7));
  return p;
}

TEST_P(ForwardTest, LivePacketsAreWrappedInEitherForm) {
  // Addressed to node 0 with a node list: the list belongs to the inner packet and has to survive
  // the wrapping.
  TestPacket with_list = plain_packet(9, 10, 'a', 0);
  with_list.nodes = {5, 17, 300};
  const TestPacket ssm = ssm_packet(5, 1, "Hello from the other net", 1797948000);
  for (bool short_form : {false, true}) {
    SCOPED_TRACE(short_form ? "short" : "standard");
    give_carrier_marks(short_form ? kMark8 : kMark4 | kMark8);
    clear_target();
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    // The deleted packet between the live ones must leave no trace: the summary counts two
    // messages and the numbering runs 1/2, 2/2.
    queue({with_list, deleted_packet(30), ssm});

    scan_links(run(), test_queue);
    EXPECT_EQ(target(), short_form ? wrapped_short(with_list) + wrapped_short(ssm)
                                   : wrapped_standard(with_list) + wrapped_standard(ssm));
    EXPECT_FALSE(tree.exists(outbound_file()));
    EXPECT_TRUE(commit_records(tree).empty());
    EXPECT_EQ(log(), start_line() + "!  Link  :  @5.WWIVnet to @9.LinkNet, 2 msgs, 1k\r\n");
    EXPECT_EQ(console(), checking() + heading() + status("Analyzing #1/2,  Type=9/4..") +
                             status("Analyzing #2/2,  Type=15/0..") + "\n");
  }
}

TEST_P(ForwardTest, PostsAndMailGetARoutingLine) {
  // In the cases below the line goes in directly after the second line feed, so sender and date
  // stay in front of it and the body follows.
  const std::string routing = routing_text();
  const Bytes post = message_data("Title", "Sender #1 @1", "Thu Jul 30 10:09:02 1998", "Body.");
  // At the limit, the 4 bytes of a\nb\n, the routing line and 32767 - routing - 4 filler bytes
  // make exactly 32767. One more x would make 32768 with the line, so that text is forwarded as it
  // came.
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
      // The line goes in while the text stays within 32767 bytes with it;
      // a longer text goes whole without it.
      {"a post the line just fits", 5, "a\nb\n" + Bytes(32767 - routing.size() - 4, 'x'),
       "a\nb\n" + routing + Bytes(32767 - routing.size() - 4, 'x')},
      {"a post one byte longer", 5, "a\nb\n" + Bytes(32767 - routing.size() - 3, 'x'),
       "a\nb\n" + Bytes(32767 - routing.size() - 3, 'x')},
      {"a mail of 50000 bytes", 2, "T" + Bytes(1, '\0') + "a\r\nb\r\n" + Bytes(49993, 'm'),
       "T" + Bytes(1, '\0') + "a\r\nb\r\n" + Bytes(49993, 'm')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_target();
    TestPacket p = plain_packet(c.main_type, 0, 'a');
    p.nodes = {5, 6};
    p.data = c.data;
    queue({p});
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    scan_links(run(), test_queue);
    TestPacket expected = p;
    expected.data = c.forwarded;
    EXPECT_TRUE(same_bytes(target(), wrapped_standard(expected)));
    // Unchanged data of a type that takes the line means it was left out, either for want of a
    // second line feed or because of the size. Only the size is worth a log line, and the
    // comparison with 32000 below picks it out: the case with one line feed has 10 bytes, the long
    // ones have more than 32000.
    const bool left_out =
        c.data.size() > 4 && c.data == c.forwarded && takes_routing_line(c.main_type);
    const std::string said = format(
        "!  Link @5.WWIVnet to @9.LinkNet: packet 1 of %s (type %u/4 from @1, %zu bytes of text) "
        "goes without its routing line, which would take the text past 32767 bytes.\r\n",
        shown_form(net_dir(0) + tree.name("S5.NET")).c_str(), unsigned{c.main_type}, c.data.size());
    EXPECT_EQ(log().find(said) != std::string::npos, left_out && c.data.size() > 32000)
        << log() << "\n"
        << said;
  }
}

TEST_P(ForwardTest, ALongPacketGoesInTwoParts) {
  const TestPacket big = plain_packet(9, 40000, 'A');
  const TestPacket after = ssm_packet(5, 1, "after", 1797948000);
  const Bytes inner = packet_bytes(big);
  const Bytes inner_header = inner.substr(0, 24);
  const Bytes body = inner.substr(24);

  queue({big});
  scan_links(run(), test_queue);
  // 97 + 24 + 32479 fills the first part to 32600, and 40000 - 32479 = 7521 bytes are left for the
  // second. The inner header travels in the first part only.
  EXPECT_TRUE(same_bytes(target(), standard_head(32600, 1, 2) + inner_header +
                                       body.substr(0, 32479) + standard_head(97 + 7521, 2, 2) +
                                       body.substr(32479)));

  clear_target();
  give_carrier_marks(kMark8);
  queue({big, after});
  scan_links(run(), test_queue);
  // A split short packet has a first part of 30000: less 44 and 24, that leaves 29932 bytes of
  // body, and the other 10068 go in the second. The packet behind it must follow directly after
  // that second part.
  EXPECT_TRUE(same_bytes(target(), short_head(30000, 1, 2) + inner_header + body.substr(0, 29932) +
                                       short_head(44 + 40000 - 29932, 2, 2) + body.substr(29932) +
                                       wrapped_short(after)));
  // The log still holds the line of the first scan, so only the text from the last summary on is
  // compared. A split packet counts as one message.
  EXPECT_EQ(log().substr(log().rfind("!  Link")),
            "!  Link  :  @5.WWIVnet to @9.LinkNet, 2 msgs, 40k\r\n");

  // The clock moves on while a packet is written: both parts keep one date.
  clear_target();
  give_carrier_marks(kMark4);
  queue({big});
  TickingSystem ticking(test.system());
  NoKeyboard keyboard;
  vorlix::Run ticking_run(test.fs(), ticking, test.console(), keyboard);
  QueueState ticking_run_queue;
  prepare(ticking_run);
  scan_links(ticking_run, ticking_run_queue);
  const Bytes parts = target();
  // Asserted rather than expected, because the next line reads at fixed places: the second outer
  // header starts at 24 + 32600 = 32624, and the date lies 14 bytes into a header.
  ASSERT_EQ(parts.size(), 24 + 32600 + 24 + 97 + 7521u);
  EXPECT_EQ(le32(parts, 32624 + 14), le32(parts, 14));
}

TEST_P(ForwardTest, AnEmptyOutboundFileIsTakenAway) {
  queue({});
  scan_links(run(), test_queue);
  EXPECT_EQ(target(), "");
  EXPECT_FALSE(tree.exists(outbound_file()));
  // A file that exists opens the log even with no packet in it, unlike a link that has no file at
  // all. Its size shows as 0k, where the small packets of other tests show as 1k.
  EXPECT_EQ(log(), start_line() + "!  Link  :  @5.WWIVnet to @9.LinkNet, 0 msgs, 0k\r\n");
}

TEST_P(ForwardTest, LinksWithoutOutboundFilesOnlyShowTheirCheck) {
  // A line that does not parse lends nothing to the next.
  tree.write_text(tree.name("LINKNETS.NET"), "WWIVnet x LinkNet 9\nLinkNet 7 WWIVnet 5\n");
  // Kept to show that a link with nothing to forward is not recorded as a contact.
  const Bytes contacts = tree.read_file(contacts_file(tree, 0));
  scan_links(run(), test_queue);
  const std::string error =
      "Error in LINKNETS.NET, line 1\n  field 2, x, is not a node number (0 to 65535).\n";
  EXPECT_EQ(console(), error + "Checking Link @7.LinkNet to @5.WWIVnet\n");
  // The error in the log as well, with its line and reason.
  EXPECT_EQ(log(),
            "!*!* Error in LINKNETS.NET, line 1: field 2, x, is not a node number (0 to "
            "65535).\r\n");
  EXPECT_EQ(tree.read_file(contacts_file(tree, 0)), contacts);
  EXPECT_FALSE(tree.exists(target_file()));

  // The quiet run drops the line about the check but still shows the error.
  run().settings.verbose = false;
  scan_links(run(), test_queue);
  EXPECT_EQ(console(), error);
}

TEST_P(ForwardTest, TheLinkNodesContactRecordsAreMarked) {
  TestContact fresh{.node = 5,
                    .host_word = 0x1234,
                    .failed_attempts = 7,
                    .host_dword = 0xABCDEF,
                    .bytes_sent = 1,
                    .bytes_waiting = 99};
  TestContact known = fresh;
  // This first contact has to stay, where the unset one of the other record becomes the time of
  // the run. Two records for node 5 show that both are marked; node 6 and the trailing zz show
  // that the rest of the file does not change.
  known.first_contact = 1000;
  write_contacts(tree, 0, {contact_record(fresh), contact_record(6), contact_record(known)}, "zz");
  queue({plain_packet(9, 100, 'a')});
  // Read before the scan, which removes the file. The whole file counts as sent, headers included,
  // and the figure replaces the old bytes_sent instead of being added to it.
  const uint32_t size = static_cast<uint32_t>(tree.read_file(outbound_file()).size());

  scan_links(run(), test_queue);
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

TEST_P(ForwardTest, AnOutboundFileOrWorkFileThatCannotBeOpenedLeavesTheLink) {
  queue({plain_packet(9, 10, 'a')});
  const Bytes outbound = tree.read_file(outbound_file());
  struct NoWorkFile : DosFsWrapper {
    using DosFsWrapper::DosFsWrapper;
    std::unique_ptr<FileHandle> open(std::string_view p, OpenMode m, Share s) override {
      // Refuses before the real file system is asked, so no empty work file appears that
      // nothing_left_over would find.
      if (p.size() > 4 && dos_upper(p.substr(p.size() - 4)) == ".VLQ") return nullptr;
      return target_.open(p, m, s);
    }
  };
  for (bool refuse_work : {true, false}) {
    SCOPED_TRACE(refuse_work ? "work file" : "outbound file");
    FaultFs outbound_refused(test.fs());
    // The file is renamed before it is opened, so the refusal has to name S5.VLX; afterwards it
    // must be back as S5.NET.
    outbound_refused.fail_open_of("S5.VLX");
    NoWorkFile work_refused(test.fs());
    // The cast gives both branches a common type, since neither wrapper converts to the other.
    FaultyRun f(*this, test, refuse_work ? static_cast<DosFs&>(work_refused) : outbound_refused);
    scan_links(f.run, f.run_queue);
    // The outbound file as it is named on disk.
    const std::string shown = shown_form(net_dir(0) + tree.name("S5.NET"));
    EXPECT_EQ(console(),
              checking() + heading() +
                  (refuse_work ? "ERROR: Cannot make a work file in " + shown_form(net_dir(1)) +
                                     "; " + shown + " stays for the next run.\n\n"
                               : "ERROR: Cannot open " + shown + ".\n\n"));
    // Named as the sysop knows it, not by the name it was taken under.
    if (!refuse_work) {
      EXPECT_NE(log().find("!*!* Cannot open " + shown), std::string::npos) << log();
    }
    EXPECT_EQ(tree.read_file(outbound_file()), outbound);
    EXPECT_EQ(target(), "");
    EXPECT_TRUE(nothing_left_over());
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
  }
}

// Every write to the work file, its sync and the removal of the taken
// outbound file fail in turn: the host sees nothing half written, and the
// next run (which first finishes what a commit left) forwards every packet
// exactly once.
TEST_P(ForwardTest, AFailedStepNeverLeavesHalfAPacketOrAPacketTwice) {
  // P1.NET may already hold packets of the host's own, so a commit has to use another name and
  // leave this file as it is.
  const Bytes hosts_own = packet_bytes(ssm_packet(3, 1, "the host's own", 1));
  const std::vector<TestPacket> packets = {plain_packet(9, 70000, 'a'), plain_packet(3, 500, 'b'),
                                           plain_packet(9, 40000, 'c')};
  queue(packets);
  const Bytes outbound = tree.read_file(outbound_file());
  tree.write_file(target_file(), hosts_own);
  // A run without faults supplies the wanted bytes for all the rounds below.
  scan_links(run(), test_queue);
  const Bytes forwarded = target();
  const auto parsed = parse_packet_file(forwarded);
  EXPECT_EQ(parsed.packets.size(), 2u + 1 + 2);  // split, whole, split
  EXPECT_TRUE(parsed.rest.empty());
  EXPECT_TRUE(nothing_left_over());

  // Round 1 fails the sync, round 2 the removal, round 3 the first write, round 4 the second, and
  // so on. The end is found, not given: if a run makes n writes, round n + 3 asks for write n + 1
  // to fail, which never comes, and the loop breaks off there.
  for (unsigned fault = 1;; ++fault) {
    SCOPED_TRACE(fault);
    clear_target();
    tree.write_file(target_file(), hosts_own).write_file(outbound_file(), outbound);
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    TargetFaults target_faults(test.fs());
    // One on top of the other, so that a round can choose either kind of fault: FaultFs refuses
    // the removal, TargetFaults beneath it the writes and the sync.
    FaultFs faulty(target_faults);
    if (fault == 1) target_faults.fail_sync = true;
    if (fault == 2) faulty.fail_remove_of("S5.VLX");
    if (fault > 2) target_faults.fail_write = fault - 2;
    {
      // The inner scope ends the failing run before the checks read its files.
      FaultyRun f(*this, test, faulty);
      scan_links(f.run, f.run_queue);
    }
    const bool past_last_write = fault > 2 && target_faults.writes < target_faults.fail_write;
    EXPECT_EQ(tree.read_file(target_file()), hosts_own);
    if (past_last_write) {
      EXPECT_TRUE(same_bytes(target(), forwarded));
      EXPECT_TRUE(nothing_left_over());
      break;
    }
    if (fault == 2) {
      // Committed, but the taken file is still there: the start of the next
      // run removes it before anything is forwarded.
      EXPECT_TRUE(same_bytes(target(), forwarded));
      EXPECT_FALSE(commit_records(tree).empty());
    } else {
      // A failure before the commit: the host gets nothing, and the outbound file is whole under
      // its own name again.
      EXPECT_EQ(target(), "");
      EXPECT_EQ(tree.read_file(outbound_file()), outbound);
      EXPECT_NE(log().find("\r\n!*!* "), std::string::npos) << log();
    }
    console();

    // Has to come before the scan. After round 2 the commit record is what tells that S5.VLX has
    // already been delivered; without it the scan could take that file for one left by a cut off
    // run and forward it twice.
    ASSERT_TRUE(recover_host_queue(run(), test_queue));
    scan_links(run(), test_queue);
    EXPECT_FALSE(tree.exists(outbound_file()));
    EXPECT_TRUE(same_bytes(target(), forwarded));
    EXPECT_TRUE(nothing_left_over());
  }
}

TEST_P(ForwardTest, AnIntentRecordThatCannotBeWrittenForwardsNothing) {
  queue({plain_packet(9, 100, 'a')});
  FaultFs no_record(test.fs());
  // By the time the record is refused the packets are already in a work file, so the run has to
  // remove that file and give S5.NET its name back.
  no_record.fail_open_of("VORLIX.JN$");
  {
    FaultyRun f(*this, test, no_record);
    scan_links(f.run, f.run_queue);
  }
  const std::string shown = shown_form(net_dir(0) + tree.name("S5.NET"));  // as on disk
  // The work file is named, with the system's reason where it gave one.
  const std::string said = "Cannot queue " + escaped(shown_form(net_dir(1))) +
                           "[0-9A-Za-z]{8}\\.(VLQ|vlq) for the host( \\([^)]*\\))?; " +
                           escaped(shown) + " stays for the next run\\.";
  // Kept in a variable because console() empties its buffer and the text is needed again if the
  // match fails.
  const std::string out = console();
  EXPECT_TRUE(std::regex_search(out, std::regex("ERROR: " + said + "\n\n$"))) << out;
  EXPECT_TRUE(std::regex_search(
      log(), std::regex("^" + escaped(start_line()) + "!\\*!\\* " + said + "\r\n$")))
      << log();
  EXPECT_EQ(target(), "");
  EXPECT_TRUE(nothing_left_over());
}

// The whole packets go; a last packet that is not whole (a header, or a body
// that ends early) waits beside the queue, so that what the host queues
// meanwhile goes at once, and is set aside in BADLINK\ once the file has
// stood unwritten for the waiting time.
// 14:06:10, five minutes before the test clock's start.
DosFileTime five_minutes_ago() {
  // tm counts years from 1900 and months from 0, so 11 is December. DOS file times move in steps
  // of two seconds; 10 is even and is kept exactly.
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 22;
  t.tm_hour = 14;
  t.tm_min = 6;
  t.tm_sec = 10;
  return pack_dos_time(t);
}

TEST_P(ForwardTest, ACutLastPacketWaitsItsTimeThenIsSetAside) {
  const TestPacket whole = plain_packet(9, 10, 'a');
  const TestPacket later = plain_packet(9, 20, 'l');
  const Bytes last_bytes = packet_bytes(plain_packet(9, 3000, 'z'));
  const std::string shown = shown_form(net_dir(0) + tree.name("S5.NET"));
  const std::string waiting = tree.net_file(0, "S5.VLE");
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  auto set_aside = [&]() {
    std::vector<std::string> files = tree.list_dir(tree.name("BADLINK"));
    // Anything but exactly one file gives empty bytes, which cannot equal the tail, so a missing
    // file and a second one both fail the comparison.
    return files.size() == 1 ? tree.read_file(tree.name("BADLINK") + "/" + files[0]) : Bytes();
  };
  // 10 bytes end inside the 24-byte header; 524 hold the header and the first 500 of 3000 body
  // bytes.
  for (size_t have : {size_t{10}, size_t{24 + 500}}) {
    SCOPED_TRACE(have);
    const Bytes tail = last_bytes.substr(0, have);
    const std::string waits = "!  The last packet of " + shown + " is not whole yet (" +
                              std::to_string(have) +
                              " bytes); it waits until no program has written the file for 10 "
                              "minutes.\r\n";
    clear_target();
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    for (const std::string& f : tree.list_dir(tree.name("BADLINK")))
      tree.remove(tree.name("BADLINK") + "/" + f);
    test.system().set_clock(2026, 12, 22, 14, 11, 10);
    // The host last wrote the file five minutes ago.
    tree.write_file(outbound_file(), packet_file_bytes({whole, whole}) + tail);
    // Must follow the write, which gives the file a new time. With the clock at 14:11:10, five of
    // the ten minutes are still to run.
    ASSERT_TRUE(test.fs().set_file_time(outbound_path(), five_minutes_ago()));
    scan_links(run(), test_queue);
    EXPECT_EQ(target(), wrapped_standard(whole) + wrapped_standard(whole));
    EXPECT_FALSE(tree.exists(outbound_file()));
    // The tail leaves the name the host appends to; otherwise the host's next packet would be read
    // as the rest of the cut one.
    EXPECT_EQ(tree.read_file(waiting), tail);
    EXPECT_EQ(log(), start_line() + waits + "!  Link  :  @5.WWIVnet to @9.LinkNet, 2 msgs, 1k\r\n");
    EXPECT_TRUE(nothing_left_over());

    // What the host queues next starts a new file and goes at once.
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    queue({later});
    scan_links(run(), test_queue);
    EXPECT_EQ(target(),
              wrapped_standard(whole) + wrapped_standard(whole) + wrapped_standard(later));
    // The log was emptied before this run, so the waiting tail has been reported a second time,
    // though still only once in the run.
    EXPECT_EQ(count(log(), waits), 1u) << log();
    EXPECT_EQ(count(log(), "!  Link  :  @5.WWIVnet to @9.LinkNet, 1 msgs, 1k\r\n"), 1u) << log();
    EXPECT_EQ(tree.read_file(waiting), tail);

    // Ten minutes after the host's last write: set aside, and said once.
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    // Exactly ten minutes after 14:06:10: the wait runs from the host's last write, not from
    // 14:11:10, when the tail was moved to S5.VLE.
    test.system().set_clock(2026, 12, 22, 14, 16, 10);
    const Bytes forwarded = target();
    scan_links(run(), test_queue);
    EXPECT_FALSE(tree.exists(waiting));
    EXPECT_EQ(set_aside(), tail);
    const std::vector<std::string> aside = tree.list_dir(tree.name("BADLINK"));
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(std::regex_match(aside[0], std::regex("P[0-9A-Z]{7}\\.CUT", std::regex::icase)))
        << aside[0];
    EXPECT_EQ(log(), start_line() + "!*!* The last packet of " + shown + " never became whole (" +
                         std::to_string(have) +
                         " bytes, no program has written the file for 10 minutes); it is set "
                         "aside as " +
                         run().fs.shown_path("BADLINK\\" + aside[0]) + ".\r\n");
    // The tail is gone from S5.VLE, so one more scan must neither report it again nor forward
    // anything.
    scan_links(run(), test_queue);
    EXPECT_EQ(count(log(), "never became whole"), 1u);
    EXPECT_EQ(target(), forwarded);

    // With TAILWAIT=3 the five minutes are enough: set aside at once.
    clear_target();
    tree.remove(tree.name("BADLINK") + "/" + aside[0]);
    run().settings.tail_wait_minutes = 3;
    // With the clock put back the file is five minutes old again, past a wait of three minutes but
    // short of ten.
    test.system().set_clock(2026, 12, 22, 14, 11, 10);
    tree.write_file(outbound_file(), packet_file_bytes({whole}) + tail);
    ASSERT_TRUE(test.fs().set_file_time(outbound_path(), five_minutes_ago()));
    scan_links(run(), test_queue);
    EXPECT_EQ(target(), wrapped_standard(whole));
    EXPECT_EQ(set_aside(), tail);
    EXPECT_FALSE(tree.exists(waiting));
    EXPECT_FALSE(tree.exists(outbound_file()));
    EXPECT_TRUE(nothing_left_over());
    // The same run serves both rounds of the loop, so the ten minutes have to be put back.
    run().settings.tail_wait_minutes = 10;
  }
}

// Only a file whose walk loses its place before its end is damaged: it goes
// to BADLINK\ whole, with nothing forwarded.
TEST_P(ForwardTest, AnOutboundFileDamagedBeforeItsEndIsSetAsideWhole) {
  TestPacket nonsense = plain_packet(9, 40, 'n');
  // Makes the header itself impossible, so the place is lost where that packet starts: byte 34,
  // behind the 24 + 10 bytes of the good one.
  nonsense.main_type = 0;
  TestPacket short_length = plain_packet(9, 100, 'q');
  // The walk looks for the next header at 34 + 24 + 30 = 88 and finds text. In both cases a good
  // packet stands last, so the file is not one that merely ends early.
  short_length.length = 30;  // the next "header" is inside its text
  const Bytes good = packet_bytes(plain_packet(9, 10, 'a'));
  struct Case {
    const char* what;
    Bytes bytes;
    size_t at;
  } cases[] = {
      {"a header of nonsense", good + packet_bytes(nonsense) + good, good.size()},
      {"a length no header confirms", good + packet_bytes(short_length) + good,
       good.size() + 24 + 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    tree.write_file(outbound_file(), c.bytes);
    scan_links(run(), test_queue);
    // Even the good packet in front is held back, so nothing in the file set aside has already
    // been sent.
    EXPECT_EQ(target(), "");
    EXPECT_FALSE(tree.exists(outbound_file()));
    std::vector<std::string> aside = tree.list_dir(tree.name("BADLINK"));
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(tree.read_file(tree.name("BADLINK") + "/" + aside[0]), c.bytes);
    EXPECT_NE(log().find("!*!* ERROR: " + shown_form(outbound_path()) + " is damaged at byte " +
                         std::to_string(c.at) + "\r\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("Memory"), std::string::npos);
    EXPECT_TRUE(nothing_left_over());
    tree.remove(tree.name("BADLINK") + "/" + aside[0]);
  }
}

// Bodies that cannot be held whole stream through: the host gets the same
// bytes.
TEST_P(ForwardTest, BodiesThatCannotBeHeldAreForwardedAllTheSame) {
  const std::vector<TestPacket> packets = {
      plain_packet(9, 100, 'a'), plain_packet(9, 50000, 'b'),
      post_packet(5, 1, 7, "Title", "Sender #1 @1", "Date", std::string(70000, 'p')),
      post_packet(5, 1, 7, "Title", "Sender #1 @1", "Date", std::string(5000, 'r')),
      plain_packet(3, 40000, 'c')};
  queue(packets);
  scan_links(run(), test_queue);
  // The wanted bytes come from a run with memory enough, so this test needs no sums of its own for
  // splits and routing lines.
  const Bytes held = target();
  clear_target();

  queue(packets);
  // Of the five bodies only the one of 100 bytes stays under this. The two posts cover a text with
  // room for a routing line and one far beyond 32767 bytes.
  test.system().set_allocation_limit(4000);
  scan_links(run(), test_queue);
  EXPECT_TRUE(same_bytes(target(), held));
  EXPECT_NE(log().find("5 msgs"), std::string::npos);
  EXPECT_TRUE(nothing_left_over());
}

// An outbound file taken by a run that was cut off goes first, then what the
// host queued since; each once.
TEST_P(ForwardTest, AnOutboundFileTakenByACutOffRunGoesFirst) {
  const TestPacket first = plain_packet(9, 100, 'a');
  const TestPacket later = plain_packet(9, 10, 'b');
  // S5.VLX without a commit record stands for a run that took the file but committed nothing, so
  // its packets still have to go.
  write_packet_file(tree, taken_file(), {first});
  queue({later});
  scan_links(run(), test_queue);
  EXPECT_EQ(target(), wrapped_standard(first) + wrapped_standard(later));
  EXPECT_FALSE(tree.exists(outbound_file()));
  EXPECT_TRUE(nothing_left_over());
  // One summary line for the link.
  EXPECT_EQ(log(), start_line() + "!  Link  :  @5.WWIVnet to @9.LinkNet, 2 msgs, 1k\r\n");
}

#ifndef _WIN32  // hard and symbolic links
// A carrier P1.NET that is the outbound file under another name.
TEST_P(ForwardTest, ATargetThatIsTheOutboundFileItselfIsRefused) {
  queue({plain_packet(9, 10, 'a')});
  const Bytes outbound = tree.read_file(outbound_file());
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    // Takes away the link made in the round before; S5.NET keeps its content, as only one of the
    // two names goes.
    tree.remove(target_file());
    const std::string from = tree.path(outbound_file()), to = tree.path(target_file());
    ASSERT_EQ(hard ? ::link(from.c_str(), to.c_str()) : ::symlink(from.c_str(), to.c_str()), 0);
    scan_links(run(), test_queue);
    EXPECT_NE(console().find("ERROR: " + target_path() + " is " + outbound_path() +
                             " itself; the link is not forwarded.\n"),
              std::string::npos);
    // The bytes must be unchanged under the file's own name. target() skips P1.NET, so its empty
    // result shows that no other packet file was made either.
    EXPECT_EQ(tree.read_file(outbound_file()), outbound);
    EXPECT_EQ(target(), "");
  }
}
#endif

TEST_P(ForwardTest, ThePanelShowsTheLink) {
  // A terminal console needs a run of its own on the same tree. The wanted packet is dated by the
  // fixture's clock, so both clocks have to stand at the same time.
  TestRun panel_test(tree, ConsoleKind::Terminal);
  vorlix::Run& r = panel_test.run();
  QueueState r_queue;
  prepare(r);
  r.settings.pretty = true;
  r.out.panel_ready = true;
  screen_begin(r.out);
  queue({plain_packet(9, 10, 'a')});
  scan_links(r, r_queue);
  const std::string shown = panel_test.console_bytes();
  EXPECT_NE(shown.find("Packet/Max  :"), std::string::npos);
  EXPECT_NE(shown.find("under net38: Analyzing Packet to @5.WWIVnet, Linking to @9.LinkNet."),
            std::string::npos);
  // The status texts for single packets belong to the plain console and must not run across the
  // panel.
  EXPECT_EQ(shown.find("Analyzing #1/1"), std::string::npos);
  EXPECT_NE(shown.back(), '\n');
  EXPECT_EQ(target(), wrapped_standard(plain_packet(9, 10, 'a')));
}

// Every test runs on both kinds of tree, which is why names on disk are formed through tree.name()
// and net_file() and not spelled out.
INSTANTIATE_TEST_SUITE_P(Trees, ForwardTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
