// The in-process run for tests: a tree's working directory, the real file
// system, a process double and a console captured in a file.
#include "tests/support/test_run.h"

#include <fcntl.h>

#include "tests/support/host_files.h"
#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vorlix {

namespace {

#ifdef _WIN32
// The C runtime's descriptors: the console writes through the descriptor's
// handle, whose position a read moves; reading to the end leaves it there.
std::string read_all(int fd) {
  std::string data;
  char buf[65536];
  if (_lseeki64(fd, 0, SEEK_SET) < 0) return data;
  for (;;) {
    int n = _read(fd, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

int open_capture(const std::string& path) {
  int fd = -1;
  // Binary mode keeps the C runtime from translating line ends, so tests see the exact bytes.
  _sopen_s(&fd, path.c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
           _S_IREAD | _S_IWRITE);
  return fd;
}

bool empty_capture(int fd) {
  // The position must go back to 0 as well, or the next write would land at the old offset and
  // leave a gap before it.
  return _chsize_s(fd, 0) == 0 && _lseeki64(fd, 0, SEEK_SET) == 0;
}

void close_capture(int fd) {
  _close(fd);
}
#else
std::string read_all(int fd) {
  std::string data;
  char buf[65536];
  off_t pos = 0;
  for (;;) {
    // pread takes its own offset and leaves the descriptor's position alone; an interrupted read
    // is tried again.
    ssize_t n = ::pread(fd, buf, sizeof buf, pos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    pos += n;
  }
  return data;
}

int open_capture(const std::string& path) {
  // With O_APPEND each write goes to the current end, so empty_capture needs only to truncate,
  // without a seek.
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

bool empty_capture(int fd) {
  return ::ftruncate(fd, 0) == 0;
}

void close_capture(int fd) {
  ::close(fd);
}
#endif

}  // namespace

TestSystem::TestSystem() {
  set_clock(2026, 12, 22, 14, 11, 10);
}

void TestSystem::set_clock(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value lets mktime work out whether summer time applies. The fields are local time,
  // so now_ depends on the machine's time zone.
  t.tm_isdst = -1;
  now_ = static_cast<int64_t>(std::mktime(&t));  // also fills the weekday and day of year
  local_ = t;
}

std::optional<std::string> TestSystem::env(std::string_view name) {
  auto it = env_.find(std::string(name));
  if (it == env_.end()) return std::nullopt;
  return it->second;
}

bool TestSystem::may_allocate(uint64_t bytes) {
  // The limit itself is still allowed; with no limit set, every size is.
  return !allocation_limit_ || bytes <= *allocation_limit_;
}

void TestSystem::exec_in_place(std::string_view program, const std::vector<std::string>& args) {
  // The call is only recorded and control returns to the caller, which a successful exec would not
  // do.
  exec_calls.push_back({std::string(program), args});
}

std::optional<std::string> TestSystem::boot_id() {
  if (boot_id_set_) return boot_id_;
  // The machine is asked once per process, and the answer is shared by all TestSystem objects.
  static const std::optional<std::string> machine = make_native_system()->boot_id();
  return machine;
}

TestRun::TestRun(HostTree& tree, ConsoleKind console) : TestRun(tree, TestRunOptions{console}) {}

TestRun::TestRun(HostTree& tree, const TestRunOptions& options) : tree_(tree) {
  std::error_code ec;
  old_cwd_ = path_text(std::filesystem::current_path(ec));
  // The working directory belongs to the whole process, so runs whose lifetimes overlap would
  // change it for each other.
  std::filesystem::current_path(fs_path(tree.root()), ec);
  if (ec) throw std::runtime_error("test run: cannot change into " + tree.root());

  capture_path_ = tree.scratch() + "/console.out";
  capture_fd_ = open_capture(capture_path_);
  if (capture_fd_ < 0) {
    throw std::runtime_error("test run: cannot create " + capture_path_ + ": " +
                             std::strerror(errno));
  }

  fs_ = make_native_fs(tree.drive_map());
  ConsoleOptions co;
  co.fd = capture_fd_;
  co.utf8 = 0;
  if (options.console == ConsoleKind::Terminal) {
    // The capture is a plain file, so a terminal has to be forced and its size given.
    co.force_terminal = 1;
    co.columns = options.columns;
    co.rows = options.rows;
  } else {
    co.force_terminal = 0;
  }
  console_ = make_native_console(co);
  run_ = std::make_unique<Run>(*fs_, system_, *console_, keyboard_);
}

TestRun::~TestRun() {
  // The run was built on the console and file system, so it goes first; the descriptor is closed
  // only once the console that uses it is gone.
  run_.reset();
  console_.reset();
  fs_.reset();
  if (capture_fd_ >= 0) close_capture(capture_fd_);
  std::error_code ec;
  // The error code form keeps a failure from throwing out of the destructor.
  std::filesystem::current_path(fs_path(old_cwd_), ec);
}

std::string TestRun::console_bytes() {
  // Output still held by the console must reach the file before it is read. Reading does not clear
  // it, so the next call returns the same bytes again plus newer ones.
  console_->flush();
  return read_all(capture_fd_);
}

void TestRun::clear_console() {
  // Without this flush, older output still buffered would turn up in the file after it was
  // emptied.
  console_->flush();
  if (!empty_capture(capture_fd_)) {
    throw std::runtime_error("test run: cannot clear " + capture_path_);
  }
}

}  // namespace vorlix
