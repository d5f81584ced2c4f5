// The settings file (VORLIX.DAT, or the [VORLIX] section of WWIV.INI), the
// REMNOTE list, the packscan counters and the panel set-up.
#include "hostdata/settings_file.h"

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

#include "console/file_helpers.h"
#include "console/output.h"
#include "hostdata/host_data.h"
#include "platform/dos_rules.h"
#include "platform/format.h"

namespace vorlix {

namespace {

constexpr size_t kLineBuffer = 160;  // lines are read in pieces of up to 159 characters
constexpr size_t kMaxNameSetting = 80;
constexpr size_t kRowBytes = 160;  // 80 cells of character and attribute

bool begins_with(std::string_view line, std::string_view key) {
  return line.size() >= key.size() && equal_ignoring_case(line.substr(0, key.size()), key);
}

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// A decimal number as atoi reads it: leading blanks, a sign, digits; text
// without digits gives 0. Saturates instead of overflowing.
long decimal_at(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long value = 0;
  // Held at INT_MAX before it can pass it: a long may have 32 bits.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
  }
  return negative ? -value : value;
}

// The host's settings are 16-bit: a value is kept as its low 16 bits.
uint16_t word_at(std::string_view text) {
  return static_cast<uint16_t>(static_cast<unsigned long>(decimal_at(text)) & 0xFFFF);
}

// A file name value: up to the first CR, LF or blank, in upper case.
std::string name_value(std::string_view text) {
  size_t end = text.find_first_of("\r\n ");
  std::string value = dos_upper(text.substr(0, end));
  if (value.size() > kMaxNameSetting) value.resize(kMaxNameSetting);
  return value;
}

void set_defaults(Settings& s) {
  s.back_issue_count = 0;
  s.packscan_log.clear();
  s.remnote_list.clear();
  s.file_requests_enabled = false;
  s.upload_directory = 0;
  s.verbose = true;
  s.disk_buffer = 0;
  s.kill_invalid = false;
  s.learn_links = true;
  s.pretty = false;
  s.text_colour = 0;
  s.background_colour = 0;
  s.host_run_command.clear();
  s.tail_wait_minutes = 10;
  s.file_request_limit_kib = 32768;
  s.take_wait_seconds = 85;
  s.max_file_kib = 65536;
}

// False when the line holds none of the keys.
bool apply_key(Settings& s, std::string_view line) {
  if (begins_with(line, "UPDIR=")) {
    s.upload_directory = word_at(line.substr(6));
  } else if (begins_with(line, "SUBSEND=")) {
    s.back_issue_count = word_at(line.substr(8));
  } else if (begins_with(line, "NOMOREINFO")) {
    s.verbose = false;
  } else if (begins_with(line, "KILL_INVALID")) {
    s.kill_invalid = true;
  } else if (begins_with(line, "NOLEARN")) {
    s.learn_links = false;
  } else if (begins_with(line, "DISK_BUFFER")) {
    s.disk_buffer = 32767;
  } else if (begins_with(line, "PRETTY")) {
    s.verbose = true;
    s.pretty = true;
    s.text_colour = 11;
    s.background_colour = 1;
  } else if (begins_with(line, "T_COLOUR=")) {
    s.text_colour = word_at(line.substr(9));
  } else if (begins_with(line, "B_COLOUR=")) {
    s.background_colour = word_at(line.substr(9));
  } else if (begins_with(line, "PACKSCAN=")) {
    s.packscan_log = name_value(line.substr(9));
  } else if (begins_with(line, "REMNOTE=")) {
    s.remnote_list = name_value(line.substr(8));
  } else if (begins_with(line, "TAILWAIT=")) {
    s.tail_wait_minutes = word_at(line.substr(9));
  } else if (begins_with(line, "FILEREQ_LIMIT=")) {
    // Not one of the host's 16-bit values: a limit of 64 MiB or more must
    // not wrap to a few KiB.
    s.file_request_limit_kib = static_cast<uint32_t>(std::max(0L, decimal_at(line.substr(14))));
  } else if (begins_with(line, "TAKEWAIT=")) {
    s.take_wait_seconds = word_at(line.substr(9));
  } else if (begins_with(line, "MAXFILE=")) {
    const long kib = decimal_at(line.substr(8));
    s.max_file_kib =
        kib < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(kib, int64_t{0xFFFFFFFF}));
  } else if (begins_with(line, "HOSTRUN=")) {
    // A command line as written: its case and spaces are the sysop's.
    std::string_view value = line.substr(8);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    s.host_run_command = std::string(value);
  } else {
    return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

constexpr std::string_view kNumberKeys[] = {
    "UPDIR=", "SUBSEND=", "T_COLOUR=", "B_COLOUR=", "TAILWAIT=", "TAKEWAIT="};

// What the setup check says about the lines of the settings: the run itself
// takes them as they come (an unknown key is passed over, a bad number is
// read as far as it goes).
struct SettingsChecker {
  const Run& run;
  std::vector<SettingsNote>& notes;
  int dirs_line = 0;  // the line of the open DIRS block, 0 when none is open
  int dirs_named = 0;
  bool dirs_seen = false;
  int upload_line = 0;

  void add(int line, bool error, std::string text) {
    notes.push_back({line, error, std::move(text)});
  }

  std::string no_such_directory(long n) const {
    const size_t count = run.dirs.size();
    return count == 0 ? format("DIRS.DAT has no directory %ld (it has none)", n)
                      : format("DIRS.DAT has no directory %ld (it has 0 to %zu)", n, count - 1);
  }

  void dirs_entry(int line, std::string_view text, int block_line) {
    std::string_view t = trimmed(text);
    if (t.empty()) return;
    if (t.find_first_not_of("0123456789") != std::string_view::npos) {
      Settings scratch;
      if (apply_key(scratch, text)) {
        add(line, true,
            format("\"%.*s\" is read as a directory number, not as a setting: the DIRS block "
                   "of line %d has no ENDDIRS before it",
                   static_cast<int>(t.size()), t.data(), block_line));
      } else {
        add(line, true,
            format("\"%.*s\" in the DIRS block is not a directory number; write one number a "
                   "line",
                   static_cast<int>(t.size()), t.data()));
      }
      return;
    }
    const long n = decimal_at(t);
    if (n < 0 || static_cast<size_t>(n) >= run.dirs.size()) {
      add(line, true, no_such_directory(n) + "; give a number of DIRS.DAT");
      return;
    }
    ++dirs_named;
  }

  void key_line(int line, std::string_view text) {
    std::string_view t = trimmed(text);
    if (t.empty()) return;
    Settings scratch;
    if (!apply_key(scratch, text)) {
      add(line, true,
          format("unknown setting \"%.*s\"; the settings are SUBSEND=, DIRS ... ENDDIRS, UPDIR=, "
                 "REMNOTE=, PACKSCAN=, DISK_BUFFER, KILL_INVALID, PRETTY, T_COLOUR=, B_COLOUR=, "
                 "NOMOREINFO, NOLEARN, HOSTRUN=, TAILWAIT=, FILEREQ_LIMIT=, TAKEWAIT=, MAXFILE=",
                 static_cast<int>(t.size()), t.data()));
      return;
    }
    if (begins_with(text, "UPDIR=")) upload_line = line;
    for (std::string_view key : kNumberKeys) {
      if (!begins_with(text, key)) continue;
      std::string_view value = trimmed(text.substr(key.size()));
      const std::string name(key.substr(0, key.size() - 1));
      if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
        add(line, true,
            format("%s=%.*s is not a number; it is read as %u", name.c_str(),
                   static_cast<int>(value.size()), value.data(), word_at(value)));
      } else if (decimal_at(value) > 65535) {
        add(line, true,
            format("%s=%.*s is above 65535; it is read as %u", name.c_str(),
                   static_cast<int>(value.size()), value.data(), word_at(value)));
      } else if (name == "UPDIR" && static_cast<size_t>(decimal_at(value)) >= run.dirs.size()) {
        add(line, true,
            no_such_directory(decimal_at(value)) + "; received files have nowhere to go");
      }
    }
    // The limits in KiB, read up to what a signed 32-bit number holds.
    struct Limit {
      std::string_view key;
      uint32_t Settings::*field;
      const char* when_zero;
    };
    static constexpr Limit kLimits[] = {
        {"FILEREQ_LIMIT=", &Settings::file_request_limit_kib,
         "FILEREQ_LIMIT=0: every file and file list asked for is refused with a notice"},
        {"MAXFILE=", &Settings::max_file_kib,
         "MAXFILE=0: every file sent to this system in parts is refused, its parts go to "
         "BADLINK\\"},
    };
    for (const Limit& limit : kLimits) {
      if (!begins_with(text, limit.key)) continue;
      std::string_view value = trimmed(text.substr(limit.key.size()));
      const std::string name(limit.key.substr(0, limit.key.size() - 1));
      Settings read;
      apply_key(read, text);
      if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
        add(line, true,
            format("%s=%.*s is not a number; it is read as %u", name.c_str(),
                   static_cast<int>(value.size()), value.data(), read.*limit.field));
      } else if (value.size() > 10 || std::stoull(std::string(value)) > INT_MAX) {
        add(line, true,
            format("%s=%.*s is above 2147483647; it is read as %u", name.c_str(),
                   static_cast<int>(value.size()), value.data(), read.*limit.field));
      } else if (read.*limit.field == 0) {
        add(line, false, limit.when_zero);
      }
    }
  }

