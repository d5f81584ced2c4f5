// The road of a linked packet on the sending side, through the built
// program: packets queued for link nodes on one network come out wrapped in
// the other network's P1.NET, in both envelope forms, and no packet is lost
// or sent twice when a run is killed at any step, or when the disk fills.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "console/version.h"
#include "linking/callouts.h"
#include "linking/forward.h"
#include "linking/link_table.h"
#include "platform/dos_rules.h"
#include "platform/fault_fs.h"
#include "queue/host_queue.h"
#include "tests/e2e/program_run.h"
#include "tests/support/host_files.h"
#include "tests/support/host_tree.h"
#include "tests/support/kill_steps.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

using ::testing::HasSubstr;

constexpr uint32_t kQueued = 1797948000;  // when the host queued the packets

Bytes le16_bytes(uint16_t v) {
  return Bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
Bytes padded(std::string_view text, size_t width) {
  Bytes b(text);
  b.resize(width, '\0');
  return b;
}
// A text matched as it stands within a regular expression.
std::string escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}
uint32_t now_seconds() {
  return static_cast<uint32_t>(std::time(nullptr));
}

TestPacket big_packet(uint16_t to, size_t size) {
  TestPacket p;
  p.to_node = to;
  p.to_user = 1;
  p.from_node = 1;
  p.from_user = 1;
  p.main_type = 9;
  p.date = kQueued;
  for (size_t i = 0; i < size; ++i) p.data += static_cast<char>('A' + i % 26);
  return p;
}

// One link as it should come out: its carrier node, its form, and the inner
// packets as forwarded.
struct ExpectedLink {
  uint16_t queue_node;
  uint16_t carrier_node;
  bool short_form;
  std::vector<Bytes> inner;  // whole inner packets, routing lines in
};

// The wrapped packets of the links, with the outer dates the program wrote
// (taken in order from what it wrote, each checked to lie in [from, to]).
class Wrapper {
 public:
  Wrapper(const ParsedPacketFile& written, size_t skip, uint32_t from, uint32_t to)
      : written_(written), next_(skip), from_(from), to_(to) {}

  Bytes link(const ExpectedLink& l) {
    Bytes out;
    const size_t envelope = l.short_form ? 44 : 97;
    const size_t split = l.short_form ? 30000 : 32600;
    for (const Bytes& inner : l.inner) {
      if (envelope + inner.size() <= split) {
        out += head(l, static_cast<uint32_t>(envelope + inner.size()), l.short_form ? 1 : 0, 0) +
               inner;
        continue;
      }
      const size_t first = split - envelope;  // inner header included
      out += head(l, static_cast<uint32_t>(split), 1, 2) + inner.substr(0, first);
      out += head(l, static_cast<uint32_t>(envelope + inner.size() - first), 2, 2) +
             inner.substr(first);
    }
    return out;
  }

 private:
  uint32_t date() {
    uint32_t d = next_ < written_.packets.size() ? written_.packets[next_].date() : 0;
    ++next_;
    EXPECT_GE(d, from_);
    EXPECT_LE(d, to_);
    return d;
  }
  Bytes head(const ExpectedLink& l, uint32_t length, uint16_t part, uint16_t parts) {
    TestPacket outer;
    outer.to_node = l.carrier_node;
    outer.from_node = 2;
    outer.from_user = 1;
    outer.main_type = l.short_form ? 15 : 10;
    outer.minor_type = l.short_form ? 0 : 512;
    outer.method = l.short_form ? 555 : 512;
    outer.date = date();
    outer.length = length;
    Bytes h = packet_header_bytes(outer);
    if (l.short_form) {
      return h + le16_bytes(1) + le16_bytes(2) + le16_bytes(part) + le16_bytes(parts) +
             Bytes(4, '\0') + padded("LinkNet", 16) + padded("WWIVNET", 16);
    }
    return h + padded("WWIVNET", 16) + Bytes(13, '\0') + padded("1", 59) + le16_bytes(part) +
           le16_bytes(parts) + Bytes(5, '\0');
  }

  const ParsedPacketFile& written_;
  size_t next_;
  uint32_t from_, to_;
};

