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
    if (i != skip && !args[i].empty() && args[i][0] == '.')
      index = leading_number(std::string_view(args[i]).substr(1));
  }
  return index;
}

int16_t clamp_network_index(long index, int16_t count) {
  if (index > count - 1) index = count - 1;
  if (index < 0) index = 0;
  return static_cast<int16_t>(index);
}

}  // namespace vorlix
