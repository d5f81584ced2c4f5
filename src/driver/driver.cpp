#include "driver/driver.h"

#include <algorithm>
#include <optional>

#include "console/output.h"
#include "console/version.h"
#include "driver/command_line.h"
#include "driver/finish.h"
#include "driver/help_text.h"
#include "driver/leftovers.h"
#include "driver/options.h"
#include "driver/periodic.h"
#include "driver/phases.h"
#include "driver/queue_listing.h"
#include "driver/setup_check.h"
#include "driver/start_up.h"
#include "hostdata/host_data.h"
#include "platform/console.h"
#include "platform/dos_fs.h"
#include "platform/format.h"
#include "platform/overlay_fs.h"
#include "platform/system.h"
#include "queue/host_queue.h"

namespace vorlix {

namespace {

// --help, -h and --version answer a Unix user without starting a network
// run; the first of them in the list decides.
std::optional<int> answer_info_switch(Console& console, const std::vector<std::string>& argv) {
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "--help" || argv[i] == "-h") {
      console.write(help_text());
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

bool has_argument(const std::vector<std::string>& argv, std::string_view arg) {
  return std::find(argv.begin() + (argv.empty() ? 0 : 1), argv.end(), arg) != argv.end();
}

// --check and --queue read the BBS's files and change none of them: no lock,
// no log line, no network work.
std::optional<int> answer_check_or_queue(Console& console, const std::vector<std::string>& argv) {
  const bool check = has_argument(argv, "--check");
  const bool queue = has_argument(argv, "--queue");
  if (!check && !queue) {
    // A script's "vorlix --json" must not become a real run.
    if (!has_argument(argv, "--json")) return std::nullopt;
    console.write("vorlix: --json goes with --queue: vorlix --queue --json\n");
    console.flush();
    return 2;
  }
  // A stray word ("--queue -json" mistyped, "--queue all") would otherwise
  // give an answer other than the one asked for, without a word.
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--check" || arg == "--queue" || (queue && !check && arg == "--json")) continue;
    console.write(format("vorlix: %s takes no %s%s; nothing was done.\n",
                         check ? "--check" : "--queue", arg.c_str(),
                         check ? "" : " (only --json, for scripts)"));
    console.write(usage_line());
    console.flush();
    return 2;
  }
  std::unique_ptr<DosFs> fs = make_native_fs();
  std::unique_ptr<System> sys = make_native_system();
  std::unique_ptr<Keyboard> keyboard = make_native_keyboard();
  Run run(*fs, *sys, console, *keyboard);
  int code = 0;
  try {
    code = check ? run_setup_check(run) : run_queue_listing(run, has_argument(argv, "--json"));
  } catch (const ProgramExit& end) {
    code = end.code;
  }
  console.flush();
  return code;
}

// Without the host's network table no network is known: links, the link
// table's upkeep and clean-up, call-outs, every network's files would be
// worked on as if the default network were the only one. The run says so
// and does nothing.
void refuse_without_network_table(Run& run, TakenLocalNet& taken,
                                  const std::vector<std::string>& argv) {
  std::string what = run.config.data_dir() + "NETWORKS.DAT";
  if (!run.networks.unreadable_reason.empty()) what += ": " + run.networks.unreadable_reason;
  print(run.out, format("ERROR: Cannot read %s; this run does no work.\n", what.c_str()));
  append_log(run.out, run.fs, run.network_log,
             format("!*!* Cannot read %s; this run does no work.", what.c_str()));
  finish_run(run, taken, argv, 1);
}

// Takes every `option` out of the argument list (so that it is no
// argument of a mode, such as DE512's packet file); true when there was one.
bool take_option(std::vector<std::string>& argv, const char* option) {
  auto at = std::remove(argv.begin() + (argv.empty() ? 0 : 1), argv.end(), option);
  bool found = at != argv.end();
  argv.erase(at, argv.end());
  return found;
}

void show_dry_run_changes(Console& console, const OverlayDosFs& overlay) {
  std::vector<std::string> changes = overlay.changes();
  if (changes.empty()) {
    console.write("Dry run: nothing was changed; a real run would change no file of the BBS.\n");
  } else {
    console.write("Dry run: nothing was changed; a real run would have written:\n");
    for (const std::string& line : changes) console.write("  " + line + "\n");
  }
  console.flush();
}

}  // namespace

void run_program(Run& run, QueueState& queue_state, const std::vector<std::string>& argv) {
  std::optional<RunLock> lock;
  SubsState subs;
  FileServState files;
  // What the run owes the host for the local.net it takes.
  TakenLocalNet taken(queue_state);
  try {
    prepare_run(run, subs, argv, lock, taken);
    if (run.periodic) {
      run.outgoing_only = true;
      // A timer starts it every few minutes: with nothing to do it leaves
      // no trace, not even the start line.
      if (!periodic_has_work(run)) exit_program(run.out, 0);
    }
    if (run.dry_run) {
      // Log lines come between the console lines; the panel would hide them.
      run.settings.pretty = false;
      run.out.panel_ready = false;
    }
    present_run(run);
    if (run.networks.unreadable) refuse_without_network_table(run, taken, argv);
    // A commit cut off in an earlier run is finished before any phase
    // queues packets for the host, and what runs before left taken is
    // finished before this run's own work.
    queue_state.blocked = !recover_host_queue(run, queue_state);
    finish_leftovers(run, subs, files, queue_state);
    send_back_issues_if_asked(run, subs, queue_state, taken);
    run_phases(run, subs, files, queue_state, taken, argv);
  } catch (const ProgramExit&) {
    // A way out before the analysis gives the host back its local.net while
    // the run lock is still held.
    taken.give_back_on_stop(run);
    give_back_after_early_refusal(run, queue_state, taken);
    throw;
  }
}

namespace {

// A mistyped option must not run for real: refused before anything else,
// with nothing looked at and nothing changed. The exit code when refused.
std::optional<int> refuse_unknown_option(const std::vector<std::string>& args,
                                         const std::string& own_path, bool de512) {
  std::optional<UnknownOption> unknown =
      unknown_option(args, de512 ? 1 : 0, path_mentions(own_path, "NETWORK2.EXE"));
  if (!unknown) return std::nullopt;
  ConsoleOptions to_stderr;
  to_stderr.fd = 2;
  std::unique_ptr<Console> err = make_native_console(to_stderr);
  err->write(format("vorlix: %s; nothing was done.\n", unknown->text.c_str()));
  err->write(usage_line());
  err->flush();
  return 2;
}

// The file system a dry run changes instead of the real one; none, said,
// when it has no scratch directory.
std::unique_ptr<OverlayDosFs> make_dry_run_overlay(Console& console, DosFs& fs) {
  auto overlay = std::make_unique<OverlayDosFs>(fs);
  if (!overlay->usable()) {
    console.write("ERROR: Cannot make a scratch directory for the dry run (TMPDIR).\n");
    console.flush();
    return nullptr;
  }
  return overlay;
}

// With the run lock released and the run's files closed, the host's own
// processing takes what the periodic run committed, and whatever else
// waits for it. A failure the run logged shows in its exit code, so that
// the timer's unit is marked failed; work put off by design does not.
int end_periodic_run(Run& run, QueueState& queue_state, bool dry_run) {
  int code = 0;
  if (!dry_run && !run.networks.unreadable && !run_host_processing(run, queue_state)) code = 1;
  return periodic_exit_code(run, code);
}

}  // namespace

int vorlix_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  ignore_broken_pipe();
  const std::string own_path = args.empty() ? std::string() : own_program_path(args[0]);
  const bool de512 = path_mentions(own_path, "DE512");
  if (std::optional<int> code = refuse_unknown_option(args, own_path, de512)) return *code;
  std::unique_ptr<Console> console = make_native_console();
  if (std::optional<int> code = answer_info_switch(*console, args)) return *code;
  if (std::optional<int> code = answer_check_or_queue(*console, args)) return *code;
  const bool dry_run = take_option(args, "--dry-run");
  const bool periodic = take_option(args, "--periodic");
  std::unique_ptr<DosFs> fs = make_native_fs();
  // The usage text is an answer anywhere; elsewhere than in a BBS main
  // directory the run is refused at its first host file.
  if (!in_bbs_main_directory(*fs) && asks_for_usage(args, de512)) {
    console->write(usage_text());
    console->flush();
    return 0;
  }
  std::unique_ptr<OverlayDosFs> overlay;
  if (dry_run && !(overlay = make_dry_run_overlay(*console, *fs))) return 1;
  std::unique_ptr<System> sys = make_native_system();
  std::unique_ptr<Keyboard> keyboard = make_native_keyboard();
  Run run(overlay ? static_cast<DosFs&>(*overlay) : *fs, *sys, *console, *keyboard);
  run.dry_run = dry_run;
  run.periodic = periodic;
  run.out.log_to_console = dry_run;
  // What the queue keeps across the commits of this run.
  QueueState queue_state;
  int code = 0;
  try {
    run_program(run, queue_state, args);
  } catch (const ProgramExit& end) {
    code = end.code;
  }
  if (periodic && code == 0) code = end_periodic_run(run, queue_state, dry_run);
  console->flush();
  if (overlay) show_dry_run_changes(*console, *overlay);
  return code;
}

}  // namespace vorlix
