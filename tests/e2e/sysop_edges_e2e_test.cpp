// The built program as a sysop or a packager meets it at the edges: output
// that nobody reads, another run holding the BBS, the locale of the console,
// a host file that is there but cannot be read, a hidden settings file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "console/version.h"
#include "platform/dos_rules.h"
#include "platform/system.h"
#include "tests/e2e/program_run.h"
#include "tests/support/host_tree.h"
#include "tests/support/message_base.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"

namespace vorlix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr uint32_t kQueued = 1797948000;

// WWIVnet (node 1) queues for node 5, which the link sends on over LinkNet
// (node 2) to node 9. Node 5 has no link mark: a clean-up moves the link.
class SysopEdges : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  SysopEdges() : tree(GetParam()) {
    tree.network("WWIVnet", 1).network("LinkNet", 2).network_version(38);
    write_contacts(tree, 0, {contact_record(5)});
    write_system_list(tree, 0, {system_record(5, 0)});
    write_contacts(tree, 1, {contact_record(9)});
    write_system_list(tree, 1, {system_record(9, kMark4 | kMark8)});
  }

  ProgramResult vorlix(const std::vector<std::string>& args,
                       std::vector<std::pair<std::string, std::string>> env = {},
                       bool output_closed = false) {
    ProgramLaunch s;
    s.cwd = tree.root();
    s.executable = vorlix_binary();
    s.argv.push_back(s.executable);
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.env = std::move(env);
    s.output_closed = output_closed;
    return run_to_end(s);
  }
  std::string links() { return tree.name("LINKNETS.NET"); }
  std::string outbound() { return tree.net_file(0, "S5.NET"); }
  std::string target() { return tree.net_file(1, "P1.NET"); }
  std::string log() { return tree.read_file(tree.gfiles_file("NETDAT0.LOG")); }
  void queue() {
    write_packet_file(tree, outbound(), {ssm_packet(5, 1, "queued for node 5", kQueued)});
  }

  HostTree tree;
};

