// The built program as the host lives around it: local.net is out of the
// host's way from the moment a run first touches it (the host sends every
// live packet of ours it finds there to dead.net), a run killed at any step
// is finished by the next run of any kind, and what the host adds to
// local.net meanwhile is neither lost nor doubled. The periodic run moves
// link traffic on its own and leaves no trace when there is nothing to do.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "inbound/taken_local.h"
#include "platform/dos_rules.h"
#include "tests/e2e/program_run.h"
#include "tests/support/host_tree.h"
#include "tests/support/kill_steps.h"
#include "tests/support/linked_packets.h"
#include "tests/support/message_base.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"
#include "tests/support/tree_snapshot.h"

namespace vorlix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kNul("\0", 1);

bool own_form(const ParsedPacket& p) {
  return (p.main_type() == 10 && le16(p.header, 10) >= 512 && le16(p.header, 10) <= 515) ||
         (p.main_type() == 15 && le16(p.header, 22) == 555);
}

// WWIVnet (node 1) hosts the sub TNCHAT; TestNet (node 2) is linked.
class HostLifeE2e : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  HostLifeE2e() {
    tree.network_version(38).network("WWIVnet", 1).network("TestNet", 2);
    tree.settings_file("SUBSEND=2\nHOSTRUN=true\nPACKSCAN=PACK.LOG\n")
        .subboard("Chat", tree.lower_case() ? "tnchat" : "TNCHAT");
    const std::string xtr = "!0\n$WWIVnet TNCHAT 1 1 0\n@\n#0\n";
    write_subs_xtr(tree, tree.lower_case() ? xtr : HostTree::crlf(xtr));
    write_numbered_posts(tree, tree.lower_case() ? "tnchat" : "TNCHAT", 3, post_from_node_40);
    write_rules_file(tree, 0, "RTNCHAT.TXT", "Be kind.\r\n");
  }

  ProgramLaunch launch(const std::vector<std::string>& args, const std::string& name = {}) {
    ProgramLaunch s;
    s.cwd = tree.root();
    s.executable = vorlix_binary();
    if (!name.empty()) {
      s.executable = tree.scratch() + "/" + name;
      make_symlink(vorlix_binary(), s.executable);
    }
    s.argv.push_back(s.executable);
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    if (!tree.drive_map().empty()) s.env.emplace_back("VORLIX_DRIVES", tree.drive_map());
    return s;
  }
  std::string local_net() { return tree.net_file(0, "local.net"); }
  std::string log() { return tree.read_file(tree.gfiles_file("NETDAT0.LOG")); }
  // Files of ours left in a network's directory.
  std::vector<std::string> work_names(size_t network) {
    std::vector<std::string> found;
    for (const std::string& f : tree.list_dir(tree.net_dir(network))) {
      const std::string u = dos_upper(f);
      if (u == "LOCAL.VLN" || u.ends_with(".VLA") || u.ends_with(".VLH") || u.ends_with(".VLQ"))
        found.push_back(f);
    }
    return found;
  }

  HostTree tree{GetParam()};
  TestPacket mail = email_packet(1, 1, 88, 1, "Hi", "Mail\r\n", 99);
  TestPacket request = [] {
    TestPacket r;  // a sub add request as WWIV 5's own tool sends it
    r.to_node = 1;
    r.from_node = 88;
    r.main_type = 16;
    r.data = "TNCHAT" + kNul;
    return r;
  }();
  TestPacket post = post_packet(1, 40, 42, "T", "S #1 @40", "", std::string(300, 'x'));
  TestPacket inner = email_packet(2, 1, 7, 1, "Over", "the link\r\n", 5);
  TestPacket linked = linked_packet(1, 9, link_envelope("TESTNET", "7"), packet_bytes(inner));
  TestPacket info = [] {
    TestPacket p = ssm_packet(1, 9, "who are you?");
    p.main_type = 10;
    p.minor_type = 513;
    return p;
  }();
};

