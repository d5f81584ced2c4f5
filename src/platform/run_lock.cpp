// The run lock: an exclusive flock on an O_CLOEXEC descriptor. The kernel
// drops it when the process ends however it ends, and a program started in
// place of this one does not inherit the descriptor, so it never keeps the
// tree locked.
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/system.h"

namespace vorlix {

namespace {

// The longest pause between two attempts, and so roughly the longest delay before a freed lock is
// noticed.
constexpr unsigned kPollMs = 100;

// Counts on a clock that setting the date does not move, so the time limit in acquire keeps its
// length.
int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(int64_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep stores the unslept rest in `left`, so the next round sleeps only
  // that.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<RunLock> RunLock::acquire(const std::string& host_path, unsigned timeout_ms) {
  int fd;
  do {
    fd = open(host_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  const int64_t deadline = monotonic_ms() + timeout_ms;
  while (true) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return RunLock(fd);
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    int64_t left = deadline - monotonic_ms();
    if (left <= 0) break;
    sleep_ms(left < kPollMs ? left : kPollMs);
  }
  close(fd);
  return std::nullopt;
}

// The source is left with -1, so its destructor does not close the descriptor the new owner now
// holds.
RunLock::RunLock(RunLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    // Closing the old descriptor gives up the lock held so far. Without the self-check above, a
    // move onto itself would lose its own lock.
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RunLock::~RunLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace vorlix
