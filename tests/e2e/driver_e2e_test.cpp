// The built program run as the host and the sysop run it, in both kinds of
// BBS tree: the ways a run ends, with their console bytes, exit codes and
// network log bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "console/version.h"
#include "driver/help_text.h"
#include "platform/dos_rules.h"
#include "platform/system.h"
#include "tests/e2e/program_run.h"
#include "tests/support/host_tree.h"
#include "tests/support/linked_packets.h"
#include "tests/support/message_base.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/tree_snapshot.h"
#ifdef _WIN32
#include "platform/win/text.h"
#endif

namespace vorlix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint16_t kNetworkVersion = 38;

// Pads or cuts the text to 74 columns. With the border and two blanks before it and a blank and
// border after it, a line has 79 characters, as wide as the top and bottom lines with their 77
// dashes and two corners.
std::string boxed(const std::string& text) {
  std::string line = "\xB3  " + text;
  line.resize(3 + 74, ' ');
  return line + " \xB3\n";
}

// The banner of a verbose run, without option lines, up to its empty line.
std::string banner(const std::string& option_lines = "") {
  // The version text is split after \xE1 because a hex escape takes in all hex digits that follow
  // it; written as one literal, the 8 would become part of the escape.
  return "\n\xD5" + std::string(77, '\xCD') + "\xB8\n" +
         boxed(
             "VORLIX Network Preprocessor v3.9\xE1"
             "8.") +
         boxed("Links networks; serves file, sub and back issue requests for this BBS.") + "\xD4" +
         std::string(77, '\xCD') + "\xBE\n" + option_lines + "\n";
}

// Compared byte for byte with the program's output, so wording, spelling and blanks here must
// change together with the program's.
const std::string kUsage =
    "VORLIX [.[n]][/I][/O]\n\n"
    "[.[n]]: n indicates the network in which Vorlix will scan\n"
    "[/B:[node],[subtype]]: Send back Issue subs to [node] for [subtype]\n"
    "  [/I]: Analyzes incoming data only\n"
    "  [/O]: Analyzes outgoing data only\n"
    "  [/K]: kill invalid vorlix connections. Uses <> signs in BBS list to deturmine\n";

// The position is the network number: the constructor adds them in this order, ".1" chooses
// LinkNet, and heading() and start_line() look the name up by the same index.
const char* const kNetworks[] = {"WWIVnet", "LinkNet", "TestNet"};

// The 38 in the text is kNetworkVersion written out, here and in start_line(); a new version
// number must be changed in all three places.
std::string heading(int network) {
  return "net38: Analyzing " + std::string(kNetworks[network]) + " for Other Net packets..\n";
}

// The start line, its stamp (when the run started) as `stamped` shows it.
std::string start_line(int network) {
  return "#vorlix v3.9\xE1"
         "8: under net38 (STAMP) [" +
         std::string(kNetworks[network]) + "]\r\n";
}

const std::regex kStamp(
    R"(\(([A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2})\) \[)");

// A log with the stamps of its start lines shown as "STAMP".
std::string stamped(const std::string& log) {
  return std::regex_replace(log, kStamp, "(STAMP) [");
}

// Also the mark that a started program has reached the wait: the lock tests read up to this line
// before they release the lock or send a signal.
const std::string kWaiting = "Waiting for another VORLIX run on this BBS to finish...\n";

// One kind of tree to run the tests in. The label becomes part of the test's name, so it must be
// unique and hold only letters, digits or underscores.
struct Flavour {
  const char* label;
  HostTreeOptions options;
};

// GoogleTest finds this overload by argument type and shows the label in its reports; without it a
// failure would print the raw bytes of the struct.
void PrintTo(const Flavour& f, std::ostream* os) {
  *os << f.label;
}

class DriverE2e : public ::testing::TestWithParam<Flavour> {
 protected:
  // Node numbers are one above the network index, so WWIVnet (.0) is node 1 and TestNet (.2) is
  // node 3. No local.net is made here: a test that needs one calls give_local_net().
  DriverE2e() : tree(GetParam().options) {
    tree.network_version(kNetworkVersion);
    for (int i = 0; i < 3; ++i) tree.network(kNetworks[i], static_cast<uint16_t>(i + 1));
  }

  // How the program is started: by its own name, as the de-processor, or in
  // the place of the host's network program.
  enum class As { Vorlix, De512, Network2 };

