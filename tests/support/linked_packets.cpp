/*
 * Builds linked packets in memory: an envelope function returns fixed-width bytes, and the packet
 * function of the same kind puts them before the payload as the data of a TestPacket.
 */
#include "tests/support/linked_packets.h"

namespace vorlix {

namespace {

Bytes word(uint16_t v) {
  return Bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// Cuts long text and fills short text with zeros, so that the fields after it keep their offsets.
// Text as long as the field leaves no zero byte to end it.
Bytes padded(std::string_view text, size_t width) {
  Bytes b(text.substr(0, width));
  b.resize(width, '\0');
  return b;
}

}  // namespace

Bytes link_envelope(std::string_view net_name, std::string_view text, uint16_t part, uint16_t parts,
                    std::string_view file_name) {
  // 16 + 13 + 59 + 2 + 2 + 5 gives the 97 bytes; the five zeros cover offsets 92 to 96.
  return padded(net_name, 16) + padded(file_name, 13) + padded(text, 59) + word(part) +
         word(parts) + Bytes(5, '\0');
}

Bytes short_link_envelope(uint16_t sender_net_node, uint16_t sender_carrier_node,
                          std::string_view carrier_name, std::string_view net_name, uint16_t part,
                          uint16_t parts) {
  return word(sender_net_node) + word(sender_carrier_node) + word(part) + word(parts) +
         Bytes(4, '\0') + padded(carrier_name, 16) + padded(net_name, 16);
}

TestPacket linked_packet(uint16_t to_node, uint16_t from_node, const Bytes& envelope,
                         std::string_view payload) {
  TestPacket p;
  p.to_node = to_node;
  p.from_node = from_node;
  p.from_user = 1;
  p.main_type = 10;
  p.minor_type = 512;
  p.method = 512;
  p.date = 1797948000;
  p.data = envelope + Bytes(payload);
  return p;
}

TestPacket short_linked_packet(uint16_t to_node, uint16_t from_node, const Bytes& envelope,
                               std::string_view payload) {
  TestPacket p = linked_packet(to_node, from_node, envelope, payload);
  p.main_type = 15;
  p.minor_type = 0;
  p.method = 555;
  return p;
}

SplitPayload split_payload(std::string_view inner, size_t first) {
  // A first equal to the length leaves the second part empty; a larger one makes substr throw
  // std::out_of_range.
  return {Bytes(inner.substr(0, first)), Bytes(inner.substr(first))};
}

}  // namespace vorlix
