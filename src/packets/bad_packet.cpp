// The reaction to a packet whose data cannot be held: the whole packet file
// goes to BADLINK\ for the sysop, and the network log says where.
#include "console/file_helpers.h"
#include "packets/panel.h"
#include "platform/format.h"

namespace vorlix {

std::optional<std::string> handle_bad_packet(Run& run, std::string_view path, uint32_t length) {
  const std::string message =
      format("ERROR: Allocating Memory, needs (%lld Bytes)", static_cast<long long>(length) + 1025);
  show_status(run.out, message);
  append_log(run.out, run.fs, run.network_log, format("!*!* %s", message.c_str()));

  const std::string from(path);
  std::optional<std::string> target = make_unique_packet_name(run.fs, "BADLINK\\");
  const bool moved = target && run.fs.rename(from, *target);
  if (moved) {
    append_log(run.out, run.fs, run.network_log,
               format("!*!* %s copied to %s", run.fs.shown_path(from).c_str(),
                      run.fs.shown_path(*target).c_str()));
  } else {
    // Never claim a move that did not happen: the sysop would look for the
    // file in the wrong place.
    const std::string reason = run.fs.last_error();
    append_log(run.out, run.fs, run.network_log,
               format("!*!* %s could not be copied to %s%s", run.fs.shown_path(from).c_str(),
                      target ? run.fs.shown_path(*target).c_str() : "BADLINK\\",
                      reason.empty() ? "" : (": " + reason).c_str()));
  }
  append_log(run.out, run.fs, run.network_log, "!*!* Possible bad packet or insufficient memory.");
  if (!moved) return std::nullopt;
  return target;
}

}  // namespace vorlix
