// The file list service.
#include "fileserv/file_list_service.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "console/output.h"
#include "fileserv/daily_limit.h"
#include "fileserv/file_request.h"
#include "fileserv/request_tries.h"
#include "fileserv/send_parts.h"
#include "hostdata/file_list.h"
#include "platform/format.h"
#include "queue/outbound.h"

namespace vorlix {

namespace {

// A name passes this mask when its ninth character is the dot (or a '?') and no character follows
// the twelfth place's check, which means names are expected blank-padded to 8 before the dot: "FOO
// .ZIP" passes, "FOO.ZIP" does not.
constexpr char kAllFiles[] = "????????.???";
// Stands where a file name would in the count of failed tries, so one node's list request has a
// count of its own.
constexpr char kListKey[] = "+";

// CP437 box-drawing characters.
constexpr char kDoubleH = '\xCD', kDoubleV = '\xBA';
constexpr char kTopLeft = '\xC9', kBottomLeft = '\xC8';
constexpr char kTeeRight = '\xCC', kTeeDown = '\xCB', kTeeUp = '\xCA';

// A line across the four columns (12, 5, 4 and 54 wide), with `left` and
// `join` where the vertical bars stand.
std::string column_line(char left, char join) {
  // The pieces add up to 12 + 5 + 4 + 54 cells plus three joins and the left edge, 79 characters,
  // the same width as the box's top line.
  std::string s(1, left);
  s += std::string(12, kDoubleH) + join + std::string(5, kDoubleH) + join +
       std::string(4, kDoubleH) + join + std::string(54, kDoubleH);
  return s + "\n";
}

std::string file_row(const FileRecord& r) {
  // Kilobytes rounded up: 0 bytes give 0k, 1 and 1024 give 1k, 1025 gives 2k. The sum is made in
  // 64 bits so that a size near 4 GB cannot wrap.
  const unsigned long long k = (uint64_t{r.size()} + 1023) / 1024;
  const std::string name = r.file_name(), description = r.description();
  // The description is both padded and cut to 54. The two numbers have a least width but no
  // greatest.
  return format("%c%s%c%4lluk%c%4u%c%-54.54s\n", kDoubleV, name.c_str(), kDoubleV, k, kDoubleV,
                unsigned{r.downloads()}, kDoubleV, description.c_str());
}

// The listed records of one directory's list; none when the list cannot be
// opened or has no header record.
std::optional<std::vector<FileRecord>> listed_files(Run& run, const DirectoryRecord& dir) {
  File list = File::open(run.fs, file_list_path(run, dir), OpenMode::Read, Share::DenyNone);
  if (!list) return std::nullopt;
  const std::optional<FileRecord> header = read_file_record(list, 0);
  if (!header || !header->is_list_header()) return std::nullopt;
  std::vector<FileRecord> files;
  // Record 0 is the header, so the files start at 1. When the header counts more records than can
  // be read, the ones read so far are still listed.
  for (uint64_t j = 1; j <= header->count(); ++j) {
    std::optional<FileRecord> r = read_file_record(list, j);
    if (!r) break;
    if (name_matches_mask(kAllFiles, r->file_name())) files.push_back(std::move(*r));
  }
  return files;
}

// After the first failed write the remaining ones are skipped and the result is false. `number` is
// the directory's index in the table, so the titles may skip numbers where directories are not
// offered.
bool write_box(TextStream& out, const DirectoryRecord& dir, size_t number,
               const std::vector<FileRecord>& files) {
  bool ok = out.write(std::string(1, kTopLeft) + std::string(78, kDoubleH) + "\n");
  ok = ok && out.write(format("%c %s - #%zu, %zu file(s).\n", kDoubleV, dir.name().c_str(), number,
                              files.size()));
  ok = ok && out.write(column_line(kTeeRight, kTeeDown));
  for (const FileRecord& r : files) ok = ok && out.write(file_row(r));
  return ok && out.write(column_line(kBottomLeft, kTeeUp));
}

}  // namespace

bool name_matches_mask(std::string_view mask, std::string_view name) {
  for (size_t i = 0; i < 12; ++i) {
    const char m = i < mask.size() ? mask[i] : '\0';
    const char c = i < name.size() ? name[i] : '\0';
    if (m != c && m != '?' && c != '?') return false;
  }
  return true;
}

namespace {

Served answer_file_list(Run& run, HostQueue& queue, uint16_t node) {
  const unsigned own = run.current_network().node();
  const std::string net = run.current_network().name();
  if (file_services_refused(run, node)) {
    append_log(run.out, run.fs, run.network_log,
               format("-* File list was requested by @%u, but was rejected *-", unsigned{node}));
    send_ssm(run, queue,
             format("Your request for a file list was rejected by @%u.%s", own, net.c_str()), node);
    return Served::Answered;
  }
  if (run.settings.verbose)
    show_status(run.out, format("Compiling file list to go to @%u..", unsigned{node}));

  const std::string listing = format("L%u.LST", own);
  run.fs.remove(listing);
  TextStream out = TextStream::open(run.fs, listing, "at");
  const char* reason = nullptr;
  if (!out) {
    show_status(run.out, format("ERROR: Cannot open %s.", listing.c_str()));
    reason = "the listing cannot be made";
  } else {
    bool ok = true;
    for (size_t i = 0; i < run.dirs.size() && ok; ++i) {
      if (i >= run.settings.allowed_directories.size() || !run.settings.allowed_directories[i])
        continue;
      const std::optional<std::vector<FileRecord>> files = listed_files(run, run.dirs[i]);
      if (files) ok = write_box(out, run.dirs[i], i, *files);
    }
    ok = out.close() && ok;
    if (!ok) {
      show_status(run.out, format("ERROR: Cannot write %s.", listing.c_str()));
      reason = "the listing cannot be written";
    } else {
      // The listing's bytes count against the day's limit as a file's do.
      const uint64_t had = sent_today(run, queue, node), limit = daily_limit_bytes(run);
      SendBudget budget{had < limit ? limit - had : 0};
      const HostQueue::Savepoint start = queue.savepoint();
      const SendResult sent = send_file_in_parts(
          run, queue, node, listing, format("File listing for @%u %s.", own, net.c_str()), &budget);
      if (sent == SendResult::Failed) {
        reason = "the listing cannot be read or queued";
      } else if (sent == SendResult::OverBudget) {
        refuse_over_limit(run, queue, node, "", budget.size, had);
      } else if (sent == SendResult::Sent && budget.size > 0 &&
                 !count_after_commit(run, queue, node, budget.size)) {
        queue.roll_back(start);
        reason = "the count of what was sent today cannot be written";
      }
    }
  }
  run.fs.remove(listing);
  if (!reason) {
    forget_tries(run, queue, node, kListKey);
    return Served::Answered;
  }
  const FailedTry tried = note_failed_try(run, queue, node, kListKey);
  if (!tried.give_up) {
    // With the commit that keeps the count it names.
    log_after_commit(run, queue,
                     format("!*!* The file list requested by @%u cannot be sent now: %s; the "
                            "request stays for the next run (try %u of %u)",
                            unsigned{node}, reason, tried.tries, kRequestTries));
    return Served::Waits;
  }
  append_log(run.out, run.fs, run.network_log,
             format("!*!* The file list requested by @%u could not be sent in %u tries: %s; the "
                    "request is dropped",
                    unsigned{node}, tried.tries, reason));
  return Served::Answered;
}

}  // namespace

bool serve_file_list(Run& run, FileServState& state, HostQueue& queue, uint16_t node) {
  return answer_once(run, state, queue, {run.networks.current, node, kListKey}, "File list was",
                     [&](FileServState::Key&) { return answer_file_list(run, queue, node); });
}

}  // namespace vorlix
