// A network's contact list (CONTACT.NET, 34-byte records) and system list
// (BBSDATA.NET, 68-byte records), and the link marks of a node.
#pragma once

#include <cstdint>

#include "hostdata/run.h"

namespace vorlix {

void load_contacts(Run& run, int network);
void save_contacts(Run& run, int network);
void free_contacts(Run& run, int network);
void load_system_list(Run& run, int network);
void free_system_list(Run& run);
// 0 no mark, 1 mark 4, 2 mark 8, 3 both (more when the node is listed twice).
uint16_t node_link_marks(Run& run, int network, uint16_t node);
bool link_ends_marked(Run& run, int network1, uint16_t node1, int network2, uint16_t node2);

}  // namespace vorlix
