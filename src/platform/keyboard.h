// The terminal settings the keyboard changed, reachable from every way out of
// the program: the keyboard's destructor, exit, the break handler and the
// start of another program in place of this one.
#pragma once

namespace vorlix {

// Gives the terminal back the settings it had before the keyboard took it;
// does nothing when they were given back already. Async-signal-safe.
void restore_keyboard_settings() noexcept;

}  // namespace vorlix
