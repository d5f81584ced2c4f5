// Runs of marks lost with their file, kept for the look at dead.net.
#include "queue/lost_marks.h"

#include <cinttypes>
#include <cstdio>

#include "platform/format.h"
#include "queue/private_names.h"

namespace vorlix {

namespace {

// A line is at most about 60 bytes; far more runs than any start-up loses.
constexpr uint64_t kMaxFile = uint64_t{1} << 20;

// One line a run, in the form lost_mark_runs reads back. The sum is padded to 16 digits: since
// 100, count 3 and sum 0xab give "100 3 00000000000000ab".
std::string text_of(std::span<const LostMarkRun> runs) {
  std::string text;
  for (const LostMarkRun& r : runs)
    text +=
        format("%lld %llu %016llx\n", static_cast<long long>(r.since),
               static_cast<unsigned long long>(r.count), static_cast<unsigned long long>(r.sum));
  return text;
}

}  // namespace

std::vector<LostMarkRun> lost_mark_runs(Run& run) {
  std::vector<LostMarkRun> out;
  if (!run.fs.exists(kLostMarks)) return out;
  const std::optional<std::string> read = read_small_file(run.fs, kLostMarks, kMaxFile);
  if (!read) return out;
  const std::string& text = *read;
  const int64_t now = run.sys.now();
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // A last line without its LF is still read: its end is then the end of the text.
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    long long since = 0;
    unsigned long long count = 0, sum = 0;
    char end = 0;
    // The %c is there to fail: a clean line fills three fields, while one with anything after the
    // sum, even a CR, fills four and is passed over.
    if (std::sscanf(line.c_str(), "%lld %llu %16llx%c", &since, &count, &sum, &end) != 3 ||
        count == 0)
      continue;
    // A run exactly 30 days old (2592000 seconds) still stays.
    if (now - since > kLostMarksKeptSeconds) continue;
    out.push_back({since, count, sum});
  }
  return out;
}

// Rewrites the whole file: the runs still kept, then the new ones stamped with the present time.
// Runs too old, and lines that could not be read, drop out here.
bool keep_lost_mark_runs(Run& run, std::span<const Intent::MarkRun> runs) {
  if (runs.empty()) return true;
  std::vector<LostMarkRun> all = lost_mark_runs(run);
  const int64_t now = run.sys.now();
  for (const Intent::MarkRun& r : runs) all.push_back({now, r.count, r.sum});
  File f = File::open(run.fs, kLostMarksWork, OpenMode::Create, Share::DenyWrite);
  // Synced before the rename, so that the name kLostMarks never comes to stand for text that is
  // not on the disk yet.
  bool ok = f && f.write(text_of(all)) && f.sync();
  // close() stands first so that it is called even when the write failed.
  ok = f.close() && ok;
  if (ok && run.fs.rename(kLostMarksWork, kLostMarks) && run.fs.sync_directory(".")) return true;
  run.fs.remove(kLostMarksWork);
  return false;
}

void lost_mark_runs_after_commit(Run& run, HostQueue& queue, std::span<const LostMarkRun> left) {
  if (left.empty()) {
    if (run.fs.exists(kLostMarks)) queue.remove_after_commit(kLostMarks);
    return;
  }
  queue.write_after_commit(kLostMarks, text_of(left));
}

}  // namespace vorlix
