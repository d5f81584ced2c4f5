/*
 * Seeds fresh names from the performance counter and process id.
 */
#include "platform/unique_name.h"

#include "platform/win/text.h"

namespace vorlix {

uint64_t fresh_name_seed() noexcept {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Ids from bit 40 up separate processes that read the same count.
  return static_cast<uint64_t>(now.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 40);
}

}  // namespace vorlix
