// SSM notices and information replies, queued for the current network
// through the host queue.
#include "queue/outbound.h"

#include "console/version.h"
#include "packets/packet.h"
#include "platform/format.h"
#include "queue/host_queue.h"

namespace vorlix {

namespace {

// The index is held against both ends of the list, as `current` may be negative or left over from
// a longer list.
bool have_current_network(const Run& run) {
  return !run.networks.entries.empty() && run.networks.current >= 0 &&
         run.networks.current < run.networks.count();
}

// The length counts the bytes of the text alone, so the text given here must be the very one
// queued behind the header.
PacketHeader notice_header(Run& run, uint16_t node, uint16_t main_type, uint16_t minor_type,
                           std::string_view text) {
  PacketHeader h;
  h.set_to_node(node);
  h.set_to_user(1);
  h.set_from_node(run.current_network().node());
  h.set_from_user(1);
  h.set_main_type(main_type);
  h.set_minor_type(minor_type);
  h.set_list_len(0);
  h.set_date(static_cast<uint32_t>(run.sys.now()));
  h.set_length(static_cast<uint32_t>(text.size()));
  h.set_method(0);
  return h;
}

// Only adds to the queue's batch: the packet goes out with the caller's commit, together with
// whatever else that batch holds.
bool queue_notice(Run& run, HostQueue& queue, uint16_t node, uint16_t main_type,
                  uint16_t minor_type, std::string_view text) {
  if (!have_current_network(run)) return false;
  return queue.add(run.current_network().directory(),
                   notice_header(run, node, main_type, minor_type, text), text);
}

}  // namespace

std::string outbound_path(Run& run) {
  return run.current_network().directory() + "P100.NET";
}

// The braces widen the node to the unsigned that %u takes, and would not compile if that could
// lose a value. Node 20 begins the text with "@20, [".
std::string info_reply_text(Run& run) {
  return format("@%u, [%s] (%s), %s, %s\n", unsigned{run.current_network().node()}, kVersionText,
                build_stamp(), run.config.system_name().c_str(), run.config.sysop_name().c_str());
}

bool send_ssm(Run& run, HostQueue& queue, std::string_view text, uint16_t node) {
  return queue_notice(run, queue, node, 15, 0, text);
}

bool send_info_reply(Run& run, HostQueue& queue, uint16_t node) {
  // Checked here as well as in queue_notice: info_reply_text reads the current network, and as an
  // argument it is worked out before queue_notice could refuse.
  if (!have_current_network(run)) return false;
  return queue_notice(run, queue, node, 10, 514, info_reply_text(run));
}

}  // namespace vorlix
