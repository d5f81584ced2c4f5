// Status lines, headings, plain text and log lines; the panel's screen save.
#include "console/output.h"

#include <string>

#include "console/file_helpers.h"
#include "platform/dos_rules.h"
#include "platform/format.h"

namespace vorlix {

namespace {

constexpr size_t kMaxStatus = 511;  // the formatting buffer held 512 bytes
constexpr size_t kMaxLogLine = 510;
constexpr size_t kStatusWidth = 76;

std::string cut(std::string_view text, size_t max) {
  return std::string(text.substr(0, text.size() < max ? text.size() : max));
}

std::string box_rule(char left, char right) {
  std::string rule(1, left);
  rule.append(69, '\xCD');
  rule.push_back(right);
  return rule;
}

}  // namespace

void print(Output& out, std::string_view text) {
  out.status_line_open = false;
  if (out.console) out.console->write(text);
}

void show_status(Output& out, std::string_view text) {
  if (!out.console) return;
  std::string line = cut(text, kMaxStatus);
  if (out.panel) {
    // Only overwritten, never cleared: a shorter line leaves the end of a
    // longer one on the panel.
    out.console->goto_xy(19, 11);
    out.console->write(line);
    return;
  }
  std::string pad(line.size() < kStatusWidth ? kStatusWidth - line.size() : 0, ' ');
  out.console->cursor_visible(false);
  out.console->write("  " + line + pad + "\r");
  out.status_line_open = true;
  out.console->cursor_visible(true);
}

void show_heading(Output& out, std::string_view text) {
  if (!out.console) return;
  std::string heading = cut(text, kMaxStatus);
  if (!out.panel) {
    out.console->write(heading);
    return;
  }
  // Headings end in ".\n"; the box shows them ending in one point.
  heading.resize(heading.size() >= 2 ? heading.size() - 2 : 0);
  set_panel_colours(out);
  out.console->goto_xy(5, 2);
  out.console->write(box_rule('\xD5', '\xB8'));
  out.console->goto_xy(5, 3);
  out.console->write(format("\xB3 %-67.67s \xB3", heading.c_str()));
  out.console->goto_xy(5, 4);
  out.console->write(box_rule('\xD4', '\xBE'));
}

void append_log(Output& out, DosFs& fs, std::string_view log_path, std::string_view line) {
  append_log_lines(out, fs, log_path, {std::string(line)});
}

void append_log_lines(Output& out, DosFs& fs, std::string_view log_path,
                      const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::string prefix;
  if (out.log_to_console) {
    prefix = std::string(dos_name_part(log_path)) + ": ";
  }
  std::string text;
  for (const std::string& line : lines) {
    if (line.starts_with("!*!*") && !line.ends_with(kPutOff)) ++out.failures;
    text += prefix;
    text += cut(line, kMaxLogLine);
    text.push_back('\n');
  }
  if (out.log_to_console) {
    // Below a status line, not over it.
    print(out, std::string(out.status_line_open ? "\n" : "") + text);
    return;
  }
  // Opened and closed around every line or table, so the log is whole up to
  // its last line even when the run is cut short, and others can read it in
  // between.
  TextStream log = open_stream_shared(fs, log_path, "at+");
  if (!log) {
    show_status(out, format("ERROR: Cannot open %s file.", std::string(log_path).c_str()));
    return;
  }
  log.write(text);
  log.close();
}

void report_file_error(Output& out, DosFs& fs, std::string_view log_path,
                       std::string_view console_text, std::string_view what, std::string_view path,
                       std::string_view rest, bool status) {
  const std::string line =
      "!*!* " + std::string(what) + path_and_reason(fs, path) + std::string(rest);
  if (status) {
    show_status(out, console_text);
  } else {
    print(out, console_text);
  }
  append_log(out, fs, log_path, line);
}

void screen_begin(Output& out) {
  if (!out.panel_ready || !out.console || out.screen.saved) return;
  out.panel = true;
  save_screen(out, out.screen);
  out.screen.saved = true;
  out.console->cursor_visible(false);
}

void screen_end(Output& out) {
  if (!out.console) return;
  if (out.panel && out.screen.saved) {
    restore_screen(out, out.screen);
    out.screen.saved = false;
    out.console->cursor_visible(true);
  }
  // What is written after this lands on the user's own screen again.
  out.panel = false;
  out.console->flush();
}

// The terminal keeps the user's screen and cursor itself (its alternate
// screen), so the record's copy buffer and cursor fields stay as set up.
void save_screen(Output& out, ScreenSave&) {
  if (out.console) out.console->save_screen();
}

void restore_screen(Output& out, ScreenSave&) {
  if (out.console) out.console->restore_screen();
}

void set_panel_colours(Output& out) {
  if (out.console) out.console->set_colours(out.text_colour, out.background_colour);
}

void exit_program(Output& out, int code) {
  screen_end(out);
  if (out.console) out.console->flush();
  throw ProgramExit{code};
}

}  // namespace vorlix
