/*
 * Sorts a packet by main type first, then by minor type for main type 10 or by method for main
 * type 15. Combinations without a case get a default PacketKind: Other, not ours, no body needed,
 * not answered.
 */
#include "packets/packet_kinds.h"

namespace vorlix {

namespace {

constexpr uint16_t kExtraData = 10;
constexpr uint16_t kSsm = 15;
constexpr uint16_t kSubAddRequest = 16;
constexpr uint16_t kShortLinkMethod = 555;

// Indexed by minor type less 512, so the order of the rows matters: 513 takes row 1, FileRequest.
// A new row also needs the range check in packet_kind widened.
constexpr PacketKind kExtraDataKinds[] = {
    {PacketClass::Linked, true, BodyNeed::Always, false},
    {PacketClass::FileRequest, true, BodyNeed::Always, true},
    {PacketClass::InformationReply, true, BodyNeed::Always, false},
    {PacketClass::FilePart, true, BodyNeed::FilePart, false},
};

}  // namespace

PacketKind packet_kind(uint16_t main_type, uint16_t minor_type, uint16_t method) {
  switch (main_type) {
    case kExtraData:
      if (minor_type >= 512 && minor_type <= 515) return kExtraDataKinds[minor_type - 512];
      break;
    case kSsm:
      // Read whole either way: an upload notice is told by its text.
      if (method == kShortLinkMethod) return {PacketClass::ShortLinked, true, BodyNeed::Always};
      return {PacketClass::Ssm, false, BodyNeed::Always};
    case kSubAddRequest:
      return {PacketClass::SubAddRequest, false, BodyNeed::WhenSubRequestsAnswered, true};
    case 3:
    case 5:
    case 26:
      return {PacketClass::Post, false, BodyNeed::WhenPostsCounted};
    default:
      break;
  }
  return {};
}

}  // namespace vorlix
