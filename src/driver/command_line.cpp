#include "driver/command_line.h"

#include <optional>
#include <string_view>

#include "console/output.h"
#include "driver/network_choice.h"
#include "driver/phases.h"
#include "driver/refusal.h"
#include "hostdata/contacts.h"
#include "hostdata/file_list.h"
#include "platform/format.h"
#include "queue/host_queue.h"
#include "subs/back_issues.h"
#include "subs/sub_request.h"
#include "subs/sub_tables.h"

namespace vorlix {

namespace {

constexpr const char* kUsageLines[] = {
    "VORLIX [.[n]][/I][/O]\n\n",
    "[.[n]]: n indicates the network in which Vorlix will scan\n",
    "[/B:[node],[subtype]]: Send back Issue subs to [node] for [subtype]\n",
    "  [/I]: Analyzes incoming data only\n",
    "  [/O]: Analyzes outgoing data only\n",
    "  [/K]: kill invalid vorlix connections. Uses <> signs in BBS list to deturmine\n",
};

// Node numbers and sub type numbers are 16-bit on the networks; a figure
// outside that range names no node and no numbered sub type, where a cut to
// 16 bits would name a wrong one.
bool fits_16_bits(long value) {
  return value > 0 && value <= 0xFFFF;
}

bool network_has_node(Run& run, uint16_t node) {
  load_system_list(run, run.networks.current);
  for (const SystemRecord& r : run.system_list) {
    if (r.node() == node) return true;
  }
  return false;
}

// The refusal of /B for this argument (without "ERROR: "), or none when back
// issues are sent. Back issues for a sub that is no network sub of this
// network, or for a node it does not have, would be sent to nobody.
std::optional<std::string> back_issue_refusal(Run& run, const SubsState& subs,
                                              const BackIssueTarget& target) {
  if (run.settings.back_issue_count == 0) {
    return "must set subsend option in VORLIX.DAT or WWIV.INI";
  }
  if (target.node == 0) return "VORLIX needs a node to send to.";
  if (!target.has_sub_type()) return "VORLIX needs a sub type to send";
  const std::string network = run.current_network().name();
  const std::string key = target.sub_type != 0 ? std::to_string(target.sub_type) : target.sub_name;
  if (!find_sub_by_type(run, subs, run.networks.current, key)) {
    return format("sub type %s is no network sub of %s on this BBS (SUBS.XTR); nothing was sent.",
                  key.c_str(), network.c_str());
  }
  if (!network_has_node(run, target.node)) {
    return format("%s has no node @%u (BBSDATA.NET); nothing was sent.", network.c_str(),
                  unsigned{target.node});
  }
  return std::nullopt;
}

// The letter of a switch argument, or '\0' when it is none.
char switch_letter(const std::string& arg) {
  if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) return '\0';
  return arg.size() > 1 ? arg[1] : '\0';
}

[[noreturn]] void send_back_issues_now(Run& run, SubsState& subs, QueueState& queue_state,
                                       TakenLocalNet& taken, const std::string& arg) {
  run.settings.pretty = false;
  run.out.panel_ready = false;
  run.out.panel = false;
  BackIssueTarget target = parse_back_issue_switch(arg);
  if (std::optional<std::string> refusal = back_issue_refusal(run, subs, target)) {
    refuse_run(run, taken, *refusal);
  }
  std::string shown = target.sub_type != 0 ? format("%u", target.sub_type) : target.sub_name;
  print(run.out,
        format("Back Issue Subs Sending to @%u for subtype: %s\n", target.node, shown.c_str()));
  SubAnswer answer;
  bool committed = false;
  {
    // Runs outside the analysis, so it queues and commits on its own, once a
    // commit cut off in an earlier run is finished. Its log lines say what
    // was sent, so they follow the commit.
    queue_state.blocked = !recover_host_queue(run, queue_state);
    HostQueue queue(run, queue_state);
    handle_sub_request(run, subs, queue, target.node, target.sub_type, target.sub_name, true,
                       &answer);
    committed = !queue_state.blocked && !answer.failed && queue.commit();
  }
  if (!committed) {
    print(run.out, format("\nERROR: The back issue subs for @%u could not be queued; nothing "
                          "was sent.\n",
                          target.node));
    append_log(run.out, run.fs, run.network_log,
               format("!*!* Back issue subs for @%u, subtype %s could not be queued; nothing "
                      "was sent.",
                      target.node, shown_name(shown).c_str()));
    exit_program(run.out, 1);
  }
  for (const std::string& line : answer.log_lines)
    append_log(run.out, run.fs, run.network_log, line);
  print(run.out, "\n");
  exit_program(run.out, 0);
}

}  // namespace

