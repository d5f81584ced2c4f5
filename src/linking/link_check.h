// What the setup check says about LINKNETS.NET without changing it: each
// record that is not valid (with the line it begins on and why), each link
// whose ends a clean-up would move to INVALID.INI, and a table still in the
// older INI form.
#pragma once

#include <string>
#include <vector>

#include "hostdata/run.h"
#include "linking/link_table.h"

namespace vorlix {

struct LinkNote {
  int line = 0;  // the line the record begins on; 0 for the table as a whole
  bool error = false;
  std::string text;
};
struct LinkCheck {
  std::string file;  // the table's name as it is on disk; empty when there is none
  bool readable = true;
  std::string problem;           // why it cannot be read
  std::vector<LinkEntry> links;  // the valid records, in table order
  std::vector<LinkNote> notes;
};

// Reads the table (a line beginning with ';' is a comment) and each link's
// ends in their networks' system lists.
LinkCheck check_link_table(Run& run);

}  // namespace vorlix
