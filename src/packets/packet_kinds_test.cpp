/*
 * Checks packet_kind against a table of types and methods, then checks that the overload for a
 * header picks the same fields out of a PacketHeader. The rows cover each class and the values
 * just outside the special ones, such as minors 511 and 516 and method 554.
 */
#include "packets/packet_kinds.h"

#include <gtest/gtest.h>

namespace vorlix {
namespace {

// One row: the three values passed to packet_kind, then the four fields expected back, in the
// order PacketKind declares them.
struct KindCase {
  uint16_t main, minor, method;
  PacketClass what;
  bool ours;
  BodyNeed body;
  bool answered;
};

TEST(PacketKinds, EachMainAndMinorTypeHasItsKind) {
  const KindCase cases[] = {
      {10, 512, 0, PacketClass::Linked, true, BodyNeed::Always, false},
      {10, 513, 0, PacketClass::FileRequest, true, BodyNeed::Always, true},
      {10, 514, 0, PacketClass::InformationReply, true, BodyNeed::Always, false},
      {10, 515, 0, PacketClass::FilePart, true, BodyNeed::FilePart, false},
      // The method names the short envelope only on main type 15.
      {10, 515, 555, PacketClass::FilePart, true, BodyNeed::FilePart, false},
      {10, 511, 0, PacketClass::Other, false, BodyNeed::Never, false},
      {10, 516, 0, PacketClass::Other, false, BodyNeed::Never, false},
      {10, 0, 0, PacketClass::Other, false, BodyNeed::Never, false},
      {15, 0, 555, PacketClass::ShortLinked, true, BodyNeed::Always, false},
      {15, 512, 555, PacketClass::ShortLinked, true, BodyNeed::Always, false},
      {15, 0, 0, PacketClass::Ssm, false, BodyNeed::Always, false},
      {15, 0, 554, PacketClass::Ssm, false, BodyNeed::Always, false},
      {16, 0, 0, PacketClass::SubAddRequest, false, BodyNeed::WhenSubRequestsAnswered, true},
      {3, 0, 0, PacketClass::Post, false, BodyNeed::WhenPostsCounted, false},
      {5, 0, 0, PacketClass::Post, false, BodyNeed::WhenPostsCounted, false},
      {26, 0, 0, PacketClass::Post, false, BodyNeed::WhenPostsCounted, false},
      {2, 0, 0, PacketClass::Other, false, BodyNeed::Never, false},
      {17, 0, 0, PacketClass::Other, false, BodyNeed::Never, false},
      {0, 0, 0, PacketClass::Other, false, BodyNeed::Never, false},
      // A deleted packet, whatever it was.
      {kDeletedMainType, 515, 555, PacketClass::Other, false, BodyNeed::Never, false},
  };
  for (const KindCase& c : cases) {
    const PacketKind k = packet_kind(c.main, c.minor, c.method);
    // Names the row in a failure message, for example "10/515 method 555", since all the rows
    // share the same EXPECT lines.
    const std::string at = std::to_string(c.main) + "/" + std::to_string(c.minor) + " method " +
                           std::to_string(c.method);
    EXPECT_EQ(k.what, c.what) << at;
    EXPECT_EQ(k.ours, c.ours) << at;
    EXPECT_EQ(k.body, c.body) << at;
    EXPECT_EQ(k.answered, c.answered) << at;
  }
}

// One header is changed step by step, so values set earlier stay in it and show which fields each
// main type ignores.
TEST(PacketKinds, AHeaderIsReadForItsTypesAndMethod) {
  PacketHeader h;
  h.set_main_type(15);
  h.set_method(555);
  EXPECT_EQ(packet_kind(h).what, PacketClass::ShortLinked);
  // Method 555 is still set here, but main type 10 is decided by the minor type alone.
  h.set_main_type(10);
  h.set_minor_type(513);
  EXPECT_EQ(packet_kind(h).what, PacketClass::FileRequest);
  EXPECT_TRUE(is_extra_data(packet_kind(h).what));
  // Minor type 513 is left over and has no effect on main type 15: the packet is ShortLinked
  // again, which is the program's own but not extra data.
  h.set_main_type(15);
  EXPECT_FALSE(is_extra_data(packet_kind(h).what));
}

}  // namespace
}  // namespace vorlix
