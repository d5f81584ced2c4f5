// The Windows file system's HostNames: Windows finds names without regard to
// case itself (and by their 8.3 alias where the volume keeps one), so
// nothing is kept between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs_resolve.h"

namespace vorlix {

class WinHostNames final : public HostNames {
 public:
  std::optional<std::string> find_entry(const std::string& dir, std::string_view name,
                                        bool by_cut) override;
  bool is_directory(const std::string& path) override;
  bool lower_case_tree() override { return vorlix::lower_case_tree(); }
};

}  // namespace vorlix
