// driver/: the run from its command line to its exit code. It owns the
// options and switches, the run lock, the start-up, what earlier runs left,
// the order of the phases, the checks that change nothing (--check,
// --queue), the refusals and the end; it makes the subsystems' states
// (SubsState, QueueState, TakenLocalNet) and hands each to the phases that
// use it. The top layer: it may use every folder below it.
//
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
