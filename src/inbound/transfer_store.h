// The place where received file parts wait for the rest of their file: the
// directory FILEPART\ in the BBS main directory. One transfer is one file set
// under a three-character id of ours, never a name from a packet:
//
//   FILEPART\<id>.VLT          the index, written once (work file <id>.VL$,
//                              synced, renamed): what the transfer is
//   FILEPART\<id><nnnnn>.VLP   part nnnnn (1 to 65535): the 24-byte header
//                              of its packet, then its bytes as they came;
//                              its time stamp the local time it was taken;
//                              written as <id><nnnnn>.VL$ and renamed, and
//                              its length checked against the header's
//                              before it goes into a file
//   FILEPART\<id>.VLF          once the file is finished (written with the
//                              commit of the finish): the index's fields,
//                              "at=<seconds since 1970>" and one line
//                              "part=<n>,<header in hex>" per part, so that a
//                              packet whose part went into the file and that
//                              comes again in a later run (its mark was not
//                              committed) is known; removed after 14 days;
//                              a file of one part, joined from its packet,
//                              leaves only this under its id
//
// The index is text with LF line ends:
//
//   VORLIX transfer 1
//   network=<network name>     the network the parts came over
//   node=<sending node>
//   name=<hex>                 the file name as sent, byte for byte
//   parts=<number of parts>
//   time=<hex time>,<hex date> the file's packed time from the envelope
//   end
//
// The name is kept by its length: a 13-byte field without a NUL is those 13
// bytes. A transfer is keyed by network (without regard to case), sending
// node and the name as sent, so that two names, or one name from two
// senders, never meet; a file delivered twice is two transfers, one begun
// once the other has all its parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/run.h"
#include "platform/dos_rules.h"
#include "queue/host_queue.h"

namespace vorlix {

struct CatalogueEntry;
class TransferCatalogue;

inline constexpr char kTransferDir[] = "FILEPART";
inline constexpr uint32_t kTransferIdleDays = 14;

struct Transfer {
  std::string id;  // three characters of [A-Z0-9]
  std::string network;
  uint16_t node = 0;
  std::string name;  // as sent
  uint16_t parts = 0;
  DosFileTime file_time;
};

std::string transfer_index_path(std::string_view id);
std::string transfer_part_path(std::string_view id, uint16_t part);

// The index's text, and the transfer it describes (none unless it is whole
// and every field stands as written by transfer_index_text; the id is not
// part of it).
std::string transfer_index_text(const Transfer& t);
std::optional<Transfer> parse_transfer_index(std::string_view text);
// The part number a part file's name (without directory) stands for under
// the id, none when it is not one of its parts.
std::optional<uint16_t> part_number_of(std::string_view id, std::string_view file_name);

inline constexpr size_t kPartHead = 24;  // the packet header before a part's bytes

std::string finished_record_path(std::string_view id);
// The finished record of a transfer whose parts were taken from packets with
// these headers (by part number).
std::string finished_record_text(const Transfer& t, int64_t at,
                                 const std::vector<std::string>& headers);
struct FinishedTransfer {
  Transfer transfer;
  int64_t at = 0;
  std::vector<std::pair<uint16_t, std::string>> headers;
};
std::optional<FinishedTransfer> parse_finished_record(std::string_view text);
// Every readable finished record, with its id in transfer.id.
std::vector<FinishedTransfer> read_finished(Run& run);

// A free transfer id (never a device name, none in use in FILEPART\ or in
// this run, none a finish of this batch joins under); the caller takes it
// in the catalogue. None when none was found.
std::optional<std::string> draw_transfer_id(Run& run, const TransferCatalogue& catalogue);

// Makes a new transfer: a free id (never a device name), its index in place
// (synced with the queue's next commit, before the marks of the parts it
// holds), and its entry in the catalogue. None when it cannot be made.
CatalogueEntry* create_transfer(Run& run, HostQueue& queue, TransferCatalogue& catalogue,
                                const Transfer& t);

// A name a DOS or Windows system takes for a device, with any extension:
// CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CLOCK$, CONFIG$.
bool is_device_base(std::string_view base);

// What FILEPART\ and BADLINK\ may hold before --check warns and the log
// says so (once a day): remote systems fill both.
inline constexpr uint64_t kHeldBytesWarning = uint64_t{256} << 20;
// The bytes of the files in a directory of the BBS main directory.
uint64_t bytes_in(Run& run, std::string_view dir);
// The line that says a directory holds more than kHeldBytesWarning; empty
// while it holds less.
std::string held_bytes_warning(Run& run, std::string_view dir);

// Whole days from `then` to `now` (0 when then is later).
uint32_t days_between(const std::tm& then, const std::tm& now);

}  // namespace vorlix
