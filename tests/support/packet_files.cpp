/*
 * Turns lists of TestPacket into packet file bytes and takes such bytes apart again, so tests can
 * feed the program packets and check what it wrote. The kind-specific makers only fill in a
 * TestPacket; header, node list and data are joined in packet_bytes, which the file writers reach
 * through packet_file_bytes. The remaining functions look at what a run left behind: packet files,
 * queue work files, commit records and the log.
 */
#include "tests/support/packet_files.h"

#include <algorithm>
#include <cctype>

#include "tests/support/host_files.h"

namespace vorlix {

namespace {
void put16(Bytes& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
// Low word first, and put16 puts the low byte first, so 0x12345678 becomes 78 56 34 12 whatever
// the machine's own byte order.
void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v & 0xFFFF));
  put16(b, static_cast<uint16_t>(v >> 16));
}
}  // namespace

// The order of the calls is the layout: seven words fill bytes 0 to 13, then come the date at 14,
// the length at 18 and the method at 22, 24 bytes in all.
Bytes packet_header_bytes(const TestPacket& p) {
  Bytes b;
  put16(b, p.to_node);
  put16(b, p.to_user);
  put16(b, p.from_node);
  put16(b, p.from_user);
  put16(b, p.main_type);
  put16(b, p.minor_type);
  put16(b, p.list_len.value_or(static_cast<uint16_t>(p.nodes.size())));
  put32(b, p.date);
  put32(b, p.length.value_or(static_cast<uint32_t>(p.data.size())));
  put16(b, p.method);
  return b;
}

Bytes packet_bytes(const TestPacket& p) {
  Bytes b = packet_header_bytes(p);
  // The real nodes and data are written even when list_len or length overrides the header, which
  // is how a damaged file comes about.
  for (uint16_t n : p.nodes) put16(b, n);
  b += p.data;
  return b;
}

Bytes packet_file_bytes(const std::vector<TestPacket>& packets) {
  Bytes b;
  for (const TestPacket& p : packets) b += packet_bytes(p);
  return b;
}

TestPacket ssm_packet(uint16_t to_node, uint16_t from_node, std::string_view text, uint32_t date) {
  TestPacket p;
  p.to_node = to_node;
  p.to_user = 1;
  p.from_node = from_node;
  p.from_user = 1;
  p.main_type = 15;
  p.date = date;
  p.data.assign(text);
  return p;
}

Bytes message_data(std::string_view title, std::string_view sender, std::string_view date_line,
                   std::string_view body) {
  Bytes b(title);
  b += '\0';
  b += sender;
  b += "\r\n";
  // An empty date line is left out together with its CR LF, so the body then follows the sender
  // line directly.
  if (!date_line.empty()) {
    b += date_line;
    b += "\r\n";
  }
  b += body;
  return b;
}

TestPacket email_packet(uint16_t to_node, uint16_t to_user, uint16_t from_node, uint16_t from_user,
                        std::string_view title, std::string_view text, uint32_t date) {
  TestPacket p;
  p.to_node = to_node;
  p.to_user = to_user;
  p.from_node = from_node;
  p.from_user = from_user;
  p.main_type = 2;
  p.date = date;
  p.data.assign(title);
  p.data += '\0';
  // The text follows the title's NUL unchanged; a sender or date line has to be part of it
  // already.
  p.data += text;
  return p;
}

TestPacket post_packet(uint16_t to_node, uint16_t from_node, uint16_t sub_type,
                       std::string_view title, std::string_view sender, std::string_view date_line,
                       std::string_view body, uint32_t date) {
  TestPacket p;
  p.to_node = to_node;
  p.from_node = from_node;
  p.from_user = 1;
  p.main_type = 3;
  p.minor_type = sub_type;
  p.date = date;
  p.data = message_data(title, sender, date_line, body);
  return p;
}

TestPacket deleted_packet(size_t data_size) {
  TestPacket p;
  p.to_node = 1;
  p.from_node = 2;
  p.main_type = 65535;
  p.data.assign(data_size, 'x');
  return p;
}

HostTree& write_packet_file(HostTree& tree, std::string_view relative,
                            const std::vector<TestPacket>& packets) {
  return tree.write_file(relative, packet_file_bytes(packets));
}

