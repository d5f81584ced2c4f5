// The forwarding journal: written before a link appends, played back at the
// start of the next run when the link did not finish.
#include "linking/forward_journal.h"

#include <charconv>
#include <vector>

#include "console/file_helpers.h"
#include "console/output.h"
#include "linking/text_files.h"
#include "platform/dos_rules.h"
#include "platform/format.h"

namespace vorlix {

namespace {

constexpr char kJournalHead[] = "VORLIX forward journal 1";
// A journal is a few short lines; a larger file is not one of ours.
constexpr uint64_t kMaxJournal = 4096;

std::optional<uint64_t> number(std::string_view text) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::optional<std::string_view> value_of(std::string_view line, std::string_view key) {
  if (line.size() < key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != '=')
    return std::nullopt;
  return line.substr(key.size() + 1);
}

bool plain_path(std::string_view path) {
  return !path.empty() && path.find_first_of("\r\n") == std::string_view::npos;
}

// The files a journal may name are the ones a link writes: a P1.NET and an
// S<node>.NET. Anything else is not ours to cut.
bool ends_with_name(std::string_view path, std::string_view name) {
  if (path.size() < name.size()) return false;
  std::string_view tail = path.substr(path.size() - name.size());
  if (!equal_ignoring_case(tail, name)) return false;
  if (path.size() == name.size()) return true;
  char before = path[path.size() - name.size() - 1];
  return before == '\\' || before == '/' || before == ':';
}

bool outbound_name(std::string_view path) {
  size_t cut = path.find_last_of("\\/:");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.size() < 6 || dos_upper(name.substr(0, 1)) != "S") return false;
  if (!equal_ignoring_case(name.substr(name.size() - 4), ".NET")) return false;
  std::string_view digits = name.substr(1, name.size() - 5);
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<uint64_t> head_checksum(File& file, uint64_t size) {
  constexpr uint64_t kHead = 65536;
  std::string head;
  if (!file.seek(0) || !file.read_exact(head, static_cast<size_t>(size < kHead ? size : kHead)))
    return std::nullopt;
  uint64_t h = 14695981039346656037ull;
  for (char c : head) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  if (!file.seek(0)) return std::nullopt;
  return h;
}

std::string journal_text(const ForwardJournal& j) {
  return format(
      "%s\ntarget=%s\nsize=%llu\noutbound=%s\noutbound_size=%llu\n"
      "outbound_head=%016llx\nend\n",
      kJournalHead, j.target.c_str(), static_cast<unsigned long long>(j.target_size),
      j.outbound.c_str(), static_cast<unsigned long long>(j.outbound_size),
      static_cast<unsigned long long>(j.outbound_head));
}

std::optional<ForwardJournal> parse_journal(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return std::nullopt;  // cut short
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (lines.size() != 7 || lines[0] != kJournalHead || lines[6] != "end") return std::nullopt;
  ForwardJournal j;
  auto target = value_of(lines[1], "target");
  auto size = value_of(lines[2], "size");
  auto outbound = value_of(lines[3], "outbound");
  auto outbound_size = value_of(lines[4], "outbound_size");
  auto head = value_of(lines[5], "outbound_head");
  if (!target || !size || !outbound || !outbound_size || !head) return std::nullopt;
  auto n_size = number(*size);
  auto n_outbound_size = number(*outbound_size);
  uint64_t n_head = 0;
  auto [end, ec] = std::from_chars(head->data(), head->data() + head->size(), n_head, 16);
  if (!n_size || !n_outbound_size || head->size() != 16 || ec != std::errc() ||
      end != head->data() + head->size())
    return std::nullopt;
  j.target = std::string(*target);
  j.target_size = *n_size;
  j.outbound = std::string(*outbound);
  j.outbound_size = *n_outbound_size;
  j.outbound_head = n_head;
  return j;
}

bool write_forward_journal(Run& run, const ForwardJournal& j) {
  if (!plain_path(j.target) || !plain_path(j.outbound)) return false;
  File file = File::open(run.fs, kForwardJournal, OpenMode::Create, Share::DenyWrite);
  if (!file) return false;
  bool ok = file.write(journal_text(j)) && file.sync();
  ok = file.close() && ok;
  ok = ok && run.fs.sync_directory(".");
  return ok;
}

void remove_forward_journal(Run& run, bool outbound_gone) {
  // Once the outbound file's removal is on the disk, a journal that comes back
  // after a power loss is dropped, so its own removal need not be synced.
  // While the outbound file is there it must be: other phases append to the
  // target after this, and a journal coming back would cut their packets off.
  if (run.fs.remove(kForwardJournal) && !outbound_gone) run.fs.sync_directory(".");
}

bool cut_back_target(Run& run, std::string_view target, uint64_t size) {
  File file = File::open(run.fs, target, OpenMode::ReadWrite, Share::DenyWrite);
  if (!file) return !run.fs.exists(target);  // nothing there to cut
  auto now = file.size();
  if (!now) return false;
  bool ok = true;
  if (*now > size) ok = file.resize(size) && file.sync();
  return file.close() && ok;
}

bool replay_forward_journal(Run& run) {
  if (!file_exists(run.fs, kForwardJournal)) return true;
  std::optional<ForwardJournal> j;
  if (File file = open_read_shared(run.fs, kForwardJournal)) {
    auto size = file.size();
    std::string text;
    if (size && *size <= kMaxJournal && file.read_exact(text, static_cast<size_t>(*size)))
      j = parse_journal(text);
  }
  if (j && ends_with_name(j->target, "P1.NET") && outbound_name(j->outbound)) {
    // The same outbound file as when the link began (the host may have added
    // packets at its end since), not one queued after it was taken away.
    bool same_outbound = false;
    if (File out = File::open(run.fs, j->outbound, OpenMode::Read, Share::DenyNone)) {
      auto size = out.size();
      same_outbound = size && *size >= j->outbound_size &&
                      head_checksum(out, j->outbound_size) == j->outbound_head;
    }
    if (same_outbound) {
      if (!cut_back_target(run, j->target, j->target_size)) {
        // The journal stays: no link is forwarded onto the uncut target, and
        // the next run tries again.
        append_log(run.out, run.fs, run.network_log,
                   format("!*!* Cannot cut %s back to %llu bytes; %s waits.", j->target.c_str(),
                          static_cast<unsigned long long>(j->target_size), j->outbound.c_str()));
        return false;
      }
      append_log(run.out, run.fs, run.network_log,
                 format("!*!* Link forwarding of %s was cut off; %s cut back to %llu bytes.",
                        j->outbound.c_str(), j->target.c_str(),
                        static_cast<unsigned long long>(j->target_size)));
    }
  }
  remove_forward_journal(run);
  return !file_exists(run.fs, kForwardJournal);
}

}  // namespace vorlix