#ifndef _WIN32  // kills in a forked child
// The whole program as the host starts it, on the file system given (one
// that kills it at a planned step).
int run_until_killed(TestRun& test, DosFs& fs) {
  NoKeyboard keyboard;
  vorlix::Run run(fs, test.system(), test.console(), keyboard);
  QueueState run_queue;
  try {
    run_program(run, run_queue, {"VORLIX.EXE", ".0"});
  } catch (const ProgramExit& end) {
    return end.code;
  }
  return 0;
}

TEST_P(HostLifeE2e, AKilledRunIsFinishedOnceByTheNextRunOfAnyKind) {
  const Bytes given = packet_file_bytes({mail, request, linked, info, post, post});
  auto reset = [&] {
    for (size_t n = 0; n < 2; ++n) {
      for (const std::string& f : host_packet_files(tree, tree.net_dir(n))) tree.remove(f);
      for (const std::string& f : tree.list_dir(tree.net_dir(n))) {
        const std::string u = dos_upper(f);
        if (u.starts_with("LOCAL.") || u.ends_with(".VLA") || u.ends_with(".VLH"))
          tree.remove(tree.net_dir(n) + "/" + f);
      }
    }
    tree.remove(tree.name("LINKNETS.NET")).remove(tree.net_file(1, "LASTSYS.NET"));
    for (const std::string& f : commit_records(tree)) tree.remove(f);
    for (const std::string& f : tree.list_dir("")) {
      if (dos_upper(f).ends_with(".VLY")) tree.remove(f);
    }
    tree.remove(tree.name("PACK.LOG"));
    tree.remove(tree.name("VORLIX.TAL")).remove(tree.name("L42.$$$"));
    tree.write_file(local_net(), given);
    tree.write_file(tree.scratch() + "/in.net", "");
  };
  auto expect_once = [&] {
    EXPECT_TRUE(host_packet_bytes(tree, tree.net_dir(1)) == packet_bytes(inner));
    const ParsedPacketFile sent = parse_packet_file(host_packet_bytes(tree, tree.net_dir(0)));
    // Two back issues, the rules, the information reply: each once.
    ASSERT_EQ(sent.packets.size(), 4u);
    size_t posts = 0, replies = 0;
    for (const ParsedPacket& p : sent.packets) {
      if (p.main_type() == 26) ++posts;
      if (p.main_type() == 10) ++replies;
    }
    EXPECT_EQ(posts, 3u);  // two back issues and the rules post
    EXPECT_EQ(replies, 1u);
    const std::vector<ParsedPacket> left = parse_packet_file(tree.read_file(local_net())).packets;
    ASSERT_EQ(left.size(), 6u);
    EXPECT_EQ(left[0].main_type(), 2);   // the mail, live for the host
    EXPECT_EQ(left[1].main_type(), 16);  // the request too: the host adds the subscriber
    EXPECT_EQ(left[2].main_type(), 65535);
    EXPECT_EQ(left[3].main_type(), 65535);
    EXPECT_EQ(left[4].main_type(), 3);  // the posts are the host's
    EXPECT_EQ(left[5].main_type(), 3);
    EXPECT_TRUE(work_names(0).empty());
    EXPECT_TRUE(work_names(1).empty());
    EXPECT_TRUE(commit_records(tree).empty());
  };
  auto pack_log = [&] {
    return tree.exists(tree.name("PACK.LOG")) ? tree.read_file(tree.name("PACK.LOG")) : "";
  };
  // The posts the post logs of every run so far counted for sub type 42.
  auto posts_shown = [&] {
    const std::string log = pack_log();
    unsigned shown = 0;
    for (size_t at = log.find(" Sub Type: 42 "); at != std::string::npos;
         at = log.find(" Sub Type: 42 ", at + 1))
      shown += static_cast<unsigned>(std::stoul(log.substr(at - 5, 4)));
    return shown;
  };
  // Those counted and kept for the post log of a later run that counts
  // posts too.
  auto posts_waiting = [&] {
    unsigned waiting = 0;
    for (const std::string& f : tree.list_dir("")) {
      if (!dos_upper(f).ends_with(".VLY") && dos_upper(f) != "VORLIX.TAL") continue;
      const std::string kept = tree.read_file(f);
      if (size_t at = kept.find("L42.$$$ "); at != std::string::npos)
        waiting += static_cast<unsigned>(std::stoul(kept.substr(at + 8)));
    }
    if (tree.exists(tree.name("L42.$$$")))
      waiting += static_cast<unsigned>(std::stoul(tree.read_file(tree.name("L42.$$$"))));
    return waiting;
  };

  TestRun test(tree);
  const std::vector<std::pair<std::vector<std::string>, std::string>> next_runs = {
      {{".0"}, ""},
      {{".1", "/O"}, ""},
      {{"--periodic"}, ""},
      {{tree.scratch() + "/in.net"}, "DE512"},
  };
  KillSteps steps;
  steps.set_up = reset;
  steps.run = [&](DosFs& fs) { return run_until_killed(test, fs); };
  steps.output = tree.scratch() + "/killed.out";
  steps.more_kills_than = 20;
  steps.check = [&](const KilledStep& end) {
    if (!end.killed) {
      expect_once();
      EXPECT_EQ(posts_shown() + posts_waiting(), 2u);
      return;
    }
    // What the host would read now: nothing of ours is live in it, once
    // the run has touched local.net (before, a crash is the one window left).
    const bool touched = !tree.exists(local_net()) || !(tree.read_file(local_net()) == given);
    if (touched && tree.exists(local_net())) {
      for (const ParsedPacket& p : parse_packet_file(tree.read_file(local_net())).packets)
        EXPECT_FALSE(own_form(p)) << "a live packet of ours where the host reads";
    }
    // A run of any kind finishes what the killed one began; one that had not
    // begun is done by the host's next ordinary run.
    const auto& [args, name] = next_runs[end.step % next_runs.size()];
    ProgramResult after = run_to_end(launch(args, name));
    ASSERT_EQ(after.exit_code, 0) << after.out;
    if (!touched) {
      after = run_to_end(launch({".0"}));
      ASSERT_EQ(after.exit_code, 0) << after.out;
    }
    expect_once();
    // The host runs this program again on the local.net it was given back
    // before it read it: nothing is answered a second time.
    ProgramResult again = run_to_end(launch({".0"}));
    ASSERT_EQ(again.exit_code, 0) << again.out;
    expect_once();
    // The post log's rows and the removal of what they were counted from
    // are one commit: each post is shown once, or waits to be, wherever the
    // run was killed.
    EXPECT_EQ(posts_shown() + posts_waiting(), 2u);
  };
  kill_at_every_step(test.fs(), steps);
}
#endif

