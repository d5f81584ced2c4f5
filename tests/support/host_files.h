// Raw file access for fixtures and checks, the same on every system the
// tests run on (std::filesystem and the C runtime; paths are UTF-8 with '/'
// or '\'). Like the rest of tests/support it never goes through the
// program's path rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlix {

// A path text as std::filesystem takes it (UTF-8 on every system).
std::filesystem::path fs_path(std::string_view utf8);
// A std::filesystem path as a UTF-8 text with '/' separators.
std::string path_text(const std::filesystem::path& p);

// Writes (or appends) exactly these bytes; missing directories are made.
// Throws std::runtime_error when it cannot.
void write_host_file(const std::string& path, std::string_view bytes, bool append = false);
// The bytes of a file; empty when it cannot be read.
std::optional<std::string> read_host_file(const std::string& path);
// A fresh directory "<temp>/<prefix>XXXXXX" (TMPDIR or /tmp on POSIX, the
// user's temporary directory on Windows), absolute, with '/' separators.
std::string make_temp_directory(std::string_view prefix);
// The modification time of a file in nanoseconds of the file clock, for
// ordering; empty when it is not a regular file.
std::optional<int64_t> host_mtime_ns(const std::string& path);
// The environment of this process.
void set_host_env(const std::string& name, const std::string& value);
void unset_host_env(const std::string& name);

}  // namespace vorlix
