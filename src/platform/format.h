// printf-style formatting into a byte string. Every message of the system is a
// printf format; the attribute lets the compiler check each call.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace vorlix {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));

// Seconds since 1970 as "YYYY-MM-DD HH:MM:SS UTC" (a packet's date field).
std::string utc_date_text(uint32_t seconds);

}  // namespace vorlix
