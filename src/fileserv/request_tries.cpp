// The try counts of requests that wait.
#include "fileserv/request_tries.h"

#include <string>
#include <vector>

#include "linking/text_files.h"
#include "platform/bytes.h"
#include "platform/format.h"

namespace vorlix {

namespace {

constexpr char kTriesFile[] = "REQUESTS.VLR";
constexpr char kTriesWork[] = "REQUESTS.VL$";
// A file larger than this, 1 MiB, is not read and counts as empty.
constexpr uint64_t kMaxFile = 1 << 20;

// The node and the key together identify a request. The time of the first failure stays fixed
// while the tries go up.
struct Entry {
  uint16_t node = 0;
  int64_t first = 0;
  unsigned tries = 0;
  std::string key_hex;
};

bool parse_line(const std::string& line, Entry& e) {
  unsigned node = 0, tries = 0;
  long long first = 0;
  char key[64] = {};
  // At most 63 digits are read, which leaves room for the closing zero in key; a padded name of 12
  // characters takes 24. Five digits can reach 99999, hence the check against 16 bits.
  if (std::sscanf(line.c_str(), "%5u %19lld %5u %63[0-9a-f]", &node, &first, &tries, key) != 4 ||
      node > 0xFFFF)
    return false;
  e.node = static_cast<uint16_t>(node);
  e.first = first;
  e.tries = tries;
  e.key_hex = key;
  return true;
}

std::vector<Entry> read_entries(Run& run, const std::string& path) {
  std::vector<Entry> out;
  File f = File::open(run.fs, path, OpenMode::Read, Share::DenyNone);
  const std::optional<uint64_t> size = f ? f.size() : std::nullopt;
  std::string text;
  // An unreadable file gives an empty list, so the counts start again from 1.
  if (!size || *size > kMaxFile || !f.read_exact(text, static_cast<size_t>(*size))) return out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    Entry e;
    // A line that does not parse is dropped, and is gone from the file after the next write.
    if (parse_line(text.substr(at, nl - at), e)) out.push_back(e);
    at = nl + 1;
  }
  return out;
}

// Through a work file: a run cut off leaves the old counts or the new ones.
void write_entries(Run& run, const std::string& dir, const std::vector<Entry>& entries) {
  const std::string path = dir + kTriesFile, work_path = dir + kTriesWork;
  if (entries.empty()) {
    run.fs.remove(path);
    return;
  }
  std::string text;
  for (const Entry& e : entries)
    text += format("%u %lld %u %s\n", unsigned{e.node}, static_cast<long long>(e.first), e.tries,
                   e.key_hex.c_str());
  File work = File::open(run.fs, work_path, OpenMode::Create, Share::DenyWrite);
  // The steps stop at the first failure and the work file is removed. The old counts then stand,
  // so that try is not remembered.
  if (!work || !work.write(text) || !commit_work_file(run, work, work_path, path)) {
    if (work) work.close();
    run.fs.remove(work_path);
  }
}

}  // namespace

FailedTry note_failed_try(Run& run, uint16_t node, std::string_view key) {
  const std::string dir = run.current_network().directory();
  std::vector<Entry> entries = read_entries(run, dir + kTriesFile);
  const std::string hex = hex_of(key);
  const int64_t now = run.sys.now();
  FailedTry verdict;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->node != node || it->key_hex != hex) continue;
    verdict.tries = it->tries + 1;
    // Both limits must be met. Three tries within an hour still wait; a fourth, 86400 seconds or
    // more after the first, gives up with tries at 4.
    verdict.give_up = verdict.tries >= kRequestTries && now - it->first >= kRequestPatience;
    if (verdict.give_up) {
      // The erase makes the iterator invalid, so the verdict is filled in beforehand and the loop
      // is left right after the write.
      entries.erase(it);
    } else {
      it->tries = verdict.tries;
    }
    write_entries(run, dir, entries);
    return verdict;
  }
  entries.push_back(Entry{node, now, 1, hex});
  write_entries(run, dir, entries);
  verdict.tries = 1;
  return verdict;
}

void forget_tries(Run& run, uint16_t node, std::string_view key) {
  const std::string dir = run.current_network().directory();
  if (!run.fs.exists(dir + kTriesFile)) return;
  std::vector<Entry> entries = read_entries(run, dir + kTriesFile);
  const std::string hex = hex_of(key);
  const size_t before = entries.size();
  std::erase_if(entries, [&](const Entry& e) { return e.node == node && e.key_hex == hex; });
  // The file is rewritten only when an entry was removed; if that was the last one, write_entries
  // deletes the file.
  if (entries.size() != before) write_entries(run, dir, entries);
}

}  // namespace vorlix