// WWIVnet (this BBS is node 1) queues for nodes 5 and 6; the links send them
// on over LinkNet (this BBS is node 2) to node 9 (both link marks: the
// standard envelope) and node 8 (mark 8 only: the short one).
class LinkingE2e : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  LinkingE2e() : tree(GetParam()) {
    tree.network("WWIVnet", 1).network("LinkNet", 2).network_version(38);
    tree.write_text(tree.name("LINKNETS.NET"), "WWIVnet 5 LinkNet 9\nwwivnet 6 linknet 8\n");
    write_contacts(tree, 0, {contact_record(5), contact_record(6)});
    write_system_list(tree, 0, {system_record(5, kMark4), system_record(6, kMark4)});
    write_contacts(tree, 1, {contact_record(9), contact_record(8), contact_record(7)});
    write_system_list(
        tree, 1,
        {system_record(9, kMark4 | kMark8), system_record(8, kMark8), system_record(7, 0)});
  }

  ProgramLaunch launch(std::vector<std::string> args = {".0"}) {
    ProgramLaunch s;
    s.cwd = tree.root();
    s.executable = vorlix_binary();
    s.argv.push_back(s.executable);
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    if (!tree.drive_map().empty()) s.env.emplace_back("VORLIX_DRIVES", tree.drive_map());
    return s;
  }
  std::string outbound(uint16_t node) {
    return tree.net_file(0, "S" + std::to_string(node) + ".NET");
  }
  std::string target() { return tree.net_file(1, "P1.NET"); }
  // Everything the host would take from the carrier's directory.
  Bytes queued_for_host() { return host_packet_bytes(tree, tree.net_dir(1)); }
  // Every P*.NET there is whole: no packet cut short, nothing after the last.
  bool host_files_whole() {
    for (const std::string& f : host_packet_files(tree, tree.net_dir(1))) {
      if (!parse_packet_file(tree.read_file(f)).rest.empty()) return false;
    }
    return true;
  }
  // A network's directory as the program writes it in its messages.
  std::string program_dir(size_t network) {
    return with_trailing_separator(tree.net_dir_text(network));
  }
  std::string log() { return tree.read_file(tree.gfiles_file("NETDAT0.LOG")); }

  HostTree tree;
};

std::string routing(const std::tm& t, uint16_t queue_node, uint16_t carrier_node) {
  char when[32];
  std::snprintf(when, sizeof when, "%02d/%02d %02d:%02d", t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min);
  return std::string("\x04") + "0R 38 " + when + " [V" + kVersionText + " WWIVNET 1 ->" +
         std::to_string(queue_node) + " (via LinkNet 2 ->" + std::to_string(carrier_node) +
         ")]\r\n";
}

TEST_P(LinkingE2e, QueuedPacketsGoOutWrappedOverTheOtherNetwork) {
  const std::string text_head = "Sysop #1 @1\r\nTue Dec 22 14:00:00 2026\r\n";
  std::vector<TestPacket> queued[2];
  for (int i = 0; i < 2; ++i) {
    const uint16_t node = static_cast<uint16_t>(5 + i);
    queued[i] = {post_packet(node, 1, 7, "Hello", "Sysop #1 @1", "Tue Dec 22 14:00:00 2026",
                             "Body text.\r\n", kQueued),
                 email_packet(node, 3, 1, 1, "Mail", text_head + "Hi.\r\n", kQueued),
                 deleted_packet(200), big_packet(node, 40000)};
    write_packet_file(tree, outbound(node), queued[i]);
  }
  const uint64_t queued_size = tree.read_file(outbound(5)).size();
  tree.write_file(tree.net_file(1, "CALLOUT.NET"), "@9 ;\r\n@8 ;&\r\n@7 ;\r\n");

  const uint32_t from = now_seconds();
  ProgramResult r = run_to_end(launch());
  const uint32_t to = now_seconds();
  ASSERT_EQ(r.exit_code, 0) << r.out;

  // One file per link; the link to node 9 came first.
  std::vector<Bytes> files;
  for (const std::string& f : host_packet_files(tree, tree.net_dir(1)))
    files.push_back(tree.read_file(f));
  ASSERT_EQ(files.size(), 2u);
  if (le16(files[0], 0) != 9) std::swap(files[0], files[1]);
  const Bytes written = files[0] + files[1];
  const ParsedPacketFile parsed = parse_packet_file(written);
  ASSERT_EQ(parsed.packets.size(), 2u * 4);  // post, mail, two parts of the big one; twice
  EXPECT_TRUE(parsed.rest.empty());
  // A routing line carries the minute it was made in, somewhere between the
  // start and the end of the run: each link's packets are matched against
  // every minute of that span.
  uint64_t totals[2] = {0, 0};
  auto link_for = [&](int i, std::time_t when) {
    std::tm local = *std::localtime(&when);
    const uint16_t queue_node = static_cast<uint16_t>(5 + i);
    const uint16_t carrier_node = i == 0 ? 9 : 8;
    const std::string line = routing(local, queue_node, carrier_node);
    TestPacket post = queued[i][0], mail = queued[i][1];
    post.data =
        message_data("Hello", "Sysop #1 @1", "Tue Dec 22 14:00:00 2026", line + "Body text.\r\n");
    mail.data = "Mail" + Bytes(1, '\0') + text_head + line + "Hi.\r\n";
    return ExpectedLink{queue_node,
                        carrier_node,
                        i == 1,
                        {packet_bytes(post), packet_bytes(mail), packet_bytes(queued[i][3])}};
  };
  Bytes expected;
  size_t packets_before = 0;
  for (int i = 0; i < 2; ++i) {
    Bytes piece;
    for (std::time_t when = from - from % 60; when <= static_cast<std::time_t>(to); when += 60) {
      const ExpectedLink link = link_for(i, when);
      Wrapper wrap(parsed, packets_before, from, to);
      piece = wrap.link(link);
      totals[i] = 0;
      for (const Bytes& inner : link.inner) totals[i] += inner.size() - 24;
      if (written.compare(expected.size(), piece.size(), piece) == 0) break;
    }
    expected += piece;
    packets_before += 4;  // post, mail and the two parts of the big packet
  }
  EXPECT_TRUE(written == expected) << "wrapped packets differ from what was queued";

  EXPECT_FALSE(tree.exists(outbound(5)));
  EXPECT_FALSE(tree.exists(outbound(6)));
  EXPECT_TRUE(commit_records(tree).empty());
  EXPECT_EQ(tree.read_file(tree.net_file(1, "CALLOUT.NET")), "@9  \r\n@8  &\r\n@7 ;\r\n");

  const Bytes contacts = tree.read_file(contacts_file(tree, 0));
  ASSERT_EQ(contacts.size(), 2u * 34);
  EXPECT_GE(le32(contacts, 10), from);  // last contact
  EXPECT_LE(le32(contacts, 10), to);
  EXPECT_EQ(le32(contacts, 26), queued_size);  // bytes sent

  const std::string lines = log();
  for (int i = 0; i < 2; ++i) {
    const std::string summary = "!  Link  :  @" + std::to_string(5 + i) + ".WWIVnet to @" +
                                std::to_string(i == 0 ? 9 : 8) + ".LinkNet, 3 msgs, " +
                                std::to_string((totals[i] + 1023) / 1024) + "k\r\n";
    EXPECT_THAT(lines, HasSubstr(summary));
  }
  EXPECT_THAT(r.out, HasSubstr("Checking Link @5.WWIVnet to @9.LinkNet\n"
                               "under net38: Analyzing Packet to @5.WWIVnet, Linking to "
                               "@9.LinkNet..\n"));
}

