// The program's main: builds the platform objects and the run, runs it, and
// turns the way it ended into the exit code.
#pragma once

#include <string>
#include <vector>

#include "hostdata/run.h"
#include "queue/queue_state.h"

namespace vorlix {

int vorlix_main(int argc, char** argv);

// A whole run: start-up, the phases, the end. Ends only by ProgramExit (or
// by handing the process over to NET2.EXE).
[[noreturn]] void run_program(Run& run, QueueState& queue_state,
                              const std::vector<std::string>& argv);

}  // namespace vorlix
