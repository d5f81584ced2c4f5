// Writes a small demo BBS, as MS-DOS left it, into the directory named on the
// command line: two networks, a settings file with some options on, file
// directories with their lists and subs (the General sub with a message base
// and rules), each network's contact and system lists, and a local.net of
// ordinary mail the host will deliver, a file request, a file-list request,
// a file sent in one part and a sub add request. The README's first command
// builds it and runs vorlix in it.
//
//   vorlix-demo-bbs DIR     DIR must not exist yet, or be empty
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/file_lists.h"
#include "tests/support/host_tree.h"
#include "tests/support/message_base.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"

namespace vorlix {
namespace {

namespace fs = std::filesystem;

// 22 December 2026, 14:00 UTC: packet dates of the demo's mail.
constexpr uint32_t kDemoTime = 1797948000;

constexpr uint16_t kWwivnetNode = 1;
constexpr uint16_t kLinknetNode = 2;

void write_host_files(HostTree& bbs) {
  bbs.system_name("Vorlix Demo BBS").sysop_name("Demo Sysop").node(kWwivnetNode);
  bbs.network_version(38);
  bbs.network("WWIVnet", kWwivnetNode).network("LinkNet", kLinknetNode);
  bbs.directory("Sysop uploads", "SYSOP", "DLOADS\\SYSOP\\").make_dir("DLOADS/SYSOP");
  bbs.directory("Demo files", "DEMO", "DLOADS\\DEMO\\").make_dir("DLOADS/DEMO");
  bbs.write_text("DLOADS/DEMO/README.TXT", "Files of the demo BBS.\n");
  write_file_list(bbs, "SYSOP", file_list_header(0, kDemoTime));
  TestFile readme{"README.TXT", bbs.read_file("DLOADS/DEMO/README.TXT"), "What the demo offers"};
  readme.upload_time = kDemoTime;
  write_file_list(bbs, "DEMO", file_list_header(1, kDemoTime) + file_record(readme));
  bbs.subboard("General", "GENERAL", 0, 1).subboard("Link talk", "LINKTALK", 1, 7);
}

// The options the banner shows: speed buffering, back issues, file
// requests from directory 1 with uploads into directory 0; and the extended
// logs in GFILES\PACKSCAN.LOG.
void write_settings(HostTree& bbs) {
  bbs.settings_file(
      "; VORLIX settings of the demo BBS\n"
      "DISK_BUFFER\n"
      "PACKSCAN=GFILES\\PACKSCAN.LOG\n"
      "SUBSEND=5\n"
      "UPDIR=0\n"
      "DIRS\n"
      "1\n"
      "ENDDIRS\n");
}

void write_node_lists(HostTree& bbs) {
  write_contacts(bbs, 0, {contact_record(kWwivnetNode), contact_record(10), contact_record(20)});
  write_system_list(bbs, 0,
                    {system_record(kWwivnetNode, 0), system_record(10, 0), system_record(20, 0)});
  write_contacts(bbs, 1, {contact_record(kLinknetNode), contact_record(30)});
  write_system_list(bbs, 1, {system_record(kLinknetNode, 0), system_record(30, 0)});
}

// The General sub (type 1 on WWIVnet): open to add requests (ALLOW.NET), three
// posts in its block file, one of them from LinkNet, and a rules file.
void write_sub_files(HostTree& bbs) {
  bbs.write_text(bbs.net_file(0, "ALLOW.NET"), "1\n");
  BlockFileBytes blocks;
  auto post = [&](const char* title, int8_t network, uint16_t node, uint16_t user,
                  const std::string& text, uint16_t block) {
    TestPost p;
    p.title = title;
    p.network = network;
    p.node = node;
    p.user = user;
    p.date = kDemoTime - 3600u * (4u - block);
    p.location = blocks.add(text + "\x1A", 0, {block});
    return p;
  };
  write_sub_headers(
      bbs, "GENERAL",
      {post("Welcome", 0, 0, 1,
            "Demo Sysop #1 @1\r\nTue Dec 22 11:00:00 2026\r\nWelcome to General.\r\n", 1),
       post("Hello all", 0, 20, 3,
            "Alice #3 @20\r\nTue Dec 22 12:00:00 2026\r\nHello from node 20.\r\n", 2),
       post("From LinkNet", 1, 30, 5,
            "Bob #5 @30.LinkNet\r\nTue Dec 22 13:00:00 2026\r\nA post from the other net.\r\n",
            3)});
  bbs.write_file(block_file_path(bbs, "GENERAL"), blocks.bytes());
  bbs.write_text(bbs.net_file(0, "R1.TXT"), "~Rules of General\nBe kind to each other.\n");
}

// A file service packet (main type 10) from user 1 of a node: an envelope
// (LinkEnvelope, 97 bytes) and what follows it.
TestPacket file_service_packet(uint16_t from, uint16_t minor, const Bytes& envelope,
                               std::string_view rest = {}) {
  TestPacket p;
  p.to_node = kWwivnetNode;
  p.to_user = 1;
  p.from_node = from;
  p.from_user = 1;
  p.main_type = 10;
  p.minor_type = minor;
  p.date = kDemoTime;
  p.data = envelope + Bytes(rest);
  return p;
}

Bytes envelope(std::string_view net_name, std::string_view file_name, std::string_view text,
               uint16_t part = 0, uint16_t parts = 0) {
  Bytes e(97, '\0');
  set_text_field(e, 0, 16, net_name);
  set_text_field(e, 16, 13, file_name);
  set_text_field(e, 29, 59, text);
  set_le16(e, 88, part);
  set_le16(e, 90, parts);
  set_le16(e, 92, 0x7000);  // 14:00:00
  set_le16(e, 94, 0x5B96);  // 22 December 2025
  return e;
}

// What the host received on WWIVnet: mail for this BBS, which the analysis
// leaves for the host to deliver; node 20 asks for README.TXT and for the
// file list, node 10 sends HELLO.TXT, which lands in the uploads; node 20's
// add request for the General sub is answered with back issues and rules
// and left for the host.
void write_received_packets(HostTree& bbs) {
  TestPacket add_request;
  add_request.to_node = kWwivnetNode;
  add_request.from_node = 20;
  add_request.main_type = 16;
  add_request.minor_type = 1;
  add_request.date = kDemoTime;
  write_packet_file(
      bbs, bbs.net_file(0, "local.net"),
      {ssm_packet(kWwivnetNode, 10, "Your file request went out.", kDemoTime),
       email_packet(kWwivnetNode, 1, 20, 1, "Hello", "Greetings from node 20.\r\n", kDemoTime),
       file_service_packet(20, 513, envelope("", "README.TXT", "")),
       file_service_packet(20, 513, envelope("", "", "+")),
       file_service_packet(10, 515, envelope("WWIVNET", "HELLO   .TXT", "Hello from node 10", 1, 1),
                           "Hello from node 10.\r\n"),
       add_request});
}

// The link between the two networks: what the host queued on WWIVnet for
// node 10 goes on over LinkNet to node 30. Both carry a link mark (bit 4 of
// their system-list flags, the "|" after their numbers in the host's
// bbslist.net; node 30 also bit 8, "<"), so node 30's call-out entry loses
// its ";" too.
void write_link_files(HostTree& bbs) {
  bbs.write_text("LINKNETS.NET", "WWIVnet 10 LinkNet 30\n");
  write_system_list(
      bbs, 0, {system_record(kWwivnetNode, 0), system_record(10, kMark4), system_record(20, 0)});
  write_system_list(bbs, 1, {system_record(kLinknetNode, 0), system_record(30, kMark4 | kMark8)});
  bbs.write_text(bbs.net_file(1, "CALLOUT.NET"), "@30 ;&  !\n");
  write_packet_file(
      bbs, bbs.net_file(0, "S10.NET"),
      {post_packet(10, kWwivnetNode, 1, "Linked networks", "Demo Sysop #1 @1",
                   "Tue Dec 22 14:00:00 2026", "This post travels on over LinkNet.\r\n", kDemoTime),
       deleted_packet(64),
       email_packet(10, 1, kWwivnetNode, 1, "Hello",
                    "Demo Sysop #1 @1\r\nTue Dec 22 14:00:00 2026\r\nMail for node 10.\r\n",
                    kDemoTime)});
}

bool usable_target(const fs::path& target) {
  std::error_code ec;
  if (!fs::exists(target, ec)) return true;
  if (fs::is_directory(target, ec) && fs::is_empty(target, ec)) return true;
  std::fprintf(stderr, "vorlix-demo-bbs: %s is there already and not empty\n", target.c_str());
  return false;
}

}  // namespace
}  // namespace vorlix

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vorlix-demo-bbs DIR\n");
    return 2;
  }
  if (!vorlix::usable_target(argv[1])) return 1;
  vorlix::HostTreeOptions options;
  options.flavour = vorlix::TreeFlavour::Dos;
  vorlix::HostTree bbs(options, argv[1]);  // kept: the demo BBS itself
  vorlix::write_host_files(bbs);
  vorlix::write_settings(bbs);
  vorlix::write_node_lists(bbs);
  vorlix::write_sub_files(bbs);
  vorlix::write_received_packets(bbs);
  vorlix::write_link_files(bbs);
  std::printf("Demo BBS written to %s\n", bbs.root().c_str());
  return 0;
}
