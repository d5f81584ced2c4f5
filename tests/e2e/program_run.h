// Runs a program as a child process for the end-to-end tests: its argument
// list (argv[0] included, so a test chooses the name it runs under), working
// directory and environment, with standard output captured byte for byte and
// standard input empty.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlix {

struct ProgramLaunch {
  std::string executable;         // host path that is executed
  std::vector<std::string> argv;  // argv[0] included
  std::string cwd;
  // Set on top of the test's own environment (replacing a variable of the
  // same name), after the variables the
  // program reads (WWIV_NET, VORLIX_*, the locale) have been taken out of
  // it. The locale is C.CP437 (console text in raw CP437) unless LC_ALL is set
  // here.
  std::vector<std::pair<std::string, std::string>> env;
  // Standard output is a pipe whose reading end is closed before the child
  // starts, as `vorlix | head -c 0` leaves it.
  bool output_closed = false;
};

struct ProgramResult {
  int exit_code = -1;  // -1 when it ended by a signal
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string out;     // everything written to standard output
};

// A started child. Destroying it kills and reaps a child still running.
class RunningProgram {
 public:
  explicit RunningProgram(const ProgramLaunch& launch);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Reads output until it holds `text` or the time is up; true when found.
  bool read_until(std::string_view text, int timeout_ms);
  void send_signal(int signal);
  // Reads the rest of the output and waits for the end.
  ProgramResult wait();
  const std::string& out() const { return out_; }

 private:
  bool read_some(int timeout_ms);  // false at the end of the output
  int pid_ = -1;
  int out_fd_ = -1;
  std::string out_;
};

ProgramResult run_to_end(const ProgramLaunch& launch);

// $VORLIX_BINARY_DIR/src/vorlix.
std::string vorlix_binary();
// A symbolic link at `link` to `target` (replacing one that is there).
void make_symlink(const std::string& target, const std::string& link);
// A small shell script file, executable.
void write_script(const std::string& path, std::string_view text);
// A stand-in for the host's NET2.EXE at `path`: it writes its arguments, one
// a line, to NET2.RAN in its working directory, says "NET2 ran" and ends
// with exit code 7 (a shell script on POSIX, a small program on Windows).
void write_net2_stand_in(const std::string& path);

// Holds a file as another program holding it deny-write does (a whole-file
// write lock of its own open), until destroyed.
class HeldFile {
 public:
  explicit HeldFile(const std::string& host_path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Runs `body` in a forked child whose standard output goes to `out_path`
// and that ends with body's result as exit code (an exception or a
// ProgramExit it does not catch ends it with 99).
ProgramResult run_forked(const std::string& out_path, int (*body)(void*), void* data);

}  // namespace vorlix
