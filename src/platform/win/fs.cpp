// The DOS file system on Windows. Paths resolve as on POSIX (fs_resolve), so
// that a tree copied from another drive or kept by WWIV 5 is found the same
// way; files are opened with CreateFileW and the DOS sharing modes as
// Windows has them: deny-write is FILE_SHARE_READ, deny-none shares all.
// No handle is inheritable, so a program started by this one holds none of
// our files. WWIV 5 opens its files through the C runtime, which refuses a
// rename while a file is open: a rename that meets a sharing violation is
// tried again for a bounded time (move_file_retrying).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/ctrl_break.h"
#include "platform/dos_fs.h"
#include "platform/fs_handle.h"
#include "platform/fs_resolve.h"
#include "platform/system.h"
#include "platform/unique_name.h"
#include "platform/win/host_names.h"
#include "platform/win/text.h"

namespace vorlix {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Deletion and renaming are no part of a DOS sharing mode; Windows asks for
// them separately, and our own work renames files it still has open.
constexpr DWORD kShareDenyWrite = FILE_SHARE_READ | FILE_SHARE_DELETE;

// FILETIME counts 100 ns steps from 1601; the local time goes through the C
// runtime's time zone as on POSIX, so that both builds pack the same dates.
constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;

std::optional<DosFileTime> dos_time_of(const FILETIME& utc) {
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime);
  const time_t t = static_cast<time_t>((ticks - kUnixEpochIn100ns) / 10000000LL);
  std::tm local{};
  if (localtime_s(&local, &t) != 0) return std::nullopt;
  return pack_dos_time(local);
}

std::optional<FILETIME> file_time_of(DosFileTime t) {
  std::tm local = unpack_dos_time(t);
  time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return std::nullopt;
  const uint64_t ticks =
      static_cast<uint64_t>(static_cast<int64_t>(when) * 10000000LL + kUnixEpochIn100ns);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

class WinFileHandle final : public FileHandle {
 public:
  WinFileHandle(HANDLE h, bool append, bool writable, std::wstring path)
      : h_(h), append_(append), writable_(writable), path_(std::move(path)) {
    register_open_fd(static_cast<int>(HandleToLong(h_)));
  }
  ~WinFileHandle() override {
    if (h_ != INVALID_HANDLE_VALUE) close();
  }
  WinFileHandle(const WinFileHandle&) = delete;
  WinFileHandle& operator=(const WinFileHandle&) = delete;

  long read(char* buf, size_t n) override {
    if (h_ == INVALID_HANDLE_VALUE) return -1;
    DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h_, buf, want, &got, nullptr)) return -1;
    return static_cast<long>(got);
  }

  bool write(const char* buf, size_t n) override {
    if (h_ == INVALID_HANDLE_VALUE) return false;
    while (n > 0) {
      DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
      DWORD done = 0;
      if (!WriteFile(h_, buf, want, &done, nullptr) || done == 0) return false;
      buf += done;
      n -= done;
    }
    return true;
  }

  // A file opened to append writes only at its end, as on POSIX.
  bool write_at(uint64_t pos, const char* buf, size_t n, bool& moved) override {
    moved = true;
    return !append_ && seek(pos) && write(buf, n);
  }

  bool seek(uint64_t pos) override {
    if (h_ == INVALID_HANDLE_VALUE || pos > static_cast<uint64_t>(INT64_MAX)) return false;
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(pos);
    return SetFilePointerEx(h_, to, nullptr, FILE_BEGIN) != 0;
  }

  std::optional<uint64_t> size() override {
    LARGE_INTEGER s;
    if (h_ == INVALID_HANDLE_VALUE || !GetFileSizeEx(h_, &s)) return std::nullopt;
    return static_cast<uint64_t>(s.QuadPart);
  }

  bool resize(uint64_t size) override {
    if (h_ == INVALID_HANDLE_VALUE || size > static_cast<uint64_t>(INT64_MAX)) return false;
    LARGE_INTEGER zero{}, here{};
    if (!SetFilePointerEx(h_, zero, &here, FILE_CURRENT)) return false;
    // The end of file set directly: a handle for appending may have no right
    // to move its pointer there.
    FILE_END_OF_FILE_INFO eof;
    eof.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    bool ok = SetFileInformationByHandle(h_, FileEndOfFileInfo, &eof, sizeof eof) != 0;
    SetFilePointerEx(h_, here, nullptr, FILE_BEGIN);
    return ok;
  }

  // FlushFileBuffers needs write access: a file opened for reading is
  // flushed through a second handle that writes nothing.
  bool sync() override {
    if (h_ == INVALID_HANDLE_VALUE) return false;
    if (writable_) return FlushFileBuffers(h_) != 0;
    HANDLE w = CreateFileW(path_.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (w == INVALID_HANDLE_VALUE) return false;
    bool ok = FlushFileBuffers(w) != 0;
    CloseHandle(w);
    return ok;
  }

  std::optional<DosFileTime> get_time() override {
    FILETIME written;
    if (h_ == INVALID_HANDLE_VALUE || !GetFileTime(h_, nullptr, nullptr, &written))
      return std::nullopt;
    return dos_time_of(written);
  }

  bool set_time(DosFileTime t) override {
    std::optional<FILETIME> ft = file_time_of(t);
    return h_ != INVALID_HANDLE_VALUE && ft && SetFileTime(h_, nullptr, &*ft, &*ft) != 0;
  }

  bool close() override {
    if (h_ == INVALID_HANDLE_VALUE) return false;
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    unregister_open_fd(static_cast<int>(HandleToLong(h)));
    return CloseHandle(h) != 0;
  }

  bool appends() const override { return append_; }

 private:
  HANDLE h_;
  bool append_;
  bool writable_;
  std::wstring path_;
};

