#include "driver/run_lock.h"

#include <cstdlib>

#include "console/output.h"
#include "driver/refusal.h"
#include "hostdata/host_data.h"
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

namespace {

// A lock file that cannot be opened or locked, for any reason but another
// run: waiting would not help, and under a host that ignores exit codes the
// program would never work again without a word. Who owns it says what to
// fix (a first run as root leaves a lock file the BBS's user cannot open).
[[noreturn]] void refuse_lock_file(Run& run, TakenLocalNet& taken, const std::string& path,
                                   const LockFailure& why) {
  // No run can hold a lock that cannot be had: a local.net taken for this
  // run goes back to the host, which would otherwise never see one again.
  taken.lock_file_unusable();
  std::string shown = run.fs.shown_path(kLockFile);
  std::optional<std::string> owner = owner_name(path);
  std::string whose = owner ? "owned by " + *owner
                            : "not there; the directory is owned by " +
                                  owner_name(run.fs.resolve(".")).value_or("?");
  refuse_run(run, taken,
             format("Cannot open or lock %s (%s): %s; nothing was done.", shown.c_str(),
                    whose.c_str(), why.reason.c_str()));
}

}  // namespace

void refuse_superuser_on_others_bbs(Run& run, TakenLocalNet& taken) {
  // A dry run writes nothing, so it leaves nothing behind that the host
  // could not rewrite; elsewhere than in a BBS the start-up says so itself.
  if (run.dry_run || !runs_as_superuser() || !in_bbs_main_directory(run.fs)) return;
  const std::string dir = run.fs.resolve(".");
  if (owned_by_this_user(dir)) return;
  std::optional<std::string> owner = owner_name(dir);
  if (!owner) return;
  // Files made now would be the superuser's: the host, running as the BBS's
  // user, could not rewrite them. Only a log that is there is written to.
  refuse_run(run, taken,
             format("this BBS belongs to %s; a run as root would leave files %s cannot "
                    "change: run it as %s.",
                    owner->c_str(), owner->c_str(), owner->c_str()),
             false);
}

RunLock hold_run_lock(Run& run, TakenLocalNet& taken) {
  std::string path = run.fs.resolve(kLockFile, true);
  LockFailure why;
  if (std::optional<RunLock> lock = RunLock::acquire(path, 0, &why)) return std::move(*lock);
  if (!why.held) refuse_lock_file(run, taken, path, why);
  // Say why nothing seems to happen: a sysop's run may wait for the host's.
  print(run.out, "Waiting for another VORLIX run on this BBS to finish...\n");
  run.out.console->flush();
  if (std::optional<RunLock> lock = RunLock::acquire(path, lock_wait_ms(run.sys), &why)) {
    return std::move(*lock);
  }
  if (!why.held) refuse_lock_file(run, taken, path, why);
  const std::string holder = why.holder > 0 ? format(" (process %ld)", why.holder) : "";
  refuse_run(run, taken,
             format("Another VORLIX run%s still holds %s; nothing was done.", holder.c_str(),
                    run.fs.shown_path(kLockFile).c_str()));
}

}  // namespace vorlix