std::string usage_text() {
  std::string text;
  for (const char* line : kUsageLines) text += line;
  return text;
}

BackIssueTarget parse_back_issue_switch(std::string_view arg) {
  BackIssueTarget target;
  if (arg.size() > 2 && arg[2] == ':') {
    long node = leading_number(arg.substr(3));
    if (fits_16_bits(node)) target.node = static_cast<uint16_t>(node);
  }
  size_t comma = arg.find(',');
  if (comma != std::string_view::npos) {
    std::string_view text = arg.substr(comma + 1);
    long number = leading_number(text);
    if (fits_16_bits(number)) {
      target.sub_type = static_cast<uint16_t>(number);
    } else {
      target.sub_name = std::string(text);
    }
  }
  return target;
}

void send_back_issues_if_asked(Run& run, SubsState& subs, QueueState& queue_state,
                               TakenLocalNet& taken) {
  if (!run.back_issue_switch.empty())
    send_back_issues_now(run, subs, queue_state, taken, run.back_issue_switch);
}

bool analyses_local_net(const Run& run) {
  if (run.periodic) return false;
  for (size_t i = 1; i < run.args.size(); ++i) {
    const char letter = switch_letter(run.args[i]);
    if (letter == '?' || letter == 'O' || letter == 'o' || letter == 'B' || letter == 'b')
      return false;
  }
  return true;
}

bool asks_for_usage(const std::vector<std::string>& argv, bool de512) {
  for (size_t i = 1; i < argv.size(); ++i) {
    if (de512 && i == 1) continue;
    if (switch_letter(argv[i]) == '?') return true;
  }
  return false;
}

bool switches_only_answer(Run& run, const SubsState& subs) {
  for (size_t i = 1; i < run.args.size(); ++i) {
    if (i == de512_packet_argument(run)) continue;
    const char letter = switch_letter(run.args[i]);
    if (letter == '?') return true;
    if (letter == 'B' || letter == 'b') {
      return back_issue_refusal(run, subs, parse_back_issue_switch(run.args[i])).has_value();
    }
  }
  return false;
}

void read_switches(Run& run) {
  for (size_t i = 1; i < run.args.size(); ++i) {
    if (i == de512_packet_argument(run)) continue;
    const std::string& arg = run.args[i];
    switch (switch_letter(arg)) {
      case '?':
        for (const char* line : kUsageLines) print(run.out, line);
        exit_program(run.out, 0);
      case 'B':
      case 'b':
        // Sent once what runs before left is finished (send_back_issues_if_asked).
        run.back_issue_switch = arg;
        return;
      case 'I':
      case 'i':
        run.incoming_only = true;
        break;
      case 'O':
      case 'o':
        run.outgoing_only = true;
        break;
      case 'K':
      case 'k':
        run.settings.kill_invalid = true;
        break;
      default:
        // Old EPREPROC.NET lines carry switches of other days: the run goes
        // on, but says what it did not take.
        if (switch_letter(arg) != '\0' || arg == "/" || arg == "-") {
          run.start_warnings.push_back(
              format("unknown switch %s ignored (the switches are /I /O /K /B /?).", arg.c_str()));
        }
        break;
    }
  }
}

}  // namespace vorlix
