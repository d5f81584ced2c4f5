// The file-part sender: 32000 bytes at a time, each part one packet added to
// the host queue after a savepoint, so a failure part way leaves none.
#include "fileserv/send_parts.h"

#include <optional>
#include <string>

#include "console/output.h"
#include "console/version.h"
#include "hostdata/file_list.h"
#include "packets/envelope.h"
#include "packets/file_parts.h"
#include "packets/packet.h"
#include "platform/dos_rules.h"
#include "platform/format.h"

namespace vorlix {

namespace {

// Turns one file into a run of queued packets, each an envelope followed by a slice of the file.
// Everything that can rule the file out, from its name to its size and the budget, is checked
// before the queue is touched. After that the queue is marked, and any failed read or add rolls
// back to the mark. The log line is handed over last, once all parts are in.
constexpr uint64_t kTransferBuffer = 32100;
constexpr uint64_t kMaxParts = 65535;

PacketHeader part_header(Run& run, uint16_t node, size_t data_size) {
  PacketHeader h;
  h.set_to_node(node);
  h.set_to_user(1);
  h.set_from_node(run.current_network().node());
  h.set_from_user(1);
  h.set_main_type(kFilePartMainType);
  h.set_minor_type(kFilePartMinorType);
  h.set_list_len(0);
  h.set_date(static_cast<uint32_t>(run.sys.now()));
  // The length covers both pieces of the body: the envelope and this part's file bytes.
  h.set_length(static_cast<uint32_t>(LinkEnvelope::kSize + data_size));
  h.set_method(0);
  return h;
}

}  // namespace

// Callers use this for lines that should appear only if the batch they describe is committed.
void log_after_commit(Run& run, HostQueue& queue, const std::string& line) {
  // A run that shows its log on the console (a dry run) commits nothing.
  if (run.out.log_to_console) {
    append_log(run.out, run.fs, run.network_log, line);
  } else {
    queue.append_line_after_commit(run.network_log, line);
  }
}

SendResult send_file_in_parts(Run& run, HostQueue& queue, uint16_t node, std::string_view path,
                              std::string_view description, SendBudget* budget) {
  const std::string sent_name(dos_name_part(path));
  // The padded name travels in the envelope, while this path without the blanks is the one looked
  // up and opened.
  const std::string disk_path =
      std::string(dos_directory_part(path)) + unpadded_file_name(sent_name);
  if (path.empty() || sent_name.empty() || !run.fs.exists(disk_path) ||
      run.fs.is_directory(disk_path))
    return SendResult::NoFile;
  std::optional<std::string> buffer = try_allocate(run.sys, kTransferBuffer);
  if (!buffer) return SendResult::NoFile;

  // Writers are shut out while the file is open, because the size and part count are fixed before
  // the first part is read.
  File file = File::open(run.fs, disk_path, OpenMode::Read, Share::DenyWrite);
  if (!file) return SendResult::Failed;
  const std::optional<uint64_t> size = file.size();
  const std::optional<DosFileTime> time = file.get_time();
  if (!size || !time) return SendResult::Failed;
  // Rounds up: with parts of 32000 bytes, 64001 bytes make 3 parts, and an empty file makes 0. The
  // limit below keeps the count within the envelope's 16 bits.
  const uint64_t parts = (*size + kFilePartSize - 1) / kFilePartSize;
  if (parts > kMaxParts) return SendResult::NoFile;
  if (budget) {
    // Set before the comparison, so the caller learns the size even when the file is refused.
    budget->size = *size;
    if (*size > budget->left) return SendResult::OverBudget;
  }

  // One envelope serves all parts; the loop changes only its part number.
  LinkEnvelope envelope;
  envelope.set_net_name(dos_upper(run.current_network().name()));
  envelope.set_file_name(sent_name);
  envelope.set_text(description);
  envelope.set_parts(static_cast<uint16_t>(parts));
  envelope.set_file_time(*time);

  const std::string net_dir = run.current_network().directory();
  const HostQueue::Savepoint start = queue.savepoint();
  auto failed = [&] {
    queue.roll_back(start);
    show_status(run.out, format("ERROR: Cannot send file %s.", shown_name(sent_name).c_str()));
    return SendResult::Failed;
  };
  uint64_t sent = 0;
  for (uint64_t part = 1; part <= parts; ++part) {
    // The last part takes what remains: 64001 bytes go as 32000, 32000 and 1.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kFilePartSize, *size - sent));
    const size_t got = file.read(buffer->data(), want);
    // A short read means the file no longer matches the size announced through the part count, so
    // the parts already queued are withdrawn.
    if (got != want) return failed();
    if (run.settings.verbose)
      show_status(run.out, format("Sending file %s, Sending Packet #%d..",
                                  shown_name(sent_name).c_str(), static_cast<int>(part)));
    envelope.set_part(static_cast<uint16_t>(part));
    // These are views of the envelope and the buffer, so the part number and the data must be in
    // place before the add.
    const std::string_view body[] = {envelope.raw, std::string_view(buffer->data(), got)};
    if (!queue.add(net_dir, part_header(run, node, got), body)) return failed();
    sent += got;
  }
  file.close();
  log_after_commit(
      run, queue,
      format("!  The file %s was sent in %u part(s) to @%u.%s.", shown_name(sent_name).c_str(),
             static_cast<unsigned>(parts), unsigned{node}, run.current_network().name().c_str()));
  return SendResult::Sent;
}

}  // namespace vorlix
