// One run at a time on a BBS tree: a run holds an exclusive lock on
// VORLIX.LCK in the BBS main directory until it ends. A second run waits for
// it (VORLIX_LOCK_WAIT seconds, 60 by default), then ends with exit code 1
// having changed nothing.
#pragma once

#include "hostdata/run.h"
#include "platform/system.h"

namespace vorlix {

inline constexpr char kLockFile[] = "VORLIX.LCK";

// How long to wait for another run, in milliseconds.
unsigned lock_wait_ms(System& sys);
// False for a dry run on a tree without the lock file, which it does not make.
bool takes_run_lock(Run& run);
RunLock hold_run_lock(Run& run);

}  // namespace vorlix