  // Builds the start without running it, so a test can still change the working directory or
  // environment. The role is given only by the path: the two other roles are links to the same
  // executable under another name, and argv[0] repeats that path.
  ProgramLaunch launch(const std::vector<std::string>& args, As as = As::Vorlix) {
    ProgramLaunch s;
    s.cwd = tree.root();
    s.executable = vorlix_binary();
    if (as == As::De512) {
      // The link is placed in the scratch directory, outside the BBS main directory, so it does
      // not show up in the tree under test.
      s.executable = tree.scratch() + "/DE512";
      make_symlink(vorlix_binary(), s.executable);
    } else if (as == As::Network2) {
      // This link lies in the BBS main directory itself, where the host would start its network
      // program. It stays there after the run, so a test that loops has to remove it.
      s.executable = tree.path("NETWORK2.EXE");
      make_symlink(vorlix_binary(), s.executable);
    }
    s.argv.push_back(s.executable);
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    // Only a tree with a drive map needs the variable; for the others it stays out of the added
    // entries.
    if (!tree.drive_map().empty()) s.env.emplace_back("VORLIX_DRIVES", tree.drive_map());
    // The test's own entries go last, after the drive map.
    s.env.insert(s.env.end(), env.begin(), env.end());
    return s;
  }
  ProgramResult vorlix(const std::vector<std::string>& args, As as = As::Vorlix) {
    return run_to_end(launch(args, as));
  }

  std::string log() { return stamped(tree.read_file(tree.gfiles_file("NETDAT0.LOG"))); }
  std::string local_net_file(size_t network = 0) { return tree.net_file(network, "local.net"); }
  void give_local_net(size_t network = 0) { tree.write_file(local_net_file(network), ""); }
  // A stand-in for the host's network program that shows it ran, and with
  // which arguments.
  std::string give_net2(bool hidden = false) {
    std::string name = (hidden ? "." : "") + tree.name("NET2.EXE");
    write_net2_stand_in(tree.path(name));
    return name;
  }
  std::string lock_path() { return tree.path(tree.name("VORLIX.LCK")); }

  HostTree tree;
  // Added to each start made through launch(). Entries stay until the test clears them, so a loop
  // over cases must call env.clear() first.
  std::vector<std::pair<std::string, std::string>> env;
};

// --- Switches that end the run at once ----------------------------------------

TEST_P(DriverE2e, UsageEndsTheRunBeforeTheStartLine) {
  give_local_net();
  // Only the first list names its type; the element type of the whole list is deduced from it. The
  // usage switch is tried first and last, with both '/' and '-', and next to switches that would
  // otherwise start work.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/?"}, {"/K", "/?"}, {"-?", "/B:1234,5"}, {"/I", "/?"}}) {
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    ProgramResult r = vorlix(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() + kUsage);
    EXPECT_EQ(log(), "");
    // The file still under its own name shows that the run ended before taking local.net away from
    // the host.
    EXPECT_TRUE(tree.exists(local_net_file()));
  }
}

// One /B argument under one settings text. A tail that begins with "ERROR: " belongs to exit code
// 1, and the log text is cut from it.
struct BackIssueCase {
  const char* settings;
  std::string arg;
  std::string tail;  // what follows the banner
  int exit_code;
};

