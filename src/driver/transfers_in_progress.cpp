// The part files of the upload directory.
#include "driver/transfers_in_progress.h"

#include "driver/inspection.h"
#include "packets/file_parts.h"

namespace vorlix {

std::vector<TransferInProgress> transfers_in_progress(Run& run) {
  std::vector<TransferInProgress> transfers;
  // A directory number past the table gives an empty list, so the index below stays in range.
  if (run.settings.upload_directory >= run.dirs.size()) return transfers;
  const std::string dir = run.dirs[run.settings.upload_directory].path();
  for (const DirEntry& e : run.fs.find(dir + "*.TMP", false)) {
    TransferInProgress t;
    t.file = shown_path(dir, e.name);
    t.bytes = e.size;
    // Rounded up, so a short last piece counts as a part: with 32000-byte parts, 64001 bytes give
    // 3.
    t.parts_held = static_cast<uint32_t>((e.size + kFilePartSize - 1) / kFilePartSize);
    transfers.push_back(std::move(t));
  }
  return transfers;
}

}  // namespace vorlix
