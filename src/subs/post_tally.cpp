#include "subs/post_tally.h"

#include <cstring>

#include "platform/format.h"
#include "subs/sub_tables.h"

namespace vorlix {

namespace {

constexpr size_t kMaxKey = 81;
constexpr size_t kKeyInName = 7;  // "L" + 7 characters: a DOS base name

bool fits_dos_name(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F && std::strchr("\\/:*?\"<>|.+,;=[]", c) == nullptr;
}

std::string post_key(uint16_t main_type, uint16_t minor_type, std::string_view data) {
  if (main_type != 26) return std::to_string(minor_type);
  std::string_view name = data.substr(0, data.find('\0'));
  return std::string(name.substr(0, kMaxKey));
}

}  // namespace

std::optional<std::string> tally_file_name(std::string_view key) {
  size_t n = 0;
  while (n < key.size() && n < kKeyInName && fits_dos_name(key[n])) ++n;
  if (n == 0) return std::nullopt;
  std::string base(1, 'L');
  base.append(dos_upper(key.substr(0, n)));
  // LPT1 to LPT9 name a printer on the host's own system.
  if (base.size() == 4 && base.compare(0, 3, "LPT") == 0 && base[3] >= '1' && base[3] <= '9') {
    return std::nullopt;
  }
  base.append(".$$$");
  return base;
}

std::optional<Tally> read_tally(Run& run, std::string_view path) {
  TextStream in = TextStream::open(run.fs, path, "r");
  if (!in) return std::nullopt;
  std::string count, bytes;
  if (!in.gets(count, 160)) return std::nullopt;
  in.gets(bytes, 160);
  return Tally{static_cast<uint16_t>(leading_digits(count)), leading_digits(bytes)};
}

Tally added(Tally t, uint16_t count, uint32_t bytes) {
  t.count = t.count > UINT16_MAX - count ? UINT16_MAX : static_cast<uint16_t>(t.count + count);
  t.bytes += bytes;
  return t;
}

void count_post(Run& run, uint16_t main_type, uint16_t minor_type, uint32_t length,
                std::string_view data) {
  std::optional<std::string> name = tally_file_name(post_key(main_type, minor_type, data));
  if (!name) return;
  auto& pending = run.pending_tallies.by_file;
  Tally& t = pending[*name];
  t = added(t, 1, length);
  if (pending.size() > kPendingTallies) flush_post_tallies(run);
}

void queue_post_tallies(Run& run, HostQueue& queue) {
  for (const auto& [name, counted] : run.pending_tallies.by_file) {
    Tally t = counted;
    if (std::optional<Tally> old = read_tally(run, name)) t = added(*old, t.count, t.bytes);
    // As the text stream writes it: CR LF between the two lines.
    queue.write_after_commit(name, format("%u\r\n%ld", unsigned{t.count}, static_cast<long>(t.bytes)));
  }
  run.pending_tallies.by_file.clear();
}

void flush_post_tallies(Run& run) {
  for (const auto& [name, counted] : run.pending_tallies.by_file) {
    Tally t = counted;
    if (std::optional<Tally> old = read_tally(run, name)) t = added(*old, t.count, t.bytes);
    TextStream out = TextStream::open(run.fs, name, "w");
    if (!out) continue;
    out.write(format("%u\n%lld", unsigned{t.count}, static_cast<long long>(t.bytes)));
    out.close();
  }
  run.pending_tallies.by_file.clear();
}

}  // namespace vorlix
