// `vorlix --dry-run` through the built program, in both kinds of tree: a run
// with a link to forward and a local.net to analyse leaves every byte, mode,
// time and name of the tree as it was, says on the console what the real run
// says and logs, and lists what the real run then does to the tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/program_run.h"
#include "tests/support/host_files.h"
#include "tests/support/host_tree.h"
#include "tests/support/linked_packets.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/tree_snapshot.h"

namespace vorlix {
namespace {

using ::testing::HasSubstr;

constexpr uint32_t kQueued = 1797948000;
constexpr char kListingHead[] = "Dry run: nothing was changed; a real run would have written:\n";

class DryRunE2e : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  DryRunE2e() : tree(GetParam()) {
    tree.network_version(38).network("WWIVnet", 1).network("LinkNet", 2);
    write_contacts(tree, 0, {contact_record(1), contact_record(10), contact_record(20)});
    write_contacts(tree, 1, {contact_record(2), contact_record(30)});
    write_system_list(tree, 0,
                      {system_record(1, 0), system_record(10, kMark4), system_record(20, 0)});
    write_system_list(tree, 1, {system_record(2, 0), system_record(30, kMark4 | kMark8)});
    tree.write_text(tree.name("LINKNETS.NET"), "WWIVnet 10 LinkNet 30\n");
    tree.write_text(tree.net_file(1, "CALLOUT.NET"), "@30 ;&  !\n");
    write_packet_file(
        tree, tree.net_file(0, "S10.NET"),
        {post_packet(10, 1, 1, "Linked", "Sysop #1 @1", "Tue Dec 22 14:00:00 2026",
                     "A post for LinkNet.\r\n", kQueued),
         email_packet(10, 1, 1, 1, "Hello", "Sysop #1 @1\r\nToday\r\nMail.\r\n", kQueued)});
    write_packet_file(tree, tree.net_file(0, "local.net"),
                      {ssm_packet(1, 10, "A short message.", kQueued),
                       email_packet(1, 1, 20, 1, "Hi", "Greetings from node 20.\r\n", kQueued)});
  }

  // As the host's network program (NETWORK2.EXE), or by its own name.
  ProgramResult vorlix(std::vector<std::string> args, bool as_network2 = false) {
    ProgramLaunch s;
    s.cwd = tree.root();
    s.executable = vorlix_binary();
    if (as_network2) {
      s.executable = tree.path("NETWORK2.EXE");
    }
    s.argv.push_back(s.executable);
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    // The scratch directory goes beside the tree, where the test sees it.
    s.env.emplace_back("TMPDIR", tree.scratch());
    return run_to_end(s);
  }

  std::vector<std::string> scratch_names() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(fs_path(tree.scratch())))
      names.push_back(path_text(e.path().filename()));
    return names;
  }

  HostTree tree;
};

