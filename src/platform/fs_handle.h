// The system's file behind a `File`. On POSIX one descriptor, opened
// close-on-exec, with the DOS sharing mode held as an open-file-description
// lock over the whole file for as long as the descriptor lives; on Windows
// one handle, not inheritable, opened with the sharing mode itself.
#pragma once

#include <memory>
#include <string>

#include "platform/dos_fs.h"

namespace vorlix {

// How long an open waits for a sharing lock that another holder has.
inline constexpr unsigned kShareWaitMs = 1000;

// Opens the host file; empty when the system refuses it, when it is a
// directory, or when the sharing mode cannot be had in time. `reason`, when
// given, then says why in the system's words.
std::unique_ptr<FileHandle> open_host_handle(const std::string& host_path, OpenMode mode,
                                             Share share, std::string* reason = nullptr);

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

// Removes a host file's name (false, with errno set, when it stays). A
// large file keeps its space a moment longer: a process of its own holds it
// and lets it go once this one has ended, since a file system that discards
// freed blocks does so as the last name goes, and for a large file that
// takes longer than the run itself (about half a second a gigabyte here).
// On a disk short of space it goes at once.
bool remove_host_file(const std::string& host_path);

}  // namespace vorlix