// --- A last packet that never becomes whole ------------------------------------

// The host died writing S5.NET: its whole packets go at once; the cut end
// waits (what the host queues meanwhile goes too, in a new file) until the
// file has stood unwritten for ten minutes, then goes to BADLINK\, said once
// in the log and shown by --queue and --check.
TEST_P(LinkingE2e, ACutEndIsSetAsideAfterItsTimeAndThePacketsBehindItGo) {
  const std::vector<TestPacket> whole = {ssm_packet(5, 1, "one", kQueued),
                                         ssm_packet(5, 1, "two", kQueued)};
  const Bytes cut = packet_bytes(big_packet(5, 3000)).substr(0, 24 + 700);
  tree.write_file(outbound(5), packet_file_bytes(whole) + cut);
  const std::string shown = shown_form(program_dir(0) + tree.name("S5.NET"));
  auto count = [&](const std::string& what) {
    const std::string text = log();
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };

  ASSERT_EQ(run_to_end(launch()).exit_code, 0);
  EXPECT_EQ(parse_packet_file(queued_for_host()).packets.size(), 2u);
  EXPECT_FALSE(tree.exists(outbound(5)));
  EXPECT_EQ(count("!  The last packet of " + shown +
                  " is not whole yet (724 bytes); it waits "
                  "until no program has written the file for 10 minutes.\r\n"),
            1u);
  EXPECT_EQ(count("!  Link  :  @5.WWIVnet to @9.LinkNet, "), 1u);
  ProgramResult q = run_to_end(launch({"--queue"}));
  EXPECT_THAT(q.out, HasSubstr("end of the outbound file for @5 that is not a whole packet"));

  // The host goes on queueing: a new S5.NET, forwarded at once.
  write_packet_file(tree, outbound(5), {ssm_packet(5, 1, "three", kQueued)});
  ASSERT_EQ(run_to_end(launch()).exit_code, 0);
  EXPECT_EQ(parse_packet_file(queued_for_host()).packets.size(), 3u);
  EXPECT_TRUE(tree.list_dir(tree.name("BADLINK")).empty());

  // Ten minutes on, the end is set aside, and said once.
  const std::string waiting = tree.path(tree.net_file(0, "S5.VLE"));
  ASSERT_TRUE(std::filesystem::exists(waiting));
  std::filesystem::last_write_time(
      waiting, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(11));
  ASSERT_EQ(run_to_end(launch()).exit_code, 0);
  ASSERT_EQ(run_to_end(launch()).exit_code, 0);
  const std::vector<std::string> aside = tree.list_dir(tree.name("BADLINK"));
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(tree.read_file(tree.name("BADLINK") + "/" + aside[0]) == cut);
  EXPECT_EQ(count("!*!* The last packet of " + shown +
                  " never became whole (724 bytes, no "
                  "program has written the file for 10 minutes); it is set aside as "),
            1u)
      << log();
  EXPECT_EQ(parse_packet_file(queued_for_host()).packets.size(), 3u);
  EXPECT_TRUE(host_files_whole());
  ProgramResult check = run_to_end(launch({"--check"}));
  EXPECT_THAT(check.out, HasSubstr(aside[0] + ": warning: the end of an outbound file that never "
                                              "became a whole packet"));
}

