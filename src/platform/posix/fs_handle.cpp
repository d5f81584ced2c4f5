// POSIX descriptors with DOS sharing modes. Sharing is advisory: it holds
// against every program that asks for the same locks (the host's network
// software through its own runtime, and other runs of this one).
#include "platform/fs_handle.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/ctrl_break.h"

namespace vorlix {

namespace {

int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Whole-file lock tied to this open file description: it goes with the
// descriptor's close and never mixes with locks of other opens in the same
// process, as a DOS sharing mode behaves.
bool take_share_lock(int fd, bool write_lock) {
  const int64_t deadline = monotonic_ms() + kShareWaitMs;
  for (;;) {
    struct flock fl {};
    fl.l_type = static_cast<short>(write_lock ? F_WRLCK : F_RDLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return false;
    if (monotonic_ms() >= deadline) return false;
    sleep_ms(20);
  }
}

// Files brought to the disk in the background while the run goes on, so
// that the sync a commit waits for finds little left to do. A hint only: the
// syncs that durability rests on are made where they stand, and a file that
// cannot be handed over is only started on its way (sync_file_range). The
// worker syncs a descriptor of its own, opened anew on the same file, so
// that no sharing lock lives on in it once the run closes the file; it takes
// no signal (Ctrl-Break reaches the run's own thread).
class BackgroundFlush {
 public:
  static void submit(int fd) {
    BackgroundFlush* f = of_this_process();
    if (f != nullptr) {
      std::unique_lock<std::mutex> lock(f->mutex_);
      if (f->waiting_.size() < kWaiting) {
        lock.unlock();
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        const int copy = ::open(path, O_RDONLY | O_CLOEXEC);
        if (copy >= 0) {
          lock.lock();
          f->waiting_.push_back(copy);
          f->ready_.notify_one();
          return;
        }
      }
    }
#ifdef __linux__
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }

 private:
  static constexpr size_t kWaiting = 2;

  // One worker per process: a child forked from a process that had one
  // starts its own (the parent's state is left as it was at the fork).
  static BackgroundFlush* of_this_process() {
    static BackgroundFlush* current = nullptr;
    static pid_t owner = 0;
    const pid_t me = getpid();
    if (current != nullptr && owner == me) return current;
    current = nullptr;
    auto* f = new BackgroundFlush();  // lives as long as the process
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      std::thread([f] { f->work(); }).detach();
      current = f;
      owner = me;
    } catch (const std::system_error&) {
      delete f;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return current;
  }

  void work() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return !waiting_.empty(); });
      const int fd = waiting_.front();
      waiting_.pop_front();
      lock.unlock();
      fdatasync(fd);
      ::close(fd);
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<int> waiting_;
};

std::optional<DosFileTime> time_of(const struct stat& st) {
  std::tm local{};
  time_t t = st.st_mtim.tv_sec;
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  return pack_dos_time(local);
}

class PosixFileHandle final : public FileHandle {
 public:
  PosixFileHandle(int fd, bool append) : fd_(fd), append_(append) {}
  ~PosixFileHandle() override {
    if (fd_ >= 0) close();
  }
  PosixFileHandle(const PosixFileHandle&) = delete;
  PosixFileHandle& operator=(const PosixFileHandle&) = delete;

  long read(char* buf, size_t n) override {
    if (fd_ < 0) return -1;
    if (n > static_cast<size_t>(LONG_MAX)) n = static_cast<size_t>(LONG_MAX);
    for (;;) {
      ssize_t r = ::read(fd_, buf, n);
      if (r >= 0) return static_cast<long>(r);
      if (errno != EINTR) return -1;
    }
  }

