// The file request service and the refusal rules it shares with the file
// list service.
#include "fileserv/file_request.h"

#include <algorithm>

#include "console/output.h"
#include "fileserv/daily_limit.h"
#include "fileserv/request_tries.h"
#include "fileserv/send_parts.h"
#include "hostdata/file_list.h"
#include "platform/format.h"
#include "queue/outbound.h"

namespace vorlix {

namespace {

// The leading decimal number of a line as the host's tools read it (blanks
// skipped, a sign allowed), in its low 16 bits.
uint16_t leading_number(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
  // The value wraps at 16 bits after each digit, so a long number counts as its remainder: "65541"
  // goes from 6554 to 65541, which is kept as 5.
  uint16_t n = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
    n = static_cast<uint16_t>(n * 10u + static_cast<unsigned>(line[i] - '0'));
  // Subtracting from zero wraps the same way, so "-65531" also gives 5, since 65536 - 65531 = 5. A
  // line with no digits gives 0.
  return negative ? static_cast<uint16_t>(0u - n) : n;
}

enum class Found { NotHere, Done, CannotNow, Repeat };

// A copy of the list (or of what an earlier answer of the same batch made
// of it) with one record written anew, beside the list; its path, none when
// it cannot be written.
std::optional<std::string> list_with_record(Run& run, HostQueue& queue, File& base,
                                            const std::string& list_path, uint64_t index,
                                            const FileRecord& record) {
  std::optional<HostQueue::Replacement> replacement = queue.replacement_file(list_path);
  if (!replacement) return std::nullopt;
  File& work = replacement->file;
  const std::string& path = replacement->work_path;
  const std::optional<uint64_t> size = base.size();
  bool ok = size && base.seek(0);
  std::string block(65536, '\0');
  for (uint64_t done = 0; ok && done < *size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), *size - done));
    ok = base.read(block.data(), want) == want && work.write(std::string_view(block.data(), want));
    done += want;
  }
  ok = ok && work.write_at(index * FileRecord::kSize, record.raw);
  ok = work.close() && ok;
  if (!ok) {
    run.fs.remove(path);
    return std::nullopt;
  }
  return path;
}

// Looks the padded name up in one directory's list. A record that matches
// is sent (within the day's limit) and its download count raised, both with
// the commit; a file that cannot be read or queued, or a list or count that
// cannot be written, leaves nothing queued (`reason` says why). `answer`
// becomes the key of the file found: one the node was answered with in this
// run already is a repeat.
Found serve_from_directory(Run& run, const FileServState& state, HostQueue& queue, uint16_t node,
                           const DirectoryRecord& dir, const std::string& padded,
                           std::string& reason, FileServState::Key& answer) {
  const std::string list_path = file_list_path(run, dir);
  const std::string base_path = queue.replacement_of(list_path).value_or(list_path);
  File list = File::open(run.fs, base_path, OpenMode::Read, Share::DenyWrite);
  if (!list) return Found::NotHere;
  const std::optional<FileRecord> header = read_file_record(list, 0);
  if (!header || !header->is_list_header()) return Found::NotHere;
  const uint64_t present = records_in_list(list);
  const uint64_t count = std::min<uint64_t>(header->count(), present ? present - 1 : 0);
  for (uint64_t j = 1; j <= count; ++j) {
    std::optional<FileRecord> record = read_file_record(list, j);
    if (!record) break;
    const std::string name = record->file_name();
    if (!is_plain_file_name(unpadded_file_name(name))) continue;
    if (padded.find(name) == std::string::npos) continue;
    answer = {run.networks.current, node, "file " + dos_upper(dir.path() + name)};
    if (state.earlier(answer)) return Found::Repeat;
    record->set_downloads(static_cast<uint16_t>(record->downloads() + 1));
    const std::optional<std::string> counted =
        list_with_record(run, queue, list, list_path, j, *record);
    list.close();
    if (!counted) {
      reason = "its file list cannot be written";
      return Found::CannotNow;
    }
    const uint64_t had = sent_today(run, queue, node), limit = daily_limit_bytes(run);
    SendBudget budget{had < limit ? limit - had : 0};
    const HostQueue::Savepoint start = queue.savepoint();
    const SendResult sent =
        send_file_in_parts(run, queue, node, dir.path() + name, record->description(), &budget);
    if (sent == SendResult::Failed) {
      run.fs.remove(*counted);
      reason = "it cannot be read or queued";
      return Found::CannotNow;
    }
    if (sent == SendResult::OverBudget) {
      run.fs.remove(*counted);
      refuse_over_limit(run, queue, node, shown_name(name), budget.size, had);
      return Found::Done;
    }
    if (sent == SendResult::Sent && budget.size > 0 &&
        !count_after_commit(run, queue, node, budget.size)) {
      queue.roll_back(start);
      run.fs.remove(*counted);
      reason = "the count of what was sent today cannot be written";
      return Found::CannotNow;
    }
    queue.replace_after_commit(*counted, list_path);
    return Found::Done;
  }
  return Found::NotHere;
}