// --- Killed at any step ---------------------------------------------------------

// The upkeep and the link scan, as the driver runs them, on the file system
// given (one that kills the process at a planned step).
int forward_until_killed(HostTree& tree, TestRun& test, DosFs& fs) {
  NoKeyboard keyboard;
  vorlix::Run run(fs, test.system(), test.console(), keyboard);
  QueueState run_queue;
  use_tree_networks(run, tree);
  set_le16(run.status.raw, 102, 38);
  run.network_log = tree.gfiles_file("NETDAT0.LOG");
  run_queue.blocked = !recover_host_queue(run, run_queue);
  run_link_table_upkeep(run);
  for (int n = 0; n < run.networks.count(); ++n) update_callouts(run, n);
  scan_links(run, run_queue);
  return 0;
}

// The packets of a packet file with the outer dates cleared, which differ
// between runs.
Bytes without_dates(const Bytes& file) {
  ParsedPacketFile parsed = parse_packet_file(file);
  Bytes out;
  for (ParsedPacket& p : parsed.packets) {
    set_le32(p.header, 14, 0);
    out += p.header + p.data;
  }
  return out + parsed.rest;
}

// The packets of a file, each as its bytes, in order of their bytes: what
// was sent, whatever the order.
std::vector<Bytes> packet_set(const Bytes& file) {
  std::vector<Bytes> set;
  size_t at = 0;
  for (const ParsedPacket& p : parse_packet_file(file).packets) {
    set.push_back(file.substr(at, 24 + p.data.size()));
    at += 24 + p.data.size();
  }
  std::sort(set.begin(), set.end());
  return set;
}

// What is left after a kill, before the ordinary run: the host may queue one
// more packet for node 5, its router may take the carrier's packet files
// (routing their whole packets) and queue a new P1.NET, or the sysop may
// remove node 5's outbound file.
enum class AfterKill { Nothing, HostAdds, RouterTakes, SysopRemoves };

const char* after_kill_name(AfterKill a) {
  switch (a) {
    case AfterKill::Nothing:
      return "";
    case AfterKill::HostAdds:
      return "host adds a packet; ";
    case AfterKill::RouterTakes:
      return "router takes the packet files; ";
    case AfterKill::SysopRemoves:
      return "sysop removes S5.NET; ";
  }
  return "";
}

