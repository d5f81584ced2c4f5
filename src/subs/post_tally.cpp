/*
 * Counts posts by tally file name in subs.pending_tallies, which count_post fills and two
 * functions empty. flush_post_tallies adds the counts straight to the tally files, while
 * queue_post_tallies writes them as lines of a file that goes out with a commit.
 * read_committed_tallies later sums those lines by name. Names are built in one place,
 * tally_name_into, which also serves to check names read back from a file.
 */
#include "subs/post_tally.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "platform/bytes.h"
#include "platform/dos_rules.h"
#include "platform/format.h"
#include "queue/record.h"
#include "subs/sub_tables.h"

namespace vorlix {

namespace {

constexpr size_t kMaxKey = 81;
constexpr size_t kKeyInName = 7;  // "L" + 7 characters: a DOS base name

bool fits_dos_name(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // The lower bound also keeps NUL away from strchr, which would match it with the end of the
  // list.
  return u > 0x20 && u < 0x7F && std::strchr("\\/:*?\"<>|.+,;=[]", c) == nullptr;
}

// "L", at most 7 characters of the key, ".$$$"; 0 when the key gives no
// name a tally file may have.
constexpr size_t kNameRoom = 1 + kKeyInName + 4;
// Writes no closing NUL; the length returned is what bounds the name. The key "General Chat" gives
// "LGENERAL.$$$" and "a.b" gives "LA.$$$". Keys alike in their first seven characters share a
// file.
size_t tally_name_into(std::string_view key, char (&out)[kNameRoom]) {
  size_t n = 0;
  out[0] = 'L';
  while (n < key.size() && n < kKeyInName && fits_dos_name(key[n])) {
    out[1 + n] = dos_upper(key[n]);
    ++n;
  }
  if (n == 0) return 0;
  // LPT1 to LPT9 name a printer on the host's own system.
  if (n == 3 && out[1] == 'P' && out[2] == 'T' && out[3] >= '1' && out[3] <= '9') return 0;
  std::memcpy(out + 1 + n, ".$$$", 4);
  return 1 + n + 4;
}

// The sub type a post counts for: its minor type, or the name at the start
// of a main type 26 post.
std::string_view post_key(uint16_t main_type, uint16_t minor_type, std::string_view data,
                          char (&digits)[8]) {
  if (main_type != 26) {
    // The view returned points into the caller's buffer, which must outlive it. 65535 needs five
    // digits and a NUL, so eight bytes are enough.
    const int n = std::snprintf(digits, sizeof digits, "%u", unsigned{minor_type});
    return std::string_view(digits, static_cast<size_t>(n));
  }
  // Without a NUL the whole data counts as the name, up to kMaxKey.
  std::string_view name = data.substr(0, data.find('\0'));
  return name.substr(0, kMaxKey);
}

}  // namespace

std::optional<std::string> tally_file_name(std::string_view key) {
  char name[kNameRoom];
  const size_t n = tally_name_into(key, name);
  if (n == 0) return std::nullopt;
  return std::string(name, n);
}

std::optional<Tally> read_tally(Run& run, std::string_view path) {
  TextStream in = TextStream::open(run.fs, path, "r");
  if (!in) return std::nullopt;
  std::string count, bytes;
  if (!in.gets(count, 160)) return std::nullopt;
  // A missing second line is not treated as a failure; the count is still used.
  in.gets(bytes, 160);
  return Tally{static_cast<uint16_t>(leading_digits(count)), leading_digits(bytes)};
}

Tally added(Tally t, uint16_t count, uint32_t bytes) {
  // 65,530 and 10 more give 65,535 instead of wrapping round to 4.
  t.count = t.count > UINT16_MAX - count ? UINT16_MAX : static_cast<uint16_t>(t.count + count);
  t.bytes += bytes;
  return t;
}

void count_post(Run& run, SubsState& subs, uint16_t main_type, uint16_t minor_type, uint32_t length,
                std::string_view data) {
  char digits[8];
  char name[kNameRoom];
  const size_t n = tally_name_into(post_key(main_type, minor_type, data, digits), name);
  if (n == 0) return;
  auto& pending = subs.pending_tallies.by_file;
  auto it = pending.find(std::string_view(name, n));
  // The string is built just for a name not held yet; the lookup itself works on the stack buffer.
  if (it == pending.end()) it = pending.emplace(std::string(name, n), Tally{}).first;
  it->second = added(it->second, 1, length);
  // The 1,025th name sets this off. It empties the map, so `it` must not be used afterwards.
  if (pending.size() > kPendingTallies) flush_post_tallies(run, subs);
}

namespace {

// Adds the lines of one file of committed tallies.
void add_committed(Run& run, const std::string& path, std::map<std::string, Tally>& tallies) {
  TextStream in = TextStream::open(run.fs, path, "r");
  if (!in) return;
  std::string line;
  while (in.gets(line, 160)) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // In "LGENERAL.$$$ 3 4200" the spaces at 12 and 14 part name, posts and bytes; a line with
    // fewer than two spaces is skipped.
    const size_t a = line.find(' ');
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos) continue;
    const std::string name = line.substr(0, a);
    // The part between the "L" and the dot is made into a name again and must give the same one,
    // so "lgeneral.$$$" is refused for its lower case.
    const size_t dot = name.find('.');
    // Only a name the tallies make themselves: it stays in the main directory.
    if (name.size() < 2 || dot == std::string::npos ||
        tally_file_name(std::string_view(name).substr(1, dot - 1)) != name)
      continue;
    std::optional<uint64_t> count = decimal_of(std::string_view(line).substr(a + 1, b - a - 1));
    std::optional<uint64_t> bytes = decimal_of(std::string_view(line).substr(b + 1));
    // Checked before the casts below, which would otherwise cut a large figure down to a wrong
    // one.
    if (!count || !bytes || *count > UINT16_MAX || *bytes > UINT32_MAX) continue;
    Tally& t = tallies[name];
    // The same name may stand in several files; its figures are summed.
    t = added(t, static_cast<uint16_t>(*count), static_cast<uint32_t>(*bytes));
  }
}

}  // namespace