// Checks the order of the refusals and the exact text for each. The setting is looked at first,
// then the node and the sub type, then whether the network has them.
TEST_P(DriverE2e, BackIssueSwitch) {
  const std::string sub_on = " \xFE Back Issue Sub Sending enabled\n";
  const std::string long_name(100, 'X');
  tree.subboard("General", "GENERAL").subboard("Five", "FIVE").subboard("Local", "LOCAL");
  // Three subs for three outcomes: GENERAL and the numeric type 5 belong to WWIVnet, the network
  // of this run, while LOCAL exists on the BBS but is carried by LinkNet, so it must be refused.
  write_subs_xtr(tree, HostTree::crlf("!0\n$WWIVnet GENERAL 1 1 0\n@\n#0\n"
                                      "!1\n$WWIVnet 5 1 1 0\n@\n#0\n"
                                      "!2\n$LinkNet LOCAL 1 1 0\n@\n#0\n"));
  // Only nodes 1234 and 65535 are listed, the second being the highest number 16 bits can hold;
  // node 7 is therefore unknown.
  write_system_list(tree, 0, {system_record(1234, 0), system_record(65535, 0)});
  // The accepted "-b:65535,5abc" shows that the switch works in lower case with '-' and that a
  // type starting with digits is read as its leading number, here 5.
  const BackIssueCase cases[] = {
      // Without SUBSEND the refusal comes first, whatever the argument holds.
      {"", "/B:1234,GENERAL", "ERROR: must set subsend option in VORLIX.DAT or WWIV.INI\n", 1},
      {"SUBSEND=0\n", "/B,5", "ERROR: must set subsend option in VORLIX.DAT or WWIV.INI\n", 1},
      {"SUBSEND=5\n", "/B:1234,GENERAL",
       "Back Issue Subs Sending to @1234 for subtype: GENERAL\n\n", 0},
      {"SUBSEND=5\n", "/B:1234,5", "Back Issue Subs Sending to @1234 for subtype: 5\n\n", 0},
      {"SUBSEND=5\n", "-b:65535,5abc", "Back Issue Subs Sending to @65535 for subtype: 5\n\n", 0},
      {"SUBSEND=5\n", "/B:1234", "ERROR: VORLIX needs a sub type to send\n", 1},
      {"SUBSEND=5\n", "/B:1234,", "ERROR: VORLIX needs a sub type to send\n", 1},
      {"SUBSEND=5\n", "/B,5", "ERROR: VORLIX needs a node to send to.\n", 1},
      {"SUBSEND=5\n", "/B:0,5", "ERROR: VORLIX needs a node to send to.\n", 1},
      // A node beyond 16 bits names no node rather than a wrong one.
      {"SUBSEND=5\n", "/B:65537,5", "ERROR: VORLIX needs a node to send to.\n", 1},
      // Back issues that would reach nobody: a sub that is no network sub of
      // this network (one of another network, one that is not there), a node
      // the network does not have.
      {"SUBSEND=5\n", "/B:1234,LOCAL",
       "ERROR: sub type LOCAL is no network sub of WWIVnet on this BBS (SUBS.XTR); nothing was "
       "sent.\n",
       1},
      {"SUBSEND=5\n", "/B:1234,NOSUCH",
       "ERROR: sub type NOSUCH is no network sub of WWIVnet on this BBS (SUBS.XTR); nothing was "
       "sent.\n",
       1},
      {"SUBSEND=5\n", "/B:7,GENERAL",
       "ERROR: WWIVnet has no node @7 (BBSDATA.NET); nothing was sent.\n", 1},
      // An argument is cut to 81 characters: 8 of them are "/B:1234,".
      {"SUBSEND=5\n", "/B:1234," + long_name,
       "ERROR: sub type " + long_name.substr(0, 73) +
           " is no network sub of WWIVnet on this BBS (SUBS.XTR); nothing was sent.\n",
       1},
  };
  for (const BackIssueCase& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + c.arg);
    tree.settings_file(c.settings);
    // Without this the log of the case before would still be there and the exact comparison below
    // would fail.
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    // The back issue switch ends the run where it stands: the /I before it does not stop it, and
    // the /? after it is never acted on, so no usage text is expected.
    ProgramResult r = vorlix({"/I", c.arg, "/?"});
    EXPECT_EQ(r.exit_code, c.exit_code);
    // SUBSEND=0 counts as off, just like no setting at all: neither the option line nor the
    // sending appears.
    bool subsend_on = std::string(c.settings) == "SUBSEND=5\n";
    EXPECT_EQ(r.out, banner(subsend_on ? sub_on : "") + c.tail);
    // A refusal is logged as well, with its reason.
    std::string logged;
    // Drops the 7 characters of "ERROR: " and the final line feed, 8 in all. "ERROR: VORLIX needs
    // a sub type to send\n" is thus logged as "!*!* VORLIX needs a sub type to send" with CR LF.
    if (c.exit_code != 0) logged = "!*!* " + c.tail.substr(7, c.tail.size() - 8) + "\r\n";
    EXPECT_EQ(log(), logged);
  }
}

// --- The phases and the ends of a run ---------------------------------------------

