// Which of the host's networks a run works on: the number in WWIV_NET or
// WWIV_NET.DAT, overridden by a ".n" argument, kept inside the table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix {

// The decimal number at the start of a text as the host's C library reads it
// (leading blanks, an optional sign, the digits; no digits gives 0). Saturates
// at the limits of a long instead of overflowing.
long leading_number(std::string_view text);

// The index after the ".n" arguments (from the second element on): each one
// overrides it with the number after its point, the last one winning.
// `skip` names an argument that is no choice (0: none).
long network_from_arguments(long index, const std::vector<std::string>& args, size_t skip = 0);

// Where the network of a run was chosen, and how it was written there.
struct NetworkChoice {
  std::string shown;  // ".5", "WWIV_NET=5", "WWIV_NET.DAT (5)"; empty: none given
  std::string text;   // the number as written
};

// A network number as it must be written: decimal digits only. None for
// anything else (".abc", ".1x", ".", "-1").
std::optional<long> network_number(std::string_view text);

// The ".n" argument that decides (the last one), or none. `skip` as above.
std::optional<NetworkChoice> network_argument(const std::vector<std::string>& args,
                                              size_t skip = 0);

// "WWIVnet (.0), LinkNet (.1)": the networks a choice may name.
std::string network_list_text(const std::vector<std::string>& names);

// The index kept inside the table: above the last network it becomes the
// last one, below 0 it becomes 0.
int16_t clamp_network_index(long index, int16_t count);

}  // namespace vorlix
