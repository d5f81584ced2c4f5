#include "logs/extended_logs.h"

#include <string>

#include "console/output.h"
#include "packets/packet.h"
#include "platform/format.h"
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

void log_line(Run& run, const std::string& line) {
  append_log(run.out, run.fs, run.packscan_log_path, line);
}

}  // namespace

void write_type_row(Run& run, uint16_t main_type) {
  const PackscanCounters& c = *run.packscan;
  std::string name = std::string(main_type_name(main_type)) + "(s)";
  log_line(run, format("%c%4d%c %-24.24s %c%5ldk%c", kDown, int{c.count[main_type]}, kDown,
                       name.c_str(), kDown, kilobytes(c.bytes[main_type]), kDown));
}

void write_post_log(Run& run) {
  std::vector<DirEntry> tallies = run.fs.find(kTallyPattern, false);
  if (tallies.empty()) return;
  log_line(run, top_border("\n"));
  log_line(run, heading(" Vorlix Extended Post Log "));
  log_line(run, separator());
  for (const DirEntry& file : tallies) {
    Tally t = read_tally(run, file.name).value_or(Tally{});
    run.fs.remove(file.name);
    std::string key = dos_upper(file.name.substr(1, file.name.find('.') - 1));
    const char* mark = find_sub_by_type(run, run.networks.current, key) ? "[Rcvd]" : "[NotR]";
    log_line(run, format("%c%4d%c Sub Type: %-7.7s %s %c%5ldk%c", kDown, int{t.count}, kDown,
                         key.c_str(), mark, kDown, kilobytes(t.bytes), kDown));
  }
  log_line(run, bottom_border());
}

void write_extended_logs(Run& run) {
  flush_post_tallies(run);
  if (!run.packscan) return;
  bool any = false;
  for (uint16_t type = 0; type < 32; ++type) {
    if (run.packscan->count[type] == 0) continue;
    if (!any) {
      log_line(run, format("\n %s, %s", run.current_network().name().c_str(),
                           current_time_text(run).c_str()));
      log_line(run, top_border());
      log_line(run, heading("  Vorlix Extended Logs    "));
      log_line(run, separator());
      any = true;
    }
    write_type_row(run, type);
  }
  if (!any) return;
  log_line(run, bottom_border());
  write_post_log(run);
}

}  // namespace vorlix
