// The Windows side of the platform layer, built on Windows only: each
// interface of src/platform filled with Win32 calls, and nothing that
// another folder of the program includes. It owns
//   fs.cpp                   DosFs, its handles (sharing modes as Windows has
//                            them) and the per-system host-file functions
//   host_names.*             the names of a directory for path resolution
//   system.cpp               System, the run lock, shell quoting for cmd.exe,
//                            the hand-over to another program
//   console.*                Console and Keyboard on the Windows console
//   ctrl_break.cpp           the console control handler
//   host_access.cpp          owners, access and commands for the setup check
//   text.*                   UTF-8 and UTF-16, <windows.h>, retried renames
//   unique_name.cpp          the seed of the unique names
// and this file, which makes them the native ones.
#include "platform/console.h"
#include "platform/dos_fs.h"
#include "platform/system.h"

namespace vorlix {

std::unique_ptr<DosFs> make_native_fs() {
  return make_windows_fs();
}
std::unique_ptr<DosFs> make_native_fs(std::string_view drive_map) {
  return make_windows_fs(drive_map);
}
std::unique_ptr<System> make_native_system() {
  return make_windows_system();
}
std::unique_ptr<Console> make_native_console(const ConsoleOptions& options) {
  return make_windows_console(options);
}
std::unique_ptr<Keyboard> make_native_keyboard() {
  return make_windows_keyboard();
}

}  // namespace vorlix
