// The end of a run that went through all its phases, or that found too
// little memory or no network table it could read: hand over to NET2.EXE
// when it is there (the host's network run goes on), else end with the code.
#pragma once

#include <string>
#include <vector>

#include "hostdata/run.h"

namespace vorlix {

// argv is this program's argument list as it was given; NET2.EXE gets it.
[[noreturn]] void finish_run(Run& run, const std::vector<std::string>& argv, int code = 0);

}  // namespace vorlix
