// inbound/: what comes in through the current network's local.net, before
// the host distributes it. The folder owns
//   - the taken local.net (taken_local.h): taking it out of the host's way,
//     the arrivals taken up into it, the record of how far it is handled,
//     setting ours apart and giving it back, and what a way out of the run
//     owes the host for it (TakenLocalNet);
//   - the analysis (this header; analysis_walk.h and its files): the walk of
//     the taken file and the holding files, the decision for each packet by
//     its kind (packets/packet_kinds.h), the commits with the marks;
//   - file parts received into whole files (file_part.h, transfer_store.h).
// Split linked packets are paired in linking/linked_parts.h; the services
// above this folder (file requests, sub requests, tallies, logs) come in
// through services.h. It may use linking, queue, packets, hostdata, console
// and platform.
//
// The packets that carry this program's services (main type 10 with minors
// 512 to 515, main type 15 with method 555) are taken out and handled,
// upload notices are dropped when no file service is offered, sub requests
// and posts are handed on, and the statistics go to the logs.
//
// What goes to the host (unwrapped inner packets, notices, the information
// reply, what the services send) is queued through the HostQueue and
// committed in batches; the deletion mark (main type 65535) of a packet is
// written only once what it caused is committed, so a run cut off at any
// point hands every packet on once. A split linked packet reaches the host
// only whole.
#pragma once

#include "hostdata/run.h"
#include "inbound/services.h"

namespace vorlix {

// The analysis of the current network: what runs before took and left
// (inbound/taken_local.h) and a local.net the host made since are taken up
// into LOCAL.VLN; the network's holding files of packets kept for the next
// run are walked first, then LOCAL.VLN from where its last commit left it;
// then it goes back to the host as local.net. 0 when everything was walked
// to its end; 1 when a file cannot be opened, a packet cannot be held (the
// file then goes to BADLINK\), a commit failed (the taken file is kept for
// the next run) or a walk stopped early at a damaged or unreadable packet.
int analyze_local_packets(Run& run, QueueState& queue_state, const InboundServices& services);

// For a run that ends before its analysis (a refusal): the live packets of
// ours in the current network's taken local.net go to a holding file, and
// the file goes back to the host. 0 when there was nothing to give back or
// it went back.
int give_back_local_net(Run& run, QueueState& queue_state);

}  // namespace vorlix
