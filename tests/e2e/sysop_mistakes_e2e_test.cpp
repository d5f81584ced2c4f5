// The mistakes a new sysop makes, run on the built program: a mistyped
// option, a run in the wrong directory, settings with typos, a link table
// with a typo, a lock file or settings file left by a run as root. Each is
// refused or named, on the console and in the network log, and a refusal
// leaves the BBS as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/program_run.h"
#include "tests/support/host_tree.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/tree_snapshot.h"

namespace vorlix {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr uint32_t kQueued = 1797948000;
constexpr uid_t kNobody = 65534;

std::string user_name(uid_t uid) {
  passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// WWIVnet (node 1) queues for node 5, which the link sends on over LinkNet
// (node 2) to node 9; local.net holds a packet: a real run changes files.
class SysopMistakes : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  SysopMistakes() : tree(GetParam()) {
    tree.network("WWIVnet", 1).network("LinkNet", 2).network_version(38);
    write_contacts(tree, 0, {contact_record(5)});
    write_system_list(tree, 0, {system_record(5, kMark4)});
    write_contacts(tree, 1, {contact_record(9)});
    write_system_list(tree, 1, {system_record(9, kMark4 | kMark8)});
    tree.write_text(tree.name("LINKNETS.NET"), "WWIVnet 5 LinkNet 9\n");
    write_packet_file(tree, tree.net_file(0, "S5.NET"),
                      {ssm_packet(5, 1, "queued for node 5", kQueued)});
    write_packet_file(tree, tree.net_file(0, "local.net"),
                      {ssm_packet(1, 7, "for the sysop", kQueued)});
    tree.settings_file("NOMOREINFO\n");
  }

  // Standard error joins standard output (through a small shell), so that a
  // test sees both in order; `prefix` goes before the program (setpriv).
  ProgramResult vorlix(const std::vector<std::string>& args, const std::string& cwd = "",
                       const std::vector<std::string>& prefix = {}) {
    const std::string joined = tree.scratch() + "/joined.sh";
    write_script(joined, "#!/bin/sh\nexec \"$@\" 2>&1\n");
    ProgramLaunch s;
    s.cwd = cwd.empty() ? tree.root() : cwd;
    s.executable = joined;
    s.argv = {joined};
    s.argv.insert(s.argv.end(), prefix.begin(), prefix.end());
    s.argv.push_back(vorlix_binary());
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    return run_to_end(s);
  }
  std::string log() { return tree.read_file(tree.gfiles_file("NETDAT0.LOG")); }
  // Everything but the network log, which a refusal writes to, and what
  // taking local.net out of the host's way and giving it back leaves (the
  // directory's time, the record of how far it was committed, the lock file
  // the give-back holds).
  TreeSnapshot bbs() {
    TreeSnapshot s = snapshot_tree(tree.root());
    s.erase(tree.gfiles_file("NETDAT0.LOG"));
    s.erase(tree.name("GFILES"));
    s.erase(tree.net_dir(0));
    s.erase(tree.net_file(0, "LOCAL.VLS"));
    s.erase(tree.name("VORLIX.LCK"));
    return s;
  }

  HostTree tree;
};

// `vorlix --dryrun .0` must not run for real: refused before anything is
// looked at, even in the wrong directory, with the usage on standard error.
TEST_P(SysopMistakes, AnUnknownOptionIsRefusedAndChangesNothing) {
  const std::string usage =
      "Usage: vorlix [.n] [/I] [/O] [/K] [/B:node,subtype] [/?] [--dry-run] | --periodic | "
      "--check | --queue [--json] | --help | --version\n";
  const TreeSnapshot before = snapshot_tree(tree.root());
  struct Case {
    std::vector<std::string> args;
    std::string unknown;
  } cases[] = {
      {{"--dryrun", ".0"}, "--dryrun"},
      {{"--hlep"}, "--hlep"},
      {{"/I", "--help", "--verbose"}, "--verbose"},
      {{"--dry-run=yes"}, "--dry-run=yes"},
      // A switch word: a letter of it would otherwise run for real.
      {{"-dry-run"}, "-dry-run (did you mean --dry-run?)"},
      {{"-help"}, "-help (did you mean --help?)"},
      {{".0", "/periodic"}, "/periodic (did you mean --periodic?)"},
      {{"/IO"}, "/IO (a switch is one letter: /I /O /K /B:node,subtype /?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unknown);
    for (const std::string& where : {tree.root(), tree.scratch()}) {
      ProgramResult r = vorlix(c.args, where);
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.out, "vorlix: unknown option " + c.unknown + "; nothing was done.\n" + usage);
    }
  }
  EXPECT_EQ(snapshot_tree(tree.root()), before);
}

// Elsewhere than in a BBS main directory the run says what is missing where;
// the usage, --help and --version answer anywhere.
TEST_P(SysopMistakes, TheWrongDirectoryIsNamed) {
  const std::string elsewhere = tree.scratch() + "/home";
  std::filesystem::create_directories(elsewhere);
  ProgramResult r = vorlix({".0"}, elsewhere);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ERROR: no config.json or CONFIG.DAT in " + elsewhere +
                       ": run vorlix in the BBS main directory\n");

