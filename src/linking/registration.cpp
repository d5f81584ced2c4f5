#include "linking/registration.h"

#include "console/output.h"

namespace vorlix {

void chain_to_program(Run& run, std::string_view program, const std::vector<std::string>& args) {
  screen_end(run.out);
  // What we printed must reach the console before another program owns it.
  run.out.console->flush();
  run.sys.exec_in_place(program, args);
}

}  // namespace vorlix