  void finish() {
    if (dirs_line != 0) {
      add(dirs_line, true,
          "DIRS without ENDDIRS: every line after it is read as a directory number; add ENDDIRS");
    } else if (dirs_seen && dirs_named == 0) {
      add(0, false,
          "the DIRS block names no directory: every file request is answered as not found");
    }
  }
};

struct SectionReader {
  Run& run;
  bool in_section;
  bool in_dirs = false;
  SettingsChecker* checker = nullptr;  // the setup check's notes, when asked for
  int line_number = 0;
  bool line_start = true;

  // False when the section has ended.
  bool take(std::string line) {
    // A long line comes in pieces; only its first piece is a line of its own
    // for the notes.
    const bool first_piece = line_start;
    if (first_piece) ++line_number;
    line_start = !line.empty() && line.back() == '\n';
    // What follows a NUL was never part of the line for the host's tools.
    line.resize(std::min(line.find('\0'), line.size()));
    line.resize(std::min(line.find(';'), line.size()));
    if (in_section && !line.empty() && line[0] == '[') return false;
    if (begins_with(line, "[VORLIX]")) {
      in_section = true;
      return true;
    }
    if (!in_section) return true;
    SettingsChecker* check = first_piece ? checker : nullptr;
    Settings& s = run.settings;
    if (begins_with(line, "DIRS")) {
      in_dirs = true;
      s.file_requests_enabled = true;
      if (checker) {
        checker->dirs_seen = true;
        checker->dirs_line = line_number;
      }
    }
    if (begins_with(line, "ENDDIRS")) {
      in_dirs = false;
      if (checker) checker->dirs_line = 0;
    }
    if (in_dirs) {
      if (check && !begins_with(line, "DIRS")) {
        check->dirs_entry(line_number, line, checker->dirs_line);
      }
      long n = decimal_at(line);
      if (n == 0 && (line.empty() || line[0] != '0')) return true;
      if (n >= 0 && static_cast<unsigned long>(n) < s.allowed_directories.size()) {
        s.allowed_directories[static_cast<size_t>(n)] = true;
      }
      return true;
    }
    if (check && !begins_with(line, "ENDDIRS")) check->key_line(line_number, line);
    apply_key(s, line);
    if (equal_ignoring_case(s.packscan_log, "USERLOG")) {
      const std::tm& t = run.today;
      s.packscan_log = format("%s%02d%02d%02d.LOG", run.config.gfiles_dir().c_str(), t.tm_year,
                              t.tm_mon + 1, t.tm_mday);
    }
    return true;
  }
};