TEST_P(DriverE2e, IncomingAndOutgoingOnlyTogetherEndAfterTheUpkeep) {
  give_local_net();
  give_net2();
  // Each switch rules out the other's phase, so neither analysis is left to do: the start line is
  // logged, but no heading is shown and local.net keeps its name.
  ProgramResult r = vorlix({"/I", "/O"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner());
  EXPECT_EQ(log(), start_line(0));
  EXPECT_FALSE(tree.exists("NET2.RAN"));
  EXPECT_TRUE(tree.exists(local_net_file()));
}

TEST_P(DriverE2e, NormalRunAnalysesLocalNetAndEnds) {
  give_local_net();
  ProgramResult r = vorlix({});
  EXPECT_EQ(r.exit_code, 0);
  // The empty line after the heading belongs to the analysis of local.net; runs that find no
  // local.net end right after the heading.
  EXPECT_EQ(r.out, banner() + heading(0) + "\n");
  EXPECT_EQ(log(), start_line(0) + "!  Local :  0 msgs, 0k\r\n");
  // Either spelling counts, since the trees differ in the case of their names. Other tests take
  // the absence of this directory as the sign that a run did no upkeep.
  EXPECT_TRUE(tree.exists("BADLINK") || tree.exists("badlink"));
}

// The network log named by another spelling as the packscan log is one
// log: the statistics go there once.
TEST_P(DriverE2e, APackscanLogThatIsTheNetworkLogGetsTheStatisticsOnce) {
  give_local_net();
  tree.settings_file("NOMOREINFO\nPACKSCAN=" + tree.name("GFILES") + "\\netdat0.log\n");
  ProgramResult r = vorlix({});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(log(), start_line(0) + "!  Local :  0 msgs, 0k\r\n");
}

// The start line tells when the run began, in the build stamp's form, as
// the host's own log lines carry their time.
TEST_P(DriverE2e, TheStartLineCarriesTheTimeTheRunStarted) {
  give_local_net();
  const std::time_t before = std::time(nullptr);
  ProgramResult r = vorlix({});
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(r.exit_code, 0);
  const std::string raw = tree.read_file(tree.gfiles_file("NETDAT0.LOG"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(raw, m, kStamp)) << raw;
  EXPECT_EQ(raw.find("#vorlix"), raw.rfind("#vorlix")) << "one start line";
  std::set<std::string> allowed;
  for (std::time_t t = before; t <= after; ++t) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    std::snprintf(text, sizeof text, "%s %2d %d, %02d:%02d:%02d", kMonths[local.tm_mon],
                  local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    allowed.insert(text);
  }
  EXPECT_TRUE(allowed.count(m[1].str())) << m[1].str();
}

TEST_P(DriverE2e, NoLocalNetEndsWithoutHandingOver) {
  give_net2();
  // Even in the host's place the run ends by itself with code 0 when there is no local.net;
  // NET2.EXE is present, so its absence cannot be the reason.
  ProgramResult r = vorlix({}, As::Network2);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner() + heading(0));
  EXPECT_EQ(log(), start_line(0));
  EXPECT_FALSE(tree.exists("NET2.RAN"));
}

TEST_P(DriverE2e, HandsOverToNet2WithItsArguments) {
  give_local_net(1);
  give_net2();
  // An unknown switch (an old EPREPROC.NET line's) is said, not refused.
  // A switch word there is the host's too, handed on, not refused.
  ProgramResult r = vorlix({".1", "/X", "-NOBANNER"}, As::Network2);
  EXPECT_EQ(r.exit_code, 7);
  const std::string unknown = "unknown switch /X ignored (the switches are /I /O /K /B /?).";
  const std::string word = "unknown switch -NOBANNER ignored (the switches are /I /O /K /B /?).";
  EXPECT_EQ(r.out, banner() + "WARNING: " + unknown + "\nWARNING: " + word + "\n" + heading(1) +
                       "\n" + "NET2 ran\n");
  EXPECT_EQ(tree.read_file("NET2.RAN"), ".1\n/X\n-NOBANNER\n");
  EXPECT_EQ(log(), start_line(1) + "!*!* " + unknown + "\r\n!*!* " + word +
                       "\r\n!  Local :  0 msgs, 0k\r\n");
}

TEST_P(DriverE2e, HandsOverToAHiddenNet2) {
  give_local_net();
  give_net2(true);
  ProgramResult r = vorlix({}, As::Network2);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.out, banner() + heading(0) + "\n" + "NET2 ran\n");
}

TEST_P(DriverE2e, De512RunShowsNoBannerAndLogsNoStartLine) {
  give_local_net();
  tree.write_file("PKT.DAT", std::string(97, '\0'));
  ProgramResult r = vorlix({tree.path("PKT.DAT")}, As::De512);
  EXPECT_EQ(r.exit_code, 0);
  // These two bytes begin the banner's top border, so their absence means that no banner was
  // drawn.
  EXPECT_THAT(r.out, Not(HasSubstr("\xD5\xCD")));
  EXPECT_THAT(r.out, Not(HasSubstr("Analyzing")));
  EXPECT_THAT(log(), Not(HasSubstr("#vorlix")));
}

struct MissingCase {
  const char* dos_name;  // relative to the BBS main directory, or a data file
  bool data_file;
  const char* settings;
};

