// The POSIX file behind a `File`: one descriptor, opened close-on-exec, with
// the DOS sharing mode held as an open-file-description lock over the whole
// file for as long as the descriptor lives.
#pragma once

#include <memory>
#include <string>

#include "platform/dos_fs.h"

namespace vorlix {

// How long an open waits for a sharing lock that another holder has.
inline constexpr unsigned kShareWaitMs = 1000;

// Opens the host file; empty when the system refuses it, when it is a
// directory, or when the sharing lock cannot be had in time. `reason`, when
// given, then says why in the system's words.
std::unique_ptr<FileHandle> open_posix_handle(const std::string& host_path, OpenMode mode,
                                              Share share, std::string* reason = nullptr);

// The system's text for an error number ("Permission denied").
std::string system_error_text(int error_number);

// See DosFs::await_no_writers.
WriterCheck await_no_writers_of(const std::string& host_path, unsigned wait_ms);

// Where a file of the host's file system lies, and when it was made where
// the system keeps that.
std::optional<FileId> host_file_id(const std::string& host_path);

}  // namespace vorlix
