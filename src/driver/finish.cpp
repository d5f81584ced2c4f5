#include "driver/finish.h"

#include "console/output.h"
#include "linking/registration.h"

namespace vorlix {

namespace {

[[noreturn]] void hand_over_or_end(Run& run, const std::vector<std::string>& argv, int code) {
  // Found as a normal or hidden file, in any case; started by the name it
  // has on disk, so that a hidden one is the one that runs.
  std::vector<DirEntry> net2 = run.fs.find("NET2.EXE", true);
  if (!net2.empty()) chain_to_program(run, net2.front().name, argv);
  exit_program(run.out, code);
}

}  // namespace

void finish_run(Run& run, TakenLocalNet& taken, const std::vector<std::string>& argv, int code) {
  taken.give_back_on_stop(run);
  hand_over_or_end(run, argv, code);
}

}  // namespace vorlix
