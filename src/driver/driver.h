// The program's main: start-up, the command line, the phases in their order
// and the ways a run ends.
#pragma once

namespace vorlix {

int vorlix_main(int argc, char** argv);

}  // namespace vorlix
