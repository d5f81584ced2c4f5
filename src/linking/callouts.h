// The call-out upkeep: in a network's CALLOUT.NET, the ";" of every entry of
// a link node (a node in the contact list with a link mark in the system
// list) becomes a blank. An entry begins at an "@" followed by its node
// number and runs to the next "@"; every other byte stays as it is. A file in
// which nothing changes is left alone, with its date and time.
#pragma once

#include "hostdata/run.h"

namespace vorlix {

void update_callouts(Run& run, int network);

}  // namespace vorlix
