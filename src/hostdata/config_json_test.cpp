// The host configuration of a WWIV 5 tree without CONFIG.DAT, from config.json.
#include "hostdata/config_json.h"

#include <gtest/gtest.h>

#include <string>

#include "hostdata/host_data.h"
#include "tests/support/host_tree.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

// config.json with the given members of its config object.
std::string config_json(const std::string& members) {
  // The members are pasted in as given, so an empty string makes an empty config object, and a
  // value that is itself broken JSON reaches the parser unchanged.
  return "{\"config\": {" + members + "}}";
}

// Both the lookup in with_value and the removal in EveryKeyIsNeeded work on this text: each name
// is followed by a colon and one blank, and members are parted by a comma, one blank and the next
// quote. Another spacing would make them cut in the wrong place. In a config object this gives the
// 154 bytes that the tests below count on.
const std::string kAllKeys =
    "\"msgsdir\": \"msgs\", \"gfilesdir\": \"gfiles\", \"datadir\": \"data\", "
    "\"systemname\": \"Night Owl\", \"sysopname\": \"Al Op\", \"max_subs\": 64, \"max_dirs\": 32";

// kAllKeys with one member's value replaced.
std::string with_value(const std::string& key, const std::string& value) {
  // The key must be one of kAllKeys, and the value is raw JSON, so a string has to bring its own
  // quotes.
  std::string members = kAllKeys;
  // The 4 is for the two quotes, the colon and the blank around the name. For msgsdir, found at 0,
  // that gives 0 + 7 + 4 = 11, the opening quote of its value.
  size_t at = members.find("\"" + key + "\": ") + key.size() + 4;
  // No further separator means the last member, max_dirs, whose value runs to the end of the text.
  size_t end = members.find(", \"", at);
  members.replace(at, (end == std::string::npos ? members.size() : end) - at, value);
  return config_json(members);
}

// The members stand in another order than the parser's tables and among keys it does not ask for,
// since each is looked up by name. Lengths and numbers are at their limits: 80 characters for a
// directory, 63 for the system name, 0 and 65535 for the words. The text also starts with a UTF-8
// byte order mark, which the JSON library skips.
TEST(ConfigJson, FillsTheFieldsOfTheConfigDatImage) {
  const std::string dir80(80, 'd');
  ConfigJson got = parse_config_json(
      "\xEF\xBB\xBF{\n  \"version\": 1,\n  \"config\": {\n    \"header\": {\"x\": [1, 2]},\n"
      "    \"max_dirs\": 65535, \"max_subs\": 0,\n"
      "    \"sysopname\": \"Al \\\"Op\\\" \\u00e9\",\n    \"systemname\": \"" +
      std::string(63, 'n') + "\",\n    \"datadir\": \"" + dir80 +
      "\",\n    \"gfilesdir\": \"/srv/bbs/gfiles\",\n    \"msgsdir\": \"msgs\\\\old\",\n"
      "    \"dloadsdir\": \"dloads\"\n  }\n}\n");
  ASSERT_TRUE(got.config) << got.error;
  // The expected image starts as zeros and is compared whole, so a byte written outside its field
  // fails the test, as does text left unterminated. The directory fields are 81 bytes apart (42,
  // 123, 204), which leaves the 80 characters of dir80 room for one NUL.
  Bytes want(HostConfig::kSize, '\0');
  want.replace(42, 8, "msgs\\old");
  want.replace(123, 15, "/srv/bbs/gfiles");
  want.replace(204, 80, dir80);
  want.replace(772, 63, std::string(63, 'n'));
  want.replace(836, 10, "Al \"Op\" \xC3\xA9");  // the text's UTF-8 bytes, as WWIV 5 keeps them
  // This is max_dirs at 65535; max_subs is 0 and so leaves its bytes as they are.
  want.replace(5632, 2, "\xFF\xFF");
  EXPECT_EQ(got.config->raw, want);
  EXPECT_EQ(got.config->node(), 0);
  // The image keeps the directories without a trailing separator and the accessors add one: a
  // slash for the path written with slashes, a backslash for the plain name.
  EXPECT_EQ(got.config->data_dir(), dir80 + "\\");
  EXPECT_EQ(got.config->gfiles_dir(), "/srv/bbs/gfiles/");
}