  r = vorlix({"/?"}, elsewhere);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out, StartsWith("VORLIX [.[n]][/I][/O]\n\n"));
  r = vorlix({"--help"}, elsewhere);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out, StartsWith("Usage: vorlix "));
  r = vorlix({"--version"}, elsewhere);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out, StartsWith("VORLIX Network Preprocessor "));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// Typos in the settings are named with file, line and reason, on the
// console and in the log, and the run goes on as the settings read; so are
// the link table's, with the line its record begins on.
TEST_P(SysopMistakes, TyposInTheSettingsAndTheLinkTableAreNamed) {
  tree.settings_file(
      "; the settings\nSUBSND=3\nUPDIR=abc\nDIRS\n0\n12\nfiles\nSUBSEND=2 ; after DIRS\n");
  tree.write_text(tree.name("LINKNETS.NET"),
                  "; links\nWWIVnet 5 LinkNt 9\nWWIVnet 5 LinkNet\nWWIVnet 5 LinkNet 9\n");
  ProgramResult r = vorlix({});
  EXPECT_EQ(r.exit_code, 0);
  const std::string file = tree.name("VORLIX.DAT");
  const std::vector<std::string> warnings = {
      file +
          " line 2: unknown setting \"SUBSND=3\"; the settings are SUBSEND=, DIRS ... ENDDIRS, "
          "UPDIR=, REMNOTE=, PACKSCAN=, DISK_BUFFER, KILL_INVALID, PRETTY, T_COLOUR=, "
          "B_COLOUR=, NOMOREINFO, NOLEARN, HOSTRUN=, TAILWAIT=, FILEREQ_LIMIT=, TAKEWAIT=, "
          "MAXFILE=.",
      file + " line 3: UPDIR=abc is not a number; it is read as 0.",
      file +
          " line 4: DIRS without ENDDIRS: every line after it is read as a directory number; "
          "add ENDDIRS.",
      // "0" is no directory of an empty DIRS.DAT either.
      file + " line 5: DIRS.DAT has no directory 0 (it has none); give a number of DIRS.DAT.",
      file + " line 6: DIRS.DAT has no directory 12 (it has none); give a number of DIRS.DAT.",
      file +
          " line 7: \"files\" in the DIRS block is not a directory number; write one number a "
          "line.",
      file +
          " line 8: \"SUBSEND=2\" is read as a directory number, not as a setting: the DIRS "
          "block of line 4 has no ENDDIRS before it.",
  };
  // In the order of their lines, after the banner.
  std::string shown, logged;
  for (const std::string& w : warnings) {
    shown += "WARNING: " + w + "\n";
    logged += "\r\n!*!* " + w;
  }
  EXPECT_THAT(r.out, HasSubstr(shown));
  EXPECT_THAT(log(), HasSubstr(logged + "\r\n"));
  const std::string unknown = "unknown network LinkNt; the networks are WWIVnet, LinkNet";
  EXPECT_THAT(r.out, HasSubstr("Error in LINKNETS.NET, line 2\n  " + unknown + ".\n"));
  EXPECT_THAT(log(), HasSubstr("!*!* Error in LINKNETS.NET, line 2: " + unknown + ".\r\n"));
  // The three-field line is an error of its own, and lends the next line nothing.
  EXPECT_THAT(log(), HasSubstr("!*!* Error in LINKNETS.NET, line 3: the line has 3 of the four "
                               "fields (a link is: network node network node).\r\n"));
  // The record on line 4 is forwarded all the same.
  EXPECT_FALSE(tree.exists(tree.net_file(0, "S5.NET")));
}

