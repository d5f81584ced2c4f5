// The road of a linked packet at both ends, through the built program: BBS A
// forwards what its host queued for link nodes; the packet files A's run
// committed for the carrier network become BBS B's local.net (or, for the
// standard envelope, the files the host hands to DE512 one by one); B's run
// leaves the inner packets, byte for byte as A wrapped them, for B's host in
// the right network, and marks every outer packet deleted. A run of B killed
// at any step, followed by an ordinary run, hands every packet on once.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "inbound/analysis.h"
#include "linking/intake.h"
#include "platform/dos_rules.h"
#include "platform/fault_fs.h"
#include "queue/host_queue.h"
#include "tests/e2e/program_run.h"
#include "tests/support/host_files.h"
#include "tests/support/host_tree.h"
#include "tests/support/kill_steps.h"
#include "tests/support/linked_packets.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

using ::testing::HasSubstr;

constexpr uint32_t kQueued = 1797948000;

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

ProgramLaunch launch_in(const HostTree& tree, std::vector<std::string> args,
                        const std::string& name = {}) {
  ProgramLaunch s;
  s.cwd = tree.root();
  s.executable = vorlix_binary();
  if (!name.empty()) {
    s.executable = tree.scratch() + "/" + name;
    make_symlink(vorlix_binary(), s.executable);
  }
  s.argv.push_back(s.executable);
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  return s;
}

// The inner packets in wrapped packets, split ones joined, taken apart
// independently of the program: what B's host must get.
std::vector<Bytes> unwrap(const Bytes& wrapped, bool standard_only = false) {
  std::vector<Bytes> inner;
  Bytes first;
  for (const ParsedPacket& p : parse_packet_file(wrapped).packets) {
    const bool standard = p.main_type() == 10;
    if (standard_only && !standard) continue;
    const size_t envelope = standard ? 97 : 44;
    const uint16_t part = le16(p.data, standard ? 88 : 4);
    const uint16_t parts = le16(p.data, standard ? 90 : 6);
    const Bytes payload = p.data.substr(envelope);
    if (parts == 2 && part == 1) {
      first = payload;
    } else if (parts == 2) {
      inner.push_back(first + payload);
    } else {
      inner.push_back(payload);
    }
  }
  return inner;
}

std::vector<Bytes> packets_of(const Bytes& file) {
  std::vector<Bytes> out;
  for (const ParsedPacket& p : parse_packet_file(file).packets) {
    out.push_back(file.substr(p.offset, 24 + 2 * p.nodes.size() + p.data.size()));
  }
  return out;
}

std::vector<Bytes> sorted(std::vector<Bytes> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A (WWIVnet node 1, LinkNet node 2) links WWIVnet's nodes 5 and 6 over
// LinkNet to nodes 9 (standard envelope) and 8 (short). B is LinkNet's node
// 9 and WWIVnet's node 5, its networks in the other order.
class RoadE2e : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  RoadE2e() : a(GetParam()), b(GetParam()) {
    a.network("WWIVnet", 1).network("LinkNet", 2).network_version(38);
    a.write_text(a.name("LINKNETS.NET"), "WWIVnet 5 LinkNet 9\nwwivnet 6 linknet 8\n");
    write_contacts(a, 0, {contact_record(5), contact_record(6)});
    write_system_list(a, 0, {system_record(5, kMark4), system_record(6, kMark4)});
    write_contacts(a, 1, {contact_record(9), contact_record(8)});
    write_system_list(a, 1, {system_record(9, kMark4 | kMark8), system_record(8, kMark8)});
    b.network("LinkNet", 9).network("WWIVnet", 5).network_version(38);
  }

  // A's run; gives what it committed for LinkNet's host.
  Bytes forward_at_a() {
    for (uint16_t node : {uint16_t{5}, uint16_t{6}}) {
      write_packet_file(a, a.net_file(0, "S" + std::to_string(node) + ".NET"),
                        {post_packet(node, 1, 7, "Hello", "Sysop #1 @1", "Tue Dec 22 14:00:00 2026",
                                     "Body text.\r\n", kQueued),
                         ssm_packet(node, 1, "a notice", kQueued), big_packet(node, 40000)});
    }
    ProgramResult r = run_to_end(launch_in(a, {".0", "/O"}));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return host_packet_bytes(a, a.net_dir(1));
  }
  std::string b_local() { return b.net_file(0, "local.net"); }
  void expect_all_marked(const Bytes& given) {
    Bytes expected = given;
    for (const ParsedPacket& p : parse_packet_file(given).packets) {
      expected[p.offset + 8] = expected[p.offset + 9] = '\xFF';
    }
    EXPECT_TRUE(b.read_file(b_local()) == expected);
  }

  HostTree a, b;
};

