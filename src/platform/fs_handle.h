// The system's file behind a `File`, and what is asked of a host file by its
// host path where no DOS path stands for it (a dry run's scratch files, the
// tests). On POSIX one descriptor, opened close-on-exec, with the DOS sharing
// mode held as an open-file-description lock over the whole file for as long
// as the descriptor lives; on Windows one handle, not inheritable, opened
// with the sharing mode itself. Declared once here; posix/ and win/ each
// define all of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos_fs.h"

namespace vorlix {

// How long an open waits for a sharing lock that another holder has.
inline constexpr unsigned kShareWaitMs = 1000;

// Opens the host file; empty when the system refuses it, when it is a
// directory, or when the sharing mode cannot be had in time. `reason`, when
// given, then says why in the system's words.
std::unique_ptr<FileHandle> open_host_handle(const std::string& host_path, OpenMode mode,
                                             Share share, std::string* reason = nullptr);

// Runs every job and returns once all have ended: on threads of their own
// that take no signal, at most a few at a time, the caller's thread taking
// its share; one after another where the system gives no thread. A job
// touches nothing but what is its own (a descriptor, its outcome).
void run_side_by_side(std::span<const std::function<void()>> jobs);

// The system's text for an error number ("Permission denied").
std::string system_error_text(int error_number);

// The modification time of a host file in nanoseconds since 1970, at the
// system's own resolution (100 ns on Windows); for tests that order files
// by when they were written. Empty when it is not a regular file.
std::optional<int64_t> modification_time_ns(const std::string& host_path);

// See DosFs::await_no_writers.
WriterCheck await_no_writers_of(const std::string& host_path, unsigned wait_ms);

// Where a file of the host's file system lies, and when it was made where
// the system keeps that.
std::optional<FileId> host_file_id(const std::string& host_path);

// A host file's size, time and kind; none when nothing is there.
struct HostStat {
  uint64_t size = 0;
  std::optional<DosFileTime> time;
  bool directory = false;
};
std::optional<HostStat> host_stat(const std::string& host_path);
// Whether anything holds the name, a symbolic link to nothing included.
bool host_name_taken(const std::string& host_path);
// Sets the modification and access times.
bool set_host_file_time(const std::string& host_path, DosFileTime t);
// Gives `to` the permission bits of `from`. On Windows a file's ACL comes
// from its directory: nothing to copy, true when `from` is there.
bool copy_host_mode(const std::string& from, const std::string& to);

// The directory for temporary files: $TMPDIR, else /tmp; on Windows the
// user's temporary directory.
std::string temp_directory();
// A new directory "<parent>/<prefix>" followed by six characters that make
// it unique; empty when none could be made.
std::string make_temp_directory(const std::string& parent, std::string_view prefix);
// Removes a directory and everything below it, links not followed.
void remove_host_tree(const std::string& dir);

}  // namespace vorlix
