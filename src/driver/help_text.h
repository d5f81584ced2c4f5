// What `vorlix --help` says: the command line, the modes, the settings, the
// environment, the exit codes and the log tags, as the README and the manual
// page say them. (/? gives the DOS program's own six usage lines.)
#pragma once

#include <string>

namespace vorlix {

std::string help_text();

}  // namespace vorlix
