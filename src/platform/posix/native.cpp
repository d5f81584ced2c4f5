// The POSIX side of the platform layer, built on every system but Windows:
// each interface of src/platform filled with POSIX calls, and nothing that
// another folder of the program includes. It owns
//   fs.cpp, fs_handle.cpp    DosFs and its descriptors (sharing modes as OFD
//                            locks), the per-system host-file functions
//   host_names.*             the names of a directory for path resolution,
//                            and the listings the file system keeps
//   background.*             the worker thread and the helper processes a
//                            file system runs beside the program
//   system.cpp, run_lock.cpp System, the run lock, shell quoting
//   console.cpp, keyboard.cpp  Console on a descriptor, the terminal's keys
//   ctrl_break.cpp           the SIGINT handler
//   host_access.cpp          owners, access and commands for the setup check
//   unique_name.cpp          the seed of the unique names
// and this file, which makes them the native ones.
#include "platform/console.h"
#include "platform/dos_fs.h"
#include "platform/system.h"

namespace vorlix {

std::unique_ptr<DosFs> make_native_fs() {
  return make_posix_fs();
}
std::unique_ptr<DosFs> make_native_fs(std::string_view drive_map) {
  return make_posix_fs(drive_map);
}
std::unique_ptr<System> make_native_system() {
  return make_posix_system();
}
std::unique_ptr<Console> make_native_console(const ConsoleOptions& options) {
  return make_posix_console(options);
}
std::unique_ptr<Keyboard> make_native_keyboard() {
  return make_posix_keyboard(0);
}

std::string own_program_path(std::string_view argv0) {
  return std::string(argv0);
}

bool path_mentions(std::string_view path, std::string_view name) {
  return path.find(name) != std::string_view::npos;
}

}  // namespace vorlix
