#include "driver/memory_check.h"

#include <cstdint>

#include "hostdata/host_data.h"
#include "platform/format.h"

namespace vorlix {

namespace {

// The stored base amount is negative; the sum is kept as the signed 32-bit
// figure the comparison has always used.
constexpr int32_t kBaseNeed = -2;
constexpr int32_t kWorkingNeed = 9216;

long kilobytes(int32_t bytes) {
  return (static_cast<long>(bytes) + 1023) / 1024;
}

}  // namespace

bool check_memory(Run& run) {
  int32_t need = kBaseNeed + kWorkingNeed;
  if (run.settings.disk_buffer != 0) need += run.settings.disk_buffer;
  // A modern host reports far more than 32 bits can hold; clamping keeps the
  // comparison signed 32-bit without a wrap to a negative figure.
  uint64_t reported = run.sys.free_memory();
  int32_t free =
      reported > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(reported);
  if (free >= need) return true;
  print(run.out, format("Memory Free after loading required data: %ldk\r\n", kilobytes(free)));
  print(run.out, format("Vorlix needs at least %ldk to operate correctly.\r\n", kilobytes(need)));
  print(run.out, "Remove unnecessary vorlix options to conserve memory.\r\n");
  log_start_up_error(run, format("Only %ldk of memory free, %ldk needed; this run does no work.",
                                 kilobytes(free), kilobytes(need)));
  return false;
}

}  // namespace vorlix
