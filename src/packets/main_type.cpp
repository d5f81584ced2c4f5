// The names the packet display gives the host's main types.
#include <array>

#include "packets/packet.h"

namespace vorlix {

namespace {
constexpr const char* kUnidentified = "Unidentified type";
constexpr std::array<const char*, 28> kMainTypeNames = {
    "Main type net info",
    "Email by Number",
    "Post",
    "Old file sending type",
    "Pre-post",
    "Old external type",
    "Email by name",
    "Netedit Update",
    "Subs list Update",
    "Extra Data packet",
    "Group BBSLIST Update",
    "Group CONNECT Update",
    "Unused type packet",
    "Group Info Update",
    "SSM",
    "Add Sub Request",
    "Drop Sub Request",
    "Add Sub Response",
    "Drop Sub Response",
    "Sub list information",
    kUnidentified,
    kUnidentified,
    kUnidentified,
    kUnidentified,
    kUnidentified,
    "Post by Sub name post",
    "New External type",
    kUnidentified,
};
}  // namespace

const char* main_type_name(uint16_t main_type) {
  // 0 and the values the host reads as negative (32768..65535, deleted
  // packets and damaged headers) have no entry of their own: they take the
  // table's catch-all, as 28..32767 do.
  if (main_type == 0) return kUnidentified;
  if (main_type < kMainTypeNames.size()) return kMainTypeNames[main_type - 1];
  return kMainTypeNames.back();
}

}  // namespace vorlix
