// What the Ctrl-Break handlers of posix/ and win/ read, signal-safe: the
// plan last published (ctrl_break.h), and the registry of open descriptors,
// each of which the handler takes (leaving its slot empty) and closes.
#pragma once

#include "platform/ctrl_break.h"

namespace vorlix {

// None until the driver publishes one.
const BreakPlan* published_break_plan() noexcept;

int take_open_fd(int slot);  // -1 when empty
int open_fd_slots();

}  // namespace vorlix
