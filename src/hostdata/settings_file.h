// The settings file: VORLIX.DAT in the BBS main directory, or the [VORLIX]
// section of WWIV.INI; the REMNOTE list; the packscan counters; the panel.
#pragma once

#include "hostdata/run.h"

namespace vorlix {

// Defaults, the settings file and the REMNOTE list (run after DIRS.DAT).
void load_settings(Run& run);
// The packscan counters and the panel set-up (run after SUBS.DAT).
void finish_settings(Run& run);

}  // namespace vorlix