// A settings file that is there but cannot be read is not a missing one:
// the defaults would turn the services off in silence (file requests
// answered as if none were offered).
[[noreturn]] void refuse_unreadable(Run& run, const std::string& name,
                                    const std::string& read_error = {}) {
  const std::string shown = read_error.empty() ? path_and_reason(run.fs, name)
                                               : run.fs.shown_path(name) + ": " + read_error;
  const std::string what = format("Cannot read %s; nothing was done.", shown.c_str());
  print(run.out, "ERROR: " + what + "\n");
  log_start_up_error(run, what);
  exit_program(run.out, 1);
}

void read_settings_file(Run& run) {
  // Not seen is not missing when the directory could not be listed.
  const uint64_t listings_before = run.fs.listing_failures().count;
  bool own_file = file_exists(run.fs, "VORLIX.DAT");
  stop_on_failed_listing(run, listings_before);
  const std::string name = own_file ? "VORLIX.DAT" : "WWIV.INI";
  TextStream file = open_stream_shared(run.fs, name, "rt");
  if (!file) {
    const std::string why = run.fs.last_error();
    const bool there = own_file || file_exists(run.fs, name);
    stop_on_failed_listing(run, listings_before);
    if (there) refuse_unreadable(run, name, why);
    return;
  }
  // In the program's own file every line counts from the first one on.
  // What the setup check would say of its lines, the run says as warnings
  // (shown and logged once the start line is in the log).
  std::vector<SettingsNote> notes;
  SettingsChecker checker{run, notes};
  SectionReader reader{run, own_file};
  reader.checker = &checker;
  std::string line;
  while (file.gets(line, kLineBuffer)) {
    if (!reader.take(line)) break;
  }
  if (file.error()) {
    const std::string why = file.file().error_text();
    refuse_unreadable(run, name, why.empty() ? "it cannot be read whole" : why);
  }
  file.close();
  checker.finish();
  std::stable_sort(notes.begin(), notes.end(),
                   [](const SettingsNote& a, const SettingsNote& b) { return a.line < b.line; });
  const std::string shown = run.fs.shown_path(name);
  for (const SettingsNote& note : notes) {
    run.start_warnings.push_back(
        note.line == 0 ? format("%s: %s.", shown.c_str(), note.text.c_str())
                       : format("%s line %d: %s.", shown.c_str(), note.line, note.text.c_str()));
  }
}

