// A run that cannot read what it needs, in-process through the fault file
// system: at start-up (the BBS main directory's listing, the settings) it
// ends before it does anything; a sub add request whose answer cannot be
// read is answered by a later run, though the host has taken the request.
#include "driver/start_up.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "platform/fault_fs.h"
#include "tests/support/host_tree.h"
#include "tests/support/message_base.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

using ::testing::HasSubstr;

const std::string kNul("\0", 1);
const std::vector<std::string> kArgs = {"C:\\WWIV\\VORLIX.EXE", ".0"};

class StartUpFailure : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  StartUpFailure() {
    tree.network("WWIVnet", 1).settings_file("SUBSEND=2\nUPDIR=0\n");
    tree.write_file(tree.net_file(0, "local.net"), local);
  }
  std::string log() { return tree.read_file(tree.gfiles_file("NETDAT0.LOG")); }

  HostTree tree{GetParam()};
  const Bytes local = packet_bytes(email_packet(1, 1, 88, 1, "Hi", "Mail\r\n", 99));
};

// The BBS main directory cannot be listed (ENOSPC or EMFILE on its open, an
// I/O error): VORLIX.DAT would not be seen and the run would go on with the
// defaults. It ends instead, naming the directory and the reason; the
// settings file that is there but cannot be read ends it the same way.
TEST_P(StartUpFailure, AListingOrSettingsFileThatCannotBeReadEndsTheRunBeforeAnything) {
  struct Case {
    const char* name;
    const char* reason;
    bool listing;          // else every read of the settings file fails
    const char* ini = "";  // the settings in WWIV.INI instead
  };
  const Case cases[] = {
      {"listing, disk full", "No space left on device", true},
      {"listing, no descriptor left", "Too many open files", true},
      {"listing, I/O error", "Input/output error", true},
      {"VORLIX.DAT read", "Input/output error", false},
      {"WWIV.INI read", "Input/output error", false, "[VORLIX]\nSUBSEND=2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree.remove(tree.gfiles_file("NETDAT0.LOG"));
    if (*c.ini != '\0') {
      tree.remove(tree.name("VORLIX.DAT"));
      tree.wwiv_ini(c.ini);
    }
    TestRun t(tree);
    FaultFs fs(t.fs());
    fs.plan().reason = c.reason;
    std::string what;
    if (c.listing) {
      fs.fail_listing_of("");
      what = t.fs().resolve("");
      if (what.size() > 1 && what.back() == '/') what.pop_back();
      what = "the directory " + what;
    } else {
      const char* name = *c.ini != '\0' ? "WWIV.INI" : "VORLIX.DAT";
      fs.fail_reads_of(name);
      what = t.fs().shown_path(name);
    }
    NoKeyboard keys;
    vorlix::Run r(fs, t.system(), t.console(), keys);
    QueueState q;
    EXPECT_EQ(exit_code_of([&] { run_program(r, q, kArgs); }), 1);
    const std::string line = "Cannot read " + what + ": " + c.reason + "; nothing was done.";
    EXPECT_THAT(t.console_bytes(), HasSubstr("ERROR: " + line + "\n"));
    EXPECT_EQ(log(), "!*!* " + line + "\r\n");
    // Nothing was done: local.net is the host's as it was, nothing queued.
    EXPECT_EQ(tree.read_file(tree.net_file(0, "local.net")), local);
    EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(0)), "");
  }
}

// Sub 0 CHAT, type 42 on WWIVnet, open to add requests, with two posts.
class KeptSubRequest : public StartUpFailure {
 protected:
  KeptSubRequest() {
    tree.subboard("Chat", "CHAT");
    const std::string xtr = "!0\n$WWIVnet 42 1 1 0\n";
    write_subs_xtr(tree, tree.lower_case() ? xtr : HostTree::crlf(xtr));
    BlockFileBytes blocks;
    std::vector<TestPost> posts;
    for (uint16_t i = 1; i <= 2; ++i) {
      TestPost p;
      p.title = "Post " + std::to_string(i);
      p.node = 40;
      p.user = i;
      p.date = 6000u + i;
      p.location = blocks.add("Someone #" + std::to_string(i) + " @40\r\nText\x1A", 0, {i});
      posts.push_back(p);
    }
    write_sub_headers(tree, "CHAT", posts);
    tree.write_file(block_file_path(tree, "CHAT"), blocks.bytes());
    request.to_node = 1;
    request.from_node = 88;
    request.main_type = 16;
    request.minor_type = 42;
  }
  std::vector<std::string> held_files() {
    std::vector<std::string> held;
    for (const std::string& f : tree.list_dir(tree.net_dir(0)))
      if (dos_upper(f).ends_with(".VLH")) held.push_back(tree.net_dir(0) + "/" + f);
    return held;
  }
  TestPacket request;
};

