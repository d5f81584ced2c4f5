// printf-style formatting into a byte string. Every message of the system is a
// printf format; the attribute lets the compiler check each call.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// MinGW's C runtime, with __USE_MINGW_ANSI_STDIO, formats as C99 does: the
// attribute must check the same (gnu_printf), not the Microsoft runtime's.
#if defined(__MINGW32__)
#define VORLIX_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define VORLIX_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

namespace vorlix {

std::string format(const char* fmt, ...) VORLIX_PRINTF(1, 2);
std::string vformat(const char* fmt, va_list ap) VORLIX_PRINTF(1, 0);

// Seconds since 1970 as "YYYY-MM-DD HH:MM:SS UTC" (a packet's date field).
std::string utc_date_text(uint32_t seconds);

}  // namespace vorlix