#ifndef _WIN32  // a shell script for NET2.EXE and SIGPIPE
// `vorlix .0 | head -c 100`: once the reader is gone, the run goes on without
// its output, forwards the link and hands over to NET2.EXE, which gets the
// ordinary end on a closed pipe back.
TEST_P(SysopEdges, AClosedOutputDoesNotEndTheRun) {
  std::string table;
  for (int i = 0; i < 300; ++i) table += "WWIVnet 7 LinkNet 9\n";  // far more than one buffer
  tree.write_text(links(), table + "WWIVnet 5 LinkNet 9\n");
  queue();
  tree.write_file(tree.net_file(0, "local.net"), "");
  write_script(tree.path(tree.name("NET2.EXE")),
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > NET2.RAN\necho 'NET2 ran'\nexit 7\n");

  // Run in the place of the host's network program, as NETWORK2.EXE: an
  // ordinary run would give NET2.EXE its name back instead of handing over.
  ProgramLaunch s;
  s.cwd = tree.root();
  s.executable = tree.scratch() + "/NETWORK2.EXE";
  make_symlink(vorlix_binary(), s.executable);
  s.argv = {s.executable, ".0"};
  s.output_closed = true;
  ProgramResult r = run_to_end(s);
  EXPECT_FALSE(tree.exists(outbound()));
  EXPECT_EQ(parse_packet_file(host_packet_bytes(tree, tree.net_dir(1))).packets.size(), 1u);
  EXPECT_EQ(tree.read_file("NET2.RAN"), ".0\n");
  // NET2.EXE's own echo to the closed pipe ends it by the signal.
  EXPECT_EQ(r.signal, SIGPIPE);
}
#endif

// The usage text and a refused /B change nothing: they are given at once,
// while another run holds the BBS. Sending back issues does wait.
TEST_P(SysopEdges, AnswersDoNotWaitForAnotherRun) {
  std::optional<RunLock> held = RunLock::acquire(tree.path(tree.name("VORLIX.LCK")), 0);
  ASSERT_TRUE(held);
  const std::vector<std::pair<std::string, std::string>> wait_long = {{"VORLIX_LOCK_WAIT", "10"}};
  struct Case {
    const char* settings;
    std::vector<std::string> args;
    const char* tail;
    int code;
  } cases[] = {
      {"NOMOREINFO\n", {"/K", "/?"}, "VORLIX [.[n]][/I][/O]\n\n", 0},
      {"NOMOREINFO\n",
       {"/B:1234,5"},
       "ERROR: must set subsend option in VORLIX.DAT or WWIV.INI\n",
       1},
      {"NOMOREINFO\nSUBSEND=5\n", {"/B,5"}, "ERROR: VORLIX needs a node to send to.\n", 1},
      {"NOMOREINFO\nSUBSEND=5\n", {"/B:1234"}, "ERROR: VORLIX needs a sub type to send\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    tree.settings_file(c.settings);
    const auto start = std::chrono::steady_clock::now();
    ProgramResult r = vorlix(c.args, wait_long);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_THAT(r.out, StartsWith(c.tail));
    EXPECT_THAT(r.out, Not(HasSubstr("Waiting")));
    // A refusal is logged; the usage text is an answer.
    if (c.code == 0) {
      EXPECT_EQ(log(), "");
    } else {
      EXPECT_THAT(log(), StartsWith("!*!* "));
    }
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
  }
  tree.settings_file("NOMOREINFO\nSUBSEND=5\n").subboard("General", "GENERAL");
  write_subs_xtr(tree, HostTree::crlf("!0\n$WWIVnet GENERAL 1 1 0\n@\n#0\n"));
  ProgramResult r = vorlix({"/B:5,GENERAL"}, {{"VORLIX_LOCK_WAIT", "0.2"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("still holds " + tree.name("VORLIX.LCK")));
}

// Console text is in the locale's character set, through a pipe as on a
// terminal: UTF-8, CP437 as it stands, else plain ASCII (cron, a service);
// the network log stays CP437.
TEST_P(SysopEdges, ConsoleTextIsInTheLocalesCharacterSet) {
#ifdef _WIN32
  GTEST_SKIP() << "the console's character set follows the locale on POSIX only";
#endif
  tree.write_file(tree.net_file(0, "local.net"), "");
  const std::string raw_version =
      "v3.9\xE1"
      "8";
  struct Case {
    const char* locale;
    std::string version;
    std::string box;
    std::string bullet;
  } cases[] = {
      {"C.UTF-8", "v3.9ß8", "\n╒═", " ■ Speed"},
      {"C.CP437", raw_version, "\n\xD5\xCD", " \xFE Speed"},
      {"C", "v3.9b8", "\n+-", " * Speed"},
      {"POSIX", "v3.9b8", "\n+-", " * Speed"},
  };
  // The banner's line for it begins with a bullet.
  tree.settings_file("DISK_BUFFER\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    ProgramResult r = vorlix({}, {{"LC_ALL", c.locale}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_THAT(r.out, HasSubstr("Preprocessor " + c.version + "."));
    EXPECT_THAT(r.out, StartsWith(c.box));
    EXPECT_THAT(r.out, HasSubstr(c.bullet));
    EXPECT_THAT(log(), StartsWith("#vorlix " + raw_version + ": under net38"));

    r = vorlix({"--version"}, {{"LC_ALL", c.locale}});
    EXPECT_THAT(r.out, StartsWith("VORLIX Network Preprocessor " + c.version + ", built "));
  }
}

// A network table that is there but cannot be read is not the missing one:
// the run says so and does nothing; above all the link table keeps its links.
TEST_P(SysopEdges, ANetworkTableThatCannotBeReadLeavesTheLinksAlone) {
  const std::string table = "WWIVnet 5 LinkNet 9\r\n";
  tree.write_file(links(), table);
  tree.settings_file("KILL_INVALID\n");
  queue();
  tree.write_file(tree.net_file(0, "local.net"), "");
  HeldFile held(tree.path(tree.data_file("NETWORKS.DAT")));
  ASSERT_TRUE(held.held());

  ProgramResult r = vorlix({"/K"});
  EXPECT_EQ(r.exit_code, 1);
#ifdef _WIN32
  const std::string holds = "the file is in use by another program";
#else
  const std::string holds = "another program holds it";
#endif
  const std::string what = "Cannot read " + with_trailing_separator(tree.data_dir_text()) +
                           "NETWORKS.DAT: " + holds + "; this run does no work.";
  EXPECT_THAT(r.out, HasSubstr("ERROR: " + what + "\n"));
  EXPECT_THAT(log(), HasSubstr("\r\n!*!* " + what + "\r\n"));
  EXPECT_EQ(tree.read_file(links()), table);
  EXPECT_FALSE(tree.exists(tree.name("INVALID.INI")));
  EXPECT_TRUE(tree.exists(outbound()));
  EXPECT_TRUE(host_packet_files(tree, tree.net_dir(1)).empty());
}

// A hidden settings file is the settings file: it is read, not only found.
TEST_P(SysopEdges, AHiddenSettingsFileIsRead) {
  tree.wwiv_ini("[VORLIX]\nPRETTY\n");
  tree.write_text("." + tree.name("VORLIX.DAT"), "NOMOREINFO\n");
  ProgramResult r = vorlix({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(log(), StartsWith("#vorlix"));
}

INSTANTIATE_TEST_SUITE_P(Trees, SysopEdges, ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
