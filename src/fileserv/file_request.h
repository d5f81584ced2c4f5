// fileserv/: the file services. It owns the file request (this header), the
// file list service (file_list_service.h), sending a file in parts
// (send_parts.h) and the tries of a request that cannot be served now
// (request_tries.h). It may use queue, packets, hostdata, console and
// platform; inbound/ reaches it only through what the driver hands on.
//
// The file request service: who may use the file services (FILEDIS.NET, the
// REMNOTE allow list), the search of the offered directories' file lists for
// a requested name, and the answer: the file in parts, or a notice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fileserv/fileserv_state.h"
#include "hostdata/run.h"
#include "queue/host_queue.h"

namespace vorlix {

// True when some line of the text file starts with the node number (its
// leading decimal number, 0 when it has none, taken as 16 bits; lines read in
// pieces of 159 characters). A file that cannot be opened lists nobody.
bool node_in_list_file(Run& run, uint16_t node, std::string_view path);

// The node is listed in the current network's FILEDIS.NET, or a REMNOTE list
// is set and does not name it for the current network.
bool file_services_refused(Run& run, uint16_t node);

// Answers a file request (the name in capitals, as received). The first
// record of a marked directory's list whose name occurs within the padded
// request name is sent and its download count raised, both with the commit
// (the list is rewritten through a work file the commit puts in place);
// records whose names would reach outside their directory are passed over.
// False when the file cannot be sent now (logged): the request is to wait
// for a later run, up to kRequestTries tries over at least a day, after
// which it is answered as a file that is not there.
//
// A node gets one answer in a run for a name and for a file (its repeats,
// logged once, are handled as the first was), and no more bytes in a day
// than FILEREQ_LIMIT= allows (counted in FILEREQ.VLD with the commit): a
// file that would pass it is answered with a notice naming the limit.
bool serve_file_request(Run& run, FileServState& state, HostQueue& queue, uint16_t node,
                        const std::string& file_name);

}  // namespace vorlix
