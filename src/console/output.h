// console/: what the program says and the small file helpers every folder
// shares (file_helpers.h), with the version text. It may use platform only.
//
// Everything the program reports goes through here: the status line (or the
// panel's Special line), the boxed headings, plain console text and lines
// appended to a log file. `Output` is the console state a run holds: the
// console, whether the full-screen panel is on, its colours and the saved
// screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/dos_fs.h"

namespace vorlix {

struct ScreenSave {
  bool saved = false;
  int column = 1, row = 1;
  std::string copy;  // one full screen: rows x 160 bytes
};

struct Output {
  Console* console = nullptr;
  bool panel = false;        // the `pretty` panel is up from screen_begin on
  bool panel_ready = false;  // set-up found a terminal for it; screen_begin raises it
  int text_colour = 0, background_colour = 0;
  int rows = 25;  // panel rows: 25, 43 or 50
  ScreenSave screen;
  // A dry run: append_log shows its lines on the console instead.
  bool log_to_console = false;
  // The last thing written was a status line, which ends in a bare CR.
  bool status_line_open = false;
  // The "!*!*" lines of the run so far that tell of a failure: every one but
  // those of work put off by design, which end in kPutOff. A periodic run
  // ends with exit code 1 when there was one, so that its timer shows it.
  int failures = 0;
};

// How a "!*!*" line of work put off by design ends (a packet still being
// written, a tail within its waiting time): no failure, the next run does it.
inline constexpr std::string_view kPutOff = "it waits for the next run.";

// Lines logged while one is alive count as no failure (a warning of the
// settings, a host program's own exit code).
class NoFailures {
 public:
  explicit NoFailures(Output& out) : out_(out), before_(out.failures) {}
  ~NoFailures() { out_.failures = before_; }
  NoFailures(const NoFailures&) = delete;
  NoFailures& operator=(const NoFailures&) = delete;

 private:
  Output& out_;
  int before_;
};

// Plain console output, as printf would write it.
void print(Output& out, std::string_view text);
// A status line (at most 511 characters): on the panel's Special line, or
// "  %s%s\r" padded to 76 columns.
void show_status(Output& out, std::string_view text);
// A phase heading: boxed on the panel, else printed as it stands.
void show_heading(Output& out, std::string_view text);
// Appends one line (at most 510 characters; a line end is added) to a log
// file, every line end written as CR LF. A log that cannot be opened gives
// the status line "ERROR: Cannot open %s file." and the line is lost. With
// log_to_console the line is printed as "<log file name>: <line>" instead.
void append_log(Output& out, DosFs& fs, std::string_view log_path, std::string_view line);
// Lines that belong together (a table), each as append_log has it, in one
// open of the log: a log that cannot be opened loses them all, with one
// status line.
void append_log_lines(Output& out, DosFs& fs, std::string_view log_path,
                      const std::vector<std::string>& lines);

// An error that reaches the console reaches the log as well: the console
// text as it is given (as the status line when `status`), then "!*!* "
// followed by `path` as a sysop finds it on disk, ": " and the reason of the
// file system's last failed call (when it gave one) and `rest`.
void report_file_error(Output& out, DosFs& fs, std::string_view log_path,
                       std::string_view console_text, std::string_view what, std::string_view path,
                       std::string_view rest, bool status = false);

// With the panel ready: the panel goes up over a saved copy of the user's
// screen, cursor hidden.
void screen_begin(Output& out);
// The user's screen back, the cursor shown, later output plain again; safe to
// call any number of times.
void screen_end(Output& out);
void save_screen(Output& out, ScreenSave& s);
void restore_screen(Output& out, ScreenSave& s);
void set_panel_colours(Output& out);

// The ending of a run: restores the screen, then throws ProgramExit, which
// only main catches.
struct ProgramExit {
  int code;
};
[[noreturn]] void exit_program(Output& out, int code);

}  // namespace vorlix
