#include "logs/extended_logs.h"

#include <map>
#include <string>
#include <vector>

#include "console/output.h"
#include "packets/packet.h"
#include "platform/format.h"
#include "queue/host_queue.h"
#include "subs/post_tally.h"
#include "subs/rules.h"
#include "subs/sub_tables.h"

namespace vorlix {

namespace {

constexpr char kDown = '\xBA';

// A border: the left corner, 4, 26 and 6 double lines with the two joints
// between them, the right corner.
std::string border(char left, char joint, char right, std::string line = {}) {
  line += left;
  line.append(4, '\xCD');
  line += joint;
  line.append(26, '\xCD');
  line += joint;
  line.append(6, '\xCD');
  line += right;
  return line;
}
std::string top_border(std::string before = {}) {
  return border('\xC9', '\xCB', '\xBB', std::move(before));
}
std::string separator() {
  return border('\xCC', '\xCE', '\xB9');
}
std::string bottom_border() {
  return border('\xC8', '\xCA', '\xBC');
}

// "║  # ║<26 characters>║  k   ║"
std::string heading(const char* middle) {
  return std::string(1, kDown) + "  # " + kDown + middle + kDown + "  k   " + kDown;
}

long kilobytes(uint32_t bytes) {
  return static_cast<long>((uint64_t{bytes} + 1023) / 1024);
}

// A table goes to the log in one append.
void log_lines(Run& run, const std::vector<std::string>& lines) {
  append_log_lines(run.out, run.fs, run.packscan_log_path, lines);
}

std::string type_row(Run& run, uint16_t main_type) {
  const PackscanCounters& c = *run.packscan;
  std::string name = std::string(main_type_name(main_type)) + "(s)";
  return format("%c%4d%c %-24.24s %c%5ldk%c", kDown, int{c.count[main_type]}, kDown, name.c_str(),
                kDown, kilobytes(c.bytes[main_type]), kDown);
}

// One row of the post log: a tally file's figures and what this run counted
// for it, under the file's name (in capitals, as the host's file system keeps
// it).
struct PostRow {
  Tally tally;
};

// The rows in the order of the directory (names without regard to case),
// and the files they were counted from.
std::map<std::string, PostRow> post_rows(Run& run, SubsState& subs,
                                         std::vector<std::string>& counted) {
  std::map<std::string, PostRow> rows;
  for (const DirEntry& file : run.fs.find(kTallyPattern, false)) {
    PostRow& row = rows[dos_upper(file.name)];
    Tally t = read_tally(run, file.name).value_or(Tally{});
    row.tally = added(row.tally, t.count, t.bytes);
    counted.push_back(file.name);
  }
  for (const auto& [name, t] : read_committed_tallies(run, &counted)) {
    PostRow& row = rows[dos_upper(name)];
    row.tally = added(row.tally, t.count, t.bytes);
  }
  for (const auto& [name, t] : subs.pending_tallies.by_file) {
    PostRow& row = rows[dos_upper(name)];
    row.tally = added(row.tally, t.count, t.bytes);
  }
  return rows;
}

}  // namespace

// What this run counted is taken with the tally files without being written
// to them first: the table and the files left (none) come out the same.
// The rows and the removal of what they were counted from are one commit:
// a run cut off, or a power cut, shows each post once, never twice or not
// at all.
void write_post_log(Run& run, SubsState& subs, QueueState& queue_state) {
  std::vector<std::string> counted;
  std::map<std::string, PostRow> rows = post_rows(run, subs, counted);
  if (rows.empty()) return;
  std::vector<std::string> lines = {top_border("\n"), heading(" Vorlix Extended Post Log "),
                                    separator()};
  for (const auto& [name, row] : rows) {
    std::string key = name.substr(1, name.find('.') - 1);
    const char* mark = find_sub_by_type(run, subs, run.networks.current, key) ? "[Rcvd]" : "[NotR]";
    lines.push_back(format("%c%4d%c Sub Type: %-7.7s %s %c%5ldk%c", kDown, int{row.tally.count},
                           kDown, key.c_str(), mark, kDown, kilobytes(row.tally.bytes), kDown));
  }
  lines.push_back(bottom_border());
  const bool to_file = !run.out.log_to_console;
  bool committed = false;
  {
    HostQueue queue(run, queue_state);
    if (to_file) {
      // One append of the table's lines, as the log's text mode would write them.
      std::string table;
      for (const std::string& line : lines) {
        if (!table.empty()) table += "\r\n";
        for (char c : line) {
          if (c == '\n') table += '\r';
          table += c;
        }
      }
      queue.append_line_after_commit(run.packscan_log_path, table);
    }
    for (const std::string& file : counted) queue.remove_after_commit(file);
    committed = static_cast<bool>(queue.commit());
  }
  if (committed && !to_file) log_lines(run, lines);
  // Counted in this run but not shown: kept in their tally files for the
  // post log of a later run.
  if (!committed) flush_post_tallies(run, subs);
  subs.pending_tallies.by_file.clear();
}

void write_extended_logs(Run& run, SubsState& subs, QueueState& queue_state) {
  if (!run.packscan) {
    flush_post_tallies(run, subs);
    return;
  }
  std::vector<std::string> lines;
  for (uint16_t type = 0; type < 32; ++type) {
    if (run.packscan->count[type] == 0) continue;
    if (lines.empty()) {
      lines.push_back(format("\n %s, %s", run.current_network().name().c_str(),
                             current_time_text(run).c_str()));
      lines.push_back(top_border());
      lines.push_back(heading("  Vorlix Extended Logs    "));
      lines.push_back(separator());
    }
    lines.push_back(type_row(run, type));
  }
  if (lines.empty()) {
    // Nothing to show: the tallies wait in their files for a later run.
    flush_post_tallies(run, subs);
    return;
  }
  lines.push_back(bottom_border());
  log_lines(run, lines);
  write_post_log(run, subs, queue_state);
}

}  // namespace vorlix
