// The start-up memory check: is there room for the packet buffers the run
// will ask for?
#pragma once

#include "hostdata/run.h"

namespace vorlix {

// True when the free memory is at least what the run needs; otherwise its
// three lines are printed and the result is false.
bool check_memory(Run& run);

}  // namespace vorlix
