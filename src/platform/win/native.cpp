// The Windows layer as the system the program was built for, under the names
// the driver, the tools and the tests use.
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
