#include "driver/command_line.h"

#include <gtest/gtest.h>

#include "driver/network_choice.h"
#include "driver/phases.h"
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

}  // namespace
}  // namespace vorlix
