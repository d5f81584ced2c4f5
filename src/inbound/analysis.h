// The analysis of the current network's local.net before the host
// distributes it: the packets that carry this program's services (main type
// 10 with minors 512 to 515, main type 15 with method 555) are taken out and
// handled, upload notices are dropped when no file service is offered, sub
// requests and posts are handed on, and the statistics go to the logs.
//
// What goes to the host (unwrapped inner packets, notices, the information
// reply, what the services send) is queued through the HostQueue and
// committed in batches; the deletion mark (main type 65535) of a packet is
// written only once what it caused is committed, so a run cut off at any
// point hands every packet on once. A split linked packet reaches the host
// only whole (linking/linked_parts.h).
#pragma once

#include "hostdata/run.h"
#include "inbound/services.h"

namespace vorlix {

// Walks run.local_net_path once. 0 when it was walked to its end; 1 when it
// cannot be opened, a packet cannot be held (the file then goes to
// BADLINK\), or the walk stopped early at a damaged or unreadable packet.
int analyze_local_packets(Run& run, const InboundServices& services);

}  // namespace vorlix
