// vorlix-dump: shows what is in packet files (see tools/README.md).
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos_fs.h"
#include "platform/system.h"
#include "tools/dump.h"

// Connects dump_main to the native file system, system and consoles, with errors on descriptor 2.
// The arguments keep the program name first, and both consoles are flushed before dump_main's
// result becomes the exit code.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto fs = vorlix::make_native_fs();
  auto sys = vorlix::make_native_system();
  auto out = vorlix::make_native_console();
  vorlix::ConsoleOptions err_options;
  err_options.fd = 2;
  auto err = vorlix::make_native_console(err_options);
  int code = vorlix::dump_main(args, *fs, *sys, *out, *err);
  out->flush();
  err->flush();
  return code;
}
