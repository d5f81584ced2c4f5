// One run at a time on a BBS tree: a run holds an exclusive lock on
// VORLIX.LCK in the BBS main directory until it ends. A second run waits for
// it (VORLIX_LOCK_WAIT seconds, 60 by default), then ends with exit code 1
// having changed nothing.
#pragma once

#include "hostdata/run.h"
#include "inbound/taken_local.h"
#include "platform/system.h"

namespace vorlix {

inline constexpr char kLockFile[] = "VORLIX.LCK";

// How long to wait for another run, in milliseconds.
unsigned lock_wait_ms(System& sys);
// False for a dry run on a tree without the lock file, which it does not make.
bool takes_run_lock(Run& run);
// A lock file that cannot be opened or locked (not another run) refuses the
// run at once, naming the file, its owner and the reason.
RunLock hold_run_lock(Run& run, TakenLocalNet& taken);
// A run as the superuser in a BBS main directory that belongs to another
// user is refused ("run it as <owner>").
void refuse_superuser_on_others_bbs(Run& run, TakenLocalNet& taken);

}  // namespace vorlix
