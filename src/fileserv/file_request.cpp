// The file request service and the refusal rules it shares with the file
// list service.
#include "fileserv/file_request.h"

#include <algorithm>

#include "console/output.h"
#include "fileserv/send_parts.h"
#include "hostdata/file_list.h"
#include "packets/outbound.h"
#include "platform/format.h"

namespace vorlix {

namespace {

// The leading decimal number of a line as the host's tools read it (blanks
// skipped, a sign allowed), in its low 16 bits.
uint16_t leading_number(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
  uint16_t n = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
    n = static_cast<uint16_t>(n * 10u + static_cast<unsigned>(line[i] - '0'));
  return negative ? static_cast<uint16_t>(0u - n) : n;
}

// Looks the padded name up in one directory's list; true when a record
// matched (it was then sent and counted).
bool serve_from_directory(Run& run, HostQueue& queue, uint16_t node, const DirectoryRecord& dir,
                          const std::string& padded) {
  File list = File::open(run.fs, file_list_path(run, dir), OpenMode::ReadWrite, Share::DenyWrite);
  if (!list) return false;
  const std::optional<FileRecord> header = read_file_record(list, 0);
  if (!header || !header->is_list_header()) return false;
  const uint64_t present = records_in_list(list);
  const uint64_t count = std::min<uint64_t>(header->count(), present ? present - 1 : 0);
  for (uint64_t j = 1; j <= count; ++j) {
    std::optional<FileRecord> record = read_file_record(list, j);
    if (!record) break;
    const std::string name = record->file_name();
    if (!is_plain_file_name(unpadded_file_name(name))) continue;
    if (padded.find(name) == std::string::npos) continue;
    const SendResult sent =
        send_file_in_parts(run, queue, node, dir.path() + name, record->description());
    if (sent != SendResult::Failed) {
      record->set_downloads(static_cast<uint16_t>(record->downloads() + 1));
      write_file_record(list, j, *record);
    }
    return true;
  }
  return false;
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
  if (run.settings.remnote_list.empty()) return false;
  const auto current = static_cast<uint16_t>(run.networks.current);
  return std::none_of(run.remnote.begin(), run.remnote.end(), [&](const RemnoteEntry& e) {
    return e.network == current && e.node == node;
  });
}

void serve_file_request(Run& run, HostQueue& queue, uint16_t node, const std::string& file_name) {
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
    return;
  }
  const std::string padded = padded_file_name(file_name);
  for (size_t i = 0; i < run.dirs.size(); ++i) {
    if (i >= run.settings.allowed_directories.size() || !run.settings.allowed_directories[i])
      continue;
    if (serve_from_directory(run, queue, node, run.dirs[i], padded)) return;
  }
  const std::string shown_padded = shown_name(padded);
  append_log(run.out, run.fs, run.network_log,
             format("-* The file %s was requested by @%u, but not found *-", shown_padded.c_str(),
                    unsigned{node}));
  send_ssm(run, queue,
           format("FILE NOT FOUND: the file %s, was not found on @%u.%s.", shown_padded.c_str(),
                  own, net.c_str()),
           node);
}

}  // namespace vorlix