TEST_P(DriverE2e, MissingHostFileEndsWithItsMessage) {
  give_local_net();
  const MissingCase cases[] = {
      {"CONFIG.DAT", false, ""},
      {"STATUS.DAT", true, ""},
      {"DIRS.DAT", true, ""},
      {"SUBS.DAT", true, "SUBSEND=3\n"},
      {"SUBS.DAT", true, "PACKSCAN=SCAN.LOG\n"},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(std::string(c.dos_name) + " " + c.settings);
    HostTree fresh(GetParam().options);
    fresh.network("WWIVnet", 1).settings_file(c.settings);
    std::string message;
    if (c.data_file) {
      fresh.remove(fresh.data_file(c.dos_name));
      message = with_trailing_separator(fresh.data_dir_text()) + c.dos_name + " NOT FOUND.\n";
    } else {
      // Neither CONFIG.DAT nor the config.json of a WWIV 5 tree.
      fresh.remove(fresh.name(c.dos_name)).remove("config.json");
      message = "ERROR: no config.json or CONFIG.DAT in " + shown_form(fresh.root()) +
                ": run vorlix in the BBS main directory\n";
    }
    std::vector<std::string> before = fresh.list_dir("");
    ProgramLaunch s = launch({});
    s.cwd = fresh.root();
    if (!fresh.drive_map().empty()) s.env = {{"VORLIX_DRIVES", fresh.drive_map()}};
    ProgramResult r = run_to_end(s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, message);
    // Once CONFIG.DAT names the log's directory, the log says it too.
    const std::string logged = fresh.read_file(fresh.gfiles_file("NETDAT0.LOG"));
    if (c.data_file) {
      EXPECT_THAT(logged, ::testing::StartsWith("!*!* Cannot open "));
      EXPECT_THAT(logged, HasSubstr(c.dos_name));
      // The system's own words: FormatMessageW's on Windows.
#ifdef _WIN32
      const std::string not_found = windows_error_text(ERROR_FILE_NOT_FOUND);
#else
      const std::string not_found = "No such file or directory";
#endif
      EXPECT_THAT(logged, HasSubstr(": " + not_found + "; this run does no work.\r\n"));
    } else {
      EXPECT_EQ(logged, "");
    }
    EXPECT_EQ(fresh.list_dir(""), before) << "nothing may be made in the BBS main directory";
  }
}

// A run that ends after it took local.net and before its analysis gives
// local.net back: refused before the run lock (a host file missing), it
// waits for the lock as a run would; stopped under the lock (EPREPROC.NET
// cannot be written), at once. The host's packets stay live, a packet of
// ours is held apart and marked.
TEST_P(DriverE2e, ARunEndedBeforeItsAnalysisGivesLocalNetBack) {
  const TestPacket ours = linked_packet(1, 9, link_envelope("NONET", "1"), "payload");
  const TestPacket host = ssm_packet(1, 9, "for the host");
  for (const char* stop : {"STATUS.DAT", "DIRS.DAT", "EPREPROC.NET"}) {
    SCOPED_TRACE(stop);
    HostTree fresh(GetParam().options);
    fresh.network("WWIVnet", 1);
    fresh.write_file(fresh.net_file(0, "local.net"), packet_bytes(ours) + packet_bytes(host));
    if (std::string_view(stop).ends_with(".DAT")) {
      fresh.remove(fresh.data_file(stop));
    } else {
      fresh.make_dir(fresh.net_file(0, stop));
    }
    ProgramLaunch s = launch({});
    s.cwd = fresh.root();
    if (!fresh.drive_map().empty()) s.env = {{"VORLIX_DRIVES", fresh.drive_map()}};
    EXPECT_EQ(run_to_end(s).exit_code, 1);
    EXPECT_FALSE(fresh.exists(fresh.net_file(0, "LOCAL.VLN")));
    const std::vector<ParsedPacket> left =
        parse_packet_file(fresh.read_file(fresh.net_file(0, "local.net"))).packets;
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].main_type(), 65535);
    EXPECT_EQ(left[1].main_type(), 15);
    EXPECT_EQ(left[1].data, "for the host");
    Bytes held;
    for (const std::string& f : fresh.list_dir(fresh.net_dir(0)))
      if (dos_upper(f).ends_with(".VLH")) held += fresh.read_file(fresh.net_dir(0) + "/" + f);
    EXPECT_TRUE(held == packet_bytes(ours));
  }
}

