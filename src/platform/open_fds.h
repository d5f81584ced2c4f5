// Signal-safe access to the registry of open descriptors (ctrl_break.h):
// the handler takes each slot's descriptor (leaving the slot empty) and
// closes it.
#pragma once

namespace vorlix {

int take_open_fd(int slot);  // -1 when empty
int open_fd_slots();

}  // namespace vorlix
