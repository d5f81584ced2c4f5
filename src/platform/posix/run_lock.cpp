// The run lock: an exclusive flock on an O_CLOEXEC descriptor. The kernel
// drops it when the process ends however it ends, and a program started in
// place of this one does not inherit the descriptor, so it never keeps the
// tree locked.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fs_handle.h"
#include "platform/system.h"

namespace vorlix {

namespace {

constexpr unsigned kPollMs = 100;

int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(int64_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The process that holds the lock on the open file, as the kernel lists
// its locks (Linux: "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF");
// 0 where it cannot be told. Nothing is written for it, so a run that finds
// nothing to do leaves the lock file as it was.
long holder_of(int fd) {
#ifndef __linux__
  (void)fd;
  return 0;
#else
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  char line[256];
  long found = 0;
  while (found == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16] = {}, mode[16] = {}, access[16] = {};
    long pid = 0;
    unsigned dev_major = 0, dev_minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*[^:]: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid,
                    &dev_major, &dev_minor, &inode) == 7 &&
        std::string_view(kind) == "FLOCK" && inode == static_cast<unsigned long long>(st.st_ino) &&
        dev_major == major(st.st_dev) && dev_minor == minor(st.st_dev)) {
      found = pid;
    }
  }
  std::fclose(locks);
  return found;
#endif
}

}  // namespace

std::optional<RunLock> RunLock::acquire(const std::string& host_path, unsigned timeout_ms,
                                        LockFailure* why) {
  auto fail = [why](bool held, int error_number) -> std::optional<RunLock> {
    if (why != nullptr) *why = {held, held ? std::string() : system_error_text(error_number)};
    return std::nullopt;
  };
  int fd;
  do {
    fd = open(host_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(false, errno);
  const int64_t deadline = monotonic_ms() + timeout_ms;
  bool held = true;
  int error_number = 0;
  while (true) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return RunLock(fd);
    if (errno != EWOULDBLOCK && errno != EINTR) {
      held = false;
      error_number = errno;
      break;
    }
    int64_t left = deadline - monotonic_ms();
    if (left <= 0) break;
    sleep_ms(left < kPollMs ? left : kPollMs);
  }
  const long holder = held ? holder_of(fd) : 0;
  close(fd);
  fail(held, error_number);
  if (why != nullptr) why->holder = holder;
  return std::nullopt;
}

std::optional<std::string> owner_name(const std::string& host_path) {
  struct stat st {};
  if (stat(host_path.c_str(), &st) != 0) return std::nullopt;
  passwd entry{};
  passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(st.st_uid, &entry, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && *found->pw_name != '\0') {
    return std::string(found->pw_name);
  }
  return std::to_string(st.st_uid);
}

bool owned_by_this_user(const std::string& host_path) {
  struct stat st {};
  return stat(host_path.c_str(), &st) == 0 && st.st_uid == geteuid();
}

bool runs_as_superuser() {
  return geteuid() == 0;
}

RunLock::RunLock(RunLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RunLock::~RunLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace vorlix
