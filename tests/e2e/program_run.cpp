// The only file of the end-to-end tests that talks to the operating system
// directly: starting, feeding and reaping child processes. On Windows
// (program_run_windows.cpp) the same through the C runtime.
#include "tests/e2e/program_run.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

// A launch forks a child with standard input on /dev/null and standard output on a pipe, which the
// parent gathers into out_. read_until and wait both pull through read_some, so text found by an
// earlier read_until is still in wait's result. pid_ and out_fd_ drop back to -1 once the child is
// reaped or the pipe closed, and the destructor relies on that. run_forked instead runs a function
// in the child, with its output going to a file.
extern char** environ;

namespace vorlix {

namespace {

// Entries have the form NAME=value. VORLIX_ and LC_ match as prefixes, so LC_TIME=C goes too;
// LANGUAGE needs its own test because "LANG=" does not match it.
bool is_program_variable(std::string_view entry) {
  return entry.starts_with("WWIV_NET=") || entry.starts_with("VORLIX_") ||
         entry.starts_with("LC_") || entry.starts_with("LANG=") || entry.starts_with("LANGUAGE=");
}

std::vector<std::string> child_environment(const ProgramLaunch& launch) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // A variable the launch sets (PATH, say) replaces the test's own.
    bool replaced = false;
    for (const auto& given : launch.env) {
      // The "=" makes the whole name match: a given PATH replaces PATH=/bin but leaves PATHEXT=x
      // alone.
      replaced = replaced || std::string_view(*e).starts_with(given.first + "=");
    }
    if (!is_program_variable(*e) && !replaced) env.emplace_back(*e);
  }
  bool locale_given = false;
  for (const auto& [name, value] : launch.env) {
    env.push_back(name + "=" + value);
    locale_given = locale_given || name == "LC_ALL";
  }
  // Setting only LANG in the launch still adds this entry, and LC_ALL outranks LANG.
  if (!locale_given) env.emplace_back("LC_ALL=C.CP437");
  return env;
}

// The result points into the strings of `texts`, which must stay alive and unchanged while it is
// used. The closing null ends the list for execve.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

ProgramResult status_result(int status) {
  ProgramResult r;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

}  // namespace

RunningProgram::RunningProgram(const ProgramLaunch& launch) {
  std::vector<std::string> args = launch.argv;
  std::vector<std::string> env = child_environment(launch);
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(env);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  // Closed before the fork, so neither process keeps a reading end. out_fd_ then becomes -1 and
  // wait goes straight to waitpid.
  if (launch.output_closed) {
    close(pipe_fds[0]);
    pipe_fds[0] = -1;
  }
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(pipe_fds[1], 1);
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    close(pipe_fds[1]);
    // A relative executable path is resolved after this chdir. Failures reach the caller as plain
    // exit codes: 126 for the directory, 127 for execve.
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
    execve(launch.executable.c_str(), argp.data(), envp.data());
    _exit(127);
  }
  // While the parent held this writing end, read would never report the end of the output and wait
  // would hang.
  close(pipe_fds[1]);
  out_fd_ = pipe_fds[0];
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

// True means "keep going", not that data came: a timeout or an interrupted call returns it too. A
// timeout of -1 blocks.
bool RunningProgram::read_some(int timeout_ms) {
  if (out_fd_ < 0) return false;
  pollfd p{out_fd_, POLLIN, 0};
  int ready = poll(&p, 1, timeout_ms);
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return true;  // nothing yet
  char buf[4096];
  ssize_t n = read(out_fd_, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    close(out_fd_);
    out_fd_ = -1;
    return false;
  }
  out_.append(buf, static_cast<size_t>(n));
  return true;
}

bool RunningProgram::read_until(std::string_view text, int timeout_ms) {
  // One deadline covers all reads: with 1000 ms allowed and 300 spent, the next poll gets at most
  // 700.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || !read_some(static_cast<int>(left)))
      return out_.find(text) != std::string::npos;
  }
  return true;
}

void RunningProgram::send_signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

ProgramResult RunningProgram::wait() {
  // Drained before waitpid, since a child that fills the pipe blocks in its write and would never
  // exit.
  while (read_some(-1)) {
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Keeps send_signal and the destructor away from a process id the system may have given to
  // another process.
  pid_ = -1;
  ProgramResult r = status_result(status);
  r.out = out_;
  return r;
}

ProgramResult run_to_end(const ProgramLaunch& launch) {
  RunningProgram program(launch);
  return program.wait();
}

std::string vorlix_binary() {
  const char* dir = std::getenv("VORLIX_BINARY_DIR");
  if (dir == nullptr) throw std::runtime_error("VORLIX_BINARY_DIR is not set");
  // Absolute, since the child changes into the tree before it starts it.
  return std::filesystem::absolute(std::string(dir) + "/src/vorlix").string();
}

void make_symlink(const std::string& target, const std::string& link) {
  // symlink fails on an existing path; an unlink that finds nothing is harmless.
  unlink(link.c_str());
  if (symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink " + link);
}

void write_script(const std::string& path, std::string_view text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

void write_net2_stand_in(const std::string& path) {
  write_script(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > NET2.RAN\necho 'NET2 ran'\nexit 7\n");
}

HeldFile::HeldFile(const std::string& host_path) {
  fd_ = open(host_path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) return;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // The lock belongs to this open, so it also conflicts with other opens in the same process. The
  // zeroed start and length cover the whole file. The call does not wait: if another lock is in
  // the way, held_ stays false.
  held_ = fcntl(fd_, F_OFD_SETLK, &fl) == 0;
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) close(fd_);
}

ProgramResult run_forked(const std::string& out_path, int (*body)(void*), void* data) {
  // Text still buffered here would be copied into the child, whose own fflush would write it to
  // out_path.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(98);
    dup2(fd, 1);
    close(fd);
    int code = 99;
    try {
      code = body(data);
    } catch (...) {
      code = 99;
    }
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status_result(status);
}

}  // namespace vorlix

#endif  // !_WIN32
