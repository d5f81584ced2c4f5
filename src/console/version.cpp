/*
 * Joins the compiler's date and time into one fixed literal, and lays out run-time stamps to
 * match.
 */
#include "console/version.h"

#include "platform/format.h"

namespace vorlix {

const char* build_stamp() {
  return __DATE__ ", " __TIME__;
}

std::string stamp_text(const std::tm& t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A month outside 0 to 11 would index past the table, so it shows as Jan.
  const int month = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
  return format("%s %2d %d, %02d:%02d:%02d", kMonths[month], t.tm_mday, t.tm_year + 1900, t.tm_hour,
                t.tm_min, t.tm_sec);
}

}  // namespace vorlix