  bool write(const char* buf, size_t n) override {
    if (fd_ < 0) return false;
    while (n > 0) {
      ssize_t w = ::write(fd_, buf, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (w == 0) return false;
      buf += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  long read_at(uint64_t pos, char* buf, size_t n, bool& moved) override {
    moved = false;
    if (fd_ < 0 || pos > static_cast<uint64_t>(INT64_MAX)) return -1;
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_, buf + got, n - got, static_cast<off_t>(pos + got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    return static_cast<long>(got);
  }

  bool write_at(uint64_t pos, const char* buf, size_t n, bool& moved) override {
    moved = false;
    // A file opened to append writes only at its end.
    if (fd_ < 0 || appends() || pos > static_cast<uint64_t>(INT64_MAX)) return false;
    while (n > 0) {
      ssize_t w = ::pwrite(fd_, buf, n, static_cast<off_t>(pos));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (w == 0) return false;
      buf += w;
      n -= static_cast<size_t>(w);
      pos += static_cast<uint64_t>(w);
    }
    return true;
  }

  bool seek(uint64_t pos) override {
    if (fd_ < 0 || pos > static_cast<uint64_t>(INT64_MAX)) return false;
    return lseek(fd_, static_cast<off_t>(pos), SEEK_SET) != static_cast<off_t>(-1);
  }

  std::optional<uint64_t> size() override {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
  }

  bool resize(uint64_t size) override {
    if (fd_ < 0 || size > static_cast<uint64_t>(INT64_MAX)) return false;
    for (;;) {
      if (ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
      if (errno != EINTR) return false;
    }
  }

  bool sync() override { return fd_ >= 0 && fsync(fd_) == 0; }
  void start_writeback() override {
    if (fd_ >= 0) BackgroundFlush::submit(fd_);
  }

  std::optional<DosFileTime> get_time() override {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
    return time_of(st);
  }

  bool set_time(DosFileTime t) override {
    if (fd_ < 0) return false;
    std::tm local = unpack_dos_time(t);
    time_t when = mktime(&local);
    if (when == static_cast<time_t>(-1)) return false;
    timespec times[2] = {{when, 0}, {when, 0}};
    return futimens(fd_, times) == 0;
  }

  bool close() override {
    if (fd_ < 0) return false;
    int fd = fd_;
    fd_ = -1;
    unregister_open_fd(fd);
    return ::close(fd) == 0;
  }

  bool appends() const override {
    return append_;
  }

 private:
  int fd_;
  bool append_;
};

int open_flags(OpenMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read:
      return flags | O_RDONLY;
    case OpenMode::Update:
      return flags | O_RDWR | O_CREAT;
    case OpenMode::Append:
      return flags | O_RDWR | O_CREAT | O_APPEND;
    case OpenMode::Create:
      // Truncated only once the sharing lock is held, so that a file another
      // holder denies us is never emptied by a refused open.
      return flags | O_RDWR | O_CREAT;
    case OpenMode::ReadWrite:
      return flags | O_RDWR;
  }
  return flags | O_RDONLY;
}

}  // namespace

std::string system_error_text(int error_number) {
  char buf[256] = {};
  // The GNU strerror_r gives its own text back; the XSI one fills buf.
  auto text = [&](auto result) -> std::string {
    if constexpr (std::is_same_v<decltype(result), char*>) {
      return result != nullptr ? result : "";
    } else {
      return result == 0 ? buf : "";
    }
  };
  std::string said = text(strerror_r(error_number, buf, sizeof buf));
  return said.empty() ? "error " + std::to_string(error_number) : said;
}

std::unique_ptr<FileHandle> open_host_handle(const std::string& host_path, OpenMode mode,
                                             Share share, std::string* reason) {
  auto fail = [reason](std::string why) -> std::unique_ptr<FileHandle> {
    if (reason != nullptr) *reason = std::move(why);
    return nullptr;
  };
  int fd;
  do {
    fd = ::open(host_path.c_str(), open_flags(mode), 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(system_error_text(errno));
  register_open_fd(fd);
  auto handle = std::make_unique<PosixFileHandle>(fd, mode == OpenMode::Append);

  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(system_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(system_error_text(EISDIR));
  if (share == Share::DenyWrite && !take_share_lock(fd, mode != OpenMode::Read)) {
    return fail("another program holds it");
  }
  // An empty file is left as it is: emptying it again changes nothing, but
  // ext4 would then start writing the file back at its close, as it does for
  // a file rewritten in place.
  if (mode == OpenMode::Create && st.st_size != 0 && !handle->resize(0)) {
    return fail(system_error_text(errno));
  }
  return handle;
}

std::optional<int64_t> modification_time_ns(const std::string& host_path) {
  struct stat st {};
  if (stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A read lease is granted only while no descriptor anywhere has the file open
// for writing; it is given back at once, since nothing can open the name the
// file was taken under. Where leases are not to be had (not the owner, a file
// system without them), the file counts as settled once its size and time
// stayed the same over a few looks.
WriterCheck await_no_writers_of(const std::string& host_path, unsigned wait_ms) {
  const int64_t deadline = monotonic_ms() + wait_ms;
  int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) return WriterCheck::None;
  if (fd >= 0) {
    for (;;) {
      if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        ::close(fd);
        return WriterCheck::None;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) break;
      if (monotonic_ms() >= deadline) {
        ::close(fd);
        return WriterCheck::Writing;
      }
      sleep_ms(2);
    }
    ::close(fd);
  }
  struct stat last {};
  if (stat(host_path.c_str(), &last) != 0) return WriterCheck::None;
  for (int quiet = 0; quiet < 3;) {
    if (monotonic_ms() >= deadline) return WriterCheck::Writing;
    sleep_ms(40);
    struct stat now {};
    if (stat(host_path.c_str(), &now) != 0) return WriterCheck::None;
    const bool same = now.st_size == last.st_size && now.st_mtim.tv_sec == last.st_mtim.tv_sec &&
                      now.st_mtim.tv_nsec == last.st_mtim.tv_nsec;
    quiet = same ? quiet + 1 : 0;
    last = now;
  }
  return WriterCheck::Settled;
}

std::optional<FileId> host_file_id(const std::string& host_path) {
  struct stat st {};
  if (stat(host_path.c_str(), &st) != 0) return std::nullopt;
  FileId id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
#ifdef STATX_BTIME
  struct statx sx {};
  if (statx(AT_FDCWD, host_path.c_str(), 0, STATX_INO | STATX_BTIME, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME) && sx.stx_ino == st.st_ino) {
    id.birth = static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
  }
#endif
  return id;
}

namespace {

// Below this a file's space is freed with its name: the two forks cost more.
// So it is where the file system has less than four times the file's size
// free.
constexpr off_t kFreeLaterBytes = off_t{16} << 20;

// Hands the last descriptor of a removed file to a grandchild that waits
// for this process to end (the write end of its pipe, close-on-exec, goes
// only then) and lets the file go. Where it cannot be made, the file goes
// here. The grandchild leaves the terminal's session, so that neither a
// break nor a hang-up meant for the run reaches it, and keeps nothing else
// of the run open: no lock, no console, no pipe a caller reads to its end.
void free_after_this_process(int fd) {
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

}  // namespace

bool remove_host_file(const std::string& host_path) {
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

}  // namespace vorlix