bool attributes_of(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return GetFileAttributesExW(host_wide(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

bool is_dir(const WIN32_FILE_ATTRIBUTE_DATA& d) {
  return (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class WinDosFs final : public DosFs {
 public:
  explicit WinDosFs(DriveMap drives) : drives_(std::move(drives)) {}

  // Paths as they are on disk in a WWIV 5 tree (relative to the BBS main
  // directory, in their real case); a DOS tree's as the host keeps them.
  std::string shown_path(std::string_view dos_path) override {
    if (!lower_case_tree()) return std::string(dos_path);
    const bool directory = !dos_path.empty() && (dos_path.back() == '\\' || dos_path.back() == '/');
    return native_separators(
        shown_host_path(resolve_existing(dos_path), directory, resolve(".", false)));
  }

  std::string last_error() override { return last_error_; }

  std::string resolve(std::string_view dos_path, bool for_create) override {
    return resolve_dos_path(names_, drives_, dos_path, for_create);
  }

  std::unique_ptr<FileHandle> open(std::string_view dos_path, OpenMode mode, Share share) override {
    bool creates = mode == OpenMode::Update || mode == OpenMode::Append || mode == OpenMode::Create;
    last_error_.clear();
    return open_host_handle(creates ? resolve_for_write(dos_path) : resolve_existing(dos_path),
                            mode, share, &last_error_);
  }

  std::vector<DirEntry> find(std::string_view dos_pattern, bool include_hidden) override {
    std::vector<DirEntry> out;
    auto [dir_text, pattern] = split_dos_pattern(dos_pattern.substr(0, dos_pattern.find('\0')));
    if (pattern.empty()) return out;
    std::string dir = resolve(dir_text, false);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(host_wide(join_host(dir, "*")).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
      if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      std::string name = from_wide(fd.cFileName);
      bool hidden = name.front() == '.' || (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
      if (hidden && !include_hidden) continue;
      std::string_view n = name;
      if (!dos_wildcard_match(pattern, n) &&
          !(n.front() == '.' && dos_wildcard_match(pattern, n.substr(1))))
        continue;
      DirEntry entry;
      entry.name = name;
      entry.size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
      entry.time = dos_time_of(fd.ftLastWriteTime).value_or(DosFileTime{});
      entry.hidden = hidden;
      out.push_back(std::move(entry));
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(out.begin(), out.end(), found_before);
    return out;
  }

  std::optional<std::string> create_unique_file(std::string_view dos_dir) override {
    dos_dir = dos_dir.substr(0, dos_dir.find('\0'));
    std::string dir = resolve(dos_dir, false);
    bool lower = lower_case_tree();
    for (int attempt = 0; attempt < 1000; ++attempt) {
      std::string name = drawn_name(names_drawn_, kLettersAndDigits, 8);
      if (lower) name = dos_lower(name);
      HANDLE h = CreateFileW(host_wide(join_host(dir, name)).c_str(), GENERIC_WRITE, kShareAll,
                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
        noted(false, err);
        return std::nullopt;
      }
      if (!CloseHandle(h)) return std::nullopt;
      return with_trailing_separator(dos_dir) + name;
    }
    return std::nullopt;
  }

  bool exists(std::string_view dos_path) override {
    WIN32_FILE_ATTRIBUTE_DATA d;
    return attributes_of(resolve_existing(dos_path), d);
  }

  bool is_directory(std::string_view dos_path) override {
    WIN32_FILE_ATTRIBUTE_DATA d;
    return attributes_of(resolve(dos_path, false), d) && is_dir(d);
  }

  std::optional<DosFileTime> get_file_time(std::string_view dos_path) override {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!attributes_of(resolve_existing(dos_path), d)) return std::nullopt;
    return dos_time_of(d.ftLastWriteTime);
  }

  bool set_file_time(std::string_view dos_path, DosFileTime t) override {
    std::optional<FILETIME> ft = file_time_of(t);
    if (!ft) return false;
    HANDLE h = CreateFileW(host_wide(resolve_existing(dos_path)).c_str(), FILE_WRITE_ATTRIBUTES,
                           kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = SetFileTime(h, nullptr, &*ft, &*ft) != 0;
    CloseHandle(h);
    return ok;
  }

  // A read-only file in the way is replaced as any other: the rename is
  // what the caller asked for, and Windows would refuse it (a refusal that
  // looks like a file held open). It keeps its attribute if the rename fails.
  bool rename(std::string_view from, std::string_view to) override {
    const std::wstring target = host_wide(resolve_for_write(to));
    const std::optional<DWORD> kept = read_only_cleared(target);
    DWORD err = 0;
    if (move_file_retrying(host_wide(resolve_existing(from)), target, MOVEFILE_REPLACE_EXISTING,
                           &err)) {
      return noted(true);
    }
    if (kept) SetFileAttributesW(target.c_str(), *kept);
    return noted(false, err);
  }

  // MoveFileExW without MOVEFILE_REPLACE_EXISTING refuses an existing name in
  // the same step as the rename.
  bool rename_new(std::string_view from, std::string_view to) override {
    DWORD err = 0;
    const bool ok = move_file_retrying(host_wide(resolve_existing(from)),
                                       host_wide(resolve_for_write(to)), 0, &err);
    return noted(ok, err);
  }

  std::optional<FileId> file_id(std::string_view dos_path) override {
    return host_file_id(resolve_existing(dos_path));
  }

  WriterCheck await_no_writers(std::string_view dos_path, unsigned wait_ms) override {
    return await_no_writers_of(resolve_existing(dos_path), wait_ms);
  }

  // A file we remove is one we took or made, and it must go: the host's
  // outbound file the sysop or a tool left read-only goes as any other once
  // it is forwarded (DeleteFileW refuses a read-only file). Cleared only
  // when the removal is refused for it, and given back when it still fails.
  bool remove(std::string_view dos_path) override {
    std::wstring path = host_wide(resolve_existing(dos_path));
    const int64_t deadline = steady_ms() + 2000;
    std::optional<DWORD> kept;
    for (;;) {
      if (DeleteFileW(path.c_str())) return noted(true);
      DWORD err = GetLastError();
      if (err == ERROR_ACCESS_DENIED && !kept) {
        kept = read_only_cleared(path);
        if (kept) continue;
      }
      if (err != ERROR_SHARING_VIOLATION || steady_ms() >= deadline) {
        if (kept) SetFileAttributesW(path.c_str(), *kept);
        return noted(false, err);
      }
      Sleep(25);
    }
  }

  bool make_directory(std::string_view dos_path) override {
    if (CreateDirectoryW(host_wide(resolve(dos_path, true)).c_str(), nullptr)) return noted(true);
    return noted(false, GetLastError());
  }

  bool change_directory(std::string_view dos_path) override {
    return SetCurrentDirectoryW(to_wide(resolve(dos_path, false)).c_str()) != 0;
  }

  std::string current_directory_text() override { return dos_directory_text(drives_); }

  // A directory's entries are kept by the file system's own journal; Windows
  // offers no sync of a directory to a program without backup rights.
  bool sync_directory(std::string_view dos_dir) override { return is_directory(dos_dir); }

  bool can_list(std::string_view dos_dir) override {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(host_wide(join_host(resolve(dos_dir, false), "*")).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
  }

  // Who may read a file is its ACL, which a new file inherits from its
  // directory; what is left to keep is the read-only and hidden attributes.
  bool keep_mode_of(std::string_view original, std::string_view copy) override {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!attributes_of(resolve_existing(original), d)) return false;
    DWORD keep = d.dwFileAttributes &
                 (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    return SetFileAttributesW(host_wide(resolve_existing(copy)).c_str(),
                              keep == 0 ? FILE_ATTRIBUTE_NORMAL : keep) != 0;
  }

 private:
  // As on POSIX: a name that only a file with a leading dot holds names that
  // file; a plain name on disk comes first.
  std::string resolve_existing(std::string_view dos_path) {
    std::string path = resolve(dos_path, false);
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (attributes_of(path, d)) return path;
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 >= path.size() || path[slash + 1] == '.')
      return path;
    std::string dir = path.substr(0, slash == 2 && path[1] == ':' ? 3 : slash);
    std::string hidden(1, '.');
    hidden.append(path, slash + 1);
    if (std::optional<std::string> found = names_.find_entry(dir, hidden, false))
      return join_host(dir, *found);
    return path;
  }

  // The file's attributes before its read-only attribute was cleared; none
  // when it is not there, not read-only, or the attribute cannot be cleared.
  static std::optional<DWORD> read_only_cleared(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_READONLY) == 0 ||
        (a & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return std::nullopt;
    const DWORD rest = a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (!SetFileAttributesW(path.c_str(), rest == 0 ? FILE_ATTRIBUTE_NORMAL : rest))
      return std::nullopt;
    return a;
  }

  // Keeps the system's reason for a failure that has just happened.
  bool noted(bool ok, DWORD err = 0) {
    if (ok) {
      last_error_.clear();
    } else {
      last_error_ = windows_error_text(err);
    }
    return ok;
  }

  std::string resolve_for_write(std::string_view dos_path) {
    std::string path = resolve_existing(dos_path);
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (attributes_of(path, d)) return path;
    return resolve(dos_path, true);
  }

  DriveMap drives_;
  WinHostNames names_;
  NameSource names_drawn_{fresh_name_seed()};
  std::string last_error_;
};

}  // namespace

// The C runtime's text for an errno value, as POSIX gives it.
std::string system_error_text(int error_number) {
  char buf[256] = {};
  if (strerror_s(buf, sizeof buf, error_number) != 0 || buf[0] == '\0')
    return "error " + std::to_string(error_number);
  return buf;
}

std::unique_ptr<FileHandle> open_host_handle(const std::string& host_path, OpenMode mode,
                                             Share share, std::string* reason) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case OpenMode::Read:
      break;
    case OpenMode::Update:
      access |= GENERIC_WRITE;
      disposition = OPEN_ALWAYS;
      break;
    case OpenMode::Append:
      // Without FILE_WRITE_DATA every write goes to the end of the file.
      access |= FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES;
      disposition = OPEN_ALWAYS;
      break;
    case OpenMode::Create:
      // Truncated only once the file is ours under the sharing mode, so
      // that a file another holder denies us is never emptied by a refused
      // open (CREATE_ALWAYS would do it in the same step, but a refused
      // open would then be the only difference).
      access |= GENERIC_WRITE;
      disposition = OPEN_ALWAYS;
      break;
    case OpenMode::ReadWrite:
      access |= GENERIC_WRITE;
      break;
  }
  const DWORD sharing = share == Share::DenyWrite ? kShareDenyWrite : kShareAll;
  const std::wstring path = host_wide(host_path);
  const int64_t deadline = steady_ms() + kShareWaitMs;
  HANDLE h;
  for (;;) {
    // The right to set the file's time too, where the file's ACL gives it.
    h = CreateFileW(path.c_str(), access | FILE_WRITE_ATTRIBUTES, sharing, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
      h = CreateFileW(path.c_str(), access, sharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    }
    if (h != INVALID_HANDLE_VALUE) break;
    DWORD err = GetLastError();
    if (err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION) {
      if (reason != nullptr) *reason = windows_error_text(err);
      return nullptr;
    }
    if (steady_ms() >= deadline) {
      if (reason != nullptr) *reason = "the file is in use by another program";
      return nullptr;
    }
    Sleep(20);
  }
  auto handle =
      std::make_unique<WinFileHandle>(h, mode == OpenMode::Append, mode != OpenMode::Read, path);
  if (mode == OpenMode::Create && !handle->resize(0)) return nullptr;
  return handle;
}

// The volume and the file's index on it. NTFS's index carries a sequence
// number that changes when a record is used again, so a file made later is
// never taken for one that was gone; the creation time would not help (it
// is "tunnelled" to a new file of a name just freed), so birth stays 0.
std::optional<FileId> host_file_id(const std::string& host_path) {
  HANDLE h = CreateFileW(host_wide(host_path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return std::nullopt;
  FileId id;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return id;
}

// Windows keeps no handle for a sync to come, so nothing is left to overlap.
void run_side_by_side(std::span<const std::function<void()>> jobs) {
  for (const std::function<void()>& job : jobs) job();
}

std::optional<int64_t> modification_time_ns(const std::string& host_path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!attributes_of(host_path, d) || is_dir(d)) return std::nullopt;
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
                           d.ftLastWriteTime.dwLowDateTime);
  return (ticks - kUnixEpochIn100ns) * 100;
}

// A writer that opened the file before it was taken out of its way holds it
// with write access: an open that shares no writing is refused until it
// closes it.
WriterCheck await_no_writers_of(const std::string& host_path, unsigned wait_ms) {
  const std::wstring path = host_wide(host_path);
  const int64_t deadline = steady_ms() + wait_ms;
  for (;;) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return WriterCheck::None;
    }
    DWORD err = GetLastError();
    if (err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION) return WriterCheck::None;
    if (steady_ms() >= deadline) return WriterCheck::Writing;
    Sleep(5);
  }
}

std::optional<HostStat> host_stat(const std::string& host_path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!attributes_of(host_path, d)) return std::nullopt;
  HostStat st;
  st.size = (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  st.directory = is_dir(d);
  if (!st.directory) {
    if (auto h = open_host_handle(host_path, OpenMode::Read, Share::DenyNone))
      st.time = h->get_time();
  }
  return st;
}

bool host_name_taken(const std::string& host_path) {
  return GetFileAttributesW(host_wide(host_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool set_host_file_time(const std::string& host_path, DosFileTime t) {
  std::unique_ptr<FileHandle> h = open_host_handle(host_path, OpenMode::ReadWrite, Share::DenyNone);
  return h && h->set_time(t);
}

bool copy_host_mode(const std::string& from, const std::string&) {
  return host_stat(from).has_value();
}

std::string temp_directory() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  std::string dir = n > 0 ? forward_slashes(from_wide(std::wstring_view(buf, n))) : ".";
  while (dir.size() > 3 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string make_temp_directory(const std::string& parent, std::string_view prefix) {
  NameSource names(fresh_name_seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string dir =
        parent + "/" + std::string(prefix) + drawn_name(names, kDigitsAndLowerLetters, 6);
    if (CreateDirectoryW(host_wide(dir).c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return {};
}

void remove_host_tree(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(to_wide(dir)), ec);
}

std::unique_ptr<DosFs> make_windows_fs() {
  DWORD n = GetEnvironmentVariableW(L"VORLIX_DRIVES", nullptr, 0);
  if (n == 0) return make_windows_fs("");
  std::wstring buf(n, L'\0');
  DWORD got = GetEnvironmentVariableW(L"VORLIX_DRIVES", buf.data(), n);
  buf.resize(got);
  return make_windows_fs(from_wide(buf));
}

std::unique_ptr<DosFs> make_windows_fs(std::string_view drive_map) {
  return std::make_unique<WinDosFs>(parse_drive_map(drive_map));
}

}  // namespace vorlix
