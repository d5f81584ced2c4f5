// The small file helpers every part of the program uses: the opening rules
// with their sharing modes, the existence test, fresh packet file names, the
// colour-code filter, today's date text and the log paths.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_fs.h"

namespace vorlix {

// Text stream; deny-write when the mode holds 'w', 'a' or '+', else deny-none.
TextStream open_stream_shared(DosFs& fs, std::string_view path, std::string_view mode);
// Untranslated, read only, deny-write.
File open_read_shared(DosFs& fs, std::string_view path);
// Untranslated, read and write, created when missing, not truncated, deny-write.
File open_update_shared(DosFs& fs, std::string_view path);
// A normal or hidden file matches the name (which may hold wildcards).
bool file_exists(DosFs& fs, std::string_view path);
// A path as a sysop finds it on disk (DosFs::shown_path), followed by
// ": <reason>" when the last call of the file system failed with one, for
// the "!*!*" line of an error. Call it right after the failed call.
std::string path_and_reason(DosFs& fs, std::string_view path);
// "<dir>P<seven characters>.NET", a name no file in dir has; empty when no
// unique file could be made in dir.
std::optional<std::string> make_unique_packet_name(DosFs& fs, std::string_view dir);
// The text without its colour codes (byte 3 and the character after it); at
// most 80 characters.
std::string strip_colour_codes(std::string_view text);
// The same without the length limit.
std::string without_colour_codes(std::string_view text);
// "%02d/%02d/%02d": month, day, two-digit year, as the host writes the dates
// of its file lists ("07/29/98", "12/22/26"): the field holds 9 bytes.
std::string today_text(const std::tm& today);

struct LogPaths {
  std::string network_log;
  std::string packscan_log;
};
// gfiles + "NETDAT0.LOG" and the packscan log, each made relative to the
// current directory when it begins with its DOS text.
LogPaths set_log_paths(DosFs& fs, std::string_view gfiles_dir, std::string_view packscan_log);

}  // namespace vorlix
