// File part reassembly: each received file part (main type 10, minor 515) is
// appended to a part file "<base>.TMP" in the upload directory; the last
// part gives the file its name ("<name>", or "<base>.<n>" when that is
// taken), enters it first in the upload directory's file list and sends two
// notices. The remote name is made safe first: it never reaches outside the
// upload directory and is cut to 8.3. A part goes on the part file only
// where it belongs ((part - 1) x 32000 bytes in), so a file with a part
// missing or out of order is never finished; a part 1 starts over.
#pragma once

#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "packets/envelope.h"
#include "packets/host_queue.h"
#include "packets/packet.h"

namespace vorlix {

// True when the part was taken (appended, already there, or refused for
// good); false when it could not be stored now (the part file, the file list
// or the rename failed), in which case nothing already received is lost and
// the packet is to stay for the next run.
bool receive_file_part(Run& run, HostQueue& queue, const PacketHeader& header,
                       const LinkEnvelope& envelope, std::string_view payload);

// The name a remote file name is stored under in the upload directory: the
// padding blanks dropped, any directory or drive in front of it dropped,
// characters a DOS name cannot hold replaced by "_", leading dots too (so
// "." and ".." cannot stand), cut to 8.3, in capitals, a device name (CON,
// NUL, COM1, ...) given a leading "_". Never empty.
std::string upload_file_name(std::string_view remote);

}  // namespace vorlix