#ifndef _WIN32  // kills in a forked child
// What the host sent to dead.net since the last look, taken back by a run
// killed at every step of it: the next run finishes it, each form of ours
// delivered once and marked where it is, the host's mail there untouched.
TEST_P(HostLifeE2e, AKilledLookAtDeadNetIsFinishedOnceByTheNextRun) {
  const std::string dead = tree.net_file(0, "dead.net");
  const TestPacket inner2 = email_packet(2, 1, 7, 1, "Over", "and again\r\n", 6);
  const TestPacket linked2 =
      linked_packet(1, 9, link_envelope("TESTNET", "7"), packet_bytes(inner2));
  const std::vector<TestPacket> gained_packets = {linked, mail, linked2};
  const Bytes gained = packet_file_bytes(gained_packets);
  auto reset = [&] {
    for (size_t n = 0; n < 2; ++n) {
      for (const std::string& f : host_packet_files(tree, tree.net_dir(n))) tree.remove(f);
      for (const std::string& f : tree.list_dir(tree.net_dir(n))) {
        const std::string u = dos_upper(f);
        if (u.starts_with("LOCAL.") || u.ends_with(".VLA") || u.ends_with(".VLH") ||
            u == "DEAD.VLD")
          tree.remove(tree.net_dir(n) + "/" + f);
      }
    }
    tree.remove(tree.name("LINKNETS.NET")).remove(tree.net_file(1, "LASTSYS.NET"));
    tree.remove(tree.name("VORLIX.JNL")).remove(tree.name("VORLIX.JNM"));
    tree.remove(tree.name("VORLIX.JNX"));
    // Looked at when it was empty: all it holds now came since.
    tree.write_file(tree.net_file(0, "DEAD.VLD"), "");
    tree.write_file(dead, gained);
  };
  Bytes marked = gained;
  const uint64_t second = packet_bytes(linked).size() + packet_bytes(mail).size();
  marked[8] = marked[9] = marked[second + 8] = marked[second + 9] = '\xFF';
  auto expect_once = [&] {
    std::vector<Bytes> delivered;
    for (const ParsedPacket& p :
         parse_packet_file(host_packet_bytes(tree, tree.net_dir(1))).packets)
      delivered.push_back(p.header + p.data);
    std::vector<Bytes> wanted = {packet_bytes(inner), packet_bytes(inner2)};
    std::sort(delivered.begin(), delivered.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_TRUE(delivered == wanted);
    EXPECT_TRUE(tree.read_file(dead) == marked);
    EXPECT_TRUE(work_names(0).empty());
    EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNL")));
  };
  TestRun test(tree);
  KillSteps steps;
  steps.set_up = reset;
  steps.run = [&](DosFs& fs) { return run_until_killed(test, fs); };
  steps.output = tree.scratch() + "/killed.out";
  steps.more_kills_than = 5;
  steps.check = [&](const KilledStep& end) {
    if (end.killed) {
      ProgramResult after = run_to_end(launch({".0"}));
      ASSERT_EQ(after.exit_code, 0) << after.out;
    }
    expect_once();
  };
  kill_at_every_step(test.fs(), steps);
}
#endif

#ifndef _WIN32  // a POSIX writer appending while the run takes the file
TEST_P(HostLifeE2e, WhatTheHostAppendsWhileARunHoldsLocalNetIsTakenUpOnce) {
  tree.write_file(local_net(), packet_file_bytes({mail}));
  // The host's router had local.net open before the run took it, and
  // writes on after.
  const int fd = open((tree.root() + "/" + local_net()).c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  RunningProgram program(launch({".0"}));
  usleep(300 * 1000);
  const Bytes more = packet_file_bytes({linked, request});
  ASSERT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  close(fd);
  ProgramResult r = program.wait();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::vector<ParsedPacket> left = parse_packet_file(tree.read_file(local_net())).packets;
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].main_type(), 2);
  EXPECT_EQ(left[1].main_type(), 65535);
  EXPECT_EQ(left[2].main_type(), 16);
  EXPECT_TRUE(host_packet_bytes(tree, tree.net_dir(1)) == packet_bytes(inner));
  EXPECT_TRUE(work_names(0).empty());
}
#endif

