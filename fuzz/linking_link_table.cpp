// Fuzz target: the link-table upkeep and the link scan over an arbitrary
// LINKNETS.NET and PEBRO.INI, and a link learned from a packet's node text.
// Input: a flags byte (1: KILL_INVALID, 2: a PEBRO.INI, 4: memory short), the
// node text as a piece, PEBRO.INI as a piece, then LINKNETS.NET.
//
// Whatever the files say: no file appears in the BBS main directory but the
// table, INVALID.INI and PEBRO.BAK (no work file, no journal is left); every
// line the clean-up writes (and, after it, every line of the table) is a link
// between two of the host's networks in their table spelling (a comment may
// follow it), a comment line or a blank one, and INVALID.INI holds only lines
// the clean-up moved, each after its "; line <n>: <reason>", and the INI
// lines of records the conversion set aside; PEBRO.INI is
// merged whole; what is forwarded is whole packets, each one of the queued
// packet's wrapping; and the learned link adds at most one line, made of
// names and a node number only.
#include <algorithm>
#include <set>

#include "fuzz/fuzz_support.h"
#include "linking/forward.h"
#include "linking/link_table.h"
#include "platform/format.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"

namespace vorlix::fuzz {

namespace {

Fixture& fixture() {
  static Fixture f(HostTreeOptions{}, [](HostTree& t) {
    t.network("WWIVnet", 1).network("LinkNet", 2).network_version(38);
    write_contacts(t, 0, {contact_record(5), contact_record(6)});
    write_system_list(t, 0, {system_record(5, kMark4), system_record(6, 0)});
    write_contacts(t, 1, {contact_record(9), contact_record(8)});
    write_system_list(t, 1, {system_record(9, kMark4 | kMark8), system_record(8, kMark8)});
    t.make_dir("BADLINK");
  });
  return f;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<name> <node> <name> <node>\r" with names of the network table.
bool link_line(std::string_view line) {
  if (line.empty() || line.back() != '\r') return false;
  line.remove_suffix(1);
  std::vector<std::string_view> f;
  size_t start = 0;
  while (start <= line.size()) {
    size_t sp = line.find(' ', start);
    if (sp == std::string_view::npos) sp = line.size();
    f.push_back(line.substr(start, sp - start));
    start = sp + 1;
  }
  auto name = [](std::string_view n) { return n == "WWIVnet" || n == "LinkNet"; };
  return f.size() == 4 && name(f[0]) && digits(f[1]) && name(f[2]) && digits(f[3]) &&
         std::stoul(std::string(f[1])) <= 65535 && std::stoul(std::string(f[3])) <= 65535;
}

// "NET=<number>\r", "LINK=<number>\r" or "TO=<number>\r": a line of an INI
// record the conversion set aside.
bool ini_record_line(std::string_view line) {
  if (line.empty() || line.back() != '\r') return false;
  line.remove_suffix(1);
  for (std::string_view key : {"NET=", "LINK=", "TO="}) {
    if (!line.starts_with(key)) continue;
    std::string_view value = line.substr(key.size());
    if (key == "NET=" && value.starts_with("-")) value.remove_prefix(1);
    return digits(value);
  }
  return false;
}

bool blank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// A line of a cleaned table: a link with its comment, if any; a comment
// line; a blank line.
bool cleaned_line(std::string_view line) {
  if (line.empty() || line.back() != '\r') return false;
  std::string_view text = line.substr(0, line.size() - 1);
  size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  if (first == text.size() || text[first] == ';') return true;
  const size_t semi = text.find(';');
  if (semi == std::string_view::npos) return link_line(line);
  size_t end = semi;
  while (end > 0 && blank(text[end - 1])) --end;
  return link_line(std::string(text.substr(0, end)) + "\r");
}

std::set<std::string> names_in(const HostTree& tree, std::string_view dir) {
  std::vector<std::string> v = tree.list_dir(dir);
  return {v.begin(), v.end()};
}

const TestPacket& queued_packet() {
  static const TestPacket p = ssm_packet(5, 1, "queued for node 5", 1797948000);
  return p;
}

}  // namespace

std::vector<Bytes> seeds() {
  return {
      byte(1) + piece("5") + piece({}) + "WWIVnet 5 LinkNet 9\r\nwwivnet 6 LINKNET 8\r\n",
      byte(0) + piece("9") + piece({}) + "WWIVnet x LinkNet 9 WWIVnet 5 LinkNet 70000\n",
      byte(3) + piece("8") + piece("[PEBRO]\r\nNET=1\r\nLINK=9\r\nTO=5\r\nNET=0\r\n") +
          "WWIVnet 5 LinkNet 9\x1A",
      byte(2) + piece("12\r\nWWIVnet 1 LinkNet 2") + piece("WWIVnet 5 LinkNet 8") +
          "NET=0\nLINK=5\nTO=9\nNET=1\nNET=7\nNET=0\n",
      // A key inside a line is no INI line; signs; a record over two lines.
      byte(1) + piece("9") + piece({}) + "WWIV..nLINK=et 5 LinkNet 9\nWWIVnet +5 LinkNet 9\n",
      byte(1) + piece("9") + piece({}) +
          "WWIVnet 5\nLinkNet 9\nNET=-1\nLINK=5\nTO=-9\nNET=1\nWWIVnet -5 LinkNet 9\n",
      byte(5) + piece(Bytes(300, '7')) + piece(Bytes(200, 'N') + " 5 LinkNet 9") +
          Bytes("\0\xff WWIVnet 5 LinkNet 9 NET=", 25),
  };
}

}  // namespace vorlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlix;
  using namespace vorlix::fuzz;
  Fixture& fx = fixture();
  HostTree& tree = fx.tree;
  Pieces in(std::string_view(reinterpret_cast<const char*>(data), size));
  const uint8_t flags = in.byte();
  const std::string_view node_text = in.piece();
  const std::string_view pebro = in.piece();
  const std::string_view table = in.rest();

