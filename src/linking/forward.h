// Link forwarding: every packet the host queued for a link's queue node
// (S<node>.NET in the queue network's directory) is wrapped and appended to
// the carrier network's P1.NET, addressed to the link's carrier node.
//
// A wrapped packet is an outer PacketHeader (main type 10, minor 512, method
// 512 with the 97-byte LinkEnvelope; main type 15, minor 0, method 555 with
// the 44-byte ShortLinkEnvelope when the carrier node carries only the link
// mark 8), the envelope, and the inner packet as it was queued. Posts and
// mail (main types 2, 3, 5, 7, 26) get a routing line as the third line of
// their text where the text stays within 32767 bytes with it; a longer text
// goes byte for byte without it (logged): no text is ever cut. A wrapped packet longer than 32600
// (30000 in the short form) goes as two: the first with the inner header and the first 32479
// (29932) bytes of the inner node list and data, the second with the rest.
//
// Nothing is lost or sent twice, and the host never sees half of it. The
// outbound file is first taken out of the host's way (renamed to S<node>.VLX,
// so that what the host queues meanwhile goes to a new S<node>.NET), and read
// once no writer has it open. Its wrapped packets go through the host queue
// (queue/host_queue.h): a work file in the carrier's directory, synced and
// renamed to a fresh P<unique>.NET, after which the taken file is removed.
// A last packet that is not whole (cut short, or a length past the end of
// the file), once no program writes the file: the whole packets before it
// go, and its bytes wait beside the queue as S<node>.VLE (keeping the time
// the host last wrote the file), so that what the host queues meanwhile
// starts a new S<node>.NET. Once the file has stood unwritten for TAILWAIT
// minutes they are set aside in BADLINK\ as P<unique>.CUT. A file damaged
// before its end goes whole to BADLINK\.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "queue/queue_state.h"

namespace vorlix {

inline constexpr uint32_t kStandardSplitLength = 32600;
inline constexpr uint32_t kShortSplitLength = 30000;
// The longest text a post or mail keeps once its routing line is in.
inline constexpr uint32_t kRoutedTextLimit = 32767;

// True for the main types that get a routing line.
bool takes_routing_line(uint16_t main_type);

// "\x04" "0R %u %02d/%02d %02d:%02d [V%s %s %u ->%u (via %s %u ->%u)]\r":
// network version, the local month, day, hour and minute, the version text,
// the queue network's name (upper case, as the envelope has it), this
// system's node there, the queue node, the carrier network's name, this
// system's node there, the carrier node.
std::string routing_line(Run& run, int queue_network, uint16_t queue_node, int carrier_network,
                         uint16_t carrier_node);

// The contact records of the queue node: no failed calls, contact now, the
// outbound file's size sent, nothing waiting.
void mark_link_contact(Run& run, int queue_network, uint16_t queue_node,
                       std::string_view outbound_path);

// Forwards the outbound file (and one a cut-off run left taken) into the
// carrier's queue, in the directory of `target_path` (the carrier's P1.NET,
// which is not written: a file that is the outbound file itself is refused).
// 0 when every whole packet is committed and the outbound file is gone; 1
// otherwise, with nothing committed and the outbound file kept (or set
// aside in BADLINK\ when it is damaged). One summary line for the link,
// whatever number of files it took.
int forward_link(Run& run, QueueState& queue_state, const std::string& outbound_path,
                 const std::string& target_path, uint16_t carrier_node,
                 std::string queue_network_name, const std::string& summary, int queue_network,
                 uint16_t queue_node, int carrier_network);

// The name an outbound file is taken under while it is forwarded
// ("S<node>.VLX"): the same directory and stem, so a run that was cut off
// finds it again.
std::string taken_name(std::string_view outbound);

// Where the end of an outbound file that is not a whole packet waits
// ("S<node>.VLE").
std::string waiting_tail_name(std::string_view outbound);

// The link scan: every valid link of LINKNETS.NET whose outbound file exists
// is forwarded.
void scan_links(Run& run, QueueState& queue_state);

}  // namespace vorlix
