// The program's version text and build stamp, shown in the banner, log lines,
// the information reply, routing lines and rules posts.
#pragma once

#include <ctime>
#include <string>

namespace vorlix {

// "v3.9" CP437 0xE1 (sharp s) "8".
inline constexpr const char kVersionText[] =
    "v3.9\xE1"
    "8";
// The build's date and time: "Dec 22 2026, 14:11:10".
const char* build_stamp();
// A date and time in the build stamp's form ("Jan  4 2027, 14:41:51", the
// day padded with a blank): the start line's stamp is when the run started,
// as the host's own log lines carry their time.
std::string stamp_text(const std::tm& t);

}  // namespace vorlix
