// The short answers this system queues for other systems: an SSM notice and
// the information reply, each one packet for the current network from user 1
// of this node to user 1 of the other node, queued through the host queue
// (committed with the marks of the packets that asked for them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "queue/host_queue.h"

namespace vorlix {

// The current network's "%sP100.NET", which the messages of a notice that
// could not be queued name.
std::string outbound_path(Run& run);

// Main type 10, minor 514: "@%u, [%s] (%s), %s, %s\n" with this node, the
// version text, the build stamp, the system name and the sysop's name.
std::string info_reply_text(Run& run);

// Main type 15, minor 0: the text as it stands, without a NUL. False when
// nothing was queued.
bool send_ssm(Run& run, HostQueue& queue, std::string_view text, uint16_t node);
bool send_info_reply(Run& run, HostQueue& queue, uint16_t node);

}  // namespace vorlix