std::map<std::string, Tally> read_committed_tallies(Run& run, std::vector<std::string>* files) {
  std::map<std::string, Tally> tallies;
  std::vector<std::string> paths;
  if (run.fs.exists(kCommittedTallies)) paths.emplace_back(kCommittedTallies);
  for (const DirEntry& e : run.fs.find(kCommittedTallyPattern, false)) paths.push_back(e.name);
  if (paths.empty()) return tallies;
  const std::set<std::string> pending = files_named_by_records(run);
  for (const std::string& path : paths) {
    // A file passed over here is left out of `files` too, so the caller does not take it for one
    // that was read.
    if (pending.contains(dos_upper(path))) continue;
    add_committed(run, path, tallies);
    if (files) files->push_back(path);
  }
  return tallies;
}

void queue_post_tallies(Run& /*run*/, SubsState& subs, HostQueue& queue) {
  auto& pending = subs.pending_tallies.by_file;
  if (pending.empty()) return;
  std::string text;
  for (const auto& [name, t] : pending) {
    // The layout must stay the one add_committed takes apart.
    text += format("%s %u %lu\r\n", name.c_str(), unsigned{t.count},
                   static_cast<unsigned long>(t.bytes));
  }
  if (std::optional<std::string> path = queue.fresh_file_name("", kCommittedTallyExt))
    queue.write_after_commit(*path, text);
  // Emptied so that the next commit or flush does not count these posts again.
  pending.clear();
}

void flush_post_tallies(Run& run, SubsState& subs) {
  for (const auto& [name, counted] : subs.pending_tallies.by_file) {
    Tally t = counted;
    // The old figures must be read before the open below, since mode "w" empties the file.
    if (std::optional<Tally> old = read_tally(run, name)) t = added(*old, t.count, t.bytes);
    TextStream out = TextStream::open(run.fs, name, "w");
    if (!out) continue;
    out.write(format("%u\n%lld", unsigned{t.count}, static_cast<long long>(t.bytes)));
    out.close();
  }
  subs.pending_tallies.by_file.clear();
}

}  // namespace vorlix
