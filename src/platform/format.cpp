/*
 * Builds text by running vsnprintf twice, first to measure and then to fill a string of that size.
 * format() wraps this for plain arguments, and the date text is made through it. An empty or
 * failed conversion gives an empty string.
 */
#include "platform/format.h"

#include <cstdio>

namespace vorlix {

std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  // Measuring uses up its argument list, so it works on a copy and ap stays fresh for the second
  // pass.
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, which puts the leap day last; 10 and 11 are January and February of
  // the next year.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

}  // namespace

std::string utc_date_text(uint32_t seconds) {
  int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(seconds / 86400, y, m, d);
  const uint32_t s = seconds % 86400;
  return format("%04lld-%02u-%02u %02u:%02u:%02u UTC", static_cast<long long>(y), m, d, s / 3600,
                s / 60 % 60, s % 60);
}

}  // namespace vorlix