TEST(ConfigJson, TheTreeAsWwivconfigLaysItOut) {
  HostTree tree(TreeFlavour::Wwiv5);
  tree.system_name("Night Owl BBS").sysop_name("Al Op").max_subs(200).max_dirs(300);
  // With a config.dat in the tree, config.json would not be the file that counts, and the
  // comparison below would prove little.
  ASSERT_FALSE(tree.exists("config.dat"));
  ConfigJson got = parse_config_json(tree.read_file("config.json"));
  ASSERT_TRUE(got.config) << got.error;
  // The tree's own image may be longer than HostConfig, so just its first kSize bytes are
  // compared.
  EXPECT_EQ(got.config->raw, tree.config().substr(0, HostConfig::kSize));
  EXPECT_EQ(got.config->messages_dir(), "msgs\\");
  EXPECT_EQ(got.config->system_name(), "Night Owl BBS");
  EXPECT_EQ(got.config->max_dirs(), 300);
}

TEST(ConfigJson, DamagedTextsAreNamed) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "ERROR: config.json is empty.\n"},
      {" \n\n", "ERROR: config.json is not valid JSON (line 3, column 1).\n"},
      {"{\n  \"config\": {\n    \"datadir\": \"da",
       "ERROR: config.json is not valid JSON (line 3, column 19).\n"},
      {"{\"config\": {\"datadir\": data}}",
       "ERROR: config.json is not valid JSON (line 1, column 24).\n"},
      // Something after the document (154 bytes).
      {config_json(kAllKeys) + ",", "ERROR: config.json is not valid JSON (line 1, column 155).\n"},
      // A CP437 byte is not UTF-8.
      {"{\"config\": {\"systemname\": \"Caf\x82\"}}",
       "ERROR: config.json is not valid JSON (line 1, column 31).\n"},
      {"{\"config\": {\"max_subs\": 1e400}}", "ERROR: config.json holds a number out of range.\n"},
      {"[1, 2]", "ERROR: config.json: config is missing.\n"},
      {"{\"Config\": {}}", "ERROR: config.json: config is missing.\n"},
      {"{\"config\": [1]}", "ERROR: config.json: config must be an object.\n"},
      {config_json(""), "ERROR: config.json: config.msgsdir is missing.\n"},
      {with_value("msgsdir", "5"), "ERROR: config.json: config.msgsdir must be a string.\n"},
      {with_value("gfilesdir", "null"), "ERROR: config.json: config.gfilesdir must be a string.\n"},
      {with_value("datadir", "[\"data\"]"),
       "ERROR: config.json: config.datadir must be a string.\n"},
      {with_value("datadir", "\"" + std::string(81, 'd') + "\""),
       "ERROR: config.json: config.datadir is longer than 80 characters.\n"},
      {with_value("systemname", "\"" + std::string(64, 'n') + "\""),
       "ERROR: config.json: config.systemname is longer than 63 characters.\n"},
      {with_value("sysopname", "\"" + std::string(118, 'n') + "\""),
       "ERROR: config.json: config.sysopname is longer than 117 characters.\n"},
      {with_value("max_subs", "\"64\""),
       "ERROR: config.json: config.max_subs must be a whole number from 0 to 65535.\n"},
      {with_value("max_subs", "64.0"),
       "ERROR: config.json: config.max_subs must be a whole number from 0 to 65535.\n"},
      {with_value("max_dirs", "-1"),
       "ERROR: config.json: config.max_dirs must be a whole number from 0 to 65535.\n"},
      {with_value("max_dirs", "65536"),
       "ERROR: config.json: config.max_dirs must be a whole number from 0 to 65535.\n"},
      {with_value("max_dirs", "18446744073709551615"),
       "ERROR: config.json: config.max_dirs must be a whole number from 0 to 65535.\n"},
      {with_value("max_dirs", "true"),
       "ERROR: config.json: config.max_dirs must be a whole number from 0 to 65535.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ConfigJson got = parse_config_json(c.text);
    EXPECT_FALSE(got.config);
    // The whole message is compared, with its prefix and closing line break, because
    // load_config_json prints it as it stands.
    EXPECT_EQ(got.error, c.message);
  }
}

