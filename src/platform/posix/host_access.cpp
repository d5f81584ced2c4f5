// Owners, access and commands on POSIX.
#include "platform/host_access.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlix {

namespace {

// Falls back to the uid in decimal when the lookup fails or finds no entry, so uid 1234 without an
// account gives "1234". The entry's strings lie in the local buffer, so the name is copied out on
// return.
std::string user_name(uid_t uid) {
  std::string buffer(16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

// The regular-file test is needed because X_OK on a directory means it may be searched, not run.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Counts from a clock that setting the system time does not move, so deadlines hold; 2 s and
// 345678901 ns give 2345.
int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::optional<FileOwner> owner_of(const std::string& host_path) {
  struct stat st {};
  if (stat(host_path.c_str(), &st) != 0) return std::nullopt;
  return FileOwner{static_cast<uint32_t>(st.st_uid), user_name(st.st_uid)};
}

FileOwner current_user() {
  const uid_t uid = geteuid();
  return FileOwner{static_cast<uint32_t>(uid), user_name(uid)};
}

// No value means access is granted; otherwise the text is the system's reason. Only the one right
// asked for is tested, so a writable file may still be unreadable.
std::optional<std::string> access_problem(const std::string& host_path, bool write) {
  // The effective user decides, as it does for every open of the run.
  if (faccessat(AT_FDCWD, host_path.c_str(), write ? W_OK : R_OK, AT_EACCESS) == 0) {
    return std::nullopt;
  }
  return std::string(std::strerror(errno));
}

std::optional<std::string> find_command(std::string_view word, std::string_view path_variable,
                                        const std::string& cwd) {
  if (word.empty()) return std::nullopt;
  if (word.find('/') != std::string_view::npos) {
    std::string path(word);
    if (path.front() != '/') path = cwd + (cwd.empty() || cwd.back() == '/' ? "" : "/") + path;
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  size_t start = 0;
  // The bound is inclusive so that a trailing ':' yields a last empty entry: for "/bin:" start
  // reaches 5, the size, and dir comes out empty; the next start, 6, ends the loop.
  while (start <= path_variable.size()) {
    size_t end = path_variable.find(':', start);
    if (end == std::string_view::npos) end = path_variable.size();
    std::string dir(path_variable.substr(start, end - start));
    // An empty entry is the working directory, as the shell reads it.
    if (dir.empty()) dir = cwd;
    std::string path = dir + (dir.back() == '/' ? "" : "/") + std::string(word);
    if (is_executable_file(path)) return path;
    start = end + 1;
  }
  return std::nullopt;
}

// Gives standard output only when the command exits with 0 in time; a partial output is dropped.
std::optional<std::string> command_output(const std::vector<std::string>& argv,
                                          unsigned timeout_ms) {
  if (argv.empty()) return std::nullopt;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    // A group of its own, so that a command that hangs goes with all it started.
    setpgid(0, 0);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 2);
    }
    dup2(fds[1], 1);
    // An ignored signal stays ignored across exec, so the default is put back for the command.
    signal(SIGPIPE, SIG_DFL);
    execvp(args[0], args.data());
    // Reached only when exec fails; the nonzero status turns into no value in the parent.
    _exit(127);
  }
  // Also here, so that the group is there whichever of the two runs first.
  setpgid(pid, pid);
  // While the parent held this end open, read would never report the end of the output.
  close(fds[1]);
  std::string out;
  const int64_t deadline = monotonic_ms() + timeout_ms;
  bool timed_out = false;
  for (;;) {
    // The limit covers the whole run, not each read: with 200 ms allowed and 150 gone, poll waits
    // at most 50.
    const int64_t left = deadline - monotonic_ms();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      timed_out = true;
      break;
    }
    if (ready < 0) break;
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // The negative pid reaches the whole group. This comes before waitpid, which would otherwise
  // block on the hanging command.
  if (timed_out) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> home_of(const std::string& user) {
  passwd entry{};
  passwd* found = nullptr;
  char buf[4096];
  if (getpwnam_r(user.c_str(), &entry, buf, sizeof buf, &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return std::nullopt;
  return std::string(found->pw_dir);
}

bool periodic_runs_are_scheduled_tasks() {
  return false;
}

}  // namespace vorlix
