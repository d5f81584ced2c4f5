#include "platform/posix/background.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fs_handle.h"

namespace vorlix {

namespace {

constexpr size_t kWaiting = 2;

// Below this a file's space is freed with its name: the two forks cost more.
// So it is where the file system has less than four times the file's size
// free.
constexpr off_t kFreeLaterBytes = off_t{16} << 20;

}  // namespace

BackgroundFlush::~BackgroundFlush() {
  // A copy forked from the process whose worker it was: that worker did not
  // come along, and its queue is left as the fork found it.
  if (!queue_ || owner_ != getpid()) return;
  std::lock_guard<std::mutex> lock(queue_->mutex);
  queue_->closing = true;
  queue_->ready.notify_one();
}

bool BackgroundFlush::worker_here() {
  const pid_t me = getpid();
  if (queue_ && owner_ == me) return true;
  auto queue = std::make_shared<Queue>();
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  bool started = false;
  try {
    std::thread([queue] { work(queue); }).detach();
    started = true;
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  queue_ = started ? std::move(queue) : nullptr;
  owner_ = started ? me : 0;
  return started;
}

void BackgroundFlush::submit(int fd) {
  if (worker_here()) {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    if (queue_->waiting.size() < kWaiting) {
      lock.unlock();
      char path[64];
      std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
      const int copy = ::open(path, O_RDONLY | O_CLOEXEC);
      if (copy >= 0) {
        lock.lock();
        queue_->waiting.push_back(copy);
        queue_->ready.notify_one();
        return;
      }
    }
  }
  start_write_out(fd);
}

void start_write_out(int fd) {
#ifdef __linux__
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

void BackgroundFlush::work(const std::shared_ptr<Queue>& queue) {
  for (;;) {
    std::unique_lock<std::mutex> lock(queue->mutex);
    queue->ready.wait(lock, [&] { return !queue->waiting.empty() || queue->closing; });
    if (queue->waiting.empty()) return;
    const int fd = queue->waiting.front();
    queue->waiting.pop_front();
    lock.unlock();
    // A whole fdatasync, not only the writing out of the data: the disk's
    // own cache is emptied only by a sync, and where that is left to the
    // commit it waits for all of it (58 of the 82 MiB of an analysis here,
    // 60 ms). The journal commit it makes may wait for other programs'
    // newly placed data; only this thread waits for it, and the commit's
    // own sync would wait for the same.
    fdatasync(fd);
    ::close(fd);
  }
}

void run_side_by_side(std::span<const std::function<void()>> jobs) {
  // A few are enough for the waits to overlap; more only cost threads.
  constexpr size_t kAtOnce = 8;
  std::atomic<size_t> next{0};
  auto take_jobs = [&jobs, &next] {
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) jobs[i]();
  };
  std::vector<std::thread> helpers;
  if (jobs.size() > 1) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      while (helpers.size() + 1 < std::min(jobs.size(), kAtOnce)) helpers.emplace_back(take_jobs);
    } catch (const std::system_error&) {
      // Those that could be had share the jobs; the caller takes the rest.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  take_jobs();
  for (std::thread& t : helpers) t.join();
}

bool LargeFileRelease::remove(const std::string& host_path) {
  int held = ::open(host_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (held >= 0) {
    struct stat st {};
    struct statvfs vfs {};
    // Where the disk is short of space, the run may need this file's at once.
    if (fstat(held, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        st.st_blocks * off_t{512} < kFreeLaterBytes || fstatvfs(held, &vfs) != 0 ||
        uint64_t{vfs.f_bavail} * vfs.f_frsize / 4 < uint64_t(st.st_blocks) * 512) {
      ::close(held);
      held = -1;
    }
  }
  if (::unlink(host_path.c_str()) != 0) {
    const int e = errno;
    if (held >= 0) ::close(held);
    errno = e;
    return false;
  }
  if (held >= 0) free_after_this_process(held);
  return true;
}

// Hands the last descriptor of a removed file to a grandchild that waits
// for this process to end (the write end of its pipe, close-on-exec, goes
// only then) and lets the file go. Where it cannot be made, the file goes
// here. The grandchild leaves the terminal's session, so that neither a
// break nor a hang-up meant for the run reaches it, and keeps nothing else
// of the run open: no lock, no console, no pipe a caller reads to its end.
void LargeFileRelease::free_after_this_process(int fd) {
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) {
    ::close(fd);
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    if (fork() == 0) {
      const int wait_on = fcntl(gate[0], F_DUPFD, 3);
      const int held = fcntl(fd, F_DUPFD, 3);
      if (wait_on < 0 || held < 0 || dup2(wait_on, 0) < 0 || dup2(held, 1) < 0) _exit(0);
      if (close_range(2, ~0U, 0) != 0) {
        for (int i = 2; i < 1024; ++i) ::close(i);
      }
      setsid();
      char c;
      while (read(0, &c, 1) < 0 && errno == EINTR) {
      }
      _exit(0);  // the file's space goes with the descriptor
    }
    _exit(0);
  }
  ::close(gate[0]);
  if (child > 0) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  } else {
    ::close(gate[1]);
  }
  ::close(fd);
}

}  // namespace vorlix
