// The end of a run that went through all its phases, or that found too
// little memory: hand over to NET2.EXE when it is there, else exit code 0.
#pragma once

#include <string>
#include <vector>

#include "hostdata/run.h"

namespace vorlix {

// argv is this program's argument list as it was given; NET2.EXE gets it.
[[noreturn]] void finish_run(Run& run, const std::vector<std::string>& argv);

}  // namespace vorlix
