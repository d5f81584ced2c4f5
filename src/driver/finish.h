// The end of a run that went through all its phases, or that found too
// little memory or no network table it could read: hand over to NET2.EXE
// when it is there (the host's network run goes on), else end with the code.
#pragma once

#include <string>
#include <vector>

#include "hostdata/run.h"
#include "inbound/taken_local.h"

namespace vorlix {

// argv is this program's argument list as it was given; NET2.EXE gets it.
// The taken local.net goes back to the host first.
[[noreturn]] void finish_run(Run& run, TakenLocalNet& taken, const std::vector<std::string>& argv,
                             int code = 0);

}  // namespace vorlix
