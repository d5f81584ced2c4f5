// The DOS file system on POSIX: every call resolves its DOS path first, and
// every name it creates goes through the creating resolution, so that the
// tree never gets a second spelling of a name it already holds.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/dos_fs.h"
#include "platform/fs_handle.h"
#include "platform/fs_resolve.h"
#include "platform/posix/background.h"
#include "platform/posix/host_names.h"
#include "platform/unique_name.h"

namespace vorlix {

namespace {

std::optional<DosFileTime> dos_time_of(time_t t) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  return pack_dos_time(local);
}

bool stat_path(const std::string& path, struct stat& st) {
  return stat(path.c_str(), &st) == 0;
}

class PosixDosFs final : public DosFs {
 public:
  explicit PosixDosFs(DriveMap drives) : drives_(std::move(drives)) {}

  std::string resolve(std::string_view dos_path, bool for_create) override {
    return resolve_dos_path(names_, drives_, dos_path, for_create);
  }

  std::unique_ptr<FileHandle> open(std::string_view dos_path, OpenMode mode, Share share) override {
    bool creates = mode == OpenMode::Update || mode == OpenMode::Append || mode == OpenMode::Create;
    last_error_.clear();
    if (!creates)
      return open_host_handle(resolve_existing(dos_path), mode, share, &last_error_, flush_);
    const std::string path = resolve_for_write(dos_path);
    const auto [dir, name] = split_host(path);
    DirectoryChange change = names_.begin_directory_change(dir);
    std::unique_ptr<FileHandle> h = open_host_handle(path, mode, share, &last_error_, flush_);
    if (h) names_.end_directory_change(change, name, {});
    return h;
  }