#ifndef _WIN32  // kills in a forked child
TEST_P(LinkingE2e, AKilledRunFollowedByAnOrdinaryOneForwardsEveryPacketOnce) {
  const Bytes old = packet_file_bytes({ssm_packet(4, 2, "already queued", kQueued)});
  const std::vector<TestPacket> five = {big_packet(5, 70000), ssm_packet(5, 1, "one", kQueued),
                                        deleted_packet(10), big_packet(5, 300)};
  const std::vector<TestPacket> six = {ssm_packet(6, 1, "two", kQueued), big_packet(6, 33000)};
  const TestPacket late = ssm_packet(5, 1, "queued by the host after the kill", kQueued);
  const std::vector<TestPacket> fresh = {ssm_packet(4, 2, "new one", kQueued),
                                         ssm_packet(4, 2, "new two", kQueued),
                                         ssm_packet(4, 2, "new three", kQueued)};
  auto clear_carrier = [&] {
    for (const std::string& f : host_packet_files(tree, tree.net_dir(1))) tree.remove(f);
  };
  auto queue_all = [&] {
    clear_carrier();
    tree.write_file(target(), old);
    tree.remove(tree.net_file(0, "S5.VLX")).remove(tree.net_file(0, "S6.VLX"));
    write_packet_file(tree, outbound(5), five);
    write_packet_file(tree, outbound(6), six);
  };
  auto sent = [&] { return packet_set(without_dates(queued_for_host())); };
  auto plus = [](std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
  };

  queue_all();
  ASSERT_EQ(run_to_end(launch()).exit_code, 0);
  const std::vector<Bytes> once = sent();
  ASSERT_EQ(once.size(), 1u + 2 + 1 + 1 + 1 + 2);
  queue_all();
  append_packet_file(tree, outbound(5), {late});
  ASSERT_EQ(run_to_end(launch()).exit_code, 0);
  const std::vector<Bytes> once_and_late = sent();
  ASSERT_EQ(once_and_late.size(), 9u);
  const std::vector<Bytes> fresh_set = packet_set(without_dates(packet_file_bytes(fresh)));

  TestRun test(tree);
  for (AfterKill after_kill :
       {AfterKill::Nothing, AfterKill::HostAdds, AfterKill::RouterTakes, AfterKill::SysopRemoves}) {
    KillSteps steps;
    steps.label = after_kill_name(after_kill);
    steps.set_up = queue_all;
    steps.run = [&](DosFs& fs) { return forward_until_killed(tree, test, fs); };
    steps.output = tree.scratch() + "/killed.out";
    steps.more_kills_than = 20;
    steps.check = [&](const KilledStep& end) {
      if (!end.killed) return;  // past the last step of the run
      // Whatever instant the kill came at, the host never sees half a packet.
      EXPECT_TRUE(host_files_whole());
      std::vector<Bytes> routed;
      switch (after_kill) {
        case AfterKill::Nothing:
          break;
        case AfterKill::HostAdds:
          append_packet_file(tree, outbound(5), {late});
          break;
        case AfterKill::RouterTakes:
          routed = sent();
          clear_carrier();
          write_packet_file(tree, target(), fresh);
          break;
        case AfterKill::SysopRemoves:
          tree.remove(outbound(5)).remove(tree.net_file(0, "S5.VLX"));
          break;
      }
      ProgramResult after = run_to_end(launch());
      ASSERT_EQ(after.exit_code, 0) << after.out;
      EXPECT_TRUE(host_files_whole());
      const std::vector<Bytes> now = sent();
      switch (after_kill) {
        case AfterKill::Nothing:
          EXPECT_TRUE(now == once) << now.size() << " packets";
          break;
        case AfterKill::HostAdds:
          EXPECT_TRUE(now == once_and_late) << now.size() << " packets";
          break;
        case AfterKill::RouterTakes:
          EXPECT_TRUE(plus(routed, now) == plus(once, fresh_set))
              << routed.size() << " routed, " << now.size() << " after";
          break;
        case AfterKill::SysopRemoves: {
          // Node 6's packets once; of node 5's, none twice.
          EXPECT_TRUE(std::adjacent_find(now.begin(), now.end()) == now.end());
          size_t to_8 = 0;
          for (const Bytes& p : now) to_8 += le16(p, 0) == 8;
          EXPECT_EQ(to_8, 3u);
          break;
        }
      }
      EXPECT_FALSE(tree.exists(outbound(5)));
      EXPECT_FALSE(tree.exists(outbound(6)));
      EXPECT_FALSE(tree.exists(tree.net_file(0, "S5.VLX")));
      EXPECT_TRUE(commit_records(tree).empty());
      EXPECT_TRUE(queue_work_files(tree, tree.net_dir(1)).empty());
    };
    kill_at_every_step(test.fs(), steps);
    if (HasFailure()) return;
  }
}
#endif

// --- The host queues while a run forwards ----------------------------------------

#ifndef _WIN32  // a forked stand-in for the host
// The host appends packets to S5.NET (opened, one write, closed, every 1 to
// 3 ms) while runs forward it one after the other: every packet reaches the
// carrier's queue exactly once, none is lost between a read and a removal.
TEST_P(LinkingE2e, PacketsTheHostQueuesWhileARunForwardsAreNeitherLostNorSentTwice) {
  tree.write_text(tree.name("LINKNETS.NET"), "WWIVnet 5 LinkNet 9\n");
  constexpr int kPackets = 1500;
  std::vector<Bytes> queued;
  for (int i = 0; i < kPackets; ++i)
    queued.push_back(packet_bytes(ssm_packet(5, 1, "packet " + std::to_string(i), kQueued)));
  const std::string outbound_host = tree.path(outbound(5));
  const pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    for (int i = 0; i < kPackets; ++i) {
      int fd = ::open(outbound_host.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
      if (fd < 0) _exit(2);
      const Bytes& b = queued[static_cast<size_t>(i)];
      if (::write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) _exit(3);
      ::close(fd);
      usleep(static_cast<useconds_t>(1000 + (i % 3) * 1000));
    }
    _exit(0);
  }
  int runs = 0;
  for (;;) {
    int status = 0;
    const bool host_done = waitpid(host, &status, WNOHANG) == host;
    if (host_done) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(run_to_end(launch()).exit_code, 0);
    ++runs;
    if (host_done) break;
    ASSERT_LT(runs, 2000);
  }
  EXPECT_FALSE(tree.exists(outbound(5)));
  EXPECT_TRUE(host_files_whole());
  // Each wrapped packet carries one queued packet after its 24 + 97 bytes.
  std::vector<Bytes> got;
  for (const ParsedPacket& p : parse_packet_file(queued_for_host()).packets)
    got.push_back(p.data.substr(97));
  std::sort(got.begin(), got.end());
  std::sort(queued.begin(), queued.end());
  EXPECT_EQ(got.size(), queued.size());
  EXPECT_TRUE(got == queued) << runs << " runs";
}
#endif

