// Where things are on the host, for the setup check: the system's own
// calls through the standard library, the same on every system.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/host_access.h"

namespace vorlix {

bool host_path_exists(const std::string& host_path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(host_path), ec);
}

std::optional<std::string> host_directory_id(const std::string& host_path) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(host_path, ec);
  if (ec || !std::filesystem::is_directory(canonical, ec)) return std::nullopt;
  return canonical.generic_string();
}

std::optional<std::string> host_text_file(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vorlix
