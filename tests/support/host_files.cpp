/*
 * Reads, writes and names real files for test fixtures through std::filesystem and the C runtime,
 * keeping no state but the random generator behind temporary names. Every path text passes through
 * fs_path on its way in, and path_text turns results back into text. Failed writes throw, while a
 * failed read gives an empty optional.
 */
#include "tests/support/host_files.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/fs_handle.h"

namespace vorlix {

namespace fs = std::filesystem;

// Going through u8string makes the path read the bytes as UTF-8; a plain char string would be
// taken in the system's narrow encoding on Windows.
fs::path fs_path(std::string_view utf8) {
  std::u8string text(utf8.begin(), utf8.end());
  return fs::path(text);
}

std::string path_text(const fs::path& p) {
  std::u8string u8 = p.generic_u8string();
  return std::string(u8.begin(), u8.end());
}

void write_host_file(const std::string& path, std::string_view bytes, bool append) {
  fs::path p = fs_path(path);
  std::error_code ec;
  // An error here is dropped because opening the file below then fails and throws.
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (!out) throw std::runtime_error("host tree: cannot create " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late failure such as a full disk shows only in the check
  // after it.
  out.close();
  if (!out) throw std::runtime_error("host tree: cannot write " + path);
}

std::optional<std::string> read_host_file(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  // A file that exists but has no bytes gives an empty string, not nullopt.
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return data;
}

std::string make_temp_directory(std::string_view prefix) {
  std::error_code ec;
#ifdef _WIN32
  fs::path base = fs::temp_directory_path(ec);
#else
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp != nullptr && *tmp != '\0' ? fs_path(tmp) : fs::path("/tmp");
#endif
  static std::mt19937_64 rng(
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name += kChars[rng() % 36];
    fs::path dir = base / fs_path(name);
    // True only when this call made the directory, so a name already taken leads to another
    // attempt.
    if (fs::create_directory(dir, ec)) {
      // Resolves symbolic links in the base, so the result can differ from TMPDIR's own spelling.
      fs::path real = fs::canonical(dir, ec);
      return path_text(ec ? dir : real);
    }
  }
  throw std::runtime_error("cannot make a temporary directory in " + path_text(base));
}

// Through the platform layer's host-path call (no DOS path rules): the C
// runtime on Windows gives whole seconds only.
std::optional<int64_t> host_mtime_ns(const std::string& path) {
  return modification_time_ns(path);
}

void set_host_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unset_host_env(const std::string& name) {
#ifdef _WIN32
  // An empty value removes the variable on Windows, so set_host_env with "" does the same there,
  // while POSIX keeps it set but empty.
  _putenv_s(name.c_str(), "");
#else
  unsetenv(name.c_str());
#endif
}

}  // namespace vorlix