HostTree& append_packet_file(HostTree& tree, std::string_view relative,
                             const std::vector<TestPacket>& packets) {
  return tree.append_file(relative, packet_file_bytes(packets));
}

ParsedPacketFile parse_packet_file(std::string_view bytes) {
  ParsedPacketFile f;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 24) break;
    ParsedPacket p;
    p.offset = at;
    p.header.assign(bytes.substr(at, 24));
    const size_t list = 2 * size_t{p.list_len()};
    const size_t len = p.length();
    // The list is checked first so that the second subtraction cannot wrap below zero. With 30
    // bytes left and a list_len of 2, 6 bytes follow the header and 2 remain after the list; a
    // length of 3 then stops the parse.
    if (bytes.size() - at - 24 < list || bytes.size() - at - 24 - list < len) break;
    for (size_t i = 0; i < p.list_len(); ++i) p.nodes.push_back(le16(bytes, at + 24 + 2 * i));
    p.data.assign(bytes.substr(at + 24 + list, len));
    at += 24 + list + len;
    f.packets.push_back(std::move(p));
  }
  // The offset moves only past packets that fit, so the rest starts at the header of the first one
  // that does not, and is empty after a whole file.
  f.rest.assign(bytes.substr(at));
  return f;
}

namespace {

// Only the name is lowered, so first and ext must be given in lower case.
bool name_matches(std::string_view name, std::string_view first, std::string_view ext) {
  auto lower = [](std::string_view t) {
    std::string out(t);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string n = lower(name);
  // At least one character must stand between the two parts: "p1.net" matches "p" and ".net", but
  // "p.net" does not.
  return n.size() > first.size() + ext.size() && n.compare(0, first.size(), first) == 0 &&
         n.compare(n.size() - ext.size(), ext.size(), ext) == 0;
}

}  // namespace

std::vector<std::string> host_packet_files(const HostTree& tree, std::string_view relative_dir) {
  struct Found {
    std::string name;
    int64_t changed;
  };
  std::vector<Found> found;
  for (const std::string& name : tree.list_dir(relative_dir)) {
    if (!name_matches(name, "p", ".net")) continue;
    const std::string host = tree.path(std::string(relative_dir) + "/" + name);
    std::optional<int64_t> changed = host_mtime_ns(host);
    // A file whose time of change cannot be read is left out of the result.
    if (!changed) continue;
    found.push_back({name, *changed});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.changed != b.changed) return a.changed < b.changed;
    // The name settles equal times, so the order does not depend on how the directory was listed.
    return a.name < b.name;
  });
  std::vector<std::string> names;
  for (const Found& f : found) names.push_back(std::string(relative_dir) + "/" + f.name);
  return names;
}

Bytes host_packet_bytes(const HostTree& tree, std::string_view relative_dir) {
  Bytes out;
  for (const std::string& f : host_packet_files(tree, relative_dir)) out += tree.read_file(f);
  return out;
}

std::vector<std::string> queue_work_files(const HostTree& tree, std::string_view relative_dir) {
  std::vector<std::string> names;
  for (const std::string& name : tree.list_dir(relative_dir)) {
    // These are bare names, unlike the paths with the directory in front that host_packet_files
    // returns.
    if (name_matches(name, "", ".vlq")) names.push_back(name);
  }
  return names;
}

std::vector<std::string> commit_records(const HostTree& tree) {
  std::vector<std::string> old, numbered;
  for (const std::string& name : tree.list_dir("")) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "VORLIX.JNL") old.push_back(name);
    // Eight characters before the extension: with equal widths, sorting as text is sorting by
    // number, so 00000009.VLC comes before 00000010.VLC.
    if (upper.size() == 12 && upper.ends_with(".VLC")) numbered.push_back(name);
  }
  std::sort(numbered.begin(), numbered.end());
  old.insert(old.end(), numbered.begin(), numbered.end());
  return old;
}

std::string without_queue_lines(std::string_view log) {
  std::string out;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    // The line keeps its newline; a last line without one runs to the end of the log.
    end = end == std::string_view::npos ? log.size() : end + 1;
    const std::string_view line = log.substr(at, end - at);
    if (line.rfind("!  Queued for the host: ", 0) != 0) out.append(line);
    at = end;
  }
  return out;
}

}  // namespace vorlix
