// File part reassembly: each received file part (main type 10, minor 515) is
// held by its number in FILEPART\ (inbound/transfer_store.h), in a transfer
// of its own for each network, sending node and file name as sent. Parts may
// come in any order, over any number of runs; a second copy of a part
// replaces the one held, a part after the last missing one came begins a
// new transfer (a file sent twice is two files). A transfer larger than
// MAXFILE= is refused at its first part. Once parts 1 to `parts` are all
// there, each checked whole, they are
// joined in number order into the upload directory, and the file's name
// ("<name>", or "<base>.<n>" when that is taken), its record first in the
// upload directory's list and the two notices go with the commit that marks
// the part's packet. The remote name is made safe first: it never reaches
// outside the upload directory and is cut to 8.3. A file of one part is
// joined straight from its packet: it holds nothing in FILEPART\ but its
// finished record.
#pragma once

#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "packets/envelope.h"
#include "packets/packet.h"
#include "queue/host_queue.h"

namespace vorlix {

class TransferCatalogue;

// True when the part was taken (held, or refused for good); false when it
// could not be held now (logged with the reason), in which case the packet
// is to stay for a later run. The catalogue is the walk's, read once; what
// it gathers for the upload list is written by its before_commit, which the
// caller calls before each commit of the queue.
bool receive_file_part(Run& run, HostQueue& queue, TransferCatalogue& catalogue,
                       const PacketHeader& header, const LinkEnvelope& envelope,
                       std::string_view payload);
// One part with a catalogue of its own, its list entry queued at once.
bool receive_file_part(Run& run, HostQueue& queue, const PacketHeader& header,
                       const LinkEnvelope& envelope, std::string_view payload);

// Before an analysis: transfers that got no part for 14 days are logged and
// their files set aside in BADLINK\ for the sysop, and work files of runs
// that were cut off are removed.
void tidy_transfers(Run& run);

// The name a remote file name is stored under in the upload directory: the
// padding blanks dropped, any directory or drive in front of it dropped,
// characters a DOS name cannot hold replaced by "_", leading dots too (so
// "." and ".." cannot stand), cut to 8.3, in capitals, a device name (CON,
// NUL, COM1, ...) given a leading "_". Never empty.
std::string upload_file_name(std::string_view remote);

}  // namespace vorlix