TEST_P(DriverE2e, SubsDatIsNotNeededWithoutSubsendOrPackscan) {
  tree.remove(tree.data_file("SUBS.DAT"));
  ProgramResult r = vorlix({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner() + heading(0));
}

// --- Network choice -----------------------------------------------------------------

struct ChoiceCase {
  // Unset and empty are different states: an empty WWIV_NET still counts as a choice and is
  // refused, while an unset one lets WWIV_NET.DAT decide.
  std::optional<std::string> wwiv_net;
  std::optional<std::string> number_file;
  std::vector<std::string> args;
  int network;
};

TEST_P(DriverE2e, NetworkChoice) {
  const ChoiceCase cases[] = {
      {{}, {}, {}, 0},           {"1", {}, {}, 1},
      {"1", {}, {".0"}, 0},    // the argument wins
      {"abc", {}, {".1"}, 1},  // only the choice that decides must name a network
      {{}, "2\r\n", {}, 2},      {{}, " 1 \r\n\x1a", {}, 1},
      {{}, "1", {".2"}, 2},      {{}, {}, {".1", "/I", ".2"}, 2},  // the last one wins
      {{}, {}, {".9", ".2"}, 2},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.wwiv_net.value_or("(unset)") + " / " + c.number_file.value_or("(none)") + " / " +
                 (c.args.empty() ? "" : c.args.back()));
    env.clear();
    if (c.wwiv_net) env.emplace_back("WWIV_NET", *c.wwiv_net);
    tree.remove(tree.name("WWIV_NET.DAT"));
    if (c.number_file) tree.network_number_file(*c.number_file);
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    ProgramResult r = vorlix(c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() + heading(c.network));
    EXPECT_EQ(log(), start_line(c.network));
  }
}

// A choice that names no network of the BBS, or is no number, would run the
// work on a network nobody asked for: refused, naming the networks there
// are, with nothing changed; in the place of the host's network program
// NET2.EXE still runs.
TEST_P(DriverE2e, NetworkChoiceThatNamesNoNetworkIsRefused) {
  struct Refused {
    std::optional<std::string> wwiv_net;
    std::optional<std::string> number_file;
    std::vector<std::string> args;
    // How the message names the choice, which also tells where it came from: an argument as typed,
    // "WWIV_NET=" with its value, or the file name with the value in brackets. The file's line end
    // is left out, so "7\r\n" is shown as (7).
    std::string shown;
  } cases[] = {
      {{}, {}, {".5"}, ".5"},
      {{}, {}, {".abc"}, ".abc"},
      {{}, {}, {".1x"}, ".1x"},
      {{}, {}, {"."}, "."},
      {{}, {}, {".-1"}, ".-1"},
      {{}, {}, {".2", ".3"}, ".3"},
      {"5", {}, {}, "WWIV_NET=5"},
      {"-3", {}, {}, "WWIV_NET=-3"},
      {"", "2", {}, "WWIV_NET="},  // set, though empty: WWIV_NET.DAT is not read
      {{}, "7\r\n", {}, "WWIV_NET.DAT (7)"},
      {{}, "x1", {}, "WWIV_NET.DAT (x1)"},
  };
  give_local_net();
  give_net2();
  const std::string networks = "WWIVnet (.0), LinkNet (.1), TestNet (.2)";
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.shown);
    env.clear();
    if (c.wwiv_net) env.emplace_back("WWIV_NET", *c.wwiv_net);
    tree.remove(tree.name("WWIV_NET.DAT")).write_file(tree.gfiles_file("NETDAT0.LOG"), "");
    if (c.number_file) tree.network_number_file(*c.number_file);
    const std::string what = c.shown + " names no network; the networks here are " + networks + ".";
    // Taken with local.net in place, so the comparison below also shows that a refused run did not
    // move it.
    TreeSnapshot before = snapshot_tree(tree.root());
    ProgramResult r = vorlix(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "ERROR: " + what + "\n");
    EXPECT_EQ(log(), "!*!* " + what + "\r\n");
    TreeSnapshot after = snapshot_tree(tree.root());
    // The log is the one file the refusal may change, so it is left out on both sides.
    before.erase(tree.gfiles_file("NETDAT0.LOG"));
    after.erase(tree.gfiles_file("NETDAT0.LOG"));
    EXPECT_EQ(after, before);

    // The same refusal in the host's place: the message is still shown, but the exit code is the 7
    // of NET2.EXE.
    r = vorlix(c.args, As::Network2);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.out, "ERROR: " + what + "\nNET2 ran\n");
    tree.remove("NET2.RAN").remove("NETWORK2.EXE");
  }
}

// --- The banner's option lines ------------------------------------------------------

struct OptionCase {
  const char* settings;
  std::string lines;
};

