// The banner a verbose run shows at start: a CP437 box with the program's
// title and notice, then one line for each option that is on.
#pragma once

#include <string>

#include "hostdata/settings.h"

namespace vorlix {

// The banner's bytes, CP437, as they are printed.
std::string banner_text(const Settings& settings);

}  // namespace vorlix
