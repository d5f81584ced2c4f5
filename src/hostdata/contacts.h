// A network's contact list (CONTACT.NET, 34-byte records) and system list
// (BBSDATA.NET, 68-byte records), and the link marks of a node. Both lists
// are read afresh at every lookup, so a change saved through save_contacts is
// seen by the next one.
#pragma once

#include <cstdint>

#include "hostdata/run.h"

namespace vorlix {

// Replaces the network's contact list with CONTACT.NET's whole records (empty
// when the file cannot be opened; a partial last record is left out).
void load_contacts(Run& run, int network);
// Writes the loaded records over the start of CONTACT.NET (created when
// missing, never shortened, so bytes past the records stay). False when the
// file could not be opened or written.
bool save_contacts(Run& run, int network);
void free_contacts(Run& run, int network);
void load_system_list(Run& run, int network);
void free_system_list(Run& run);
// 0 no mark, 1 mark 4, 2 mark 8, 3 both (more when the node is listed twice).
uint16_t node_link_marks(Run& run, int network, uint16_t node);
// Both ends carry a mark; the second network is not read when the first end
// has none.
bool link_ends_marked(Run& run, int network1, uint16_t node1, int network2, uint16_t node2);

}  // namespace vorlix