// The last case gives the settings in the reverse order of the expected lines: the banner has a
// fixed order that does not follow the settings.
TEST_P(DriverE2e, BannerShowsEachOptionThatIsOn) {
  const OptionCase cases[] = {
      {"DISK_BUFFER\n", " \xFE Speed buffering enabled\n"},
      {"SUBSEND=3\n", " \xFE Back Issue Sub Sending enabled\n"},
      {"PACKSCAN=SCAN.LOG\n", " \xFE Verbose packscan log results enabled\n"},
      {"DIRS\n0\nENDDIRS\n", " \xFE File requesting enabled\n"},
      {"REMNOTE=REMNOTE.LST\n", " \xFE Remnote node listing security enabled\n"},
      {"REMNOTE=REMNOTE.LST\nDIRS\n0\nENDDIRS\nPACKSCAN=SCAN.LOG\nSUBSEND=3\nDISK_BUFFER\n",
       " \xFE Speed buffering enabled\n \xFE Back Issue Sub Sending enabled\n"
       " \xFE Verbose packscan log results enabled\n \xFE File requesting enabled\n"
       " \xFE Remnote node listing security enabled\n"},
  };
  tree.write_text(tree.data_file("REMNOTE.LST"), "0,0,1\n");
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.settings);
    tree.settings_file(c.settings);
    // With /? the banner is printed and the run ends before any work, which keeps the cases
    // independent.
    ProgramResult r = vorlix({"/?"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner(c.lines) + kUsage);
  }
}

TEST_P(DriverE2e, SettingsFromTheHostIniSectionAndNoMoreInfo) {
  // SUBSEND stands in another section, so its option line must not appear; only what is under
  // [VORLIX] counts.
  tree.wwiv_ini("[WWIV]\nSUBSEND=9\n[VORLIX]\nDISK_BUFFER\n[OTHER]\n");
  ProgramResult r = vorlix({"/?"});
  EXPECT_EQ(r.out, banner(" \xFE Speed buffering enabled\n") + kUsage);

  tree.settings_file("NOMOREINFO\n");
  r = vorlix({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  // NOMOREINFO silences the console, not the log. The earlier /? run logged nothing, so exactly
  // one start line is expected.
  EXPECT_EQ(log(), start_line(0));
}

// --- One run at a time ------------------------------------------------------------

TEST_P(DriverE2e, SecondRunGivesUpWhenTheLockStaysHeld) {
  give_local_net();
  std::optional<RunLock> held = RunLock::acquire(lock_path(), 0);
  ASSERT_TRUE(held);
  env.emplace_back("VORLIX_LOCK_WAIT", "0.3");
  ProgramResult r = vorlix({});
  EXPECT_EQ(r.exit_code, 1);
  // The holder is named by its process id (this test's own) where the
  // system lists its locks.
#ifdef __linux__
  const std::string holder = " (process " + std::to_string(getpid()) + ")";
#else
  const std::string holder;
#endif
  const std::string what = "Another VORLIX run" + holder + " still holds " +
                           tree.name("VORLIX.LCK") + "; nothing was done.";
  EXPECT_EQ(r.out, kWaiting + "ERROR: " + what + "\n");
  EXPECT_EQ(log(), "!*!* " + what + "\r\n");
  EXPECT_FALSE(tree.exists("BADLINK") || tree.exists("badlink"));
  // local.net was taken out of the host's way before the wait, and stays
  // taken until a run that holds the lock gives it back.
  EXPECT_TRUE(tree.exists(tree.net_file(0, "LOCAL.VLN")));
  EXPECT_FALSE(tree.exists(local_net_file()));
  held.reset();
  r = vorlix({});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(tree.exists(local_net_file()));
  EXPECT_FALSE(tree.exists(tree.net_file(0, "LOCAL.VLN")));
}

TEST_P(DriverE2e, SecondRunGoesOnOnceTheLockIsFree) {
  std::optional<RunLock> held = RunLock::acquire(lock_path(), 0);
  ASSERT_TRUE(held);
  env.emplace_back("VORLIX_LOCK_WAIT", "30");
  RunningProgram program(launch({}));
  ASSERT_TRUE(program.read_until(kWaiting, 20000));
  EXPECT_EQ(log(), "");
  held.reset();
  ProgramResult r = program.wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kWaiting + banner() + heading(0));
  EXPECT_EQ(log(), start_line(0));
}

// --- Ctrl-Break ---------------------------------------------------------------------

#ifndef _WIN32  // signals sent to a running program
TEST_P(DriverE2e, CtrlBreakWhileWaitingForTheLockMovesNothingMore) {
  give_local_net();
  std::optional<RunLock> held = RunLock::acquire(lock_path(), 0);
  ASSERT_TRUE(held);
  env.emplace_back("VORLIX_LOCK_WAIT", "30");
  RunningProgram program(launch({}));
  ASSERT_TRUE(program.read_until(kWaiting, 20000));
  program.send_signal(SIGINT);
  ProgramResult r = program.wait();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 130);
  EXPECT_EQ(r.out,
            kWaiting +
                "Control-Break pressed.\n"
                "Cannot continue with LOCAL.NET analyzation; the next run goes on with it.\n");
  EXPECT_EQ(log(), "! CTRL-Break Pressed.\r\n");
  EXPECT_FALSE(tree.exists(local_net_file()));
  EXPECT_TRUE(tree.exists(tree.net_file(0, "LOCAL.VLN")));
  EXPECT_FALSE(tree.exists("BADLINK") || tree.exists("badlink"));
}
#endif

