// Windows only: what the break handler needs of the console to leave it as
// the user had it, without the Console object.
#pragma once

namespace vorlix {

// Makes the user's screen buffer the active one again (the panel draws on a
// buffer of its own) with its colours and cursor. Safe to call twice.
void leave_console_screen() noexcept;

}  // namespace vorlix
