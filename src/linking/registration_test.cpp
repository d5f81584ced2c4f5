/*
 * Runs the registration calls on a scratch host tree and compares the files they leave byte for
 * byte. Each test writes a starting EPREPROC.NET, or none, calls the function through a Run that
 * knows the tree's networks, and reads the list back. Many call it twice or go on with its output,
 * since the program meets its own line again on its next run. Three suites share one fixture: one
 * holds for both kinds of tree, the others for the rewriting rules of a single kind.
 */
#include "linking/registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fault_fs.h"
#include "tests/support/node_lists.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

using ::testing::HasSubstr;

class RegistrationTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  RegistrationTest() : tree(GetParam()) { tree.network("WWIVnet", 1).network("LinkNet", 2); }
  // The networks are loaded here, so a test that adds a network or builds its own Run must call
  // use_tree_networks again.
  void SetUp() override { use_tree_networks(test.run(), tree); }
  std::string list(size_t n) { return tree.net_file(n, "EPREPROC.NET"); }

  // Must stay ahead of `test`: members are built in the order they are declared, and `test` is
  // built from the tree.
  HostTree tree;
  TestRun test{tree};
  NoKeyboard keys;
};

// Empty, but needed: GoogleTest instantiates by suite name, so tests under these names run only on
// the tree kind given to them at the end, and the base suite's tests are not repeated.
class DosRegistration : public RegistrationTest {};
class Wwiv5Registration : public RegistrationTest {};

struct ListCase {
  const char* before;  // nullptr: no list
  const char* after;
};

// Every PEBRO line moves behind the own line as it stands (path and
// switches), in upper case like the others; a list with none before the own
// line is not written.
TEST_P(DosRegistration, EveryListGetsTheOwnLineWithPebroBehindIt) {
  // Letter case shows which way a list was changed. Moving a PEBRO line rewrites the whole list,
  // so "netedit" comes out as "NETEDIT"; adding a line to a list without PEBRO leaves
  // "netedit.exe" as it was. The rewrite also drops the closing Ctrl-Z.
  const ListCase cases[] = {
      {"NETEDIT.EXE\r\nPEBRO.EXE\r\n", "NETEDIT.EXE\r\nVORLIX.EXE\r\nPEBRO.EXE\r\n"},
      {"c:\\bbs\\vorlix.exe /x\r\n", "c:\\bbs\\vorlix.exe /x\r\n"},
      {"pebro.exe\r\nVORLIX.EXE\r\nnetedit\r\n", "VORLIX.EXE\r\nNETEDIT\r\nPEBRO.EXE\r\n"},
      {"C:\\PEBRO\\PEBRO.EXE /N\r\nnetedit.exe\r\n",
       "NETEDIT.EXE\r\nVORLIX.EXE\r\nC:\\PEBRO\\PEBRO.EXE /N\r\n"},
      {"c:\\pebro\\pebro.exe /n\r\nvorlix.exe\r\npebro /q\r\n\x1a",
       "VORLIX.EXE\r\nC:\\PEBRO\\PEBRO.EXE /N\r\nPEBRO /Q\r\n"},
      {"vorlix.exe\r\nnetedit.exe\r\nc:\\pebro.exe /n\r\n",
       "vorlix.exe\r\nnetedit.exe\r\nc:\\pebro.exe /n\r\n"},
      {"netedit.exe\r\n", "netedit.exe\r\nVORLIX.EXE\r\n"},
      {nullptr, "VORLIX.EXE\r\n"},
      {"NETEDIT.EXE", "NETEDIT.EXE\r\nVORLIX.EXE\r\n"},  // no line end: never one line
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "(none)");
    // Both lists start afresh for each case, because the own line left by the case before would
    // count as already listed.
    for (size_t n = 0; n < 2; ++n) {
      tree.remove(list(n));
      if (c.before) tree.write_file(list(n), c.before);
    }
    list_as_preprocessor(test.run());
    EXPECT_EQ(tree.read_file(list(0)), c.after);
    EXPECT_EQ(tree.read_file(list(1)), c.after);
    list_as_preprocessor(test.run());  // the next run writes nothing
    EXPECT_EQ(tree.read_file(list(0)), c.after);
  }
}

