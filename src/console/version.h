// The program's version text and build stamp, shown in the banner, log lines,
// the information reply, routing lines and rules posts.
#pragma once

namespace vorlix {

// "v3.9" CP437 0xE1 (sharp s) "8".
inline constexpr const char kVersionText[] =
    "v3.9\xE1"
    "8";
// The build's date and time: "Dec 22 2026, 14:11:10".
const char* build_stamp();

}  // namespace vorlix
