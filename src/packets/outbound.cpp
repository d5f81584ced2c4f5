// SSM notices and information replies, queued in the current network's
// P100.NET for the host's network software to send on.
#include "packets/outbound.h"

#include <optional>

#include "console/version.h"
#include "packets/host_queue.h"
#include "packets/packet.h"
#include "platform/format.h"

namespace vorlix {

namespace {

// Gives no header when there is no valid current network; the range check has to come before
// current_network() is used.
std::optional<PacketHeader> notice_header(Run& run, uint16_t node, uint16_t main_type,
                                          uint16_t minor_type, std::string_view text) {
  if (run.networks.entries.empty() || run.networks.current < 0 ||
      run.networks.current >= run.networks.count())
    return std::nullopt;
  PacketHeader h;
  h.set_to_node(node);
  h.set_to_user(1);
  h.set_from_node(run.current_network().node());
  h.set_from_user(1);
  h.set_main_type(main_type);
  h.set_minor_type(minor_type);
  // With no node list the body is the text alone, so 2 x 0 + length equals the bytes handed over,
  // as write_packet demands.
  h.set_list_len(0);
  h.set_date(static_cast<uint32_t>(run.sys.now()));
  h.set_length(static_cast<uint32_t>(text.size()));
  h.set_method(0);
  return h;
}

bool queue_notice(Run& run, uint16_t node, uint16_t main_type, uint16_t minor_type,
                  std::string_view text) {
  const std::optional<PacketHeader> h = notice_header(run, node, main_type, minor_type, text);
  // The test of h comes first, so outbound_path is not called without a current network.
  return h && append_packet(run.fs, outbound_path(run), *h, text);
}

}  // namespace

std::string outbound_path(Run& run) {
  return run.current_network().directory() + "P100.NET";
}

bool send_ssm(Run& run, std::string_view text, uint16_t node) {
  return queue_notice(run, node, 15, 0, text);
}

// Unlike the overload above, this only adds the notice to the queue: the host sees it after the
// queue's commit, and a rollback can still take it back.
bool send_ssm(Run& run, HostQueue& queue, std::string_view text, uint16_t node) {
  const std::optional<PacketHeader> h = notice_header(run, node, 15, 0, text);
  return h && queue.add(run.current_network().directory(), *h, text);
}

std::string info_reply_text(Run& run) {
  return format("@%u, [%s] (%s), %s, %s\n", unsigned{run.current_network().node()}, kVersionText,
                build_stamp(), run.config.system_name().c_str(), run.config.sysop_name().c_str());
}

bool send_info_reply(Run& run, uint16_t node) {
  // Needed although notice_header checks too: info_reply_text is an argument, so it reads the
  // current network before that check runs.
  if (run.networks.entries.empty()) return false;
  return queue_notice(run, node, 10, 514, info_reply_text(run));
}

}  // namespace vorlix
