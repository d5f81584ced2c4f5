// The count of what the file services sent each node today.
#include "fileserv/daily_limit.h"

#include <cstdio>
#include <map>
#include <optional>

#include "fileserv/send_parts.h"
#include "platform/format.h"
#include "queue/outbound.h"

namespace vorlix {

namespace {

// 65536 nodes of one day take about 2 MiB; anything larger is not ours.
constexpr uint64_t kMaxFile = uint64_t{4} << 20;

std::string date_text(int year, unsigned month, unsigned day) {
  return format("%04d-%02u-%02u", year, month, day);
}

std::string count_path(Run& run) {
  return run.current_network().directory() + kSentCountFile;
}

// Today's counts by node; the lines of other days are left out.
std::map<uint16_t, uint64_t> read_counts(Run& run, HostQueue& queue, const std::string& today) {
  std::map<uint16_t, uint64_t> counts;
  const std::string path = count_path(run);
  const std::string base = queue.replacement_of(path).value_or(path);
  if (!run.fs.exists(base)) return counts;
  const std::optional<std::string> read = read_small_file(run.fs, base, kMaxFile);
  if (!read) return counts;
  const std::string& text = *read;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    char day[11] = {};
    unsigned node = 0;
    unsigned long long bytes = 0;
    if (std::sscanf(line.c_str(), "%10[0-9-] %5u %20llu", day, &node, &bytes) != 3 ||
        node > 0xFFFF || today != day)
      continue;
    counts[static_cast<uint16_t>(node)] = bytes;
  }
  return counts;
}

std::string today_date(const Run& run) {
  return date_text(run.today.tm_year + 1900, static_cast<unsigned>(run.today.tm_mon + 1),
                   static_cast<unsigned>(run.today.tm_mday));
}

}  // namespace

uint64_t daily_limit_bytes(const Run& run) {
  return uint64_t{run.settings.file_request_limit_kib} * 1024;
}

uint64_t sent_today(Run& run, HostQueue& queue, uint16_t node) {
  const std::map<uint16_t, uint64_t> counts = read_counts(run, queue, today_date(run));
  const auto it = counts.find(node);
  return it == counts.end() ? 0 : it->second;
}

bool count_after_commit(Run& run, HostQueue& queue, uint16_t node, uint64_t bytes) {
  const std::string today = today_date(run);
  std::map<uint16_t, uint64_t> counts = read_counts(run, queue, today);
  counts[node] += bytes;
  std::string text;
  for (const auto& [n, b] : counts)
    text += format("%s %u %llu\n", today.c_str(), unsigned{n}, static_cast<unsigned long long>(b));
  const std::string path = count_path(run);
  std::optional<HostQueue::Replacement> replacement = queue.replacement_file(path);
  if (!replacement) return false;
  bool ok = replacement->file.write(text);
  ok = replacement->file.close() && ok;
  if (!ok) {
    run.fs.remove(replacement->work_path);
    return false;
  }
  queue.replace_after_commit(replacement->work_path, path);
  return true;
}

std::string renewal_date(const Run& run) {
  int year = run.today.tm_year + 1900;
  unsigned month = static_cast<unsigned>(run.today.tm_mon + 1);
  unsigned day = static_cast<unsigned>(run.today.tm_mday) + 1;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const unsigned in_month =
      month >= 1 && month <= 12 ? kDays[month - 1] + (month == 2 && leap) : 31;
  if (day > in_month) {
    day = 1;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  return date_text(year, month, day);
}

void refuse_over_limit(Run& run, HostQueue& queue, uint16_t node, std::string_view file,
                       uint64_t size, uint64_t had) {
  const NetworkEntry& net = run.current_network();
  const unsigned limit = run.settings.file_request_limit_kib;
  auto kib = [](uint64_t bytes) { return static_cast<unsigned long long>((bytes + 1023) / 1024); };
  const std::string f(file);
  const std::string logged = f.empty() ? "File list was" : "The file " + f + " was";
  log_after_commit(run, queue,
                   format("-* %s requested by @%u, but not sent: %lluk more would pass the limit "
                          "of %uk a day (%lluk sent today) *-",
                          logged.c_str(), unsigned{node}, kib(size), limit, kib(had)));
  const std::string asked = f.empty() ? "a file list was" : "the file " + f + ", was";
  send_ssm(run, queue,
           format("Your request for %s not sent by @%u.%s: it passes the limit of %u KiB a day "
                  "for each node, which renews at 00:00 on %s (our local time).",
                  asked.c_str(), unsigned{net.node()}, net.name().c_str(), limit,
                  renewal_date(run).c_str()),
           node);
}

}  // namespace vorlix
