// vorlix --check: a check of the BBS's set-up that changes nothing (no lock
// file, no log line, no packet) and does no network work. One line per
// finding, "<file>[:<line>]: error|warning|note: <what, and what to do>", then
// a summary line. An error is something that will not work as the sysop
// wrote it.
#pragma once

#include <string_view>

#include "hostdata/run.h"

namespace vorlix {

// 1 when an error was found, else 0. `system_config` is where the system's
// configuration lies ("/etc": the enabled timers, /etc/default/vorlix-<user>).
int run_setup_check(Run& run, std::string_view system_config = "/etc");

}  // namespace vorlix
