// The packet file dumper for sysops: every packet of a packet file with its
// offset, header fields, main-type name, node list, envelope and the start
// of its text, and a clear line for a file that is cut short or damaged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/dos_fs.h"
#include "platform/system.h"

namespace vorlix {

struct DumpOptions {
  bool hex = false;         // a hex dump of every packet's bytes
  size_t text_bytes = 256;  // how much of a packet's text is shown
  bool escape_c1 = false;   // show bytes 0x80..0x9F as escapes (a terminal that is not UTF-8)
};

// Exit codes of the dumper.
inline constexpr int kDumpOk = 0;
inline constexpr int kDumpBadFile =
    1;                                // a file is cut short or damaged, or cannot be opened or read
inline constexpr int kDumpUsage = 2;  // the command line is wrong (an unknown option, no file)

// Dumps one packet file to `out`; problems with the file itself go to `err`.
int dump_packet_file(DosFs& fs, System& sys, std::string_view path, const DumpOptions& options,
                     Console& out, Console& err);

// The whole program: options, then every file named; the worst exit code.
int dump_main(const std::vector<std::string>& args, DosFs& fs, System& sys, Console& out,
              Console& err);

}  // namespace vorlix
