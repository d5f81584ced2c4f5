// The built program in a WWIV 5 tree as wwivconfig leaves it, whose only host
// configuration is config.json: damaged in the usual ways (cut short by a
// save that never finished, emptied, a key gone, a value of the wrong type),
// it ends the run with a message naming the file and the key, exit code 1,
// before anything in the tree is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/e2e/program_run.h"
#include "tests/support/host_tree.h"
#include "tests/support/packet_files.h"

namespace vorlix {
namespace {

namespace fs = std::filesystem;

// Every file and directory below the BBS main directory, with its bytes.
std::map<std::string, std::string> tree_contents(const HostTree& tree) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(tree.root())) {
    std::string rel = fs::relative(e.path(), tree.root()).string();
    all[rel] = e.is_directory() ? "<dir>" : tree.read_file(rel);
  }
  return all;
}

// config.json without the line that holds the key.
std::string without_key(const std::string& text, const std::string& key) {
  size_t at = text.find("\"" + key + "\": ");
  size_t from = text.rfind('\n', at) + 1;
  return text.substr(0, from) + text.substr(text.find('\n', at) + 1);
}

// config.json with the key's value replaced.
std::string with_value(const std::string& text, const std::string& key, const std::string& value) {
  size_t at = text.find("\"" + key + "\": ") + key.size() + 4;
  size_t end = text.find_first_of(",\n", at);
  return text.substr(0, at) + value + text.substr(end);
}

// WWIVnet (node 1) has a packet queued for node 5, which the link sends on
// over LinkNet (node 2) to node 9: a sound run takes s5.net away.
class ConfigJsonE2e : public ::testing::Test {
 protected:
  ConfigJsonE2e() {
    tree.network("WWIVnet", 1).network("LinkNet", 2).network_version(38);
    tree.write_text(tree.name("LINKNETS.NET"), "WWIVnet 5 LinkNet 9\n");
    write_packet_file(tree, tree.net_file(0, "S5.NET"), {ssm_packet(5, 1, "for node 5")});
    tree.write_file(tree.net_file(0, "local.net"), "");
  }

  ProgramResult run() {
    ProgramLaunch s;
    s.cwd = tree.root();
    s.executable = vorlix_binary();
    s.argv = {"VORLIX.EXE", ".0"};
    return run_to_end(s);
  }

  HostTree tree{TreeFlavour::Wwiv5};
};

TEST_F(ConfigJsonE2e, ASoundConfigJsonIsAllTheTreeNeeds) {
  ASSERT_FALSE(tree.exists("config.dat"));
  ProgramResult r = run();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(tree.exists(tree.net_file(0, "S5.NET")));
  EXPECT_FALSE(tree.exists("config.dat"));
  EXPECT_EQ(tree.read_file("config.json"), tree.config_json_text());
}

TEST_F(ConfigJsonE2e, DamagedConfigJsonEndsTheRunAndChangesNothing) {
  const std::string good = tree.config_json_text();
  const size_t cut = good.find("\"datadir\"");  // a save cut short at a line's start
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"empty", "", "ERROR: config.json is empty.\n"},
      {"cut short", good.substr(0, cut),
       "ERROR: config.json is not valid JSON (line 10, column 9).\n"},
      {"not JSON", "[config]\ndatadir=data\n",
       "ERROR: config.json is not valid JSON (line 1, column 2).\n"},
      {"no datadir", without_key(good, "datadir"),
       "ERROR: config.json: config.datadir is missing.\n"},
      {"no max_subs", without_key(good, "max_subs"),
       "ERROR: config.json: config.max_subs is missing.\n"},
      {"max_dirs a string", with_value(good, "max_dirs", "\"64\""),
       "ERROR: config.json: config.max_dirs must be a whole number from 0 to 65535.\n"},
      {"gfilesdir a number", with_value(good, "gfilesdir", "7"),
       "ERROR: config.json: config.gfilesdir must be a string.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.write_file("config.json", c.text);
    const auto before = tree_contents(tree);
    ProgramResult r = run();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.message);
    EXPECT_EQ(tree_contents(tree), before);
  }
}

}  // namespace
}  // namespace vorlix