// The host's unique packet names differ from run to run.
std::string without_unique_name(const std::string& text) {
  static const std::regex unique_name("/([Pp])[A-Za-z0-9]{7}\\.(NET|net)");
  return std::regex_replace(text, unique_name, "/$1*.$2");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// What a real run did to the tree, in the dry run's words; the network log
// and the lock file are left out (a dry run shows its log lines and makes no
// lock file).
std::set<std::string> real_changes(const TreeSnapshot& before, const TreeSnapshot& after,
                                   const std::set<std::string>& left_out) {
  std::set<std::string> out;
  auto size_of = [](const std::string& what) {
    size_t at = what.find(" size ") + 6;
    return what.substr(at, what.find(' ', at) - at);
  };
  auto bytes_of = [](const std::string& what) {
    size_t at = what.find(" bytes ");
    return at == std::string::npos ? std::string() : what.substr(at);
  };
  for (const auto& [name, what] : after) {
    if (left_out.count(name)) continue;
    bool directory = what.find(" bytes ") == std::string::npos;
    auto old = before.find(name);
    if (old == before.end()) {
      out.insert(directory
                     ? "new      " + name + "/"
                     : "new      " + without_unique_name(name) + " (" + size_of(what) + " bytes)");
    } else if (!directory && bytes_of(old->second) != bytes_of(what)) {
      out.insert("changed  " + name + " (" + size_of(what) + " bytes)");
    }
  }
  for (const auto& [name, what] : before) {
    if (!after.count(name)) out.insert("removed  " + name);
  }
  return out;
}

TEST_P(DryRunE2e, ChangesNothingAndShowsWhatARealRunDoes) {
  const TreeSnapshot before = snapshot_tree(tree.root());
  ProgramResult dry = vorlix({"--dry-run", ".0"});
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(snapshot_tree(tree.root()), before);
  EXPECT_THAT(scratch_names(), ::testing::IsEmpty());

  ProgramResult real = vorlix({".0"});
  EXPECT_EQ(real.exit_code, 0);
  const TreeSnapshot after = snapshot_tree(tree.root());

  // The console: the real run's text, with every line the real run logged
  // shown where it was logged, then the listing.
  const size_t listing_at = dry.out.find(kListingHead);
  ASSERT_NE(listing_at, std::string::npos) << dry.out;
  const std::string log = without_queue_lines(tree.read_file(tree.gfiles_file("NETDAT0.LOG")));
  ASSERT_THAT(log, HasSubstr("!  Link  :  @10.WWIVnet to @30.LinkNet"));
  std::string shown = dry.out.substr(0, listing_at);
  std::vector<std::string> shown_log;
  std::string console;
  for (size_t at = 0; at < shown.size();) {
    size_t end = shown.find('\n', at);
    if (end == std::string::npos) end = shown.size() - 1;
    std::string line = shown.substr(at, end + 1 - at);
    if (line.rfind("NETDAT0.LOG: ", 0) == 0) {
      // The packet file names a commit draws differ from run to run.
      if (line.rfind("NETDAT0.LOG: !  Queued for the host: ", 0) != 0)
        shown_log.push_back(line.substr(13, line.size() - 14));
      // The line end put below a status line is the dry run's own.
      if (!console.empty() && console.back() == '\n' && console.size() >= 2 &&
          console[console.size() - 2] == '\r') {
        console.pop_back();
      }
    } else {
      console += line;
    }
    at = end + 1;
  }
  std::vector<std::string> logged = lines_of(log);
  // The start line's stamp is when each run started.
  const std::regex stamp(R"(\(([A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}, [0-9:]{8})\) \[)");
  for (auto* lines : {&shown_log, &logged})
    for (std::string& line : *lines) line = std::regex_replace(line, stamp, "(STAMP) [");
  EXPECT_EQ(shown_log, logged);
  EXPECT_EQ(console, real.out);

  std::vector<std::string> listed = lines_of(dry.out.substr(listing_at + sizeof kListingHead - 1));
  std::set<std::string> listed_set;
  for (std::string& line : listed) {
    ASSERT_EQ(line.rfind("  ", 0), 0u) << line;
    listed_set.insert(without_unique_name(line.substr(2)));
  }
  EXPECT_EQ(listed_set, real_changes(before, after,
                                     {tree.gfiles_file("NETDAT0.LOG"), tree.name("VORLIX.LCK")}));
  EXPECT_THAT(listed_set, ::testing::Contains("removed  " + tree.net_file(0, "S10.NET")));
}

// In the place of the host's network program, a run hands over to NET2.EXE
// at its end; a dry run says so and ends.
TEST_P(DryRunE2e, StartsNoOtherProgram) {
  const std::string net2 = tree.name("NET2.EXE");
  tree.write_file(net2, "#!/bin/sh\necho ran > NET2.RAN\n");
  std::filesystem::permissions(tree.path(net2), std::filesystem::perms::owner_all);
  make_symlink(vorlix_binary(), tree.path("NETWORK2.EXE"));
  const TreeSnapshot before = snapshot_tree(tree.root());
  ProgramResult dry = vorlix({".0", "--dry-run"}, true);
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_THAT(dry.out,
              HasSubstr("Dry run: " + net2 + " would be started now, in VORLIX's place.\n"));
  EXPECT_THAT(dry.out, HasSubstr(kListingHead));
  EXPECT_EQ(snapshot_tree(tree.root()), before);
}

// The de-processor's dry run: its argument is the packet file, not the
// switch; the inner packet and the removal of the file it took in are listed.
TEST_P(DryRunE2e, De512TakesItsPacketFileAfterTheSwitch) {
  const TestPacket inner = post_packet(10, 1, 1, "Over the link", "Sysop #1 @1",
                                       "Tue Dec 22 14:00:00 2026", "Unwrapped.\r\n", kQueued);
  tree.write_file("in.net", link_envelope("WWIVNET", "1") + packet_bytes(inner));
  const std::string de512 = tree.scratch() + "/DE512";
  make_symlink(vorlix_binary(), de512);
  const TreeSnapshot before = snapshot_tree(tree.root());
  ProgramLaunch s;
  s.cwd = tree.root();
  s.executable = de512;
  s.argv = {de512, "--dry-run", "in.net"};
  s.env = {{"TMPDIR", tree.scratch()}, {"WWIV_NET", "1"}};
  ProgramResult r = run_to_end(s);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Linked packet found useing DE512.EXE...\n"));
  EXPECT_THAT(
      without_unique_name(r.out),
      HasSubstr("  new      " + tree.net_dir(0) + "/" + (tree.lower_case() ? "p*.net" : "P*.NET") +
                " (" + std::to_string(packet_bytes(inner).size()) + " bytes)\n"));
  EXPECT_THAT(r.out, HasSubstr("  removed  in.net\n"));
  EXPECT_EQ(snapshot_tree(tree.root()), before);
}

INSTANTIATE_TEST_SUITE_P(Trees, DryRunE2e, ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
