// What each kind of packet is to this program, decided in one place: which
// packets are its own (the linked packets and the file service, main type 10
// with minors 512 to 515, and main type 15 sent with method 555), what of a
// packet's body the analysis of local.net must read, and which packets a
// service answers. Every place that decides by main and minor type asks here.
#pragma once

#include <cstdint>

#include "packets/packet.h"

namespace vorlix {

enum class PacketClass : uint8_t {
  Linked,            // 10/512: a packet of another network, wrapped
  FileRequest,       // 10/513: a file or file-list request, or (no envelope) an information request
  InformationReply,  // 10/514: the answer to an information request
  FilePart,          // 10/515: a part of a file sent, or (no file name) a linked packet
  ShortLinked,       // 15 with method 555: a linked packet with the short envelope
  Ssm,               // 15 otherwise: a short message (upload notices among them)
  SubAddRequest,     // 16
  Post,              // 3, 5 and 26: posts the packscan log counts
  Other,             // the host's own business, deleted packets among them
};

// What of the body the analysis reads before it handles the packet. A packet
// passed on to the host as it is needs none of it.
enum class BodyNeed : uint8_t {
  Never,
  Always,
  // The whole body where file parts are received; else only the envelope,
  // which names the part's network.
  FilePart,
  WhenSubRequestsAnswered,  // while back issues are sent (a sub add request)
  WhenPostsCounted,         // while the packscan log is kept
};

struct PacketKind {
  PacketClass what = PacketClass::Other;
  // A packet of this program's own: the host sends a live one to dead.net,
  // so one left unhandled never goes back to it live.
  bool ours = false;
  BodyNeed body = BodyNeed::Never;
  // A service queues an answer to it, committed with its mark.
  bool answered = false;
};

PacketKind packet_kind(uint16_t main_type, uint16_t minor_type, uint16_t method);
inline PacketKind packet_kind(const PacketHeader& h) {
  return packet_kind(h.main_type(), h.minor_type(), h.method());
}

// Main type 10 with minors 512 to 515: the display shows them from user 1,
// as every one of them is sent.
inline bool is_extra_data(PacketClass what) {
  return what == PacketClass::Linked || what == PacketClass::FileRequest ||
         what == PacketClass::InformationReply || what == PacketClass::FilePart;
}

}  // namespace vorlix