TEST_P(RoadE2e, LinkedPacketsOfBothFormsArriveAsAWrappedThem) {
  const Bytes wrapped = forward_at_a();
  const std::vector<Bytes> inner = unwrap(wrapped);
  ASSERT_EQ(inner.size(), 6u);  // post, notice, big one; for each link
  ASSERT_EQ(parse_packet_file(wrapped).packets.size(), 8u);
  EXPECT_TRUE(inner[2] == packet_bytes(big_packet(5, 40000)));

  b.write_file(b_local(), wrapped);
  ProgramResult r = run_to_end(launch_in(b, {".0"}));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(packets_of(host_packet_bytes(b, b.net_dir(1))) == inner);
  EXPECT_TRUE(host_packet_bytes(b, b.net_dir(0)).empty());
  expect_all_marked(wrapped);
  EXPECT_EQ(b.read_file(b.net_file(1, "LASTSYS.NET")), "1");
  EXPECT_EQ(b.read_file(b.name("LINKNETS.NET")), "WWIVnet 1 LinkNet 2\r\n");
  EXPECT_TRUE(b.list_dir(b.name("BADLINK")).empty());
  EXPECT_TRUE(queue_work_files(b, b.net_dir(1)).empty());
  const std::string log = b.read_file(b.gfiles_file("NETDAT0.LOG"));
  EXPECT_THAT(log, HasSubstr("!  Local :  0 msgs, 0k\r\n!  SubPak:  WWIVnet, 8 msgs, "));
  // The registration put the program in every network's list: on WWIV 5,
  // where VORLIX.EXE is not on the PATH, by the absolute path of the one
  // beside the program.
  std::string line = "VORLIX.EXE\r\n";
  if (b.lower_case()) {
    std::error_code ec;
    const std::string self = path_text(std::filesystem::canonical(fs_path(vorlix_binary()), ec));
    ASSERT_FALSE(ec);
    line = shown_form(self.substr(0, self.rfind('/') + 1)) + "VORLIX.EXE\n";
  }
  EXPECT_EQ(b.read_file(b.net_file(0, "EPREPROC.NET")), line);
  EXPECT_EQ(b.read_file(b.net_file(1, "EPREPROC.NET")), line);
}

