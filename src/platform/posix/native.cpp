// The POSIX layer as the system the program was built for, under the names
// the driver, the tools and the tests use.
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
