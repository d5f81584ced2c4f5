// subs/: the network subs. It owns the sub tables (this header), the answers
// to sub add requests with their back issues and rules, the host's message
// base as they read it, the post tallies, and what the subs keep over a run
// (SubsState, subs_state.h, made by the driver). It may use queue, packets,
// hostdata, console and platform.
//
// The network sub tables: which network carries each sub, under which sub
// type, and whether others may subscribe to it automatically. Read once at
// start-up from the host's SUBS.XTR in the data directory:
//   !<sub number>                       the lines below belong to that sub
//   @<description>                      at most 60 characters kept
//   #<flags>
//   $<network> <type> <flags> <host node> <category>   one network entry
// or, on hosts without SUBS.XTR, from SUBS.DAT (byte 40 with bit 0x80 of byte
// 54 for the network, the word at 61 for the type) and each network's
// ALLOW.NET (flag 1), SUBS.PUB (flag 2), NNALL.NET ("<type> <host>" lines)
// and NN<type>.NET (the first number in it is the host node).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "subs/subs_state.h"

namespace vorlix {

// Fills subs.sub_tables from the files above for run.subs (the records read)
// and the configured maximum. 0 on success; 1 when memory runs out, after
// "Insufficient memory (%ld bytes) for SUBS.XTR\n" or "... for net subs info\n".
int load_sub_tables(Run& run, SubsState& subs);
// The start-up load of the host's files (hostdata/host_data.h) with the
// network sub tables built into `subs` as soon as SUBS.DAT is read, before
// the settings set up the panel; tables that cannot be built end the program
// with exit code 1. The driver's start-up loads so, and the tests with it.
void load_host_data_with_sub_tables(Run& run, SubsState& subs);
// The same after the network table: the driver takes local.net between the
// two.
// `listings_before`: what load_network_table gave.
void load_host_data_after_network_table(Run& run, SubsState& subs, uint64_t listings_before);

struct SubMatch {
  int sub = 0;       // index of the sub (SUBS.DAT order)
  size_t entry = 0;  // index into subs.sub_tables.sub_nets
};
// The first sub, in table order and within it in entry order, with an entry
// on `network` whose type text equals `key` without regard to case.
std::optional<SubMatch> find_sub_by_type(const Run& run, const SubsState& subs, int network,
                                         std::string_view key);
// The first entry on `network` with that type number; none for 0.
SubNetEntry* find_sub_net(SubsState& subs, int network, uint16_t type_number);

// A whole file (untranslated, deny-write), or none when it cannot be opened
// or held in memory (its length + 20 bytes).
std::optional<std::string> read_whole_file(Run& run, std::string_view path);
// Ends the token at `pos` at its first blank or tab, skips the blanks and
// tabs after it and gives the position of the next token (the line's end
// when there is none). The token is line.substr(pos, its length).
struct Token {
  std::string_view text;
  size_t next = 0;
};
Token split_token(std::string_view line, size_t pos);

// The leading decimal digits of a text as a number (0 when none), after
// leading blanks; values beyond 32 bits are cut to 32 bits.
uint32_t leading_digits(std::string_view text);

}  // namespace vorlix