TEST_P(DosRegistration, APebroLineThatCannotBeMovedIsNotWrittenAgain) {
  FaultFs faults(test.fs());
  faults.fail_open_of("TEMPEPR.$$$");
  // Written `vorlix::Run` because testing::Test has a member function named Run, which would hide
  // the type inside a test body.
  vorlix::Run r(faults, test.system(), test.console(), keys);
  use_tree_networks(r, tree);
  tree.write_file(list(0), "VORLIX.EXE\r\nPEBRO.EXE\r\n");
  list_as_preprocessor(r);
  list_as_preprocessor(r);
  EXPECT_EQ(tree.read_file(list(0)), "VORLIX.EXE\r\nPEBRO.EXE\r\n");
}

TEST_P(DosRegistration, Network2ModeTakesTheOwnLineOut) {
  tree.write_file(list(0), "VORLIX.EXE\r\nnetedit.exe\r\n");
  unlist_as_preprocessor(test.run());
  EXPECT_EQ(tree.read_file(list(0)), "NETEDIT.EXE\r\n");
  // Taking the line out must not create a list for a network that has none.
  EXPECT_FALSE(tree.exists(list(1)));
}

#ifndef _WIN32  // PATH in POSIX form (':') and single quotes of the POSIX shell
TEST_P(Wwiv5Registration, ShellLinesAreKeptAsTheyStand) {
  // VORLIX.EXE on the PATH of the run: the bare name is the line.
  const std::string bin = tree.scratch() + "/bin";
  tree.write_file("../scratch/bin/VORLIX.EXE", "#!/bin/sh\n");
  // The execute bit matters: a PATH search accepts only a file that can be run.
  ASSERT_EQ(::chmod((bin + "/VORLIX.EXE").c_str(), 0755), 0);
  test.system().set_env("PATH", "/nonexistent:" + bin);
  // Unlike on a DOS tree, an own line that is already there stays put even behind a PEBRO line,
  // and two own lines both stay. An added line takes the list's own line end: CR LF after
  // "/usr/bin/tool\r\n", a bare LF otherwise.
  const ListCase cases[] = {
      {"/opt/wwiv/bin/NetEdit --quiet\n", "/opt/wwiv/bin/NetEdit --quiet\nVORLIX.EXE\n"},
      {"./Pebro.sh -x\n/usr/bin/tool\n", "VORLIX.EXE\n./Pebro.sh -x\n/usr/bin/tool\n"},
      {"c:\\bbs\\vorlix.exe /x\n/usr/bin/tool\nvorlix.exe\n",
       "c:\\bbs\\vorlix.exe /x\n/usr/bin/tool\nvorlix.exe\n"},
      {"/opt/vorlix/bin/VORLIX.EXE\n", "/opt/vorlix/bin/VORLIX.EXE\n"},
      {"./pebro\nVORLIX.EXE /K\n", "./pebro\nVORLIX.EXE /K\n"},
      {"/usr/bin/tool", "/usr/bin/tool\nVORLIX.EXE\n"},
      {"/usr/bin/tool\r\n", "/usr/bin/tool\r\nVORLIX.EXE\r\n"},
      {nullptr, "VORLIX.EXE\n"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "(none)");
    tree.remove(list(0));
    if (c.before) tree.write_file(list(0), c.before);
    list_as_preprocessor(test.run());
    EXPECT_EQ(tree.read_file(list(0)), c.after);
    // This list is not reset between cases. The first case creates it, so every later one checks
    // that a second line is not added.
    EXPECT_EQ(tree.read_file(list(1)), "VORLIX.EXE\n");
  }
  // Both own lines go, whatever their path, case or arguments, while the other line keeps its
  // capitals.
  tree.write_file(list(0), "/usr/bin/Tool --A\nVORLIX.EXE\n/opt/x/vorlix.exe /K\n");
  unlist_as_preprocessor(test.run());
  EXPECT_EQ(tree.read_file(list(0)), "/usr/bin/Tool --A\n");
}
#endif