  for (const char* name :
       {"LINKNETS.NET", "PEBRO.INI", "PEBRO.BAK", "INVALID.INI", "TEMP.INI", "TEMP$$$.INI"})
    tree.remove(name);
  tree.remove(tree.net_file(1, "P1.NET"));
  for (const std::string& f : tree.list_dir("BADLINK")) tree.remove("BADLINK/" + f);
  tree.write_file("LINKNETS.NET", table);
  if (flags & 2) tree.write_file("PEBRO.INI", pebro);
  write_packet_file(tree, tree.net_file(0, "S5.NET"), {queued_packet()});
  const std::set<std::string> before = names_in(tree, ".");

  TestRun test(tree);
  TestSystem base;
  BoundedSystem sys(base, 1 << 20);
  if (flags & 4) sys.refuse_above = 64;
  Run run(test.fs(), sys, test.console(), fx.keyboard);
  QueueState run_queue;
  use_tree_networks(run, tree);
  set_le16(run.status.raw, 102, 38);
  run.network_log = tree.gfiles_file("NETDAT0.LOG");
  run.settings.kill_invalid = (flags & 1) != 0;

  const int code = exit_code_of([&] {
    run_link_table_upkeep(run);
    scan_links(run, run_queue);
  });
  FUZZ_CHECK(code == kNoExit || (code == 1 && sys.refused > 0),
             format("the upkeep and the scan ended the program with %d", code));

  // A run that ends (memory short) may leave a work file, which the next run
  // deletes first; the table itself is whole either way.
  const bool ended = code != kNoExit;
  for (const std::string& name : names_in(tree, ".")) {
    FUZZ_CHECK(
        before.count(name) || name == "LINKNETS.NET" || name == "PEBRO.BAK" ||
            name == "INVALID.INI" || (ended && (name == "TEMP$$$.INI" || name == "TEMP.INI")),
        format("a file was left in the main directory: %s (exit code %d)", name.c_str(), code));
  }
  if (flags & 2) {
    FUZZ_CHECK(!tree.exists("PEBRO.INI") || sys.refused > 0, std::string("PEBRO.INI not merged"));
    if (!tree.exists("PEBRO.INI")) {
      FUZZ_CHECK(tree.read_file("PEBRO.BAK") == pebro, std::string("PEBRO.BAK is not PEBRO.INI"));
    }
  }
  const std::vector<std::string> invalid = lines_of(tree.read_file("INVALID.INI"));
  for (size_t i = 0; i < invalid.size(); ++i) {
    if (invalid[i].starts_with("; line ")) {
      FUZZ_CHECK(i + 1 < invalid.size(), std::string("INVALID.INI ends after a reason"));
      ++i;  // the line as it stood
      continue;
    }
    FUZZ_CHECK(ini_record_line(invalid[i]), "INVALID.INI holds " + hex(invalid[i]));
  }
  if (run.settings.kill_invalid && code == kNoExit) {
    for (const std::string& line : lines_of(tree.read_file("LINKNETS.NET")))
      FUZZ_CHECK(cleaned_line(line), "the cleaned table holds " + hex(line));
  }

  const ParsedPacketFile sent = parse_packet_file(tree.read_file(tree.net_file(1, "P1.NET")));
  FUZZ_CHECK(sent.rest.empty(), "P1.NET ends in part of a packet: " + hex(sent.rest));
  const Bytes inner = packet_bytes(queued_packet());
  for (const ParsedPacket& p : sent.packets) {
    FUZZ_CHECK(p.data.size() > inner.size() &&
                   p.data.compare(p.data.size() - inner.size(), inner.size(), inner) == 0,
               "a forwarded packet does not carry the queued one: " + hex(p.data));
  }
  FUZZ_CHECK(sent.packets.empty() || !tree.exists(tree.net_file(0, "S5.NET")),
             std::string("forwarded, and the outbound file is still there"));

  if (code == kNoExit) {
    const Bytes table_before = tree.read_file("LINKNETS.NET");
    const size_t lines_before = lines_of(table_before).size();
    record_link(run, 1, 9, 0, node_text);
    const Bytes table_after = tree.read_file("LINKNETS.NET");
    const std::vector<std::string> lines = lines_of(table_after);
    FUZZ_CHECK(lines.size() <= lines_before + 1, std::string("record_link added several lines"));
    if (table_after != table_before) {
      FUZZ_CHECK(digits(node_text), "a link recorded from node text " + hex(node_text));
      FUZZ_CHECK(link_line(lines.back()), "record_link wrote " + hex(lines.back()));
    }
  }
  return 0;
}