// B has no line of its own: the first linked mail from A teaches it the way
// back, and B's reply goes back over the link to A, where it arrives on
// WWIVnet; A, whose own line is that way, learns nothing and says nothing.
TEST_P(RoadE2e, TheFarEndLearnsTheWayBackAndItsReplyGoesOverTheLink) {
  const TestPacket mail = email_packet(
      5, 3, 1, 1, "Hello B", "Sysop #1 @1\r\nTue Dec 22 14:00:00 2026\r\nHi B.\r\n", kQueued);
  write_packet_file(a, a.net_file(0, "S5.NET"), {mail});
  ASSERT_EQ(run_to_end(launch_in(a, {".0", "/O"})).exit_code, 0);
  b.write_file(b_local(), host_packet_bytes(a, a.net_dir(1)));
  ProgramResult r = run_to_end(launch_in(b, {".0"}));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(b.read_file(b.name("LINKNETS.NET")), "WWIVnet 1 LinkNet 2\r\n");
  ASSERT_EQ(packets_of(host_packet_bytes(b, b.net_dir(1))).size(), 1u);

  // B's host routes the mail and queues the reply for WWIVnet @1.
  for (size_t n = 0; n < 2; ++n)
    for (const std::string& f : host_packet_files(b, b.net_dir(n))) b.remove(f);
  b.remove(b_local());
  const TestPacket reply = email_packet(
      1, 1, 5, 3, "Re: Hello B", "Bob #3 @5\r\nTue Dec 22 15:00:00 2026\r\nHi A.\r\n", kQueued);
  write_packet_file(b, b.net_file(1, "S1.NET"), {reply});
  r = run_to_end(launch_in(b, {".0"}));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(b.exists(b.net_file(1, "S1.NET")));
  const Bytes over = host_packet_bytes(b, b.net_dir(0));
  const ParsedPacketFile wrapped = parse_packet_file(over);
  ASSERT_EQ(wrapped.packets.size(), 1u);
  EXPECT_EQ(wrapped.packets[0].to_node(), 2);  // A on LinkNet
  EXPECT_EQ(wrapped.packets[0].main_type(), 10);
  EXPECT_EQ(b.read_file(b.name("LINKNETS.NET")), "WWIVnet 1 LinkNet 2\r\n");

  for (const std::string& f : host_packet_files(a, a.net_dir(0))) a.remove(f);
  a.write_file(a.net_file(1, "local.net"), over);
  r = run_to_end(launch_in(a, {".1"}));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const ParsedPacketFile arrived = parse_packet_file(host_packet_bytes(a, a.net_dir(0)));
  ASSERT_EQ(arrived.packets.size(), 1u);
  EXPECT_EQ(arrived.packets[0].to_node(), 1);
  EXPECT_EQ(arrived.packets[0].to_user(), 1);
  EXPECT_EQ(arrived.packets[0].from_node(), 5);
  EXPECT_THAT(arrived.packets[0].data, HasSubstr("(via LinkNet 9 ->2)]\r\nHi A.\r\n"));
  EXPECT_EQ(a.read_file(a.name("LINKNETS.NET")),
            HostTree::crlf("WWIVnet 5 LinkNet 9\nwwivnet 6 linknet 8\n"));
  EXPECT_THAT(a.read_file(a.gfiles_file("NETDAT0.LOG")), Not(HasSubstr("learned")));
}

// A mail far longer than 32767 bytes crosses the link whole: without a
// routing line, which would take it further, and said so at A.
TEST_P(RoadE2e, ALongMailCrossesWhole) {
  std::string text = "Sysop #1 @1\r\nTue Dec 22 14:00:00 2026\r\n";
  while (text.size() < 50000) text += "A line of a long mail, every byte of which must arrive.\r\n";
  const TestPacket mail = email_packet(5, 3, 1, 1, "Long", text, kQueued);
  write_packet_file(a, a.net_file(0, "S5.NET"), {mail});
  ASSERT_EQ(run_to_end(launch_in(a, {".0", "/O"})).exit_code, 0);
  const std::string log = a.read_file(a.gfiles_file("NETDAT0.LOG"));
  EXPECT_THAT(log, HasSubstr("!  Link @5.WWIVnet to @9.LinkNet: packet 1 of "));
  EXPECT_THAT(log, HasSubstr("(type 2/0 from @1, " + std::to_string(mail.data.size()) +
                             " bytes of text) goes without its routing line, which would take "
                             "the text past 32767 bytes.\r\n"));
  EXPECT_THAT(log, HasSubstr("!  Link  :  @5.WWIVnet to @9.LinkNet, 1 msgs, 49k\r\n"));

  b.write_file(b_local(), host_packet_bytes(a, a.net_dir(1)));
  ASSERT_EQ(run_to_end(launch_in(b, {".0"})).exit_code, 0);
  EXPECT_TRUE(host_packet_bytes(b, b.net_dir(1)) == packet_bytes(mail));
}

