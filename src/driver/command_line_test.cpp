#include "driver/command_line.h"

#include <gtest/gtest.h>

#include "driver/network_choice.h"
#include "driver/phases.h"
#include "platform/fault_fs.h"
#include "subs/sub_test_tree.h"
#include "tests/support/message_base.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

struct BackIssueArg {
  const char* arg;
  uint16_t node;
  uint16_t sub_type;
  const char* sub_name;
  bool has_sub_type;
};

TEST(BackIssueSwitch, NodeAndSubType) {
  const BackIssueArg cases[] = {
      {"/B:1234,GENERAL", 1234, 0, "GENERAL", true},
      {"/B:1234,5", 1234, 5, "", true},
      {"-b:12,5abc", 12, 5, "", true},            // the leading digits
      {"/B:1234,0", 1234, 0, "0", true},          // 0 is no number, so it is a name
      {"/B:1234,70000", 1234, 0, "70000", true},  // no 16-bit sub type
      {"/B:1234", 1234, 0, "", false},            // no comma
      {"/B:1234,", 1234, 0, "", false},           // nothing after it
      {"/B,5", 0, 5, "", true},                   // no ":" after the letter
      {"/B1234,5", 0, 5, "", true},
      {"/B:-1,5", 0, 5, "", true},  // not a node
      {"/B:65536,5", 0, 5, "", true},
      {"/B:GEN,1", 0, 1, "", true},
  };
  for (const BackIssueArg& c : cases) {
    SCOPED_TRACE(c.arg);
    BackIssueTarget t = parse_back_issue_switch(c.arg);
    EXPECT_EQ(t.node, c.node);
    EXPECT_EQ(t.sub_type, c.sub_type);
    EXPECT_EQ(t.sub_name, c.sub_name);
    EXPECT_EQ(t.has_sub_type(), c.has_sub_type);
  }
}

TEST(NetworkChoice, NumbersAndClamp) {
  EXPECT_EQ(leading_number("  2\r\n"), 2);
  EXPECT_EQ(leading_number("-7x"), -7);
  EXPECT_EQ(leading_number("x7"), 0);
  EXPECT_EQ(leading_number("99999999999999999999999"), LONG_MAX);
  EXPECT_EQ(clamp_network_index(LONG_MAX, 3), 2);
  EXPECT_EQ(clamp_network_index(70000, 3), 2);  // no wrap through 16 bits
  EXPECT_EQ(clamp_network_index(-LONG_MAX, 3), 0);
  EXPECT_EQ(network_from_arguments(1, {".5", "/I"}), 1) << "argv[0] is not an argument";
  EXPECT_EQ(network_from_arguments(1, {"prog", ".5", "x.2", ".0"}), 0);
}

// The host hands DE512 the packet file's path; on Linux it begins with "/"
// or ".", which must not make it a switch or a network choice.
TEST(De512Argument, IsNeverASwitchOrANetworkChoice) {
  HostTree tree;
  tree.network("WWIVnet", 1);
  TestRun test(tree);
  vorlix::Run& run = test.run();
  run.settings.back_issue_count = 3;
  for (const char* path : {"/bbs/in/P123.NET", "/incoming/x.net", "/o/x.net", "-k.net", "/?"}) {
    SCOPED_TRACE(path);
    run.program_path = "/usr/local/bin/DE512";
    run.args = {run.program_path, path};
    EXPECT_EQ(exit_code_of([&] { read_switches(run); }), kNoExit);
    EXPECT_FALSE(run.incoming_only || run.outgoing_only || run.settings.kill_invalid);
    EXPECT_EQ(network_from_arguments(1, run.args, de512_packet_argument(run)), 1);
  }
  run.args = {run.program_path, "./x.net"};
  EXPECT_EQ(network_from_arguments(1, run.args, de512_packet_argument(run)), 1);
  // Under its own name the same argument is a switch.
  run.program_path = run.args[0] = "vorlix";
  run.args[1] = "/incoming";
  read_switches(run);
  EXPECT_TRUE(run.incoming_only);
}

// /B commits on its own: one that cannot commit says so, ends with 1 and
// never logs what it did not send.
TEST(BackIssuesNow, ThatCannotCommitEndWithOneAndLogNothingSent) {
  struct Case {
    const char* what;
    void (*fault)(HostTree&, FaultFs&);
  } cases[] = {
      {"disk full", [](HostTree&, FaultFs& f) { f.plan().fail_sync = true; }},
      {"intent record unreadable",
       [](HostTree& t, FaultFs&) { t.write_file(t.name("VORLIX.JNL"), "not a record\n"); }},
      // Said with the file and the reason before the refusal.
      {"post unreadable", [](HostTree&, FaultFs& f) { f.fail_reads_of("TNCHAT.DAT"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostTree tree;
    tree.network("WWIVnet", 1).settings_file("SUBSEND=2\n").subboard("Chat", "TNCHAT");
    write_subs_xtr(tree, HostTree::crlf("!0\n$WWIVnet TNCHAT 1 1 0\n@\n#0\n"));
    write_system_list(tree, 0, {system_record(77, 0)});  // /B sends only to a node there is
    BlockFileBytes blocks;
    TestPost post;
    post.title = "Post";
    post.location = blocks.add("Sysop #1 @1\r\nText\x1A", 0, {1});
    write_sub_headers(tree, "TNCHAT", {post});
    tree.write_file(block_file_path(tree, "TNCHAT"), blocks.bytes());
    TestRun test(tree);
    FaultFs faulty(test.fs());
    NoKeyboard keyboard;
    vorlix::Run run(faulty, test.system(), test.console(), keyboard);
    SubsState subs;
    QueueState run_queue;
    start_sub_run(run, subs);
    run.args = {"VORLIX", "/B:77,TNCHAT"};
    c.fault(tree, faulty);
    read_switches(run);
    TakenLocalNet taken(run_queue);
    EXPECT_EQ(exit_code_of([&] { send_back_issues_if_asked(run, subs, run_queue, taken); }), 1);
    EXPECT_NE(test.console_bytes().find(
                  "ERROR: The back issue subs for @77 could not be queued; nothing was sent.\n"),
              std::string::npos);
    const std::string log = tree.read_file(tree.gfiles_file("NETDAT0.LOG"));
    EXPECT_EQ(log.find("were sent"), std::string::npos);
    EXPECT_NE(log.find("!*!* Back issue subs for @77, subtype TNCHAT could not be queued; "
                       "nothing was sent.\r\n"),
              std::string::npos);
    EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(0)), "");
    if (std::string(c.what) == "post unreadable") {
      EXPECT_NE(log.find("!*!* Cannot read " + run.config.messages_dir() +
                         "TNCHAT.DAT: Input/output error; the sub request of @77 for TNCHAT is "
                         "not answered.\r\n"),
                std::string::npos)
          << log;
    }
  }
}

}  // namespace
}  // namespace vorlix