RemnoteEntry remnote_entry(std::string_view line) {
  RemnoteEntry e;
  e.network = word_at(line);
  size_t comma = line.find(',');
  if (comma == std::string_view::npos) return e;
  line.remove_prefix(comma + 1);
  e.second = word_at(line);
  comma = line.find(',');
  if (comma == std::string_view::npos) return e;
  e.node = word_at(line.substr(comma + 1));
  return e;
}

// The list is a file of the data directory or of a folder below it (the
// sysop's own setting: "LISTS\\REMNOTE.LST"). A drive, a leading separator or
// a ".." would reach any file of the host, and anything but a regular file
// (a device that never ends, a pipe that never opens) would hold the run.
bool usable_list_path(DosFs& fs, std::string_view name, const std::string& path) {
  if (name.empty() || name.find_first_of(":*?") != std::string_view::npos) return false;
  if (name.front() == '\\' || name.front() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  // Regular files only: that is what `find` gives.
  return !fs.find(path, true).empty();
}

void read_remnote_list(Run& run) {
  run.remnote.clear();
  const Settings& s = run.settings;
  if (!s.file_requests_enabled || s.remnote_list.empty()) return;
  std::string path = run.config.data_dir() + s.remnote_list;
  TextStream list;
  if (usable_list_path(run.fs, s.remnote_list, path)) list = open_stream_shared(run.fs, path, "rt");
  if (!list) {
    const std::string why = path_and_reason(run.fs, path);
    print(run.out, format("ERROR: Cannot open %s.", path.c_str()));
    log_start_up_error(run,
                       format("Cannot open the REMNOTE list %s; nothing was done.", why.c_str()));
    exit_program(run.out, 1);
  }
  std::string line, piece;
  while (list.gets(piece, kLineBuffer)) {
    line += piece;
    if (line.back() != '\n') continue;
    run.remnote.push_back(remnote_entry(line));
    line.clear();
  }
  // A last line without its line end is an entry like the others.
  if (!line.empty()) run.remnote.push_back(remnote_entry(line));
  list.close();
}

}  // namespace

SettingsCheck check_settings_file(Run& run) {
  SettingsCheck result;
  const bool own_file = file_exists(run.fs, "VORLIX.DAT");
  const char* name = own_file ? "VORLIX.DAT" : "WWIV.INI";
  std::vector<DirEntry> found = run.fs.find(name, true);
  result.file = found.empty() ? name : found.front().name;
  TextStream file = open_stream_shared(run.fs, name, "rt");
  if (!file) return result;
  result.read = true;
  // The reader fills the settings as a run does; the run's own stay as they are.
  const Settings kept = run.settings;
  run.settings.allowed_directories.assign(run.dirs.size(), false);
  SettingsChecker checker{run, result.notes};
  SectionReader reader{run, own_file};
  reader.checker = &checker;
  std::string line;
  while (file.gets(line, kLineBuffer)) {
    if (!reader.take(line)) break;
  }
  file.close();
  checker.finish();
  result.upload_line = checker.upload_line;
  std::stable_sort(result.notes.begin(), result.notes.end(),
                   [](const SettingsNote& a, const SettingsNote& b) { return a.line < b.line; });
  run.settings = kept;
  return result;
}

void load_settings(Run& run) {
  set_defaults(run.settings);
  read_settings_file(run);
  read_remnote_list(run);
}

void finish_settings(Run& run) {
  Settings& s = run.settings;
  if (!s.packscan_log.empty()) {
    run.packscan = PackscanCounters{};
  } else {
    run.packscan.reset();
  }
  Output& out = run.out;
  out.text_colour = s.text_colour;
  out.background_colour = s.background_colour;
  out.panel_ready = false;
  if (!s.pretty) return;
  // The panel needs a terminal of at least 80 columns; without one the run
  // reports in console lines.
  if (!out.console || !out.console->is_terminal() || out.console->width() < 80) {
    s.pretty = false;
    return;
  }
  int last_row = out.console->height() - 1;
  if (last_row < 24 || last_row > 63 || (last_row != 42 && last_row != 49)) last_row = 24;
  out.rows = last_row + 1;
  out.screen.copy = allocate_or_exit(run, static_cast<uint32_t>(out.rows) * kRowBytes, "screen");
  out.panel_ready = true;
}

}  // namespace vorlix