#ifndef _WIN32  // the host's router as a forked writer
// The host's router appends to local.net without pause while the periodic
// run works on what an earlier run left: the run ends all the same, and
// with the next run every packet the router wrote is there once: its mail
// live for the host, every linked packet of ours delivered once.
TEST_P(HostLifeE2e, ARouterThatNeverStopsAppendingCannotHoldThePeriodicRun) {
  write_packet_file(tree, tree.net_file(0, "LOCAL.VLN"), {mail});
  const std::string path = tree.root() + "/" + local_net();
  auto written = [](uint32_t i) {
    if (i % 25 != 0) return packet_bytes(ssm_packet(1, 9, "n" + std::to_string(i)));
    const TestPacket over = email_packet(2, 1, 7, 1, "Over", "n" + std::to_string(i), 5);
    return packet_bytes(linked_packet(1, 9, link_envelope("TESTNET", "7"), packet_bytes(over)));
  };
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const auto start = std::chrono::steady_clock::now();
    // As the router does: local.net opened, packets added for a while
    // (about 500 a second), closed, opened again.
    for (uint32_t i = 1;;) {
      const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
      for (int burst = 0; burst < 40 && fd >= 0; ++burst, ++i) {
        const Bytes b = written(i);
        if (write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) _exit(1);
        usleep(2000);
      }
      if (fd >= 0) close(fd);
      // Never longer than the test could wait for it.
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(90)) _exit(0);
    }
  }
  struct StopWriter {
    pid_t pid;
    void stop() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = 0;
    }
    ~StopWriter() { stop(); }
  } stop_writer{writer};
  const auto began = std::chrono::steady_clock::now();
  ProgramResult r;
  {
    RunningProgram program(launch({"--periodic"}));
    program.read_until("no such text", 60000);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, std::chrono::seconds(60)) << "the periodic run did not end";
    stop_writer.stop();
    r = program.wait();
  }
  EXPECT_EQ(r.exit_code, 0) << r.out;
  ProgramResult after = run_to_end(launch({"--periodic"}));
  EXPECT_EQ(after.exit_code, 0) << after.out;

  std::map<std::string, int> mails, delivered;
  for (const ParsedPacket& p : parse_packet_file(tree.read_file(local_net())).packets) {
    EXPECT_FALSE(own_form(p)) << "a live packet of ours where the host reads";
    if (p.main_type() == 15) ++mails[std::string(p.data)];
  }
  for (const ParsedPacket& p : parse_packet_file(host_packet_bytes(tree, tree.net_dir(1))).packets)
    ++delivered[std::string(p.data).substr(std::string(p.data).rfind('n'))];
  uint32_t last = 0;
  for (const auto& [text, n] : mails) {
    EXPECT_EQ(n, 1) << text;
    last = std::max<uint32_t>(last, static_cast<uint32_t>(std::stoul(text.substr(1))));
  }
  for (const auto& [text, n] : delivered) {
    EXPECT_EQ(n, 1) << text;
    last = std::max<uint32_t>(last, static_cast<uint32_t>(std::stoul(text.substr(1))));
  }
  ASSERT_GT(last, 100u);
  for (uint32_t i = 1; i <= last; ++i) {
    const std::string text = "n" + std::to_string(i);
    EXPECT_EQ(i % 25 == 0 ? delivered.count(text) : mails.count(text), 1u) << text;
  }
  EXPECT_TRUE(work_names(0).empty());
}
#endif