TEST_P(RoadE2e, ThroughDe512EachFileBecomesItsInnerPacket) {
  const Bytes wrapped = forward_at_a();
  const std::vector<Bytes> inner = unwrap(wrapped, true);
  ASSERT_EQ(inner.size(), 3u);
  // The host hands each standard-envelope packet's data to DE512: by an
  // absolute path, and once by a path that begins with ".".
  int n = 0;
  for (const ParsedPacket& p : parse_packet_file(wrapped).packets) {
    if (p.main_type() != 10) continue;
    const bool relative = ++n == 2;
    const std::string file = relative ? "./in.net" : b.scratch() + "/in" + std::to_string(n);
    b.write_file(relative ? "in.net" : "../scratch/in" + std::to_string(n), p.data);
    ProgramLaunch s = launch_in(b, {file}, "DE512");
    s.env.emplace_back("WWIV_NET", "1");
    ProgramResult r = run_to_end(s);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Linked packet found useing DE512.EXE...\n"));
    EXPECT_FALSE(b.exists(relative ? "in.net" : "../scratch/in" + std::to_string(n)));
  }
  EXPECT_EQ(n, 4);  // post, notice and the two parts of the big one
  // Each packet file carries its input file's time, so their order is the
  // names' where the times are the same.
  EXPECT_TRUE(sorted(packets_of(host_packet_bytes(b, b.net_dir(1)))) == sorted(inner));
  EXPECT_TRUE(b.list_dir(b.name("BADLINK")).empty());
  const std::string log = b.read_file(b.gfiles_file("NETDAT0.LOG"));
  size_t got = 0;
  for (size_t at = log.find("+Got Linked packet for WWIVnet [via Vorlix "); at != std::string::npos;
       at = log.find("+Got Linked packet for WWIVnet [via Vorlix ", at + 1))
    ++got;
  EXPECT_EQ(got, 4u);  // the current network of WWIV_NET, whatever the path looks like
  EXPECT_THAT(log, Not(HasSubstr("#vorlix")));
}

