#include "driver/command_line.h"

#include "console/output.h"
#include "driver/network_choice.h"
#include "driver/phases.h"
#include "packets/host_queue.h"
#include "platform/format.h"
#include "subs/sub_request.h"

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

[[noreturn]] void refuse(Run& run, const char* message) {
  print(run.out, message);
  exit_program(run.out, 1);
}

// The refusal of /B for this argument, or none when back issues are sent.
const char* back_issue_refusal(const Run& run, const BackIssueTarget& target) {
  if (run.settings.back_issue_count == 0) {
    return "ERROR: must set subsend option in VORLIX.DAT or WWIV.INI\n";
  }
  if (target.node == 0) return "ERROR: VORLIX needs a node to send to.\n";
  if (!target.has_sub_type()) return "ERROR: VORLIX needs a sub type to send\n";
  return nullptr;
}

// The letter of a switch argument, or '\0' when it is none.
char switch_letter(const std::string& arg) {
  if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) return '\0';
  return arg.size() > 1 ? arg[1] : '\0';
}

[[noreturn]] void send_back_issues_now(Run& run, const std::string& arg) {
  run.settings.pretty = false;
  run.out.panel_ready = false;
  run.out.panel = false;
  BackIssueTarget target = parse_back_issue_switch(arg);
  if (const char* refusal = back_issue_refusal(run, target)) refuse(run, refusal);
  std::string shown = target.sub_type != 0 ? format("%u", target.sub_type) : target.sub_name;
  print(run.out,
        format("Back Issue Subs Sending to @%u for subtype: %s\n", target.node, shown.c_str()));
  {
    // Runs outside the analysis, so it queues and commits on its own, once a
    // commit cut off in an earlier run is finished.
    run.host_queue_blocked = !recover_host_queue(run);
    HostQueue queue(run);
    handle_sub_request(run, queue, target.node, target.sub_type, target.sub_name, true);
    queue.commit();
  }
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

void send_back_issues_if_asked(Run& run) {
  if (!run.back_issue_switch.empty()) send_back_issues_now(run, run.back_issue_switch);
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

bool switches_only_answer(const Run& run) {
  for (size_t i = 1; i < run.args.size(); ++i) {
    const char letter = switch_letter(run.args[i]);
    if (letter == '?') return true;
    if (letter == 'B' || letter == 'b') {
      return back_issue_refusal(run, parse_back_issue_switch(run.args[i])) != nullptr;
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
        break;
    }
  }
}

}  // namespace vorlix
