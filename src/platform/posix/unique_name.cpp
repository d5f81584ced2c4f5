/*
 * Seeds name drawing from wall-clock nanoseconds and the process id.
 */
#include "platform/unique_name.h"

#include <time.h>
#include <unistd.h>

namespace vorlix {

// The id enters from bit 40 up, so processes reading the same nanosecond still get different
// seeds.
uint64_t fresh_name_seed() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return (static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec)) ^
         (static_cast<uint64_t>(getpid()) << 40);
}

}  // namespace vorlix