// --- The disk fills up ----------------------------------------------------------

#ifndef _WIN32  // a shell's file size limit (ulimit)
TEST_P(LinkingE2e, AFileSizeLimitLeavesTheOutboundFileForTheNextRun) {
  tree.write_text(tree.name("LINKNETS.NET"), "WWIVnet 5 LinkNet 9\n");
  const Bytes old = packet_file_bytes({ssm_packet(4, 2, "already queued", kQueued)});
  tree.write_file(target(), old);
  write_packet_file(tree, outbound(5),
                    {ssm_packet(5, 1, "one", kQueued), big_packet(5, 70000), big_packet(5, 10)});
  const Bytes queued = tree.read_file(outbound(5));

  // 100 blocks of 512 bytes; the limit's signal ignored, so a write past it
  // fails as on a full disk.
  const std::string limited = tree.scratch() + "/limited.sh";
  write_script(limited, "#!/bin/sh\ntrap '' XFSZ\nulimit -f 100\nexec \"$@\"\n");
  ProgramLaunch s = launch();
  s.executable = limited;
  s.argv.insert(s.argv.begin(), limited);
  ProgramResult r = run_to_end(s);
  EXPECT_EQ(r.exit_code, 0);
  const std::string target_text = program_dir(1);
  // The outbound file as it is named on disk.
  // The work file that could not be written, with the system's reason.
  const std::string said =
      "Cannot write " + escaped(target_text) + "[0-9A-Za-z]{8}\\.(VLQ|vlq) \\(File too large\\); " +
      escaped(program_dir(0) + tree.name("S5.NET")) + " stays for the next run\\.";
  EXPECT_TRUE(std::regex_search(r.out, std::regex("ERROR: " + said + "\n"))) << r.out;
  EXPECT_TRUE(queued_for_host() == old);
  EXPECT_TRUE(queue_work_files(tree, tree.net_dir(1)).empty());
  EXPECT_TRUE(tree.read_file(outbound(5)) == queued);
  EXPECT_TRUE(std::regex_search(log(), std::regex("!\\*!\\* " + said + "\r\n"))) << log();
  EXPECT_THAT(log(), ::testing::Not(HasSubstr("msgs")));

  ASSERT_EQ(run_to_end(launch()).exit_code, 0);
  EXPECT_FALSE(tree.exists(outbound(5)));
  EXPECT_TRUE(host_files_whole());
  const ParsedPacketFile parsed = parse_packet_file(queued_for_host());
  EXPECT_EQ(parsed.packets.size(), 1u + 1 + 2 + 1);
  EXPECT_TRUE(parsed.rest.empty());
}
#endif

// --- The sysop's own EPREPROC.NET line -----------------------------------------

#ifndef _WIN32  // PATH in POSIX form (':')
TEST_P(LinkingE2e, TheSysopsOwnLineStaysAndANewOneIsFoundOnThePath) {
  const std::string own = "/opt/vorlix/bin/VORLIX.EXE\r\nVORLIX.EXE /K\r\n./tool --x\r\n";
  tree.write_file(tree.net_file(0, "EPREPROC.NET"), own);
  ProgramLaunch s = launch();
  const std::string bin = vorlix_binary().substr(0, vorlix_binary().rfind('/'));
  s.env.emplace_back("PATH", bin + ":/usr/bin:/bin");
  ASSERT_EQ(run_to_end(s).exit_code, 0);
  EXPECT_EQ(tree.read_file(tree.net_file(0, "EPREPROC.NET")), own);
  EXPECT_EQ(tree.read_file(tree.net_file(1, "EPREPROC.NET")),
            tree.lower_case() ? "VORLIX.EXE\n" : "VORLIX.EXE\r\n");
}
#endif

// --- Links that loop -------------------------------------------------------------