#ifdef __linux__  // the system tells which start of it this is
// The marks of a given-back local.net were never synced, and a power cut
// lost them. Where the host had not read it yet, the next start writes them
// again before the host does; where the host read it first (the program
// killed before its take), it sent the forms of ours, unmarked, to dead.net:
// the next look there finds them handled, and only marks them.
TEST_P(HostLifeE2e, MarksAPowerCutLostAreWrittenAgainOrFoundHandledInDeadNet) {
  const TestPacket inner2 = email_packet(2, 1, 7, 1, "Over", "and again\r\n", 6);
  const TestPacket linked2 =
      linked_packet(1, 9, link_envelope("TESTNET", "7"), packet_bytes(inner2));
  // Forms that follow each other make one run of marks; the host sends
  // every live one to dead.net.
  const Bytes given = packet_file_bytes({mail, linked, linked2, info});
  const Bytes forms = packet_file_bytes({linked, linked2, info});
  for (const bool host_read_it : {false, true}) {
    SCOPED_TRACE(host_read_it ? "the host read it first" : "the host had not read it");
    for (size_t n = 0; n < 2; ++n) {
      for (const std::string& f : host_packet_files(tree, tree.net_dir(n))) tree.remove(f);
    }
    tree.remove(tree.net_file(0, "dead.net")).remove(tree.net_file(0, "DEAD.VLD"));
    tree.write_file(local_net(), given);
    ProgramResult r = run_to_end(launch({".0"}));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const Bytes marked = tree.read_file(local_net());
    ASSERT_EQ(parse_packet_file(marked).packets.size(), 4u);
    EXPECT_EQ(parse_packet_file(marked).packets[1].main_type(), 65535);
    EXPECT_EQ(parse_packet_file(marked).packets[2].main_type(), 65535);
    EXPECT_EQ(parse_packet_file(marked).packets[3].main_type(), 65535);
    const Bytes answers = host_packet_bytes(tree, tree.net_dir(0));
    const Bytes unwrapped = host_packet_bytes(tree, tree.net_dir(1));
    EXPECT_TRUE(unwrapped == packet_bytes(inner) + packet_bytes(inner2));
    std::string record = tree.read_file(tree.name("VORLIX.JNM"));
    const size_t boot = record.find("\nboot=");
    ASSERT_NE(boot, std::string::npos);

    // The system started again after a power cut, and the marks, never
    // synced, are gone from the given-back file.
    record.replace(boot + 6, record.find('\n', boot + 1) - boot - 6,
                   "00000000-0000-4000-8000-000000000000");
    tree.write_file(tree.name("VORLIX.JNM"), record);
    if (host_read_it) {
      tree.remove(local_net());
      tree.write_file(tree.net_file(0, "dead.net"), forms);
    } else {
      tree.write_file(local_net(), given);
    }
    ProgramResult next = run_to_end(launch({".0"}));
    ASSERT_EQ(next.exit_code, 0) << next.out;
    if (host_read_it) {
      Bytes dead = forms;
      for (const size_t at : {size_t{0}, packet_bytes(linked).size(),
                              packet_bytes(linked).size() + packet_bytes(linked2).size()})
        dead[at + 8] = dead[at + 9] = '\xFF';
      EXPECT_TRUE(tree.read_file(tree.net_file(0, "dead.net")) == dead);
      EXPECT_THAT(log(), HasSubstr("!  Dead  :  3 packets of ours in "));
    } else {
      EXPECT_TRUE(tree.read_file(local_net()) == marked);
    }
    EXPECT_TRUE(host_packet_bytes(tree, tree.net_dir(0)) == answers);
    EXPECT_TRUE(host_packet_bytes(tree, tree.net_dir(1)) == unwrapped);
    EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNM")));
    EXPECT_FALSE(tree.exists(tree.name("VORLIX.JNX")));
    EXPECT_TRUE(work_names(0).empty());
    tree.remove(local_net());
  }
}
#endif

