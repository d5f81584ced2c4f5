// The program's place in the host's network run: handing over to the host's
// network program (NET2.EXE) in place of this one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hostdata/run.h"

namespace vorlix {

// Restores the screen and starts `program` in place of this one with the
// argument list; returns only when it cannot be started.
void chain_to_program(Run& run, std::string_view program, const std::vector<std::string>& args);

}  // namespace vorlix