  std::vector<DirEntry> find(std::string_view dos_pattern, bool include_hidden) override {
    std::vector<DirEntry> out;
    auto [dir_text, pattern] = split_dos_pattern(dos_pattern.substr(0, dos_pattern.find('\0')));
    if (pattern.empty()) return out;
    std::string dir = resolve(dir_text, false);
    const std::vector<std::string>* names = names_.directory_names(dir);
    if (names == nullptr) return out;
    for (const std::string& entry_name : *names) {
      std::string_view name = entry_name;
      bool hidden = name.front() == '.';
      if (hidden && !include_hidden) continue;
      // A hidden name is the DOS name behind its leading dot.
      if (!dos_wildcard_match(pattern, name) &&
          !(hidden && dos_wildcard_match(pattern, name.substr(1))))
        continue;
      struct stat st {};
      if (stat(join_host(dir, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      DirEntry entry;
      entry.name = std::string(name);
      entry.size = static_cast<uint64_t>(st.st_size);
      entry.time = dos_time_of(st.st_mtim.tv_sec).value_or(DosFileTime{});
      entry.hidden = hidden;
      out.push_back(std::move(entry));
    }
    std::sort(out.begin(), out.end(), found_before);
    return out;
  }

  std::optional<std::string> create_unique_file(std::string_view dos_dir) override {
    dos_dir = dos_dir.substr(0, dos_dir.find('\0'));
    std::string dir = resolve(dos_dir, false);
    bool lower = names_.lower_case_tree();
    for (int attempt = 0; attempt < 1000; ++attempt) {
      std::string name = drawn_name(names_drawn_, kLettersAndDigits, 8);
      if (lower) name = dos_lower(name);
      DirectoryChange change = names_.begin_directory_change(dir);
      int fd = ::open(join_host(dir, name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) {
        if (errno == EEXIST || errno == EINTR) continue;
        return failed<std::optional<std::string>>(std::nullopt);
      }
      names_.end_directory_change(change, name, {});
      if (::close(fd) != 0) return std::nullopt;
      return with_trailing_separator(dos_dir) + name;
    }
    return std::nullopt;
  }

  bool exists(std::string_view dos_path) override {
    bool there = false;
    resolve_existing(dos_path, &there);
    return there;
  }

  bool is_directory(std::string_view dos_path) override {
    struct stat st {};
    return stat_path(resolve(dos_path, false), st) && S_ISDIR(st.st_mode);
  }

  std::optional<DosFileTime> get_file_time(std::string_view dos_path) override {
    struct stat st {};
    if (!stat_path(resolve_existing(dos_path), st)) return std::nullopt;
    return dos_time_of(st.st_mtim.tv_sec);
  }

  bool set_file_time(std::string_view dos_path, DosFileTime t) override {
    std::tm local = unpack_dos_time(t);
    time_t when = mktime(&local);
    if (when == static_cast<time_t>(-1)) return false;
    timespec times[2] = {{when, 0}, {when, 0}};
    return utimensat(AT_FDCWD, resolve_existing(dos_path).c_str(), times, 0) == 0;
  }

  bool rename(std::string_view from, std::string_view to) override {
    std::string source = resolve_existing(from);
    std::string target = resolve_for_write(to);
    return noted(
        renamed(source, target, [&] { return ::rename(source.c_str(), target.c_str()) == 0; }));
  }

  bool rename_new(std::string_view from, std::string_view to) override {
    std::string source = resolve_existing(from);
    std::string target = resolve_for_write(to);
    return renamed(source, target, [&] {
      if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return noted(true);
      if (errno != EINVAL && errno != ENOSYS) return noted(false);
      // A file system without the no-replace rename: the test and the rename
      // are two steps, which is as close as it can come.
      struct stat st {};
      if (lstat(target.c_str(), &st) == 0 || errno != ENOENT) return false;
      return noted(::rename(source.c_str(), target.c_str()) == 0);
    });
  }

  std::optional<FileId> file_id(std::string_view dos_path) override {
    return host_file_id(resolve_existing(dos_path));
  }

  WriterCheck await_no_writers(std::string_view dos_path, unsigned wait_ms) override {
    return await_no_writers_of(resolve_existing(dos_path), wait_ms);
  }

  bool remove(std::string_view dos_path) override {
    const std::string path = resolve_existing(dos_path);
    const auto [dir, name] = split_host(path);
    DirectoryChange change = names_.begin_directory_change(dir);
    if (!noted(release_.remove(path))) return false;
    names_.end_directory_change(change, {}, name);
    return true;
  }

  bool make_directory(std::string_view dos_path) override {
    const std::string path = resolve(dos_path, true);
    const auto [dir, name] = split_host(path);
    DirectoryChange change = names_.begin_directory_change(dir);
    if (!noted(::mkdir(path.c_str(), 0755) == 0)) return false;
    names_.end_directory_change(change, name, {});
    return true;
  }

  bool change_directory(std::string_view dos_path) override {
    return ::chdir(resolve(dos_path, false).c_str()) == 0;
  }

  std::string current_directory_text() override { return dos_directory_text(drives_); }

  bool sync_directory(std::string_view dos_dir) override {
    int fd = ::open(resolve(dos_dir, false).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    return ok;
  }

  PendingSync directory_for_sync(std::string_view dos_dir) override {
    std::unique_ptr<FileHandle> dir = open_directory_for_sync(resolve(dos_dir, false), flush_);
    return dir ? PendingSync(std::move(dir)) : PendingSync::synced(false);
  }

  bool can_list(std::string_view dos_dir) override {
    DIR* d = opendir(resolve(dos_dir, false).c_str());
    if (d == nullptr) return false;
    errno = 0;
    bool ok = readdir(d) != nullptr || errno == 0;
    closedir(d);
    return ok;
  }

  bool keep_mode_of(std::string_view original, std::string_view copy) override {
    struct stat st {};
    if (!stat_path(resolve_existing(original), st)) return false;
    const std::string target = resolve_existing(copy);
    // Owner first: a change of owner may clear the set-id bits. Who may not
    // give a file away keeps at least the group where it is one of theirs.
    if (::chown(target.c_str(), st.st_uid, st.st_gid) != 0) {
      (void)!::chown(target.c_str(), static_cast<uid_t>(-1), st.st_gid);
    }
    return ::chmod(target.c_str(), st.st_mode & 07777) == 0;
  }

  std::string last_error() override { return last_error_; }
  ListingFailures listing_failures() override { return names_.listing_failures(); }

  std::string shown_path(std::string_view dos_path) override {
    if (!names_.lower_case_tree()) return std::string(dos_path);
    const bool directory = !dos_path.empty() && (dos_path.back() == '\\' || dos_path.back() == '/');
    return shown_host_path(resolve_existing(dos_path), directory, resolve(".", false));
  }

 private:
  // A rename, noted in the kept listings of both directories.
  template <typename Rename>
  bool renamed(const std::string& source, const std::string& target, Rename rename_it) {
    const auto [from_dir, from_name] = split_host(source);
    const auto [to_dir, to_name] = split_host(target);
    DirectoryChange from = names_.begin_directory_change(from_dir);
    DirectoryChange to = names_.begin_directory_change(to_dir);
    if (!rename_it()) return false;
    if (from_dir == to_dir) {
      if (from_name != to_name) names_.end_directory_change(from, to_name, from_name);
    } else {
      names_.end_directory_change(from, {}, from_name);
      names_.end_directory_change(to, to_name, {});
    }
    return true;
  }

  // The host path of a file that is there, a hidden one included: "hidden"
  // is an attribute of a DOS name, which here is a leading dot, so a file
  // that `find` gives for a name (".vorlix.dat" for "VORLIX.DAT") is the one
  // that is opened, timed, renamed and removed by that name. A plain name on
  // disk comes first. Where neither is there: the plain path.
  // `there` says whether it was found.
  std::string resolve_existing(std::string_view dos_path, bool* there = nullptr) {
    bool found = false;
    std::string path = resolve_dos_path(names_, drives_, dos_path, false, &found);
    if (there) *there = true;
    if (found) return path;
    if (std::optional<std::string> hidden = hidden_twin(path)) return *hidden;
    if (there) *there = false;
    return path;
  }

  // The hidden file behind the last name of a path that is not there.
  std::optional<std::string> hidden_twin(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 >= path.size() || path[slash + 1] == '.')
      return std::nullopt;
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    std::string hidden(1, '.');
    hidden.append(path, slash + 1);  // not "." + ...: GCC 12 at -O3 warns of a false overlap
    if (std::optional<std::string> name = names_.find_entry(dir, hidden, false))
      return join_host(dir, *name);
    return std::nullopt;
  }

  // Where a write by this name goes: the file that is there (hidden or not),
  // else a new name made by the creating resolution. One walk gives both:
  // the creating one differs only in the name it makes for a missing file.
  std::string resolve_for_write(std::string_view dos_path) {
    bool found = false;
    std::string as_written;
    std::string path = resolve_dos_path(names_, drives_, dos_path, true, &found, &as_written);
    if (found) return path;
    if (std::optional<std::string> hidden = hidden_twin(as_written)) return *hidden;
    return path;
  }

  // Keeps the system's reason for a failure that has just happened.
  template <typename T>
  T failed(T result) {
    last_error_ = system_error_text(errno);
    return result;
  }
  bool noted(bool ok) {
    if (ok) {
      last_error_.clear();
    } else {
      last_error_ = system_error_text(errno);
    }
    return ok;
  }

  DriveMap drives_;
  PosixHostNames names_;
  std::shared_ptr<BackgroundFlush> flush_ = std::make_shared<BackgroundFlush>();
  LargeFileRelease release_;
  NameSource names_drawn_{fresh_name_seed()};
  std::string last_error_;
};

}  // namespace

std::unique_ptr<DosFs> make_posix_fs() {
  const char* map = std::getenv("VORLIX_DRIVES");
  return make_posix_fs(map != nullptr ? std::string_view(map) : std::string_view());
}

std::unique_ptr<DosFs> make_posix_fs(std::string_view drive_map) {
  return std::make_unique<PosixDosFs>(parse_drive_map(drive_map));
}

}  // namespace vorlix
