// vorlix --check and vorlix --queue on a BBS with mistakes in its set-up and
// mail waiting: the exact lines, the exit code, JSON a script can read, and
// the tree left exactly as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "driver/options.h"
#include "tests/e2e/program_run.h"
#include "tests/support/host_tree.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/tree_snapshot.h"

namespace vorlix {
namespace {

constexpr uint32_t kQueued = 1797948000;  // 2026-12-22 14:00:00 UTC

// A very small JSON reader: enough to take the listing apart the way a
// script would, and to refuse anything that is not JSON.
struct Json {
  // Null is the default, so a parsed null needs no assignment. Only the member that fits the kind
  // is filled.
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;
  // at() throws for a missing key, so a field absent from the listing fails the test instead of
  // reading as null.
  const Json& operator[](const std::string& key) const { return fields.at(key); }
};

// Recursive descent over one text: value() looks at the next character, takes one value and calls
// itself for the members of arrays and objects. pos_ is the shared position, and each step returns
// false at the first mismatch without going back. The text is held as a view and has to outlive
// the parser.
class JsonParser {
 public:
  explicit JsonParser(std::string_view s) : s_(s) {}
  // One value must make up the whole text: blank space may follow, anything else is refused, so a
  // stray line after the JSON fails the test.
  bool parse(Json& out) {
    if (!value(out)) return false;
    space();
    return pos_ == s_.size();
  }