#ifndef _WIN32  // PATH in POSIX form (':') and single quotes of the POSIX shell
TEST_P(Wwiv5Registration, WithoutTheNameOnThePathTheLineIsTheProgramsAbsolutePath) {
  test.system().set_env("PATH", "/nonexistent");
  // The dot parts must be resolved: the line expected below is the root followed by the bare file
  // name.
  test.run().program_path = "./sub/../VORLIX.EXE";
  list_as_preprocessor(test.run());
  EXPECT_EQ(tree.read_file(list(0)), tree.root() + "/VORLIX.EXE\n");
  // A directory the shell would take apart is quoted.
  tree.make_dir("../scratch/my bbs");
  test.run().program_path = tree.scratch() + "/my bbs/VORLIX.EXE";
  // Without this the line from the first half would count as the own line and nothing new would be
  // written.
  tree.remove(list(0));
  list_as_preprocessor(test.run());
  EXPECT_EQ(tree.read_file(list(0)), "'" + tree.scratch() + "/my bbs/VORLIX.EXE'\n");
}
#endif

// A system that does not tell the running program's file.
class NoProgramFile : public SystemWrapper {
 public:
  using SystemWrapper::SystemWrapper;
  std::optional<std::string> running_program_file() override { return std::nullopt; }
};

TEST_P(Wwiv5Registration, ALineTheShellCannotRunIsAddedOnceAndSaidSo) {
  test.system().set_env("PATH", "/nonexistent");
  NoProgramFile sys(test.system());
  vorlix::Run r(test.fs(), sys, test.console(), keys);
  use_tree_networks(r, tree);
  r.network_log = tree.gfiles_file("NETDAT0.LOG");
  // No directory in the path, nothing on the PATH and no answer from the system leave no file to
  // name, so the bare name is written with a message.
  r.program_path = "vorlix";
  list_as_preprocessor(r);
  // The line now stands in the list, so neither it nor the message may come again.
  list_as_preprocessor(r);
  EXPECT_EQ(tree.read_file(list(0)), "VORLIX.EXE\n");
  const std::string said =
      "VORLIX.EXE is not on the PATH and no file of it was found; the host runs the line "
      "VORLIX.EXE in EPREPROC.NET only once it is on the PATH.";
  EXPECT_EQ(test.console_bytes(), said + "\n");  // the second run adds nothing
  EXPECT_EQ(tree.read_file(tree.gfiles_file("NETDAT0.LOG")), "!*!* " + said + "\r\n");
}

TEST_P(RegistrationTest, AListThatCannotBeWrittenEndsTheRun) {
  tree.network("Gone", 3, tree.lower_case() ? "nets/gone" : "NET\\GONE\\");
  // The fixture loaded the networks before "Gone" was added, so they are loaded again to bring it
  // in as the third entry.
  use_tree_networks(test.run(), tree);
  EXPECT_EQ(exit_code_of([&] { list_as_preprocessor(test.run()); }), 1);
  EXPECT_THAT(test.console_bytes(),
              HasSubstr("ERROR: Cannot open " +
                        shown_form(test.run().networks.entries[2].directory()) + "EPREPROC.NET."));
  EXPECT_TRUE(tree.exists(list(1)));  // the networks before it are done
}

TEST_P(RegistrationTest, TheHostProgramGetsItsNameBack) {
  // The two files differ in content, so reading NETWORK2.EXE afterwards tells that it was replaced
  // and not merely kept.
  tree.write_file(tree.name("NETWORK2.EXE"), "vorlix");
  tree.write_file(tree.name("NET2.EXE"), "host program");
  restore_network_program(test.run());
  EXPECT_EQ(tree.read_file(tree.name("NETWORK2.EXE")), "host program");
  EXPECT_FALSE(tree.exists(tree.name("NET2.EXE")));
  // With NET2.EXE gone, a second call must leave NETWORK2.EXE alone and not delete it to make
  // room.
  restore_network_program(test.run());  // nothing to do
  EXPECT_EQ(tree.read_file(tree.name("NETWORK2.EXE")), "host program");
}

INSTANTIATE_TEST_SUITE_P(Trees, RegistrationTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());
INSTANTIATE_TEST_SUITE_P(Trees, DosRegistration, ::testing::Values(TreeFlavour::Dos),
                         FlavourTestName());
INSTANTIATE_TEST_SUITE_P(Trees, Wwiv5Registration, ::testing::Values(TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
