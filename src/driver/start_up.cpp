#include "driver/start_up.h"

#include <algorithm>

#include "console/file_helpers.h"
#include "console/output.h"
#include "console/version.h"
#include "driver/banner.h"
#include "driver/break_plan.h"
#include "driver/command_line.h"
#include "driver/finish.h"
#include "driver/memory_check.h"
#include "driver/network_choice.h"
#include "driver/phases.h"
#include "driver/refusal.h"
#include "driver/run_lock.h"
#include "hostdata/host_data.h"
#include "inbound/taken_local.h"
#include "platform/ctrl_break.h"
#include "platform/format.h"
#include "subs/sub_tables.h"

namespace vorlix {

namespace {

// Made with the name the tree uses for new names (lower case in a tree whose
// host files are lower case). Looking for the directory instead of changing
// into it keeps the working directory fixed for the break handler.
void make_bad_packet_directory(Run& run) {
  if (!run.fs.is_directory("BADLINK")) run.fs.make_directory("BADLINK");
}

// The text of WWIV_NET.DAT without the blanks and line end around it; none
// when there is no such file.
std::optional<std::string> network_number_file_text(Run& run) {
  File f = open_read_shared(run.fs, "WWIV_NET.DAT");
  if (!f) return std::nullopt;
  std::string text(kArgumentLength, '\0');
  text.resize(f.read(text.data(), text.size()));
  f.close();
  text.resize(std::min(text.find_first_of(std::string("\0\x1a", 2)), text.size()));
  const char* blanks = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The network the run was asked for: the last ".n" argument, else WWIV_NET,
// else WWIV_NET.DAT, else the first network. One that is not a number or
// names no network of the table refuses the run: work done on another
// network than the one meant would be work nobody asked for.
void choose_network(Run& run, TakenLocalNet& taken) {
  std::optional<NetworkChoice> choice = network_argument(run.args, de512_packet_argument(run));
  if (!choice) {
    if (std::optional<std::string> env = run.sys.env("WWIV_NET")) {
      choice = NetworkChoice{"WWIV_NET=" + *env, *env};
    } else if (std::optional<std::string> file = network_number_file_text(run)) {
      choice = NetworkChoice{"WWIV_NET.DAT (" + *file + ")", *file};
    }
  }
  long index = 0;
  if (choice) {
    std::optional<long> number = network_number(choice->text);
    if (!number || *number >= run.networks.count()) {
      std::vector<std::string> names;
      for (const NetworkEntry& e : run.networks.entries) names.push_back(e.name());
      refuse_run(run, taken,
                 format("%s names no network; the networks here are %s.", choice->shown.c_str(),
                        network_list_text(names).c_str()));
    }
    index = *number;
  }
  run.networks.current = clamp_network_index(index, run.networks.count());
  run.net_dir = run.current_network().directory();
}

// As soon as the network table is read: the host reads local.net as soon as
// this run ends or dies, and sends every live packet of ours in it to
// dead.net, so a run that is to analyse it takes it out of the host's way
// before anything else can refuse the run, and before it waits for another.
void take_local_net_early(Run& run, TakenLocalNet& taken) {
  if (run.networks.unreadable || de512_mode(run) || !analyses_local_net(run)) return;
  choose_network(run, taken);
  run.local_net_path = run.net_dir + "local.net";
  taken.take(run);
}

void log_start_line(Run& run) {
  append_log(run.out, run.fs, run.network_log,
             format("#vorlix %s: under net%u (%s) [%s]", kVersionText, run.status.network_version(),
                    stamp_text(run.today).c_str(), run.current_network().name().c_str()));
}

}  // namespace

void take_arguments(Run& run, const std::vector<std::string>& argv) {
  run.given_args = argv;
  run.program_path = argv.empty() ? std::string() : own_program_path(argv[0]);
  run.args.clear();
  run.args.push_back(run.program_path);
  for (size_t i = 1; i < argv.size(); ++i) run.args.push_back(argv[i].substr(0, kArgumentLength));
}

void prepare_run(Run& run, SubsState& subs, const std::vector<std::string>& argv,
                 std::optional<RunLock>& lock, TakenLocalNet& taken) {
  take_arguments(run, argv);
  // The handler is there from the start, so that a break while the host's
  // files are read still says what happened; it logs once the log is known.
  publish_break_stage(run, {.host_data_loaded = false});
  install_break_handler();
  // A run as root on another user's BBS is refused before it touches
  // anything, local.net included; only the usage text is answered.
  if (!asks_for_usage(run.args, de512_mode(run))) refuse_superuser_on_others_bbs(run, taken);
  const uint64_t listings_before = load_network_table(run);
  // The take: right after the network table is read.
  take_local_net_early(run, taken);
  load_host_data_after_network_table(run, subs, listings_before);
  read_host_status(run);
  // Known from here on, so that a refusal is logged.
  LogPaths logs = set_log_paths(run.fs, run.config.gfiles_dir(), run.settings.packscan_log);
  run.network_log = logs.network_log;
  run.packscan_log_path = logs.packscan_log;
  publish_break_stage(run, {});
  choose_network(run, taken);
  run.local_net_path = run.net_dir + "local.net";
  // A local.net the host keeps for another program's sake is the host's to
  // read: the run says why and ends, so the host never takes that for done.
  if (std::optional<std::string> why = taken.refusal())
    refuse_run(run, taken, cannot_take_text(run, run.local_net_path, *why));
  // Start-up so far has only read (and taken local.net out of the host's
  // way); from here on the run changes the tree. A run that only answers
  // (the usage text, a refused /B) changes nothing and need not wait for
  // another run to end.
  taken.coming_to_run_lock();
  if (!switches_only_answer(run, subs) && takes_run_lock(run))
    lock.emplace(hold_run_lock(run, taken));
  taken.run_lock_settled(lock.has_value() || run.dry_run);
  make_bad_packet_directory(run);
  if (!check_memory(run)) finish_run(run, taken, argv);
  publish_break_stage(run, {.local_net_known = true});
}

void present_run(Run& run) {
  if (de512_mode(run)) run.settings.verbose = false;
  if (run.settings.verbose) print(run.out, banner_text(run.settings));
  read_switches(run);
  if (!de512_mode(run) && run.back_issue_switch.empty()) log_start_line(run);
  // After the start line, so that the log shows which run they belong to.
  // A warning is no failure: the run goes on as the files read.
  NoFailures warnings_only(run.out);
  for (const std::string& warning : run.start_warnings) {
    print(run.out, "WARNING: " + warning + "\n");
    append_log(run.out, run.fs, run.network_log, "!*!* " + warning);
  }
}

}  // namespace vorlix