// A (node 1 on WWIVnet and IceNET) links WWIVnet over IceNET to C (node 3
// on both); C links back. B, a far WWIVnet node, sends C a mail through A.
// Between A's runs its host routes every P*.NET into the outbound files, as
// the host's router does.
class LinkLoopE2e : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  LinkLoopE2e() : a(GetParam()), b(GetParam()), c(GetParam()) {
    a.network("WWIVnet", 1).network("IceNET", 1).network_version(38);
    a.write_text(a.name("LINKNETS.NET"), "WWIVnet 3 IceNET 3\n");
    b.network("WWIVnet", 2).network_version(38);
    c.network("WWIVnet", 3).network("IceNET", 3).network_version(38);
    c.write_text(c.name("LINKNETS.NET"), "WWIVnet 1 IceNET 1\n");
  }
  static ProgramLaunch launch(const HostTree& tree, const std::string& network) {
    ProgramLaunch s;
    s.cwd = tree.root();
    s.executable = vorlix_binary();
    s.argv = {s.executable, network};
    if (!tree.drive_map().empty()) s.env.emplace_back("VORLIX_DRIVES", tree.drive_map());
    return s;
  }
  // The host's router on A: every packet of every P*.NET to its node's
  // outbound file.
  void route(size_t network) {
    for (const std::string& f : host_packet_files(a, a.net_dir(network))) {
      const Bytes bytes = a.read_file(f);
      for (const ParsedPacket& p : parse_packet_file(bytes).packets) {
        a.append_file(a.net_file(network, "S" + std::to_string(p.to_node()) + ".NET"),
                      bytes.substr(p.offset, 24 + 2 * p.nodes.size() + p.data.size()));
      }
      a.remove(f);
    }
  }
  // The envelopes around each packet waiting in one of A's outbound files.
  std::vector<int> envelopes(size_t network, uint16_t node) {
    std::vector<int> out;
    const Bytes bytes = a.read_file(a.net_file(network, "S" + std::to_string(node) + ".NET"));
    for (const ParsedPacket& p : parse_packet_file(bytes).packets) {
      int n = 0;
      Bytes data = p.data;
      uint16_t main = p.main_type(), minor = p.minor_type();
      while (main == 10 && minor == 512 && data.size() >= 97 + 24) {
        ++n;
        const ParsedPacketFile inner = parse_packet_file(data.substr(97));
        if (inner.packets.empty()) break;
        main = inner.packets[0].main_type();
        minor = inner.packets[0].minor_type();
        data = inner.packets[0].data;
      }
      out.push_back(n);
    }
    return out;
  }
  std::string log() { return a.read_file(a.gfiles_file("NETDAT0.LOG")); }

  HostTree a, b, c;
};

TEST_P(LinkLoopE2e, ALinkThatWouldLoopIsNeitherLearnedNorForwarded) {
  // C sends A a linked packet: the way back is "WWIVnet 3 IceNET 3".
  write_packet_file(c, c.net_file(0, "S1.NET"), {ssm_packet(1, 3, "hello from C", kQueued)});
  ASSERT_EQ(run_to_end(launch(c, ".0")).exit_code, 0);
  a.write_file(a.net_file(1, "local.net"), host_packet_bytes(c, c.net_dir(1)));
  // B's mail for C reaches A on WWIVnet; A's host routes it to node 3.
  const TestPacket mail = email_packet(3, 1, 2, 1, "For C", "Hi C.\r\n", kQueued);
  write_packet_file(b, b.net_file(0, "S1.NET"), {mail});
  a.write_file(a.net_file(0, "S3.NET"), b.read_file(b.net_file(0, "S1.NET")));

  // The way back A would learn is its own link: nothing to learn, nothing said.
  ProgramResult first = run_to_end(launch(a, ".1"));
  ASSERT_EQ(first.exit_code, 0) << first.out;
  EXPECT_EQ(a.read_file(a.name("LINKNETS.NET")), HostTree::crlf("WWIVnet 3 IceNET 3\n"));
  EXPECT_THAT(log(), ::testing::Not(HasSubstr("learned")));
  EXPECT_EQ(parse_packet_file(host_packet_bytes(a, a.net_dir(0))).packets.size(), 1u);  // C's SSM

  // A runs again and again (B calls); the mail for C waits in IceNET's S3.NET.
  for (int run = 0; run < 6; ++run) {
    route(0);
    route(1);
    ASSERT_EQ(run_to_end(launch(a, ".1")).exit_code, 0);
  }
  route(0);
  route(1);
  EXPECT_EQ(envelopes(1, 3), std::vector<int>{1});
  EXPECT_FALSE(a.exists(a.net_file(0, "S3.NET")));

  // A table that learned the line before: the link that closes the loop is
  // not forwarded, and said once a run.
  a.append_file(a.name("LINKNETS.NET"), HostTree::crlf("IceNET 3 WWIVnet 3\n"));
  const std::string said =
      "Link @3.IceNET to @3.WWIVnet is not forwarded: it would close a loop with @3.WWIVnet to "
      "@3.IceNET.";
  for (int run = 0; run < 6; ++run) {
    ProgramResult r = run_to_end(launch(a, ".1"));
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_THAT(r.out, HasSubstr(said + "\n"));
    route(0);
    route(1);
  }
  EXPECT_EQ(envelopes(1, 3), std::vector<int>{1});
  size_t reported = 0;
  for (size_t at = log().find("!*!* " + said); at != std::string::npos;
       at = log().find("!*!* " + said, at + 1))
    ++reported;
  EXPECT_EQ(reported, 6u);

  // What waits for C unwraps there into the mail B sent.
  c.write_file(c.net_file(1, "local.net"), a.read_file(a.net_file(1, "S3.NET")));
  ASSERT_EQ(run_to_end(launch(c, ".1")).exit_code, 0);
  const ParsedPacketFile delivered = parse_packet_file(host_packet_bytes(c, c.net_dir(0)));
  ASSERT_EQ(delivered.packets.size(), 1u);
  EXPECT_EQ(delivered.packets[0].to_node(), 3);
  EXPECT_EQ(delivered.packets[0].main_type(), mail.main_type);
}

