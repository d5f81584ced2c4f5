// The program's place in the host's network run. Every network's
// EPREPROC.NET lists the external preprocessors the host's network software
// runs, one a line; the program keeps its own line, VORLIX.EXE, there, with
// the other preprocessor's line (one that holds "PEBRO") behind it. A line
// counts as the program's own when it holds "VORLIX.EXE" (any case).
//
// On a tree as MS-DOS left it the list is rewritten as the host's own tools
// do (the kept lines come out in upper case, the PEBRO line becomes the bare
// word PEBRO). On a WWIV 5 tree every line is a shell command with
// case-sensitive paths, and every line stays byte for byte: a sysop's own
// line ("/opt/vorlix/bin/VORLIX.EXE", "VORLIX.EXE /K") is the program's
// line, with its path and arguments. Only a list without one gets a line,
// before the first PEBRO line: "VORLIX.EXE" when the shell finds that name
// on the PATH, else the program's own file by its absolute path.
//
// An older install puts the program in the place of the host's network
// program NETWORK2.EXE, which then bears the name NET2.EXE.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hostdata/run.h"
#include "queue/queue_state.h"

namespace vorlix {

// Every network's list, in table order, gets the own line. A list that
// cannot be opened or written ends the run: "ERROR: Cannot open %s." and
// exit code 1.
void list_as_preprocessor(Run& run);
// Every network's list, in table order, loses the own line.
void unlist_as_preprocessor(Run& run);
// When NET2.EXE is there, it takes the name NETWORK2.EXE (replacing it).
void restore_network_program(Run& run);

// Restores the screen and starts `program` in place of this one with the
// argument list; returns only when it cannot be started.
void chain_to_program(Run& run, std::string_view program, const std::vector<std::string>& args);

// The registration phase of a run that is not incoming- or outgoing-only:
// NETWORK2 mode unlists; otherwise a DE512 run takes in its packet
// (`packet_path`, the host's argument as given), every list gets the own
// line, and a DE512 run ends with exit code 0; an ordinary run then gives
// the host program its name back.
void run_registration(Run& run, QueueState& queue_state, bool network2, bool de512,
                      std::string_view packet_path);

}  // namespace vorlix