// One member at a time is taken out while the others stay valid, so the message can name no other
// key.
TEST(ConfigJson, EveryKeyIsNeeded) {
  for (const char* key :
       {"msgsdir", "gfilesdir", "datadir", "systemname", "sysopname", "max_subs", "max_dirs"}) {
    SCOPED_TRACE(key);
    std::string members = kAllKeys;
    size_t at = members.find(std::string("\"") + key + "\"");
    size_t end = members.find(", \"", at);
    // The 2 takes the comma and blank along, so the next member's quote closes up. For msgsdir the
    // separator is at 17, and erasing 19 characters leaves the text starting at gfilesdir.
    members.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
    // Taking out max_dirs, the last member, leaves a separator at the end. The parser would refuse
    // that comma as invalid JSON before any key was looked up.
    if (members.ends_with(", ")) members.resize(members.size() - 2);
    ConfigJson got = parse_config_json(config_json(members));
    EXPECT_FALSE(got.config);
    EXPECT_EQ(got.error, std::string("ERROR: config.json: config.") + key + " is missing.\n");
  }
}

TEST(ConfigJson, StandsInOnlyWhereThereIsNoConfigDat) {
  struct Case {
    const char* what;
    std::vector<const char*> files;
    bool stands_in;
  } cases[] = {
      {"config.json alone", {"config.json"}, true},
      {"in upper case", {"CONFIG.JSON"}, true},
      {"converted tree", {"config.json", "config.dat"}, false},
      {"beside a DOS CONFIG.DAT", {"config.json", "CONFIG.DAT"}, false},
      {"beside Config.Dat", {"config.json", "Config.Dat"}, false},
      {"neither", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostTree tree(TreeFlavour::Wwiv5);
    // The WWIV 5 tree comes with its own config.json, which would spoil the cases that do not list
    // one.
    tree.remove("config.json");
    // The contents do not matter, as the function asks just whether the files exist.
    for (const char* f : c.files) tree.write_file(f, "{}");
    TestRun t(tree);
    EXPECT_EQ(config_json_stands_in(t.fs()), c.stands_in);
  }
}

TEST(ConfigJson, ConfigDatWinsInAConvertedTree) {
  HostTree tree(HostTreeOptions{.flavour = TreeFlavour::Wwiv5, .config_dat = true});
  tree.system_name("From config.dat").node(9);
  // If this file were parsed, the run would end with an error. Node 9 points the same way, since a
  // configuration from config.json has node 0.
  tree.write_file("config.json", "not JSON at all");
  TestRun t(tree);
  load_host_data(t.run());
  EXPECT_EQ(t.run().config.raw, tree.config().substr(0, HostConfig::kSize));
  EXPECT_EQ(t.run().config.node(), 9);
}

// The load goes through load_host_data, so the choice of config.json over CONFIG.DAT is covered
// too.
TEST(ConfigJson, LoadEndsTheRunAsTheFileSays) {
  struct Case {
    const char* what;
    std::string contents;  // empty: config.json is a directory
    // The limit of 100 bytes is below the 154 of the text, which is the size the message names.
    // Running out of memory ends with code 0, unlike the other cases.
    std::optional<uint64_t> allocation_limit;
    int code;
    std::string message;
  } cases[] = {
      {"a directory", "", {}, 1, "ERROR: config.json cannot be read.\n"},
      {"no key", "{\"config\": {}}", {}, 1, "ERROR: config.json: config.msgsdir is missing.\n"},
      {"no memory", config_json(kAllKeys), 100, 0,
       "ERROR: Not enough memory for config.json, 154 bytes needed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostTree tree(TreeFlavour::Wwiv5);
    tree.remove("config.json");
    if (c.contents.empty()) {
      // A directory of that name passes the check for existence but cannot be read as a file.
      tree.make_dir("config.json");
    } else {
      tree.write_file("config.json", c.contents);
    }
    TestRun t(tree);
    t.system().set_allocation_limit(c.allocation_limit);
    EXPECT_EQ(exit_code_of([&] { load_host_data(t.run()); }), c.code);
    // This is all the console output, so a second message would fail the test as well.
    EXPECT_EQ(t.console_bytes(), c.message);
  }
}

}  // namespace
}  // namespace vorlix
