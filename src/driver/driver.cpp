#include "driver/driver.h"

#include <optional>

#include "console/output.h"
#include "console/version.h"
#include "driver/command_line.h"
#include "driver/finish.h"
#include "driver/phases.h"
#include "driver/start_up.h"
#include "packets/host_queue.h"
#include "platform/console.h"
#include "platform/dos_fs.h"
#include "platform/format.h"
#include "platform/system.h"

namespace vorlix {

namespace {

// --help, -h and --version answer a Unix user without starting a network
// run; the first of them in the list decides.
std::optional<int> answer_info_switch(Console& console, const std::vector<std::string>& argv) {
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "--help" || argv[i] == "-h") {
      console.write(usage_text());
    } else if (argv[i] == "--version") {
      console.write(
          format("VORLIX Network Preprocessor %s, built %s\n", kVersionText, build_stamp()));
    } else {
      continue;
    }
    console.flush();
    return 0;
  }
  return std::nullopt;
}

// Without the host's network table no network is known: links, the link
// table's upkeep and clean-up, call-outs, every network's files would be
// worked on as if the default network were the only one. The run says so
// and does nothing.
void refuse_without_network_table(Run& run, const std::vector<std::string>& argv) {
  const std::string path = run.config.data_dir() + "NETWORKS.DAT";
  print(run.out, format("ERROR: Cannot read %s; this run does no work.\n", path.c_str()));
  append_log(run.out, run.fs, run.network_log,
             format("!*!* Cannot read %s; this run does no work.", path.c_str()));
  finish_run(run, argv, 1);
}

}  // namespace

void run_program(Run& run, const std::vector<std::string>& argv) {
  std::optional<RunLock> lock;
  prepare_run(run, argv, lock);
  present_run(run);
  if (run.networks.unreadable) refuse_without_network_table(run, argv);
  // A commit cut off in an earlier run is finished before any phase queues
  // packets for the host.
  run.host_queue_blocked = !recover_host_queue(run);
  run_phases(run, argv);
}

int vorlix_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  ignore_broken_pipe();
  std::unique_ptr<Console> console = make_posix_console();
  if (std::optional<int> code = answer_info_switch(*console, args)) return *code;
  std::unique_ptr<DosFs> fs = make_posix_fs();
  std::unique_ptr<System> sys = make_posix_system();
  std::unique_ptr<Keyboard> keyboard = make_posix_keyboard();
  Run run(*fs, *sys, *console, *keyboard);
  try {
    run_program(run, args);
  } catch (const ProgramExit& end) {
    console->flush();
    return end.code;
  }
}

}  // namespace vorlix
