// The rules of a sub: every file R<key>.* that the sysop put in a network's
// directory for a sub carried there is posted to a new subscriber, titled by
// its first line when that begins with "~" (else "Rules for this Subboard"),
// the text headed by "Zentrova/Vorlix[<version>] @<own node>" and the date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "queue/host_queue.h"
#include "subs/subs_state.h"

namespace vorlix {

struct SubAnswer;
// Posts the sub's rules to the node on every network that carries the sub;
// with `answer`, its log lines are held there and a post that cannot be
// queued noted.
void send_sub_rules(Run& run, const SubsState& subs, HostQueue& queue, int sub, uint16_t node,
                    SubAnswer* answer = nullptr);

// One post from user 0 of this system to user 0 of the node on that network:
// main type 26 with the sub type name before the title when the name is not
// empty, else main type 3 with the number as minor type. False when nothing
// was queued.
bool post_to_node(Run& run, HostQueue& queue, std::string_view text, std::string_view sub_name,
                  uint16_t sub_type, int network, std::string_view title, uint16_t node);

// The local time as "Thu Jul 30 10:09:02 1998" (24 characters).
std::string current_time_text(Run& run);

}  // namespace vorlix
