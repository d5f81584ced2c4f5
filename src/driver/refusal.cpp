#include "driver/refusal.h"

#include "console/file_helpers.h"
#include "console/output.h"
#include "driver/finish.h"
#include "driver/phases.h"

namespace vorlix {

namespace {

void report_refusal(Run& run, const std::string& what, bool create_log) {
  print(run.out, "ERROR: " + what + "\n");
  // A refusal while the host's files are read: the log is where CONFIG.DAT
  // says, once it has said so.
  const std::string gfiles = run.config.gfiles_dir();
  if (run.network_log.empty() && !gfiles.empty() && run.fs.is_directory(gfiles)) {
    run.network_log = set_log_paths(run.fs, gfiles, "").network_log;
  }
  if (!run.network_log.empty() && (create_log || file_exists(run.fs, run.network_log))) {
    append_log(run.out, run.fs, run.network_log, "!*!* " + what);
  }
}

}  // namespace

void refuse_run(Run& run, TakenLocalNet& taken, const std::string& what, bool create_log) {
  report_refusal(run, what, create_log);
  // In the place of the host's network program, the host's network run must
  // go on all the same.
  if (network2_mode(run)) finish_run(run, taken, run.given_args, 1);
  exit_program(run.out, 1);
}

}  // namespace vorlix
