/*
 * Reads network numbers in two ways, leniently with whatever follows the digits ignored, or
 * strictly with digits alone, and finds the argument that decides. The lenient result can be any
 * long, so it has to pass through clamp_network_index before it indexes the table.
 */
#include "driver/network_choice.h"

#include <climits>

namespace vorlix {

long leading_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // Tested before multiplying, since signed overflow is undefined. With a 32-bit long, 214748364
    // followed by 7 still fits, while a following 8 saturates.
    if (value > (LONG_MAX - digit) / 10) {
      value = LONG_MAX;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

long network_from_arguments(long index, const std::vector<std::string>& args, size_t skip) {
  for (size_t i = 1; i < args.size(); ++i) {
    // A bare "." or ".abc" counts as well and sets 0, even after ".3".
    if (i != skip && !args[i].empty() && args[i][0] == '.')
      index = leading_number(std::string_view(args[i]).substr(1));
  }
  return index;
}

std::optional<long> network_number(std::string_view text) {
  // Five digits cannot overflow a long; "00005" passes as 5, "000005" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<NetworkChoice> network_argument(const std::vector<std::string>& args, size_t skip) {
  std::optional<NetworkChoice> choice;
  for (size_t i = 1; i < args.size(); ++i) {
    if (i != skip && !args[i].empty() && args[i][0] == '.') {
      choice = NetworkChoice{args[i], args[i].substr(1)};
    }
  }
  return choice;
}

std::string network_list_text(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += ", ";
    text += names[i] + " (." + std::to_string(i) + ")";
  }
  return text;
}

int16_t clamp_network_index(long index, int16_t count) {
  // The upper bound goes first so that an empty table gives 0: with count 0, index 3 becomes -1,
  // then 0.
  if (index > count - 1) index = count - 1;
  if (index < 0) index = 0;
  return static_cast<int16_t>(index);
}

}  // namespace vorlix
