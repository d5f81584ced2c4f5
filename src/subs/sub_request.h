// Answers to sub add requests: a node that asks for a sub this system hosts
// gets its back issues and rules, or a refusal when DISALLOW.NET bars it. The
// host's subscriber list N<key>.NET is only read: the host's network software
// adds the subscriber itself, so the request stays in local.net for it.
#pragma once

#include <cstdint>
#include <string_view>

#include "hostdata/run.h"
#include "packets/packet.h"
#include "queue/host_queue.h"
#include "subs/subs_state.h"

namespace vorlix {

struct SubAnswer;
// A request by node, sub type number (0 when named) and name; on_demand for
// /B, which skips the flags test, the subscriber list and the served list;
// kept_request for one kept from an earlier run, which skips the subscriber
// list (the host has added the node since). With `answer`, the log lines
// wait there for the caller's commit, and a packet that could not be queued
// is noted in it. False when a file the answer needs is there but could not
// be read (a post, a rules file, a listing): nothing of the answer is
// queued, the file and the reason are logged, and the request is to be kept
// for the next run.
bool handle_sub_request(Run& run, SubsState& subs, HostQueue& queue, uint16_t node,
                        uint16_t sub_type, std::string_view sub_name, bool on_demand,
                        SubAnswer* answer = nullptr, bool kept_request = false);
// An add request (main type 16) from local.net: from_node, minor_type and the
// data up to its first NUL.
bool handle_sub_request(Run& run, SubsState& subs, HostQueue& queue, const Packet& packet,
                        bool kept_request = false);

// True when a line of the node list file starts with the node's number
// (after blanks); a missing file lists nobody.
bool node_listed(Run& run, std::string_view path, uint16_t node);

}  // namespace vorlix
