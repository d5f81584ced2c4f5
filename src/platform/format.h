// printf-style formatting into a byte string. Every message of the system is a
// printf format; the attribute lets the compiler check each call.
#pragma once

#include <cstdarg>
#include <string>

namespace vorlix {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));

}  // namespace vorlix