 private:
  void space() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  // Skips blank space first and moves past the character just when it matches; callers can
  // therefore try ',' and then the closing bracket at the same place.
  bool eat(char c) {
    space();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  bool string(std::string& out) {
    if (!eat('"')) return false;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return true;
      // JSON wants control characters escaped, so a raw line break inside a string is refused.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return false;
      const char e = s_[pos_++];
      if (e == 'u') {
        if (pos_ + 4 > s_.size()) return false;
        const unsigned code =
            static_cast<unsigned>(std::stoul(std::string(s_.substr(pos_, 4)), nullptr, 16));
        pos_ += 4;
        // The code becomes UTF-8: below 0x80 one byte, below 0x800 two, else three. 00e9 gives C3
        // A9, and 20ac gives E2 82 AC.
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else if (code < 0x800) {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (code >> 12));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
      } else if (std::string_view("\"\\/").find(e) != std::string_view::npos) {
        out += e;
      } else if (e == 'n') {
        out += '\n';
      } else if (e == 't') {
        out += '\t';
      } else {
        return false;
      }
    }
    return false;
  }
  bool value(Json& v) {
    space();
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    if (c == '{') {
      v.kind = Json::Object;
      ++pos_;
      // An empty object returns here, because the loop below demands a member; that also makes a
      // comma before the closing brace an error.
      if (eat('}')) return true;
      do {
        std::string key;
        space();
        // The order of the tests counts: v.fields[key] is looked up after string() has filled the
        // key, since || runs left to right and stops at the first failure.
        if (!string(key) || !eat(':') || !value(v.fields[key])) return false;
      } while (eat(','));
      return eat('}');
    }
    if (c == '[') {
      v.kind = Json::Array;
      ++pos_;
      if (eat(']')) return true;
      do {
        // The element is added first and parsed in place; nested calls grow its own lists, so the
        // reference to back() stays valid.
        v.items.emplace_back();
        if (!value(v.items.back())) return false;
      } while (eat(','));
      return eat(']');
    }
    if (c == '"') {
      v.kind = Json::String;
      return string(v.text);
    }
    if (literal("true") || literal("false")) {
      v.kind = Json::Bool;
      // Both words end in e, so the four characters before pos_ decide: "true" for one, "alse" for
      // the other. Four can be read back because a word was just taken.
      v.boolean = s_[pos_ - 1] == 'e' && s_.substr(pos_ - 4, 4) == "true";
      return true;
    }
    if (literal("null")) return true;
    const size_t start = pos_;
    // Takes digits and minus signs and nothing else: 1.5 stops at the point, and the rest then
    // makes the parse fail.
    while (pos_ < s_.size() &&
           (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '-'))
      ++pos_;
    if (pos_ == start) return false;
    v.kind = Json::Number;
    v.number = std::stod(std::string(s_.substr(start, pos_ - start)));
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// testnet (node 1) and linknet (node 2). The link table has a comment, a
// record naming a network that is not there, a link whose testnet end has no
// link mark, and a record cut short; the settings a misspelt key. Node 5's
// outbound file waits; a damaged packet file waits in BADLINK.
class CheckAndQueue : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  // Each network knows one neighbour: node 5 on testnet, node 9 on linknet. Node 5 has no mark in
  // its system list, which the warning about the link rests on; node 9 has both marks. As set up
  // here the tree brings no errors or warnings, and a test adds the mistakes it needs.
  CheckAndQueue() : tree(GetParam()) {
    tree.network("testnet", 1).network("linknet", 2).network_version(38);
    write_contacts(tree, 0, {contact_record(5)});
    write_system_list(tree, 0, {system_record(5, 0)});
    write_contacts(tree, 1, {contact_record(9)});
    write_system_list(tree, 1, {system_record(9, kMark4 | kMark8)});
    for (size_t i = 0; i < 2; ++i)
      tree.write_text(tree.net_file(i, "EPREPROC.NET"), "VORLIX.EXE\n");
    // The shell of a WWIV 5 host finds VORLIX.EXE on the PATH.
    bin = tree.scratch() + "/bin";
    tree.make_dir("../scratch/bin");
    // bin is the whole PATH of the runs, so this link is the one place where a shell can find the
    // program by name.
    make_symlink(vorlix_binary(), bin + "/VORLIX.EXE");
    crontab("");
    // A WWIV 5 BBS keeps its networkc in its main directory.
    if (tree.lower_case()) write_script(tree.path("networkc"), "#!/bin/sh\nexit 0\n");
  }

  // Writes a small shell script named crontab that prints the given line whatever its arguments,
  // so the user's real crontab plays no part. The line sits in single quotes and must not contain
  // one itself.
  void crontab(std::string_view line) {
    write_script(bin + "/crontab", "#!/bin/sh\nprintf '%s\\n' '" + std::string(line) + "'\n");
  }

  void mistakes() {
    tree.write_text(tree.name("LINKNETS.NET"),
                    "; links of this BBS\n"
                    "testnet 10 linknt 30\n"
                    "testnet 5 linknet 9\n"
                    "testnet 7 linknet\n");
    tree.settings_file("NOMOREINFO\nSUBSND=3\n");
    tree.make_dir(tree.name("BADLINK"));
    TestPacket cut = ssm_packet(5, 1, "cut");
    // The header announces 100 bytes of data and the packet brings far fewer, so the file breaks
    // off inside it while the packet before it stays readable.
    cut.length = 100;
    tree.write_file(badlink_file(),
                    packet_file_bytes({ssm_packet(5, 1, "kept", kQueued)}) + packet_bytes(cut));
    // The later packet comes first, so "oldest" has to be the smallest time and not the first one
    // read.
    write_packet_file(tree, tree.net_file(0, "S5.NET"),
                      {ssm_packet(5, 1, "queued for node 5", kQueued + 60),
                       ssm_packet(5, 1, "and another", kQueued)});
  }

  std::string badlink_file() { return tree.name("BADLINK") + "/" + tree.name("PB7IOMAU.NET"); }
  // Paths as the listing shows them: the tree's own directory texts.
  std::string shown(std::string_view dos_dir, std::string_view dos_name) {
    if (GetParam() == TreeFlavour::Dos) return std::string(dos_dir) + "\\" + std::string(dos_name);
    return tree.name(dos_dir) + "/" + tree.name(dos_name);
  }
  std::string shown_net(size_t network, std::string_view dos_name) {
    std::string dir = tree.net_dir_text(network);
    if (dir.back() != '\\' && dir.back() != '/') dir += '/';
    return dir + tree.name(dos_name);
  }

  // Runs the real program from the BBS's main directory. The environment holds PATH and nothing
  // else, so settings of the user running the test cannot leak in.
  ProgramResult vorlix(const std::vector<std::string>& args) {
    ProgramLaunch s;
    s.cwd = tree.root();
    s.executable = vorlix_binary();
    s.argv.push_back(s.executable);
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.env = {{"PATH", bin}};
    return run_to_end(s);
  }

  HostTree tree;
  std::string bin;
};

TEST_P(CheckAndQueue, CheckNamesEveryMistakeWithItsFileAndLineAndChangesNothing) {
  mistakes();
  crontab("*/10 * * * * cd " + tree.root() + " && vorlix --periodic");
  // Taken after the set-up and compared after the run: the check may write nothing into the tree.
  const TreeSnapshot before = snapshot_tree(tree.root());
  ProgramResult r = vorlix({"--check"});
  const std::string links = tree.name("LINKNETS.NET");
  EXPECT_EQ(r.out,
            links +
                ":2: error: \"testnet 10 linknt 30\": unknown network linknt; the networks "
                "are testnet, linknet; this record is not used\n" +
                links +
                ":3: warning: no link mark in the system list (BBSDATA.NET) for testnet "
                "@5; a clean-up (/K) would move this link to INVALID.INI\n" +
                links +
                ":4: error: \"testnet 7 linknet\": the line has 3 of the four fields (a link "
                "is: network node network node); this record is not used\n" +
                tree.name("VORLIX.DAT") +
                ":2: error: unknown setting \"SUBSND=3\"; the settings are SUBSEND=, DIRS ... "
                "ENDDIRS, UPDIR=, REMNOTE=, PACKSCAN=, DISK_BUFFER, KILL_INVALID, PRETTY, "
                "T_COLOUR=, B_COLOUR=, NOMOREINFO, NOLEARN, HOSTRUN=, TAILWAIT=, FILEREQ_LIMIT=, "
                "TAKEWAIT=, MAXFILE=\n" +
                shown("BADLINK", "PB7IOMAU.NET") +
                ": warning: a packet file set aside whole (damaged, or not to be put in place); "
                "look at it with vorlix-dump, put what is good back, then remove it\n"
                "vorlix --check: 3 errors, 2 warnings, 0 notes\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(snapshot_tree(tree.root()), before);
}

// What every run will complain about, found beforehand: a link loop or a
// link to itself, which every run refuses; a host command the shell cannot
// find, whose start every periodic run logs as failed; a periodic run that
// runs elsewhere than in this BBS.
TEST_P(CheckAndQueue, CheckFindsWhatTheRunsWillComplainAbout) {
  const std::string links = tree.name("LINKNETS.NET");
  const std::string here = tree.root();
  // Each case sets one thing wrong and leaves the other texts empty; finding is the full message
  // it must bring.
  struct Case {
    const char* label;
    std::string table, settings, crontab;
    std::string finding;
  } cases[] = {
      {"a loop", "testnet 9 linknet 9\nlinknet 9 testnet 9\n", "", "",
       links + ": error: the link @9.linknet to @9.testnet would close a loop with @9.testnet to "
               "@9.linknet: every run refuses to forward it; remove one of these lines\n"},
      {"a link to itself", "testnet 9 testnet 9\n", "", "",
       links + ": error: the link @9.testnet to @9.testnet would close a loop: every run "
               "refuses to forward it; remove one of these lines\n"},
      {"a host command not found", "", "HOSTRUN=networkd\n", "",
       tree.name("VORLIX.DAT") +
           ": error: HOSTRUN=networkd: the shell finds no program networkd: every periodic run "
           "that has work for the host logs exit code 127 and ends with exit code 1; correct "
           "HOSTRUN=\n"},
      {"a crontab line without cd", "", "", "*/5 * * * * vorlix --periodic",
       "vorlix: error: crontab line 1 \"*/5 * * * * vorlix --periodic\" has no cd, so it runs "
       "in the home directory, not in this BBS main directory: its links wait; write */5 * * * "
       "* cd " +
           here + " && vorlix --periodic\n"},
      {"a crontab line for another directory", "", "",
       "*/5 * * * * cd /srv/other && VORLIX.EXE --periodic",
       "vorlix: error: crontab line 1 \"*/5 * * * * cd /srv/other && VORLIX.EXE --periodic\" "
       "runs in /srv/other, not in this BBS main directory: its links wait; write */5 * * * * "
       "cd " +
           here + " && vorlix --periodic\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The link table, the settings and the crontab are written anew for each case, so nothing from
    // the case before stays. An empty crontab text stands for a good line, which keeps the
    // periodic run out of the findings.
    tree.write_text(links, c.table);
    tree.settings_file(c.settings);
    crontab(c.crontab.empty() ? "*/5 * * * * cd " + here + " && vorlix --periodic" : c.crontab);
    ProgramResult r = vorlix({"--check"});
    EXPECT_THAT(r.out, ::testing::HasSubstr(c.finding));
    EXPECT_EQ(r.exit_code, 1);
  }
}

// What makes every run stop, or the host never run the program, is an error;
// what is only unseen is a note, and the check then ends with 0.
TEST_P(CheckAndQueue, CheckOfAWorkingSetUpEndsWithZero) {
  // The BBS's user is the owner of its main directory: the user running the test.
  const std::string user = getpwuid(geteuid())->pw_name;
  // First the tree as the fixture makes it: nothing but the note, and a note leaves the exit code
  // at 0.
  ProgramResult r = vorlix({"--check"});
  EXPECT_EQ(r.out, "vorlix: note: no periodic run can be seen (no vorlix@" + user +
                       ".timer enabled, no crontab line with \"vorlix --periodic\"): links and "
                       "call-outs wait for the host's network runs; systemctl enable --now "
                       "vorlix@" +
                       user +
                       ".timer starts one\n"
                       "vorlix --check: 0 errors, 0 warnings, 1 note\n");
  EXPECT_EQ(r.exit_code, 0);

  // Two ways for a network to miss the program: linknet has no list at all, and testnet has one
  // that names another program. Each has its own message.
  tree.remove(tree.net_file(1, "EPREPROC.NET"));
  tree.write_text(tree.net_file(0, "EPREPROC.NET"), "PEBRO\n");
  // Directory 0 is in DIRS.DAT, but its path is not on the disk.
  tree.directory("Files", "FILES", tree.dir_text("NOWHERE"))
      .settings_file("DIRS\n0\nENDDIRS\nUPDIR=0\nSUBSEND=3\n");
  // The only network sub is hosted by node 7, not here.
  tree.subboard("General", "GENERAL", 0, 100).write_text(tree.net_file(0, "NN100.NET"), "7\n");
  tree.write_file("VORLIX.JNL", "VORLIX commit 2\nend\n");
  // A commented-out line must count as no periodic run, so the note is still expected.
  crontab("#*/10 * * * * vorlix --periodic");
  r = vorlix({"--check"});
  EXPECT_THAT(r.out, ::testing::HasSubstr(
                         shown_net(0, "EPREPROC.NET") +
                         ": error: no line runs VORLIX: the host's network software does not run "
                         "it on network testnet; add the line VORLIX.EXE (a run of vorlix adds "
                         "it)\n" +
                         shown_net(1, "EPREPROC.NET") +
                         ": error: no list of preprocessors: the host's network software does "
                         "not run VORLIX on network linknet; a run of vorlix writes it, or add "
                         "the line VORLIX.EXE\n"));
  EXPECT_THAT(r.out, ::testing::HasSubstr("vorlix: note: no periodic run can be seen"));
  const std::string nowhere = shown("NOWHERE", "");
  // UPDIR=0 is the fourth line of the settings, hence :4. The missing directory is reported twice,
  // once for storing received files and once for requests.
  EXPECT_THAT(r.out, ::testing::HasSubstr(
                         tree.name("VORLIX.DAT") + ":4: error: the upload directory 0 (Files) is " +
                         nowhere +
                         ", which is not there: received files cannot be stored; make it or "
                         "choose another UPDIR=\n" +
                         tree.name("VORLIX.DAT") + ": error: DIRS names directory 0 (Files) at " +
                         nowhere + ", which is not there: its files cannot be requested\n"));
  EXPECT_THAT(r.out, ::testing::HasSubstr(tree.name("VORLIX.DAT") +
                                          ": warning: SUBSEND=3, but no network sub is hosted "
                                          "here: no sub request is answered with back issues\n"));
  EXPECT_THAT(r.out, ::testing::HasSubstr(
                         "VORLIX.JNL: warning: a commit was cut off; the next run finishes it "
                         "before anything else\n"));
  // Two errors for the lists and two for the directory, warnings for SUBSEND and the commit, and
  // the note. The count also shows that nothing else was reported.
  EXPECT_THAT(r.out, ::testing::EndsWith("vorlix --check: 4 errors, 2 warnings, 1 note\n"));
  EXPECT_EQ(r.exit_code, 1);
}

TEST_P(CheckAndQueue, OnWwiv5TheShellMustFindTheProgram) {
  if (GetParam() != TreeFlavour::Wwiv5) GTEST_SKIP() << "DOS trees run no shell line";
  // The test starts the program by its own path, so taking away the link affects the look-up from
  // EPREPROC.NET alone.
  tree.remove("../scratch/bin/VORLIX.EXE");
  ProgramResult r = vorlix({"--check"});
  EXPECT_THAT(r.out, ::testing::HasSubstr(
                         shown_net(0, "EPREPROC.NET") +
                         ":1: error: the shell finds no program VORLIX.EXE on the PATH; install "
                         "the package (it puts VORLIX.EXE on the PATH) or write the program's "
                         "full path in this line\n"));
  EXPECT_EQ(r.exit_code, 1);
}

TEST_P(CheckAndQueue, QueueListsWhatWaitsWhereAndChangesNothing) {
  mistakes();
  // One live and one deleted packet, so that the listing has to count them apart: 1 live, 1
  // marked.
  write_packet_file(tree, tree.net_file(0, "local.net"),
                    {ssm_packet(1, 5, "for us", kQueued), deleted_packet(3)});
  const TreeSnapshot before = snapshot_tree(tree.root());
  ProgramResult r = vorlix({"--queue"});
  // Sizes come from the files written, so the expected text need not know how long a packet is.
  const size_t outbound = tree.read_file(tree.net_file(0, "S5.NET")).size();
  const size_t local = tree.read_file(tree.net_file(0, "local.net")).size();
  const size_t bad = tree.read_file(badlink_file()).size();
  EXPECT_EQ(r.out,
            "testnet: " + shown_net(0, "S5.NET") +
                ": outbound for @5, 2 live packets, oldest 2026-12-22 14:00:00 UTC, " +
                std::to_string(outbound) +
                " bytes, link node: sent on over linknet @9\n"
                "testnet: " +
                shown_net(0, "local.net") +
                ": received, for the host, 1 live packet, 1 marked, oldest 2026-12-22 14:00:00 "
                "UTC, " +
                std::to_string(local) + " bytes\n" + shown("BADLINK", "PB7IOMAU.NET") +
                ": damaged file, 1 live packet, oldest 2026-12-22 14:00:00 UTC, damaged at byte "
                "28 (node list or data runs past the end of the file), " +
                std::to_string(bad) + " bytes\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(snapshot_tree(tree.root()), before);

  // The same tree as JSON: the same three files in the same order, with the time as a number of
  // seconds and the link as its own field.
  r = vorlix({"--queue", "--json"});
  EXPECT_EQ(r.exit_code, 0);
  Json listing;
  ASSERT_TRUE(JsonParser(r.out).parse(listing)) << r.out;
  const std::vector<Json>& files = listing["files"].items;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["network"].text, "testnet");
  EXPECT_EQ(files[0]["file"].text, shown_net(0, "S5.NET"));
  EXPECT_EQ(files[0]["kind"].text, "outbound");
  EXPECT_EQ(files[0]["node"].number, 5);
  EXPECT_EQ(files[0]["live"].number, 2);
  EXPECT_EQ(files[0]["oldest"].number, kQueued);
  EXPECT_EQ(files[0]["link"].text, "linknet @9");
  EXPECT_EQ(files[1]["kind"].text, "local_net");
  EXPECT_EQ(files[1]["marked"].number, 1);
  EXPECT_EQ(files[2]["kind"].text, "damaged_file");
  EXPECT_TRUE(files[2]["damaged"].boolean);
  EXPECT_EQ(files[2]["bytes"].number, static_cast<double>(bad));
  EXPECT_TRUE(listing["transfers"].items.empty());
  EXPECT_FALSE(listing["cut_off_commit"].boolean);

  // --json alone is no run; a stray word is no answer of another kind.
  r = vorlix({"--json"});
  EXPECT_EQ(r.out, "vorlix: --json goes with --queue: vorlix --queue --json\n");
  EXPECT_EQ(r.exit_code, 2);
  const std::string usage = usage_line();
  const std::pair<std::vector<std::string>, std::string> strays[] = {
      {{"--queue", "all"}, "vorlix: --queue takes no all (only --json, for scripts)"},
      {{"--queue", ".1"}, "vorlix: --queue takes no .1 (only --json, for scripts)"},
      {{"--check", "--json"}, "vorlix: --check takes no --json"},
  };
  for (const auto& [args, said] : strays) {
    SCOPED_TRACE(said);
    r = vorlix(args);
    // Refused calls say so, print the usage line and end with 2, which keeps them apart from the 1
    // of a check with errors.
    EXPECT_EQ(r.out, said + "; nothing was done.\n" + usage);
    EXPECT_EQ(r.exit_code, 2);
  }
  r = vorlix({"--queue", "-json"});
  EXPECT_EQ(r.exit_code, 2) << "a switch word: refused before anything";
  EXPECT_EQ(snapshot_tree(tree.root()), before);
}

// Each name the program gives a file in BADLINK says what it is; the run's
// own held files and a cut-off commit are listed too.
TEST_P(CheckAndQueue, QueueTellsTheHeldFilesApart) {
  tree.make_dir(tree.name("BADLINK"));
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"H00A1B2C.HL1", "held_split_part"},
      {"PQ7XK2LM.OR2", "orphan"},
      {"DFIDONET.NET", "unknown_network"},
      {"PQ7XK2LM.CUT", "cut_tail"},
      {"NOTES.TXT", "other"}};
  // The contents are one letter, no packet at all, so the kind can come from the name alone.
  for (const auto& [name, kind] : kinds)
    tree.write_file(tree.name("BADLINK") + "/" + tree.name(name), "x");
  const std::vector<std::pair<std::string, std::string>> held = {
      {"AB12CD34.VLH", "held_packets"},
      {"LOCAL.VLN", "taken_local_net"},
      {"QX12CD34.VLA", "absorbed_local_net"},
      {"S9.VLX", "taken_outbound"},
      {"S8.VLE", "waiting_tail"}};
  for (const auto& [name, kind] : held) {
    write_packet_file(tree, tree.net_file(1, name), {ssm_packet(9, 1, "held")});
  }
  write_packet_file(tree, tree.net_file(1, "P1.NET"), {ssm_packet(9, 1, "for the router")});
  tree.write_file("VORLIX.JNL", "VORLIX commit 2\nend\n");
  // A file received in parts: part 1 of 2 of FOO.ZIP from node 9 waits in
  // FILEPART, after the header of the packet it came in.
  tree.write_file(tree.name("FILEPART") + "/" + tree.name("K7Q.VLT"),
                  "VORLIX transfer 1\nnetwork=TestNet\nnode=9\nname=464f4f2e5a4950\nparts=2\n"
                  "time=6c21,5a96\nend\n");
  // The 24 zero bytes are the packet header and the 32000 are data; the listing counts the data
  // alone, as the bytes field below shows.
  tree.write_file(tree.name("FILEPART") + "/" + tree.name("K7Q00001.VLP"),
                  std::string(24, '\0') + std::string(32000, 'f'));
  ProgramResult r = vorlix({"--queue", "--json"});
  Json listing;
  ASSERT_TRUE(JsonParser(r.out).parse(listing)) << r.out;
  std::map<std::string, std::string> got;
  // Keyed by the path as shown. A file the listing left out reads as an empty kind below and fails
  // with its name.
  for (const Json& f : listing["files"].items) got[f["file"].text] = f["kind"].text;
  for (const auto& [name, kind] : kinds) EXPECT_EQ(got[shown("BADLINK", name)], kind) << name;
  for (const auto& [name, kind] : held) EXPECT_EQ(got[shown_net(1, name)], kind) << name;
  EXPECT_EQ(got[shown_net(1, "P1.NET")], "for_host");
  EXPECT_TRUE(listing["cut_off_commit"].boolean);
  ASSERT_EQ(listing["transfers"].items.size(), 1u);
  const Json& transfer = listing["transfers"].items[0];
  EXPECT_EQ(transfer["file"].text, "FOO.ZIP");
  EXPECT_EQ(transfer["network"].text, "TestNet");
  EXPECT_EQ(transfer["node"].number, 9);
  EXPECT_EQ(transfer["parts"].number, 2);
  EXPECT_EQ(transfer["parts_held"].number, 1);
  ASSERT_EQ(transfer["missing"].items.size(), 1u);
  EXPECT_EQ(transfer["missing"].items[0].number, 2);
  EXPECT_EQ(transfer["bytes"].number, 32000);
  // Held files and a cut-off commit are listed, not counted as errors: the exit code stays 0.
  EXPECT_EQ(r.exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(Trees, CheckAndQueue,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
