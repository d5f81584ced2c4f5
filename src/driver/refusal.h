// A run refused once start-up has begun: what cannot be meant (a network
// choice that names no network, a /B for a sub or node that is not there)
// and what cannot work (a lock file that cannot be had, a run as the
// superuser on another user's BBS). The reason goes to the console and to
// the network log; the run ends with code 1, in the place of the host's
// network program through finish_run, so that NET2.EXE still runs.
#pragma once

#include <string>

#include "hostdata/run.h"
#include "inbound/taken_local.h"

namespace vorlix {

// Prints "ERROR: <what>\n", appends "!*!* <what>" to the network log (only
// to a log that is there already when `create_log` is false) and ends the
// run.
// `taken`: what a way out owes the host for its local.net.
[[noreturn]] void refuse_run(Run& run, TakenLocalNet& taken, const std::string& what,
                             bool create_log = true);

}  // namespace vorlix
