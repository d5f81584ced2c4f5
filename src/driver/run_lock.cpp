#include "driver/run_lock.h"

#include <cstdlib>

#include "console/output.h"
#include "platform/format.h"

namespace vorlix {

namespace {

constexpr unsigned kDefaultWaitMs = 60000;
constexpr double kLongestWaitSeconds = 24.0 * 3600.0;

}  // namespace

unsigned lock_wait_ms(System& sys) {
  std::optional<std::string> text = sys.env("VORLIX_LOCK_WAIT");
  if (!text || text->empty()) return kDefaultWaitMs;
  char* end = nullptr;
  double seconds = std::strtod(text->c_str(), &end);
  if (end == text->c_str() || *end != '\0' || !(seconds >= 0.0)) return kDefaultWaitMs;
  if (seconds > kLongestWaitSeconds) seconds = kLongestWaitSeconds;
  return static_cast<unsigned>(seconds * 1000.0);
}

bool takes_run_lock(Run& run) {
  // A dry run changes nothing, so it may run beside another run; it waits
  // for one that is under way, so as not to read half-done work, but it
  // does not make the lock file.
  return !run.dry_run || run.fs.exists(kLockFile);
}

RunLock hold_run_lock(Run& run) {
  std::string path = run.fs.resolve(kLockFile, true);
  if (std::optional<RunLock> lock = RunLock::acquire(path, 0)) return std::move(*lock);
  if (!run.fs.exists(kLockFile)) {
    // It could not even be made: the directory is not ours to write.
    print(run.out, format("ERROR: Cannot open %s.\n", kLockFile));
    exit_program(run.out, 1);
  }
  // Say why nothing seems to happen: a sysop's run may wait for the host's.
  print(run.out, "Waiting for another VORLIX run on this BBS to finish...\n");
  run.out.console->flush();
  if (std::optional<RunLock> lock = RunLock::acquire(path, lock_wait_ms(run.sys))) {
    return std::move(*lock);
  }
  print(run.out,
        format("ERROR: Another VORLIX run still holds %s; nothing was done.\n", kLockFile));
  exit_program(run.out, 1);
}

}  // namespace vorlix