TEST_P(LinkLoopE2e, NolearnKeepsTheTableAsItIs) {
  write_packet_file(c, c.net_file(0, "S1.NET"), {ssm_packet(1, 3, "hello from C", kQueued)});
  ASSERT_EQ(run_to_end(launch(c, ".0")).exit_code, 0);
  a.write_file(a.net_file(1, "local.net"), host_packet_bytes(c, c.net_dir(1)));
  a.remove(a.name("LINKNETS.NET"));
  a.settings_file("NOLEARN\n");
  ASSERT_EQ(run_to_end(launch(a, ".1")).exit_code, 0);
  EXPECT_EQ(parse_packet_file(host_packet_bytes(a, a.net_dir(0))).packets.size(), 1u);
  EXPECT_FALSE(a.exists(a.name("LINKNETS.NET")));
  // Without it the line is learned (from a new packet of C's).
  a.settings_file("");
  for (const std::string& f : host_packet_files(c, c.net_dir(1))) c.remove(f);
  write_packet_file(c, c.net_file(0, "S1.NET"), {ssm_packet(1, 3, "C again", kQueued)});
  ASSERT_EQ(run_to_end(launch(c, ".0")).exit_code, 0);
  a.remove(a.net_file(1, "local.net"));
  a.write_file(a.net_file(1, "local.net"), host_packet_bytes(c, c.net_dir(1)));
  ASSERT_EQ(run_to_end(launch(a, ".1")).exit_code, 0);
  EXPECT_EQ(a.read_file(a.name("LINKNETS.NET")), HostTree::crlf("WWIVnet 3 IceNET 3\n"));
}

INSTANTIATE_TEST_SUITE_P(Trees, LinkLoopE2e,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

// The host's outbound file left read-only (by a tool, or a sysop) is taken,
// forwarded and removed as any other, and the next run has no commit of
// this one left to finish. On Windows the attribute is what refuses the
// removal; on POSIX the file's mode does not.
TEST_P(LinkingE2e, AReadOnlyOutboundFileIsForwardedAndRemovedAsAnyOther) {
  write_packet_file(tree, outbound(5), {ssm_packet(5, 1, "one", kQueued)});
  namespace sfs = std::filesystem;
  std::error_code ec;
  sfs::permissions(fs_path(tree.root() + "/" + outbound(5)),
                   sfs::perms::owner_write | sfs::perms::group_write | sfs::perms::others_write,
                   sfs::perm_options::remove, ec);
  ASSERT_FALSE(ec) << ec.message();
  ProgramResult r = run_to_end(launch());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(tree.exists(outbound(5)));
  EXPECT_EQ(parse_packet_file(queued_for_host()).packets.size(), 1u);
  EXPECT_EQ(log().find("!*!*"), std::string::npos) << log();
  for (const std::string& name : tree.list_dir(tree.net_dir(0)))
    EXPECT_FALSE(equal_ignoring_case(name.substr(0, 3), "S5.")) << name;

  tree.remove(tree.gfiles_file("NETDAT0.LOG"));
  r = run_to_end(launch());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(log().find("!*!*"), std::string::npos) << log();
  EXPECT_EQ(parse_packet_file(queued_for_host()).packets.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Trees, LinkingE2e, ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
