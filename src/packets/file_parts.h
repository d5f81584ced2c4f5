// The file-part protocol: a file travels as consecutive packets of main type
// 10, minor 515, from user 1 to user 1, each carrying a LinkEnvelope (the
// sender's network name in capitals, the file's name without its directory,
// its description, the part number from 1, the number of parts and the
// file's packed time) and up to 32000 bytes of the file; every part but the
// last holds 32000.
#pragma once

#include <cstdint>

namespace vorlix {

inline constexpr uint32_t kFilePartSize = 32000;
inline constexpr uint16_t kFilePartMainType = 10;
inline constexpr uint16_t kFilePartMinorType = 515;

}  // namespace vorlix
