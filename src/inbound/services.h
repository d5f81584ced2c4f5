// The services above inbound/ that the analysis hands packets on to (file
// requests, file lists, the transfers' upkeep, sub requests, post tallies,
// the Extended Logs). The driver fills InboundServices with them, so that
// this folder includes none of the folders above it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "packets/envelope.h"  // LinkEnvelope (97 bytes)
#include "packets/packet.h"    // PacketHeader, Packet
#include "queue/host_queue.h"  // HostQueue, through which each service queues its answer
namespace vorlix {
// What the analysis hands on. Each service queues what it sends through `queue` (never by appending
// to P100.NET itself), so that its answer is committed together with the deletion mark of the
// packet that asked for it. A null entry means the service is not built in: the packet is handled
// as if the service did nothing.
struct InboundServices {
  // A file request (minor 513 with an envelope and a file_name), the name already in capitals.
  // True when it was answered (or refused for good); false when it cannot be served now (logged):
  // the packet is to be kept for the next run, as a file part that is not taken. The driver
  // binds it to the file services' state of the run (what was answered so far).
  std::function<bool(Run& run, HostQueue& queue, uint16_t node, const std::string& file_name)>
      serve_file_request;
  // A file-list request (minor 513 with an envelope, empty file_name, text beginning with "+");
  // its answer as for a file request.
  std::function<bool(Run& run, HostQueue& queue, uint16_t node)> serve_file_list;
  // Before the walk: the upkeep of the file transfers held between runs.
  void (*tidy_transfers)(Run& run) = nullptr;
  // The services below keep the subs' state over the run: the driver binds them to it.
  // A sub add request (main type 16) while back_issue_count is not 0; the packet stays live.
  // `kept` for a copy kept from an earlier run. False when it cannot be answered now (a file it
  // needs cannot be read; logged, nothing of the answer queued): a copy is kept for the next run.
  std::function<bool(Run& run, HostQueue& queue, const Packet& packet, bool kept)>
      handle_sub_request;
  // Main types 3, 5 and 26 while the packscan log is set.
  std::function<void(Run& run, uint16_t main_type, uint16_t minor_type, uint32_t length,
                     std::string_view data)>
      count_post;
  // Before each commit of the analysis: the posts counted so far go into
  // their tally files with it.
  std::function<void(Run& run, HostQueue& queue)> queue_post_tallies;
  // At the end of the analysis while the packscan log is set.
  std::function<void(Run& run, QueueState& queue_state)> write_extended_logs;
};
}  // namespace vorlix
