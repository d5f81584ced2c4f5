// POSIX descriptors with DOS sharing modes. Sharing is advisory: it holds
// against every program that asks for the same locks (the host's network
// software through its own runtime, and other runs of this one).
#include "platform/fs_handle.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>

#include "platform/ctrl_break.h"
#include "platform/posix/background.h"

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

std::optional<DosFileTime> time_of(const struct stat& st) {
  std::tm local{};
  time_t t = st.st_mtim.tv_sec;
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  return pack_dos_time(local);
}

class PosixFileHandle final : public FileHandle {
 public:
  PosixFileHandle(int fd, bool append, std::shared_ptr<BackgroundFlush> flush)
      : fd_(fd), append_(append), flush_(std::move(flush)) {}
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
      if (errno != EINTR) return read_failed();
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
        return read_failed();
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
  bool syncs_on_its_own() const override { return true; }
  // A descriptor of its own on the same file (through /proc, which leads to
  // the file however it is named now): a dup would share the open file
  // description, and with it the sharing lock, past the holder's close.
  std::unique_ptr<FileHandle> sync_handle() override {
#ifdef __linux__
    if (fd_ < 0) return nullptr;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
    int fd;
    do {
      fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    // Not in the registry of open descriptors the Ctrl-Break handler
    // closes: it holds no lock, and a commit may keep many.
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFileHandle>(fd, false, nullptr);
#else
    return nullptr;
#endif
  }
  void start_writeback() override {
    if (fd_ < 0) return;
    if (flush_) {
      flush_->submit(fd_);
    } else {
      start_write_out(fd_);
    }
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

  std::string error_text() const override {
    return read_error_;
  }

 private:
  long read_failed() {
    read_error_ = system_error_text(errno);
    return -1;
  }

  int fd_;
  bool append_;
  std::string read_error_;
  std::shared_ptr<BackgroundFlush> flush_;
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
  return open_host_handle(host_path, mode, share, reason, nullptr);
}

std::unique_ptr<FileHandle> open_host_handle(const std::string& host_path, OpenMode mode,
                                             Share share, std::string* reason,
                                             std::shared_ptr<BackgroundFlush> flush) {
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
  auto handle = std::make_unique<PosixFileHandle>(fd, mode == OpenMode::Append, std::move(flush));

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

std::optional<HostStat> host_stat(const std::string& host_path) {
  struct stat st {};
  if (stat(host_path.c_str(), &st) != 0) return std::nullopt;
  HostStat out;
  out.size = static_cast<uint64_t>(st.st_size);
  out.directory = S_ISDIR(st.st_mode);
  out.time = time_of(st);
  return out;
}

bool host_name_taken(const std::string& host_path) {
  struct stat st {};
  return lstat(host_path.c_str(), &st) == 0;
}

bool set_host_file_time(const std::string& host_path, DosFileTime t) {
  std::tm local = unpack_dos_time(t);
  time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return false;
  timespec times[2] = {{when, 0}, {when, 0}};
  return utimensat(AT_FDCWD, host_path.c_str(), times, 0) == 0;
}

bool copy_host_mode(const std::string& from, const std::string& to) {
  struct stat st {};
  if (stat(from.c_str(), &st) != 0) return false;
  return chmod(to.c_str(), st.st_mode & 07777) == 0;
}

std::string temp_directory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string make_temp_directory(const std::string& parent, std::string_view prefix) {
  std::string templ = parent + "/" + std::string(prefix) + "XXXXXX";
  return mkdtemp(templ.data()) != nullptr ? templ : std::string();
}

void remove_host_tree(const std::string& dir) {
  nftw(
      dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); },
      8, FTW_DEPTH | FTW_PHYS);
}

std::unique_ptr<FileHandle> open_directory_for_sync(const std::string& host_dir,
                                                    std::shared_ptr<BackgroundFlush> flush) {
  int fd;
  do {
    fd = ::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // Not in the registry of open descriptors: it holds no lock.
  if (fd < 0) return nullptr;
  return std::make_unique<PosixFileHandle>(fd, false, std::move(flush));
}

}  // namespace vorlix