// The periodic run, which a timer starts, says in its exit code whether
// work it had to do stayed undone, so that the timer's unit is marked
// failed; work put off by design and the host program's own exit code are
// logged only. What it reports reaches its output and the log as an
// ordinary run's does.
TEST_P(SysopMistakes, APeriodicRunsExitCodeSaysWhetherWorkStayedUndone) {
  const std::string link = "WWIVnet 5 LinkNet 9\n";
  Bytes cut = packet_file_bytes({ssm_packet(5, 1, "queued for node 5", kQueued)});
  cut.resize(cut.size() - 4);
  struct Case {
    const char* label;
    std::string settings;
    std::string table;  // LINKNETS.NET
    Bytes outbound;     // S5.NET; empty: as the fixture has it
    int exit_code;
    std::string said;  // on standard output and, after "!*!* ", in the log
  } cases[] = {
      {"forwarded, the host started", "HOSTRUN=true\n", link, {}, 0, ""},
      {"a typo in the link table",
       "HOSTRUN=true\n",
       "WWIVnet 5 IceNT 9\n",
       {},
       1,
       "Error in LINKNETS.NET, line 1"},
      {"a record cut short",
       "HOSTRUN=true\n",
       link + "LinkNet 9\n",
       {},
       1,
       "Error in LINKNETS.NET, line 2"},
      {"a host command the shell cannot find",
       "HOSTRUN=networkd\n",
       link,
       {},
       1,
       "networkd .1 could not be started (exit code 127"},
      {"the host command's own failure", "HOSTRUN=sh -c 'exit 3'\n", link, {}, 0, ""},
      {"a last packet not whole yet", "HOSTRUN=true\n", link, cut, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tree.settings_file(c.settings);
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    tree.write_text(tree.name("LINKNETS.NET"), c.table);
    write_packet_file(tree, tree.net_file(0, "S5.NET"),
                      {ssm_packet(5, 1, "queued for node 5", kQueued)});
    if (!c.outbound.empty()) tree.write_file(tree.net_file(0, "S5.NET"), c.outbound);
    ProgramResult r = vorlix({"--periodic"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    if (!c.said.empty()) {
      EXPECT_THAT(r.out, HasSubstr(c.said));
      EXPECT_THAT(log(), HasSubstr("!*!* " + c.said));
    }
    if (c.settings == "HOSTRUN=sh -c 'exit 3'\n") {
      EXPECT_THAT(log(), HasSubstr("!*!* sh -c 'exit 3' .1 ended with exit code 3.\r\n"));
    }
    for (const std::string& f : host_packet_files(tree, tree.net_dir(1))) tree.remove(f);
  }
}

// A lock file that cannot be opened is said at once, with its owner and the
// reason: waiting would not help.
TEST_P(SysopMistakes, ALockFileThatCannotBeOpenedIsNamedAtOnce) {
  tree.make_dir(tree.name("VORLIX.LCK"));
  const TreeSnapshot before = bbs();
  ProgramResult r = vorlix({});
  EXPECT_EQ(r.exit_code, 1);
  const std::string what = "Cannot open or lock " + tree.name("VORLIX.LCK") + " (owned by " +
                           user_name(geteuid()) + "): Is a directory; nothing was done.";
  EXPECT_EQ(r.out, "ERROR: " + what + "\n");
  EXPECT_EQ(log(), "!*!* " + what + "\r\n");
  EXPECT_EQ(bbs(), before);
}

// What a first run as root leaves: a root-owned lock file, a settings file
// only root can read. Run as root on a BBS that belongs to another user,
// the program refuses; run as that user, it names what root left and why.
TEST_P(SysopMistakes, WhatARunAsRootWouldLeaveIsRefusedOrNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to make files of two owners";
  const std::filesystem::path base = std::filesystem::path(tree.root()).parent_path();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
    ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }
  ASSERT_EQ(lchown(base.c_str(), kNobody, kNobody), 0);
  const std::string owner = user_name(kNobody);

  TreeSnapshot before = bbs();
  ProgramResult r = vorlix({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ERROR: this BBS belongs to " + owner + "; a run as root would leave files " +
                       owner + " cannot change: run it as " + owner + ".\n");
  EXPECT_EQ(bbs(), before);
  EXPECT_FALSE(tree.exists(tree.gfiles_file("NETDAT0.LOG")));

  const std::vector<std::string> as_owner = {"setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
  const std::string lock = tree.path(tree.name("VORLIX.LCK"));
  tree.write_file(tree.name("VORLIX.LCK"), "");
  ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
  before = bbs();
  r = vorlix({}, "", as_owner);
  EXPECT_EQ(r.exit_code, 1);
  const std::string locked = "Cannot open or lock " + tree.name("VORLIX.LCK") +
                             " (owned by root): Permission denied; nothing was done.";
  EXPECT_EQ(r.out, "ERROR: " + locked + "\n");
  EXPECT_EQ(log(), "!*!* " + locked + "\r\n");
  EXPECT_EQ(bbs(), before);

  tree.remove(tree.name("VORLIX.LCK"));
  const std::string settings = tree.path(tree.name("VORLIX.DAT"));
  ASSERT_EQ(chown(settings.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(settings.c_str(), 0600), 0);
  tree.remove(tree.gfiles_file("NETDAT0.LOG"));
  before = bbs();
  r = vorlix({}, "", as_owner);
  EXPECT_EQ(r.exit_code, 1);
  const std::string unreadable =
      "Cannot read " + tree.name("VORLIX.DAT") + ": Permission denied; nothing was done.";
  EXPECT_EQ(r.out, "ERROR: " + unreadable + "\n");
  EXPECT_EQ(log(), "!*!* " + unreadable + "\r\n");
  EXPECT_EQ(bbs(), before);
}

// An outbound file the BBS's user cannot read (left by a run as root):
// --check finds it beforehand, and the periodic run, which cannot forward
// it, says so in its exit code.
TEST_P(SysopMistakes, AnOutboundFileThatCannotBeReadIsFoundAndFailsThePeriodicRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to make files of two owners";
  tree.settings_file("NOMOREINFO\nHOSTRUN=true\n");
  const std::filesystem::path base = std::filesystem::path(tree.root()).parent_path();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
    ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }
  ASSERT_EQ(lchown(base.c_str(), kNobody, kNobody), 0);
  const std::string outbound = tree.path(tree.net_file(0, "S5.NET"));
  ASSERT_EQ(chown(outbound.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(outbound.c_str(), 0600), 0);
  const std::vector<std::string> as_owner = {"setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
  ProgramResult r = vorlix({"--check"}, "", as_owner);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr(": error: cannot be read by " + user_name(kNobody) +
                               ": Permission denied; every run leaves it, and link "
                               "@5.WWIVnet to @9.LinkNet waits"));
  r = vorlix({"--periodic"}, "", as_owner);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_THAT(log(), HasSubstr("!*!* "));
}

INSTANTIATE_TEST_SUITE_P(Trees, SysopMistakes,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