// The block file gives an I/O error: the host still gets the request (it
// adds the subscriber), nothing of the answer is queued, a copy of the
// request waits in a holding file, and the next run answers it whole though
// the host has listed the node by then.
TEST_P(KeptSubRequest, APostThatCannotBeReadKeepsTheRequestForTheNextRun) {
  const Bytes given = packet_file_bytes({email_packet(1, 1, 88, 1, "Hi", "Mail\r\n", 99), request});
  tree.write_file(tree.net_file(0, "local.net"), given);
  {
    TestRun t(tree);
    FaultFs fs(t.fs());
    fs.fail_reads_of("CHAT.DAT");
    NoKeyboard keys;
    vorlix::Run r(fs, t.system(), t.console(), keys);
    QueueState q;
    EXPECT_EQ(exit_code_of([&] { run_program(r, q, kArgs); }), 0);
    EXPECT_THAT(log(), HasSubstr("!*!* Cannot read " +
                                 t.fs().shown_path(r.config.messages_dir() + "CHAT.DAT") +
                                 ": Input/output error; the sub request of @88 for 42 is not "
                                 "answered; it waits for the next run.\r\n"));
  }
  EXPECT_EQ(tree.read_file(tree.net_file(0, "local.net")), given) << "the host's, live";
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(0)), "") << "no post without its text";
  EXPECT_EQ(log().find("+Got Sub request"), std::string::npos);
  std::vector<std::string> held = held_files();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(tree.read_file(held[0]), packet_bytes(request));

  // The host took local.net and listed the subscriber; new mail came in.
  tree.write_text(tree.net_file(0, "N42.NET"), "88\n");
  const Bytes next = packet_bytes(email_packet(1, 1, 89, 1, "Next", "More\r\n", 100));
  tree.write_file(tree.net_file(0, "local.net"), next);
  {
    // Still unreadable: the copy stays where it is, the new mail goes on.
    TestRun t(tree);
    FaultFs fs(t.fs());
    fs.fail_reads_of("CHAT.DAT");
    NoKeyboard keys;
    vorlix::Run r(fs, t.system(), t.console(), keys);
    QueueState q;
    EXPECT_EQ(exit_code_of([&] { run_program(r, q, kArgs); }), 0);
  }
  EXPECT_EQ(tree.read_file(tree.net_file(0, "local.net")), next);
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(0)), "");
  EXPECT_EQ(held_files(), held);
  EXPECT_EQ(tree.read_file(held[0]), packet_bytes(request));
  {
    TestRun t(tree);
    QueueState q;
    EXPECT_EQ(exit_code_of([&] { run_program(t.run(), q, kArgs); }), 0);
  }
  ParsedPacketFile got = parse_packet_file(host_packet_bytes(tree, tree.net_dir(0)));
  ASSERT_EQ(got.packets.size(), 2u);
  for (uint16_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got.packets[i].to_node(), 88);
    EXPECT_EQ(got.packets[i].data, "Post " + std::to_string(i + 1) + kNul + "Someone #" +
                                       std::to_string(i + 1) + " @40\r\nText");
  }
  EXPECT_THAT(log(), HasSubstr("+Got Sub request for Type 42, 2 back issue subs were sent.\r\n"));
  EXPECT_TRUE(held_files().empty());
}

INSTANTIATE_TEST_SUITE_P(Trees, StartUpFailure,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());
INSTANTIATE_TEST_SUITE_P(Trees, KeptSubRequest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         FlavourTestName());

}  // namespace
}  // namespace vorlix
