// A Run for a HostTree, as the driver would make it, for tests that call the
// program's functions in-process: the working directory is the tree's BBS
// main directory for the test's lifetime (and restored afterwards), the real
// file system is used, the process services are a double with a fixed clock,
// settable free memory and allocation refusal, the console writes into a
// capture file (as a non-terminal, or as an 80x25 terminal for panel tests),
// and the keyboard never has a key.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/output.h"
#include "hostdata/run.h"
#include "platform/console.h"
#include "platform/dos_fs.h"
#include "platform/system.h"
#include "tests/support/host_tree.h"

namespace vorlix {

// Process services for tests. The clock stands still at 22 December 2026,
// 14:11:10 unless set; the environment holds only what the test sets; exec
// is recorded and fails; delays are counted, not waited.
class TestSystem : public System {
 public:
  TestSystem();
  int64_t now() override { return now_; }
  std::tm local_time() override { return local_; }
  void delay_ms(unsigned ms) override { delayed_ms += ms; }
  std::optional<std::string> env(std::string_view name) override;
  uint64_t free_memory() override { return free_memory_; }
  bool may_allocate(uint64_t bytes) override;
  void exec_in_place(std::string_view program, const std::vector<std::string>& args) override;
  // The machine's own: a run in the test and a program it starts share
  // the one cache. A test of a start after a power cut sets another.
  std::optional<std::string> boot_id() override;
  void set_boot_id(std::optional<std::string> id) {
    boot_id_ = std::move(id);
    boot_id_set_ = true;
  }

  // A local date and time (seconds since 1970 follow from it).
  void set_clock(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);
  void set_env(std::string_view name, std::string_view value) { env_[std::string(name)] = value; }
  void set_free_memory(uint64_t bytes) { free_memory_ = bytes; }
  // Blocks larger than this many bytes cannot be had; nullopt: no limit.
  void set_allocation_limit(std::optional<uint64_t> bytes) { allocation_limit_ = bytes; }

  struct ExecCall {
    std::string program;
    std::vector<std::string> args;
  };
  std::vector<ExecCall> exec_calls;
  uint64_t delayed_ms = 0;

 private:
  int64_t now_ = 0;
  std::tm local_{};
  uint64_t free_memory_ = uint64_t{1} << 30;
  std::optional<uint64_t> allocation_limit_;
  std::map<std::string, std::string> env_;
  std::optional<std::string> boot_id_;
  bool boot_id_set_ = false;
};

class NoKeyboard : public Keyboard {
 public:
  bool key_waiting() override { return false; }
  int read_key() override { return -1; }
};

enum class ConsoleKind {
  Plain,     // not a terminal: no panel, no control sequences
  Terminal,  // a terminal of 80 columns and 25 rows, raw CP437
};

struct TestRunOptions {
  ConsoleKind console = ConsoleKind::Plain;
  int columns = 80, rows = 25;  // of the Terminal console
};

class TestRun {
 public:
  explicit TestRun(HostTree& tree, ConsoleKind console = ConsoleKind::Plain);
  TestRun(HostTree& tree, const TestRunOptions& options);
  ~TestRun();
  TestRun(const TestRun&) = delete;
  TestRun& operator=(const TestRun&) = delete;

  Run& run() { return *run_; }
  Output& out() { return run_->out; }
  DosFs& fs() { return *fs_; }
  TestSystem& system() { return system_; }
  Console& console() { return *console_; }
  HostTree& tree() { return tree_; }

  // Everything written to the console so far (flushed first).
  std::string console_bytes();
  // Forgets what the console has captured so far.
  void clear_console();

 private:
  HostTree& tree_;
  std::string old_cwd_;
  std::string capture_path_;
  int capture_fd_ = -1;
  std::unique_ptr<DosFs> fs_;
  TestSystem system_;
  std::unique_ptr<Console> console_;
  NoKeyboard keyboard_;
  std::unique_ptr<Run> run_;
};

inline constexpr int kNoExit = -1;

// The exit code a call ends the program with (ProgramExit), or kNoExit when
// it returns.
template <typename F>
int exit_code_of(F&& call) {
  try {
    std::forward<F>(call)();
  } catch (const ProgramExit& e) {
    return e.code;
  }
  return kNoExit;
}

}  // namespace vorlix
