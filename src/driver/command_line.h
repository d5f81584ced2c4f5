// The command-line switches of a run: ? (usage), B (back issues now), I, O
// and K, each after "/" or "-", handled in argument order. Arguments that are
// not switches are left to the phases that use them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/run.h"
#include "inbound/taken_local.h"
#include "queue/queue_state.h"
#include "subs/subs_state.h"

namespace vorlix {

// The usage text, the six lines as they are printed.
std::string usage_text();

// What /B:node,subtype names. A node of 0 means none was given; a sub type is
// either a number (sub_type) or a name (sub_name).
struct BackIssueTarget {
  uint16_t node = 0;
  uint16_t sub_type = 0;
  std::string sub_name;
  bool has_sub_type() const { return sub_type != 0 || !sub_name.empty(); }
};
BackIssueTarget parse_back_issue_switch(std::string_view arg);

// Reads every switch of run.args in order. "?" ends the program; "B" is
// kept in run.back_issue_switch and ends the reading.
void read_switches(Run& run);
// Sends the back issues "B" asked for and ends the program; does nothing
// when it was not given.
void send_back_issues_if_asked(Run& run, SubsState& subs, QueueState& queue_state,
                               TakenLocalNet& taken);

// True when the run will analyse local.net (no "O", "B" or "?", not a
// periodic run), so that it takes local.net out of the host's way first.
// DE512 runs are told apart by the caller.
bool analyses_local_net(const Run& run);

// True when read_switches will end the run with an answer that changes
// nothing (the usage text, or one of the refusals of "B"), so that the run
// need not wait for another one to give an answer.
bool switches_only_answer(Run& run, const SubsState& subs);

// True when an argument (from the second element on; in a DE512 run the
// packet file left out) asks for the usage text ("/?" or "-?").
bool asks_for_usage(const std::vector<std::string>& argv, bool de512);

}  // namespace vorlix