// --- Names of a Unix command ----------------------------------------------------------

TEST_P(DriverE2e, HelpAndVersionStartNoRun) {
  give_local_net();
  // Split after \xE1 for the same reason as in banner(): the 8 must not be read as part of the hex
  // escape.
  const std::string version = std::string(
                                  "VORLIX Network Preprocessor v3.9\xE1"
                                  "8, built ") +
                              build_stamp() + "\n";
  for (const auto& [arg, out] : {std::pair<std::string, std::string>{"--help", help_text()},
                                 {"-h", help_text()},
                                 {"--version", version}}) {
    SCOPED_TRACE(arg);
    // The /I in front shows that these names are recognised after another switch too, and that no
    // run starts because of it.
    ProgramResult r = vorlix({"/I", arg});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(log(), "");
    EXPECT_FALSE(tree.exists("BADLINK") || tree.exists("badlink"));
    EXPECT_FALSE(tree.exists(tree.name("VORLIX.LCK")));
  }
}

// Sets the three choices that most trees differ in; the other options keep their defaults, and the
// two functions below switch on one more each.
HostTreeOptions tree_options(TreeFlavour flavour, bool drive_letters, bool use_drive_map) {
  HostTreeOptions o;
  o.flavour = flavour;
  o.drive_letters = drive_letters;
  o.use_drive_map = use_drive_map;
  return o;
}

// A WWIV 5 tree whose sysop has made a config.dat as well.
HostTreeOptions wwiv5_with_config_dat() {
  HostTreeOptions o = tree_options(TreeFlavour::Wwiv5, false, false);
  o.config_dat = true;
  return o;
}

// A WWIV 5 tree as it is kept on Windows: directory texts with '\', or
// absolute ones with the drive letter.
HostTreeOptions wwiv5_windows(bool drive_letters) {
  HostTreeOptions o = tree_options(TreeFlavour::Wwiv5, drive_letters, false);
  o.windows_paths = true;
  return o;
}

// Runs each TEST_P above once per tree, seven in all. DosDrive and DosDriveMap both have drive
// letters in their directory texts, but only the second asks for a drive map, which launch()
// passes on in VORLIX_DRIVES.
INSTANTIATE_TEST_SUITE_P(
    Trees, DriverE2e,
    ::testing::Values(Flavour{"Dos", tree_options(TreeFlavour::Dos, false, false)},
                      Flavour{"DosDrive", tree_options(TreeFlavour::Dos, true, false)},
                      Flavour{"DosDriveMap", tree_options(TreeFlavour::Dos, true, true)},
                      Flavour{"Wwiv5", tree_options(TreeFlavour::Wwiv5, false, false)},
                      Flavour{"Wwiv5ConfigDat", wwiv5_with_config_dat()},
                      Flavour{"Wwiv5Windows", wwiv5_windows(false)},
                      Flavour{"Wwiv5WindowsDrive", wwiv5_windows(true)}),
    [](const ::testing::TestParamInfo<Flavour>& p) { return p.param.label; });

// Needs no fixture: the program starts in the scratch directory, which holds no BBS, so the help
// must be printed before any host configuration is looked for.
TEST(DriverE2eOutsideABbs, HelpWorksAnywhere) {
  HostTree tree;
  tree.remove(tree.name("CONFIG.DAT"));
  ProgramLaunch s;
  s.executable = vorlix_binary();
  s.argv = {s.executable, "--help"};
  s.cwd = tree.scratch();
  ProgramResult r = run_to_end(s);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, help_text());
}

}  // namespace
}  // namespace vorlix
