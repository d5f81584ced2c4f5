#include "driver/finish.h"

#include "console/file_helpers.h"
#include "console/output.h"
#include "linking/registration.h"

namespace vorlix {

void finish_run(Run& run, const std::vector<std::string>& argv) {
  if (file_exists(run.fs, "NET2.EXE")) chain_to_program(run, "NET2.EXE", argv);
  exit_program(run.out, 0);
}

}  // namespace vorlix