#ifndef _WIN32  // POSIX file times set by utimensat
TEST_P(RoadE2e, De512GivesThePacketFileTheInputFilesTime) {
  const Bytes inner = packet_bytes(ssm_packet(5, 1, "from 2001", kQueued));
  b.write_file("../scratch/in.net", link_envelope("WWIVNET", "1") + inner);
  const std::string input = b.scratch() + "/in.net";
  const timespec dated[2] = {{978350400, 0}, {978350400, 0}};  // 1 January 2001
  ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), dated, 0), 0);
  ASSERT_EQ(run_to_end(launch_in(b, {input}, "DE512")).exit_code, 0);
  const std::vector<std::string> files = host_packet_files(b, b.net_dir(1));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(b.read_file(files[0]) == inner);
  struct stat st {};
  ASSERT_EQ(::stat(b.path(files[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 978350400);
}
#endif

TEST_P(RoadE2e, PartsOfTwoPacketsThatCannotBeToldApartAreNeverJoined) {
  // Two packets of one length wrapped in the same second: their parts'
  // outer headers are the same but the length.
  const Bytes first = packet_bytes(big_packet(5, 40000));
  TestPacket other = big_packet(5, 40000);
  for (char& c : other.data) c = static_cast<char>(c == 'Z' ? 'A' : c + 1);
  const Bytes second = packet_bytes(other);
  auto part = [&](const Bytes& inner, uint16_t n) {
    TestPacket p = linked_packet(9, 2, link_envelope("WWIVNET", "1", n, 2),
                                 n == 1 ? inner.substr(0, 32503) : inner.substr(32503));
    p.date = kQueued;
    return p;
  };
  write_packet_file(b, b_local(),
                    {part(first, 1), part(second, 1), part(first, 2), part(second, 2)});
  ASSERT_EQ(run_to_end(launch_in(b, {".0"})).exit_code, 0);
  EXPECT_TRUE(host_packet_bytes(b, b.net_dir(1)).empty());
  // Every part is kept, none is live for the host.
  EXPECT_EQ(b.list_dir(b.name("BADLINK")).size(), 4u);
  for (const ParsedPacket& p : parse_packet_file(b.read_file(b_local())).packets)
    EXPECT_EQ(p.main_type(), 65535);
  EXPECT_THAT(b.read_file(b.gfiles_file("NETDAT0.LOG")),
              HasSubstr("split linked packet cannot be told from another part"));
}

// --- Killed at any step ---------------------------------------------------------

#ifndef _WIN32  // kills in a forked child
// The analysis as the driver runs it, on the file system given (one that
// kills the process at a planned step).
int analyse_until_killed(HostTree& tree, TestRun& test, DosFs& fs) {
  NoKeyboard keyboard;
  vorlix::Run run(fs, test.system(), test.console(), keyboard);
  QueueState run_queue;
  use_tree_networks(run, tree);
  run.network_log = tree.gfiles_file("NETDAT0.LOG");
  run.local_net_path = run.current_network().directory() + "local.net";
  run.settings.verbose = false;
  if (!recover_host_queue(run, run_queue)) return 3;
  analyze_local_packets(run, run_queue, InboundServices{});
  return 0;
}

TEST_P(RoadE2e, AKilledAnalysisFollowedByAnOrdinaryRunHandsEveryPacketOnOnce) {
  const Bytes wrapped = forward_at_a();
  TestPacket info_request = ssm_packet(9, 3, "who are you?");
  info_request.main_type = 10;
  info_request.minor_type = 513;
  // A first part whose second part comes in a later run waits in BADLINK.
  const Bytes lone = packet_bytes(big_packet(5, 50000)).substr(0, 32503);
  const Bytes given = wrapped + packet_bytes(info_request) +
                      packet_bytes(linked_packet(9, 2, link_envelope("WWIVNET", "1", 1, 2), lone)) +
                      packet_bytes(ssm_packet(9, 3, "stays for the host"));
  const std::vector<Bytes> inner = sorted(unwrap(wrapped));

  auto expect_once = [&](const Bytes& local_before) {
    const std::vector<Bytes> got = sorted(packets_of(host_packet_bytes(b, b.net_dir(1))));
    EXPECT_TRUE(got == inner) << [&] {
      std::string d = "got";
      for (const Bytes& g : got) d += " " + std::to_string(g.size());
      d += "; files";
      for (const std::string& f : host_packet_files(b, b.net_dir(1)))
        d += " " + f + ":" + std::to_string(b.read_file(f).size());
      d += "; badlink";
      for (const std::string& f : b.list_dir(b.name("BADLINK"))) d += " " + f;
      return d;
    }();
    const std::vector<Bytes> replies = packets_of(host_packet_bytes(b, b.net_dir(0)));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(le16(replies[0], 10), 514);
    const std::vector<ParsedPacket> left = parse_packet_file(b.read_file(b_local())).packets;
    ASSERT_EQ(left.size(), 11u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(left[i].main_type(), 65535) << i;
    EXPECT_TRUE(left[10].data == "stays for the host");
    EXPECT_EQ(b.read_file(b_local()).size(), local_before.size());
    EXPECT_TRUE(queue_work_files(b, b.net_dir(0)).empty());
    EXPECT_TRUE(queue_work_files(b, b.net_dir(1)).empty());
    EXPECT_TRUE(commit_records(b).empty());
    const std::vector<std::string> waiting = b.list_dir(b.name("BADLINK"));
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_THAT(dos_upper(waiting[0]), ::testing::EndsWith(".HL1"));
    EXPECT_TRUE(b.read_file(b.name("BADLINK") + "/" + waiting[0]).substr(66) == lone);
  };

  TestRun test(b);
  KillSteps steps;
  steps.set_up = [&] {
    for (size_t n = 0; n < 2; ++n) {
      for (const std::string& f : host_packet_files(b, b.net_dir(n))) b.remove(f);
    }
    b.remove(b.name("LINKNETS.NET")).remove(b.net_file(1, "LASTSYS.NET"));
    for (const std::string& f : b.list_dir(b.name("BADLINK")))
      b.remove(b.name("BADLINK") + "/" + f);
    // A fresh start: what the run before recorded of its local.net goes too.
    for (const std::string& f : b.list_dir(b.net_dir(0)))
      if (dos_upper(f).starts_with("LOCAL.VL") || dos_upper(f).ends_with(".VLH"))
        b.remove(b.net_dir(0) + "/" + f);
    b.write_file(b_local(), given);
  };
  steps.run = [&](DosFs& fs) { return analyse_until_killed(b, test, fs); };
  steps.output = b.scratch() + "/killed.out";
  steps.more_kills_than = 20;
  steps.check = [&](const KilledStep& end) {
    if (!end.killed) {  // past the last step
      expect_once(given);
      return;
    }
    ProgramResult after = run_to_end(launch_in(b, {".0"}));
    ASSERT_EQ(after.exit_code, 0) << after.out;
    expect_once(given);
    EXPECT_EQ(b.read_file(b.net_file(1, "LASTSYS.NET")), "1");
  };
  kill_at_every_step(test.fs(), steps);
}

// DE512 runs on each input in turn, as the host would start them, on the
// file system given (one that kills the process at a planned step).
int take_in_until_killed(HostTree& tree, TestRun& test, const std::vector<std::string>& inputs,
                         DosFs& fs) {
  NoKeyboard keyboard;
  for (const std::string& input : inputs) {
    vorlix::Run run(fs, test.system(), test.console(), keyboard);
    QueueState run_queue;
    use_tree_networks(run, tree);
    run.network_log = tree.gfiles_file("NETDAT0.LOG");
    if (!recover_host_queue(run, run_queue)) return 3;
    take_in_linked_packet(run, run_queue, "no-such-program", input);
  }
  return 0;
}

TEST_P(RoadE2e, AKilledDe512RunFollowedByTheHostsNextRunsTakesEachPacketInOnce) {
  const Bytes wrapped = forward_at_a();
  const std::vector<Bytes> inner = sorted(unwrap(wrapped, true));
  std::vector<Bytes> files;
  for (const ParsedPacket& p : parse_packet_file(wrapped).packets) {
    if (p.main_type() == 10) files.push_back(p.data);
  }
  ASSERT_EQ(files.size(), 4u);
  std::vector<std::string> inputs;
  for (size_t i = 0; i < files.size(); ++i) {
    inputs.push_back(b.scratch() + "/in" + std::to_string(i));
  }
  TestRun test(b);
  KillSteps steps;
  steps.set_up = [&] {
    for (const std::string& f : host_packet_files(b, b.net_dir(1))) b.remove(f);
    for (const std::string& f : b.list_dir(b.name("BADLINK")))
      b.remove(b.name("BADLINK") + "/" + f);
    for (size_t i = 0; i < files.size(); ++i) {
      b.write_file("../scratch/in" + std::to_string(i), files[i]);
    }
  };
  steps.run = [&](DosFs& fs) { return take_in_until_killed(b, test, inputs, fs); };
  steps.output = b.scratch() + "/killed.out";
  steps.more_kills_than = 10;
  steps.check = [&](const KilledStep& end) {
    if (!end.killed) return;
    // The host starts DE512 again for every file still there.
    for (size_t i = 0; i < files.size(); ++i) {
      if (!b.exists("../scratch/in" + std::to_string(i))) continue;
      ProgramResult r = run_to_end(launch_in(b, {inputs[i]}, "DE512"));
      ASSERT_EQ(r.exit_code, 0) << r.out;
    }
    // A commit cut off after its last step that a DE512 run would redo is
    // finished by the next run of any kind.
    ASSERT_EQ(run_to_end(launch_in(b, {".0"})).exit_code, 0);
    EXPECT_TRUE(sorted(packets_of(host_packet_bytes(b, b.net_dir(1)))) == inner);
    EXPECT_TRUE(b.list_dir(b.name("BADLINK")).empty());
    EXPECT_TRUE(queue_work_files(b, b.net_dir(1)).empty());
    EXPECT_TRUE(commit_records(b).empty());
  };
  kill_at_every_step(test.fs(), steps);
}
#endif

INSTANTIATE_TEST_SUITE_P(Trees, RoadE2e, ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
