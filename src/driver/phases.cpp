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
void registration_phase(Run& run, QueueState& queue_state, const std::vector<std::string>& argv) {
  run_registration(run, queue_state, network2_mode(run), de512_mode(run),
                   argv.size() > 1 ? std::string_view(argv[1]) : std::string_view());
}

}  // namespace

InboundServices inbound_services(SubsState& subs, FileServState& files) {
  InboundServices services;
  services.serve_file_request = [&files](Run& run, HostQueue& queue, uint16_t node,
                                         const std::string& file_name) {
    return serve_file_request(run, files, queue, node, file_name);
  };
  services.serve_file_list = [&files](Run& run, HostQueue& queue, uint16_t node) {
    return serve_file_list(run, files, queue, node);
  };
  services.tidy_transfers = &tidy_transfers;
  services.handle_sub_request = [&subs](Run& run, HostQueue& queue, const Packet& packet,
                                        bool kept) {
    return handle_sub_request(run, subs, queue, packet, kept);
  };
  services.count_post = [&subs](Run& run, uint16_t main_type, uint16_t minor_type, uint32_t length,
                                std::string_view data) {
    count_post(run, subs, main_type, minor_type, length, data);
  };
  services.queue_post_tallies = [&subs](Run& run, HostQueue& queue) {
    queue_post_tallies(run, subs, queue);
  };
  services.write_extended_logs = [&subs](Run& run, QueueState& queue_state) {
    write_extended_logs(run, subs, queue_state);
  };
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

void link_forwarding(Run& run, QueueState& queue_state) {
  if (run.incoming_only) return;
  // It prints a line end after each forwarded link when the panel is off.
  scan_links(run, queue_state);
}

void local_net_analysis(Run& run, SubsState& subs, FileServState& files, QueueState& queue_state,
                        TakenLocalNet& taken) {
  if (run.settings.verbose) {
    show_heading(run.out,
                 format("net%u: Analyzing %s for Other Net packets..\n",
                        run.status.network_version(), run.current_network().name().c_str()));
  }
  if (!file_exists(run.fs, run.local_net_path) && !has_leftovers(run, run.net_dir))
    exit_program(run.out, 0);
  // Its result is not looked at: what went wrong is in the log.
  analyze_local_packets(run, queue_state, inbound_services(subs, files));
  taken.analysed();
  // The posts counted before an analysis that stopped early still reach
  // their tally files (the extended logs write them out when they run).
  flush_post_tallies(run, subs);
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

void run_phases(Run& run, SubsState& subs, FileServState& files, QueueState& queue_state,
                TakenLocalNet& taken, const std::vector<std::string>& argv) {
  registration_phase(run, queue_state, argv);
  link_table_upkeep(run);
  callout_upkeep(run);
  screen_begin(run.out);
  if (run.out.panel) publish_break_stage(run, {.local_net_known = true, .panel_up = true});
  link_forwarding(run, queue_state);
  if (run.outgoing_only) exit_program(run.out, 0);
  local_net_analysis(run, subs, files, queue_state, taken);
  finish_run(run, taken, argv);
}

}  // namespace vorlix
