#include "driver/phases.h"

#include "console/file_helpers.h"
#include "console/output.h"
#include "driver/break_plan.h"
#include "driver/finish.h"
#include "fileserv/file_list_service.h"
#include "fileserv/file_request.h"
#include "inbound/analysis.h"
#include "inbound/file_part.h"
#include "inbound/taken_local.h"
#include "linking/callouts.h"
#include "linking/forward.h"
#include "linking/link_table.h"
#include "linking/registration.h"
#include "logs/extended_logs.h"
#include "platform/format.h"
#include "subs/post_tally.h"
#include "subs/sub_request.h"

// A phase whose work is not built yet has its call written out below, marked
// "PHASE NOT BUILT YET", at the place where it belongs; the work that builds
// it puts the call there.

namespace vorlix {

namespace {

bool panel_off(const Run& run) {
  return !run.out.panel;
}

// argv: the argument list as it was given. The packet file a DE512 run takes
// in is named by a host path, which is not cut to the length of an argument:
// a cut path would name another file.
void registration_phase(Run& run, const std::vector<std::string>& argv) {
  run_registration(run, network2_mode(run), de512_mode(run),
                   argv.size() > 1 ? std::string_view(argv[1]) : std::string_view());
}

}  // namespace

InboundServices inbound_services() {
  InboundServices services;
  services.serve_file_request = &serve_file_request;
  services.serve_file_list = &serve_file_list;
  services.tidy_transfers = &tidy_transfers;
  services.handle_sub_request = &handle_sub_request;
  services.count_post = &count_post;
  services.queue_post_tallies = &queue_post_tallies;
  services.write_extended_logs = &write_extended_logs;
  return services;
}

namespace {

void link_table_upkeep(Run& run) {
  // The conversion, the PEBRO.INI merge (its INI lines converted at once)
  // and, with kill_invalid, the clean-up.
  run_link_table_upkeep(run);
}

void callout_upkeep(Run& run) {
  for (int16_t network = 0; network < run.networks.count(); ++network) {
    update_callouts(run, network);
  }
}

void link_forwarding(Run& run) {
  if (run.incoming_only) return;
  // It prints a line end after each forwarded link when the panel is off.
  scan_links(run);
}

void local_net_analysis(Run& run, TakenLocalNet& taken) {
  if (run.settings.verbose) {
    show_heading(run.out,
                 format("net%u: Analyzing %s for Other Net packets..\n",
                        run.status.network_version(), run.current_network().name().c_str()));
  }
  if (!file_exists(run.fs, run.local_net_path) && !has_leftovers(run, run.net_dir))
    exit_program(run.out, 0);
  // Its result is not looked at: what went wrong is in the log.
  analyze_local_packets(run, inbound_services());
  taken.analysed();
  // The posts counted before an analysis that stopped early still reach
  // their tally files (the extended logs write them out when they run).
  flush_post_tallies(run);
  if (panel_off(run)) print(run.out, "\n");
}

}  // namespace

bool de512_mode(const Run& run) {
  return path_mentions(run.program_path, "DE512");
}

size_t de512_packet_argument(const Run& run) {
  return de512_mode(run) && run.args.size() > 1 ? 1 : 0;
}

bool network2_mode(const Run& run) {
  return path_mentions(run.program_path, "NETWORK2.EXE");
}

void run_phases(Run& run, TakenLocalNet& taken, const std::vector<std::string>& argv) {
  registration_phase(run, argv);
  link_table_upkeep(run);
  callout_upkeep(run);
  screen_begin(run.out);
  if (run.out.panel) publish_break_stage(run, {.local_net_known = true, .panel_up = true});
  link_forwarding(run);
  if (run.outgoing_only) exit_program(run.out, 0);
  local_net_analysis(run, taken);
  finish_run(run, taken, argv);
}

}  // namespace vorlix
