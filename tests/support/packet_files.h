// Packet files for tests, built byte by byte from a list of packets (header,
// node list, data, all little-endian), independently of the program's own
// packet code so that a layout fault there cannot hide in the fixture. The
// list_len and length of a packet can be set apart from what it carries, to
// make damaged files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "tests/support/host_tree.h"

namespace vorlix {

struct TestPacket {
  uint16_t to_node = 0;
  uint16_t to_user = 0;
  uint16_t from_node = 0;
  uint16_t from_user = 0;
  uint16_t main_type = 0;
  uint16_t minor_type = 0;
  std::vector<uint16_t> nodes;  // the node list
  uint32_t date = 0;
  uint16_t method = 0;
  Bytes data;
  // What the header says, when it must differ from nodes.size() / data.size().
  std::optional<uint16_t> list_len;
  std::optional<uint32_t> length;
};

// The 24 header bytes of a packet.
Bytes packet_header_bytes(const TestPacket& p);
// Header, node list and data.
Bytes packet_bytes(const TestPacket& p);
// Packets back to back.
Bytes packet_file_bytes(const std::vector<TestPacket>& packets);

// Common kinds of packet.
TestPacket ssm_packet(uint16_t to_node, uint16_t from_node, std::string_view text,
                      uint32_t date = 0);
TestPacket email_packet(uint16_t to_node, uint16_t to_user, uint16_t from_node, uint16_t from_user,
                        std::string_view title, std::string_view text, uint32_t date = 0);
// A post (main type 3) to a sub type: title, sender line, date line, body.
TestPacket post_packet(uint16_t to_node, uint16_t from_node, uint16_t sub_type,
                       std::string_view title, std::string_view sender, std::string_view date_line,
                       std::string_view body, uint32_t date = 0);
// A packet marked deleted (main type 65535) with the given data size.
TestPacket deleted_packet(size_t data_size);
// Message data: title NUL, then the sender line, the date line (when not
// empty) and the body, each line ended by CR LF except the body.
Bytes message_data(std::string_view title, std::string_view sender, std::string_view date_line,
                   std::string_view body);

// Writes (or appends) a packet file at a path below the BBS main directory.
HostTree& write_packet_file(HostTree& tree, std::string_view relative,
                            const std::vector<TestPacket>& packets);
HostTree& append_packet_file(HostTree& tree, std::string_view relative,
                             const std::vector<TestPacket>& packets);

// A packet file split into its packets, for assertions on what the program
// wrote. Parsing stops at the first packet that does not fit; `rest` holds
// the bytes from there on.
struct ParsedPacket {
  uint64_t offset = 0;
  Bytes header;  // 24 bytes
  std::vector<uint16_t> nodes;
  Bytes data;
  uint16_t word(size_t off) const { return le16(header, off); }
  uint16_t to_node() const { return word(0); }
  uint16_t to_user() const { return word(2); }
  uint16_t from_node() const { return word(4); }
  uint16_t from_user() const { return word(6); }
  uint16_t main_type() const { return word(8); }
  uint16_t minor_type() const { return word(10); }
  uint16_t list_len() const { return word(12); }
  uint32_t date() const { return le32(header, 14); }
  uint32_t length() const { return le32(header, 18); }
  uint16_t method() const { return word(22); }
};
struct ParsedPacketFile {
  std::vector<ParsedPacket> packets;
  Bytes rest;
};
ParsedPacketFile parse_packet_file(std::string_view bytes);

// The packet files the host's router would take from a directory below the
// BBS main directory (every P*.NET, in any case), oldest first (by time of
// change, then name), and their bytes back to back: what the host routes.
std::vector<std::string> host_packet_files(const HostTree& tree, std::string_view relative_dir);
Bytes host_packet_bytes(const HostTree& tree, std::string_view relative_dir);
// A network log without the line each commit writes to name the packet
// files it made for the host ("!  Queued for the host: ..."), whose names are
// drawn at random; the tests of that line read the log whole.
std::string without_queue_lines(std::string_view log);
// Work files of the program's queue ("*.VLQ") left in a directory.
std::vector<std::string> queue_work_files(const HostTree& tree, std::string_view relative_dir);
// The commit records in the main directory, as named on disk, in the order
// they were made (VORLIX.JNL of the versions before first, then "<n>.VLC").
std::vector<std::string> commit_records(const HostTree& tree);

}  // namespace vorlix