TEST_P(HostLifeE2e, ALocalNetTheHostMadeMeanwhileIsAnalysedAndOneFileGoesBack) {
  // A run cut off left its taken file; the host has made a new local.net
  // since. One run takes up both and gives back one file.
  tree.write_file(tree.net_file(0, "LOCAL.VLN"), packet_file_bytes({mail, linked}));
  tree.write_file(local_net(), packet_file_bytes({info, request}));
  ProgramResult r = run_to_end(launch({".0"}));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::vector<ParsedPacket> left = parse_packet_file(tree.read_file(local_net())).packets;
  ASSERT_EQ(left.size(), 4u);
  EXPECT_EQ(left[0].main_type(), 2);
  EXPECT_EQ(left[1].main_type(), 65535);
  EXPECT_EQ(left[2].main_type(), 65535);
  EXPECT_EQ(left[3].main_type(), 16);
  EXPECT_TRUE(host_packet_bytes(tree, tree.net_dir(1)) == packet_bytes(inner));
  EXPECT_EQ(parse_packet_file(host_packet_bytes(tree, tree.net_dir(0))).packets.size(), 4u);
  EXPECT_TRUE(work_names(0).empty());
}

#ifndef _WIN32  // a shell script as HOSTRUN
TEST_P(HostLifeE2e, APeriodicRunForwardsALinkThenStartsTheHostsProcessing) {
  tree.write_text(tree.name("LINKNETS.NET"), "WWIVnet 5 TestNet 9\n");
  write_contacts(tree, 0, {contact_record(5)});
  write_system_list(tree, 0, {system_record(5, kMark4)});
  write_contacts(tree, 1, {contact_record(9)});
  write_system_list(tree, 1, {system_record(9, kMark4 | kMark8)});
  const std::string seen = tree.scratch() + "/host-ran";
  tree.settings_file("HOSTRUN=sh " + tree.scratch() + "/host.sh\n");
  // It takes the packet files, as the host's router does.
  tree.write_file("../scratch/host.sh", "echo \"$@\" >> " + seen + "; ls " + tree.net_dir(1) +
                                            " >> " + seen + "; rm -f " + tree.net_dir(1) +
                                            "/[pP]*.[nN][eE][tT]\n");
  tree.write_file(tree.net_file(0, "S5.NET"), packet_file_bytes({mail}));

  ProgramResult r = run_to_end(launch({"--periodic"}));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(tree.exists(tree.net_file(0, "S5.NET")));
  EXPECT_TRUE(host_packet_files(tree, tree.net_dir(1)).empty()) << "taken by the host";
  // Started once, for the network the link was committed into, with the
  // packet file already in place.
  const std::string ran = tree.read_file("../scratch/host-ran");
  EXPECT_EQ(ran.substr(0, 3), ".1\n");
  EXPECT_THAT(dos_upper(ran), HasSubstr(".NET\n"));
  EXPECT_THAT(log(), HasSubstr("!  Host  :  sh " + tree.scratch() + "/host.sh .1\r\n"));

  // Nothing more to do: no line in the log, no file touched, nothing started.
  tree.remove("../scratch/host-ran");
  const Bytes log_before = log();
  const TreeSnapshot before = snapshot_tree(tree.root());
  r = run_to_end(launch({"--periodic"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(log() == log_before);
  EXPECT_TRUE(snapshot_tree(tree.root()) == before);
  EXPECT_FALSE(tree.exists("../scratch/host-ran"));
}
#endif

#ifndef _WIN32  // a shell script as HOSTRUN, a POSIX writer
// The far end of a link: the host's network software ran this program from
// epreproc.net, which unwrapped a linked mail into the other network's
// directory. The host's processing runs for that network at the next
// periodic run, whoever made its work, and for a local.net the host has not
// read; a packet file still being written waits for the writer.
TEST_P(HostLifeE2e, APeriodicRunHandsTheHostWorkItDidNotMakeItself) {
  const std::string seen = tree.scratch() + "/host-ran";
  std::string script = "echo \"$1\" >> " + seen + "\ncase $1 in\n";
  for (size_t n = 0; n < 2; ++n) {
    const std::string dir = tree.root() + "/" + tree.net_dir(n);
    // What it was handed: the packet files, as the host's router takes
    // them, and local.net, which its network2 reads and removes.
    script += "." + std::to_string(n) + ") cat " + dir + "/[pP]*.[nN][eE][tT] > " + seen +
              std::to_string(n) + " 2>/dev/null; ls " + dir + " | grep -ix local.net >> " + seen +
              "; rm -f " + dir + "/[pP]*.[nN][eE][tT] " + dir +
              "/[lL][oO][cC][aA][lL].[nN][eE][tT];;\n";
  }
  tree.write_file("../scratch/host.sh", script + "esac\n");
  tree.settings_file("HOSTRUN=sh " + tree.scratch() + "/host.sh\n");
  tree.write_file(local_net(), packet_file_bytes({linked}));
  ProgramResult r = run_to_end(launch({".0"}));  // as network2 starts it
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ASSERT_TRUE(host_packet_bytes(tree, tree.net_dir(1)) == packet_bytes(inner));
  // The host's network2 died before it read the given-back local.net.
  ASSERT_TRUE(tree.exists(local_net()));

  r = run_to_end(launch({"--periodic"}));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(tree.read_file("../scratch/host-ran"), ".0\n" + tree.name("LOCAL.NET") + "\n.1\n");
  EXPECT_TRUE(Bytes(tree.read_file("../scratch/host-ran1")) == packet_bytes(inner));
  EXPECT_THAT(log(),
              HasSubstr("!  Host  :  sh " + tree.scratch() + "/host.sh .0\r\n!  Host  :  sh " +
                        tree.scratch() + "/host.sh .1\r\n"));

  // A packet file the host is still writing is left to it; once closed, it
  // is handed over. With nothing for the host, a run leaves no trace.
  tree.remove("../scratch/host-ran");
  const std::string writing = tree.net_file(1, "p1-0-0.net");
  tree.write_file(writing, packet_file_bytes({mail}));
  const int fd = open((tree.root() + "/" + writing).c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  const Bytes log_before = log();
  r = run_to_end(launch({"--periodic"}));
  close(fd);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(log() == log_before);
  EXPECT_FALSE(tree.exists("../scratch/host-ran"));
  r = run_to_end(launch({"--periodic"}));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(tree.read_file("../scratch/host-ran"), ".1\n");
  EXPECT_TRUE(Bytes(tree.read_file("../scratch/host-ran1")) == packet_file_bytes({mail}));
}
#endif

INSTANTIATE_TEST_SUITE_P(Trees, HostLifeE2e,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
