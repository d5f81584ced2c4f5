// The try counts of requests that wait.
#include "fileserv/request_tries.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "console/file_helpers.h"
#include "console/output.h"
#include "platform/bytes.h"
#include "platform/format.h"

namespace vorlix {

namespace {

// Keeps a small text table of failed tries per node and request key, and decides when a waiting
// request is given up. Both entry points work the same way: load the whole table, change one entry
// in memory, then queue a complete replacement of the file. Loading prefers a replacement already
// queued in this batch, so several calls before one commit build on each other. When loading
// fails, nothing is written and the file keeps its lines.
constexpr char kTriesFile[] = "REQUESTS.VLR";
constexpr char kOldTriesWork[] = "REQUESTS.VL$";
// Anything larger is not ours: it counts as no line, and is rewritten.
constexpr uint64_t kMaxFile = 1 << 20;

struct Entry {
  uint16_t node = 0;
  int64_t first = 0;
  unsigned tries = 0;
  std::string key_hex;
  int64_t last = 0;  // the last counted try
};

// Four fields are enough, and the fifth then falls back to the first try. A five-digit node can
// still reach 99999, hence the range check before the narrowing cast. The key width of 63 leaves
// one byte of the buffer for the terminator.
bool parse_line(const std::string& line, Entry& e) {
  unsigned node = 0, tries = 0;
  long long first = 0, last = 0;
  char key[64] = {};
  const int fields = std::sscanf(line.c_str(), "%5u %19lld %5u %63[0-9a-f] %19lld", &node, &first,
                                 &tries, key, &last);
  if (fields < 4 || node > 0xFFFF) return false;
  e.node = static_cast<uint16_t>(node);
  e.first = first;
  // The versions before counted on past the limit.
  e.tries = std::clamp(tries, 1u, kRequestTries);
  e.key_hex = key;
  e.last = fields == 5 ? last : first;
  return true;
}

std::string tries_path(Run& run) {
  return run.current_network().directory() + kTriesFile;
}

// The lines as the batch would leave them; none when the file cannot be
// read (logged), so that no rewrite drops the lines of other requests.
std::optional<std::vector<Entry>> read_entries(Run& run, HostQueue& queue) {
  const std::string path = tries_path(run);
  const std::string old_work = run.current_network().directory() + kOldTriesWork;
  if (run.fs.exists(old_work)) run.fs.remove(old_work);
  // Reading the queued replacement instead of the file on disk keeps counts that an earlier call
  // in this batch made; starting from the disk again would lose them.
  const std::optional<std::string> pending = queue.replacement_of(path);
  const std::string base = pending.value_or(path);
  std::vector<Entry> out;
  if (!pending && !run.fs.exists(base)) return out;
  File f = File::open(run.fs, base, OpenMode::Read, Share::DenyNone);
  // A failed open also ends up without a size, so open, size and read errors share the one error
  // branch below.
  const std::optional<uint64_t> size = f ? f.size() : std::nullopt;
  std::string text;
  if (size && *size > kMaxFile) return out;
  if (!size || !f.read_exact(text, static_cast<size_t>(*size))) {
    const std::string reason = f ? f.error_text() : std::string();
    const std::string what =
        reason.empty() ? path_and_reason(run.fs, base) : run.fs.shown_path(base) + ": " + reason;
    append_log(run.out, run.fs, run.network_log,
               format("!*!* Cannot read %s; the tries of the requests that wait are not counted",
                      what.c_str()));
    return std::nullopt;
  }
  // An empty replacement queued by this batch is exempt, since the commit still has to put it in
  // place.
  if (text.empty() && !pending) {
    // An emptied file counts nothing; nothing of the batch replaces it.
    f.close();
    run.fs.remove(base);
    return out;
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // A last line without a line end runs to the end of the text, and the step past it ends the
    // loop.
    if (nl == std::string::npos) nl = text.size();
    Entry e;
    if (parse_line(text.substr(at, nl - at), e)) out.push_back(e);
    at = nl + 1;
  }
  return out;
}

// A replacement that the batch's commit puts in place; false when it
// cannot be written (nothing is then queued).
bool write_after_commit(Run& run, HostQueue& queue, const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& e : entries)
    text += format("%u %lld %u %s %lld\n", unsigned{e.node}, static_cast<long long>(e.first),
                   e.tries, e.key_hex.c_str(), static_cast<long long>(e.last));
  const std::string path = tries_path(run);
  std::optional<HostQueue::Replacement> replacement = queue.replacement_file(path);
  if (!replacement) return false;
  bool ok = text.empty() || replacement->file.write(text);
  // The close comes first in the expression so that it runs even after a failed write, and its own
  // failure counts too.
  ok = replacement->file.close() && ok;
  if (!ok) {
    run.fs.remove(replacement->work_path);
    return false;
  }
  queue.replace_after_commit(replacement->work_path, path);
  return true;
}

}  // namespace

FailedTry note_failed_try(Run& run, HostQueue& queue, uint16_t node, std::string_view key) {
  std::optional<std::vector<Entry>> entries = read_entries(run, queue);
  const std::string hex = hex_of(key);
  const int64_t now = run.sys.now();
  auto it = entries
                ? std::find_if(entries->begin(), entries->end(),
                               [&](const Entry& e) { return e.node == node && e.key_hex == hex; })
                : std::vector<Entry>::iterator{};
  const bool known = entries && it != entries->end();
  // Taken before the entry is changed, so every path that fails to count reports the stored
  // number, or 1 for an unknown request, and never gives up.
  FailedTry uncounted{known ? it->tries : 1, false};
  if (!entries) return uncounted;
  if (!known) {
    entries->push_back(Entry{node, now, 1, hex, now});
    return write_after_commit(run, queue, *entries) ? FailedTry{1, false} : uncounted;
  }
  // With a first try at 0 s, tries before 43200 s change nothing; one at 43200 s makes 2, and one
  // at 86400 s makes 3 and gives up.
  if (now - it->last < kRequestTrySpacing) return uncounted;
  FailedTry verdict;
  verdict.tries = std::min(it->tries + 1, kRequestTries);
  // Both conditions matter: a line read with 7 tries is clamped to 3, yet the request still waits
  // until a day has passed since its first try.
  verdict.give_up = verdict.tries >= kRequestTries && now - it->first >= kRequestPatience;
  if (verdict.give_up) {
    entries->erase(it);
  } else {
    it->tries = verdict.tries;
    it->last = now;
  }
  // A give-up stands only if the table without the entry could be queued; otherwise the request
  // goes on waiting.
  return write_after_commit(run, queue, *entries) ? verdict : uncounted;
}

void forget_tries(Run& run, HostQueue& queue, uint16_t node, std::string_view key) {
  std::optional<std::vector<Entry>> entries = read_entries(run, queue);
  if (!entries) return;
  const std::string hex = hex_of(key);
  const size_t before = entries->size();
  std::erase_if(*entries, [&](const Entry& e) { return e.node == node && e.key_hex == hex; });
  // Without a matching line the file is left alone, so answering a request that never failed
  // queues no rewrite.
  if (entries->size() != before) write_after_commit(run, queue, *entries);
}

}  // namespace vorlix
