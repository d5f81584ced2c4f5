// The DE512 intake: started under a name that holds "DE512", the program is
// the host's de-processor for a received packet of method 512, and the
// host's argument names a file holding that packet's data: a 97-byte
// LinkEnvelope, then the inner packet (or one part of a split one). The
// inner packet becomes a packet file of the network the envelope names (the
// current network when none does): queued whole through the HostQueue, so
// the host's router never finds it half written, and the input file goes
// only once that is committed. A part of a split packet waits in BADLINK\ for
// its other part (linking/linked_parts.h).
#pragma once

#include <string_view>

#include "hostdata/run.h"
#include "queue/queue_state.h"

namespace vorlix {

void take_in_linked_packet(Run& run, QueueState& queue_state, std::string_view program_path,
                           std::string_view packet_path);

}  // namespace vorlix
