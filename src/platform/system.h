// Process services of the host: the clock, a delay, the environment, the free
// memory and starting another program in place of this one. `System` is an
// interface so that a test can fix the clock or the free memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix {

class System {
 public:
  virtual ~System() = default;
  virtual int64_t now() = 0;         // seconds since 1970
  virtual std::tm local_time() = 0;  // the local date and time of now()
  virtual void delay_ms(unsigned ms) = 0;
  // Milliseconds of a clock that only goes forward (for pacing what is
  // shown, never for what is written).
  virtual int64_t monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  virtual std::optional<std::string> env(std::string_view name) = 0;
  virtual uint64_t free_memory() = 0;  // bytes the host reports as available
  // Whether a block of this many bytes may be asked for; true unless a test
  // makes memory short.
  virtual bool may_allocate(uint64_t /*bytes*/) { return true; }
  // Starts `program` (its DOS name, looked up without regard to case in the
  // current directory, then along PATH) in place of this process with the
  // given arguments (argv[0] included). The keyboard's terminal settings are
  // given back first; the caller flushes and restores the console. Returns
  // only when it could not be started.
  virtual void exec_in_place(std::string_view program, const std::vector<std::string>& args) = 0;
  // Where a shell would find a command given without a directory: the first
  // executable file of exactly that name in the directories of env("PATH")
  // (an empty entry is the working directory). None when no entry has it.
  virtual std::optional<std::string> find_on_path(std::string_view command);
  // A host path made absolute against the working directory, symbolic links
  // kept (the name a program was started by stays its name).
  virtual std::optional<std::string> absolute_path(std::string_view path);
  // The file of the running program, links resolved; none when the system
  // does not tell.
  virtual std::optional<std::string> running_program_file();
  // Runs a command line through the system's shell in the current
  // directory and waits for it: its exit code, or none when it could not be
  // started (or ended by a signal). The command inherits no file of ours.
  virtual std::optional<int> run_and_wait(const std::string& /*command_line*/) {
    return std::nullopt;
  }
  // Which start of the system this is: the same text until it starts again
  // (what a process wrote and never synced is in its cache until then).
  // None where the system does not tell.
  virtual std::optional<std::string> boot_id() { return std::nullopt; }
};

std::unique_ptr<System> make_posix_system();
// On Windows (built there only): the program is started with CreateProcessW,
// which this one waits for, then it ends with that program's exit code.
std::unique_ptr<System> make_windows_system();
// The process services of the system the program was built for.
std::unique_ptr<System> make_native_system();

// The program's own file: on Windows the module's file name as the system
// gives it (GetModuleFileNameW), whatever the command line said ("network2"
// without its extension); elsewhere argv[0], which names the link it was
// started by.
std::string own_program_path(std::string_view argv0);
// Whether `name` occurs in `path`; without regard to case on Windows, whose
// file names are.
bool path_mentions(std::string_view path, std::string_view name);

// `word` as one word of a command line for the system's shell, whatever it
// holds: in single quotes for the POSIX shell (a quote inside as '\''), in
// double quotes for cmd.exe, which knows no single quotes (a Windows path
// holds no double quote).
std::string quote_for_shell(std::string_view word);

// A host path as the system's own tools write it, for what a sysop reads
// (the log, the console, a line added to a host file): unchanged on POSIX,
// with '\\' for '/' on Windows ("C:\\Program Files\\VORLIX\\VORLIX.EXE").
std::string native_separators(std::string host_path);

// A console or pipe that the reader has closed must not end the run: writes
// to it then fail and their text is dropped. A program started in place of
// this one gets the default back (exec_in_place).
void ignore_broken_pipe();

// Forwards every call; tests override what they fix.
class SystemWrapper : public System {
 public:
  explicit SystemWrapper(System& t) : target_(t) {}
  int64_t now() override { return target_.now(); }
  std::tm local_time() override { return target_.local_time(); }
  void delay_ms(unsigned ms) override { target_.delay_ms(ms); }
  int64_t monotonic_ms() override { return target_.monotonic_ms(); }
  std::optional<std::string> env(std::string_view n) override { return target_.env(n); }
  uint64_t free_memory() override { return target_.free_memory(); }
  bool may_allocate(uint64_t b) override { return target_.may_allocate(b); }
  void exec_in_place(std::string_view p, const std::vector<std::string>& a) override {
    target_.exec_in_place(p, a);
  }
  std::optional<std::string> find_on_path(std::string_view c) override {
    return target_.find_on_path(c);
  }
  std::optional<std::string> absolute_path(std::string_view p) override {
    return target_.absolute_path(p);
  }
  std::optional<std::string> running_program_file() override {
    return target_.running_program_file();
  }
  std::optional<int> run_and_wait(const std::string& c) override { return target_.run_and_wait(c); }
  std::optional<std::string> boot_id() override { return target_.boot_id(); }

 protected:
  System& target_;
};

// A zero-filled block of `size` bytes, or none when the memory cannot be had
// (never throws).
std::optional<std::string> try_allocate(System& sys, uint64_t size);

// Holds an exclusive kernel lock on a file so that two runs on one BBS tree do
// not interleave (flock on POSIX, LockFileEx on Windows). The lock dies with
// the process and is not inherited by a program started in place of it (on
// Windows it is given up before that program starts). Waits up to
// `timeout_ms` for another holder. When it cannot be had, `why` (when given)
// says whether another holder has it (`held` true) or the file itself cannot
// be opened or locked, and the system's reason. The holder writes its
// process id into the file, so that a run that waits for it can name it.
struct LockFailure {
  bool held = false;
  std::string reason;
  long holder = 0;  // the holder's process id, when it could be read
};
class RunLock {
 public:
  static std::optional<RunLock> acquire(const std::string& host_path, unsigned timeout_ms,
                                        LockFailure* why = nullptr);
  RunLock(RunLock&&) noexcept;
  RunLock& operator=(RunLock&&) noexcept;
  ~RunLock();

 private:
  explicit RunLock(int fd) : fd_(fd) {}
  int fd_ = -1;  // a descriptor, or on Windows a handle as HandleToLong gives it
};

// Who owns a file or directory: the user's name, or the number where the
// user has no name here; none when it cannot be looked at.
std::optional<std::string> owner_name(const std::string& host_path);
// True when the file's owner is the user this process runs as.
bool owned_by_this_user(const std::string& host_path);
// True when this process runs with the rights of the system's superuser.
bool runs_as_superuser();

}  // namespace vorlix