// The log line names the node that asked, while the notice names this system's own node and
// network. Both show the padded name.
void answer_not_found(Run& run, HostQueue& queue, uint16_t node, const std::string& padded) {
  const std::string shown_padded = shown_name(padded);
  append_log(run.out, run.fs, run.network_log,
             format("-* The file %s was requested by @%u, but not found *-", shown_padded.c_str(),
                    unsigned{node}));
  send_ssm(run, queue,
           format("FILE NOT FOUND: the file %s, was not found on @%u.%s.", shown_padded.c_str(),
                  unsigned{run.current_network().node()}, run.current_network().name().c_str()),
           node);
}

}  // namespace

bool node_in_list_file(Run& run, uint16_t node, std::string_view path) {
  TextStream file = TextStream::open(run.fs, path, "rt");
  if (!file) return false;
  std::string line;
  while (file.gets(line, 160)) {
    if (leading_number(line) == node) return true;
  }
  return false;
}

bool file_services_refused(Run& run, uint16_t node) {
  if (node_in_list_file(run, node, run.current_network().directory() + "FILEDIS.NET")) return true;
  // Without a REMNOTE list nodes are allowed by default. With one set but no entries loaded,
  // none_of holds and all nodes are refused.
  if (run.settings.remnote_list.empty()) return false;
  const auto current = static_cast<uint16_t>(run.networks.current);
  return std::none_of(run.remnote.begin(), run.remnote.end(), [&](const RemnoteEntry& e) {
    return e.network == current && e.node == node;
  });
}

namespace {

Served answer_file_request(Run& run, const FileServState& state, HostQueue& queue, uint16_t node,
                           const std::string& file_name, const std::string& padded,
                           FileServState::Key& answer) {
  const std::string shown = shown_name(file_name);
  const unsigned own = run.current_network().node();
  const std::string net = run.current_network().name();
  if (file_services_refused(run, node)) {
    append_log(run.out, run.fs, run.network_log,
               format("-* The file %s was requested by @%u, but was rejected *-", shown.c_str(),
                      unsigned{node}));
    send_ssm(run, queue,
             format("Your request for the file %s, was rejected by @%u.%s", shown.c_str(), own,
                    net.c_str()),
             node);
    return Served::Answered;
  }
  std::string reason;
  for (size_t i = 0; i < run.dirs.size(); ++i) {
    if (i >= run.settings.allowed_directories.size() || !run.settings.allowed_directories[i])
      continue;
    const Found found =
        serve_from_directory(run, state, queue, node, run.dirs[i], padded, reason, answer);
    if (found == Found::NotHere) continue;
    if (found == Found::Repeat) return Served::Repeat;
    if (found == Found::Done) {
      forget_tries(run, queue, node, padded);
      return Served::Answered;
    }
    const FailedTry tried = note_failed_try(run, queue, node, padded);
    if (!tried.give_up) {
      // With the commit that keeps the count it names.
      log_after_commit(run, queue,
                       format("!*!* The file %s requested by @%u cannot be sent now: %s; the "
                              "request stays for the next run (try %u of %u)",
                              shown_name(padded).c_str(), unsigned{node}, reason.c_str(),
                              tried.tries, kRequestTries));
      return Served::Waits;
    }
    append_log(run.out, run.fs, run.network_log,
               format("!*!* The file %s requested by @%u could not be sent in %u tries: %s; "
                      "answered as not found",
                      shown_name(padded).c_str(), unsigned{node}, tried.tries, reason.c_str()));
    break;
  }
  answer_not_found(run, queue, node, padded);
  return Served::Answered;
}

}  // namespace

bool serve_file_request(Run& run, FileServState& state, HostQueue& queue, uint16_t node,
                        const std::string& file_name) {
  const std::string padded = padded_file_name(file_name);
  return answer_once(run, state, queue, {run.networks.current, node, "name " + padded},
                     "The file " + shown_name(padded) + " was", [&](FileServState::Key& answer) {
                       return answer_file_request(run, state, queue, node, file_name, padded,
                                                  answer);
                     });
}

}  // namespace vorlix
