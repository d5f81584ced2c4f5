// "Kill at every step, recover, check" for tests of runs that are cut off:
// a piece of the program runs in a forked child on a KillingFs that kills it
// at its first change to the file system, then (after the test has set the
// tree up again) at its second, and so on until a child ends by itself;
// after each child the test recovers as the next run would and checks what
// is left. Kills need fork: these tests run on Linux only (tests/README.md).
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "gtest/gtest.h"
#include "platform/dos_fs.h"
#include "tests/support/killing_fs.h"

namespace vorlix {

// How the child of one step ended: killed at its step, or by itself with
// exit code 0 (past its last step).
struct KilledStep {
  unsigned step = 0;
  bool killed = false;
};

struct KillSteps {
  // Before every step: the tree as the child is to find it.
  std::function<void()> set_up = [] {};
  // In the child: the piece of the program, on the file system that kills
  // it. Its result is the child's exit code (an exception ends it with 99);
  // a child that is not killed must end with 0.
  std::function<int(DosFs&)> run;
  // In the test after each child: recover and check, or (when not killed)
  // check what a whole run made.
  std::function<void(const KilledStep&)> check = [](const KilledStep&) {};
  // Where the child's standard output goes; empty: where the test's goes.
  std::string output;
  // Put before "killed at step n" in the trace of each step.
  std::string label;
  // A run under test that is killed fewer times has lost steps it used to
  // make (or no longer reaches the file system through `real`).
  unsigned more_kills_than = 0;
};

// Runs the steps on `real` and returns the number of kills. Stops after the
// first child that ends by itself, or at the first step the test fails in.
// `real` is asked for after every set_up, for a test that makes a fresh one
// for each child.
inline unsigned kill_at_every_step(const std::function<DosFs&()>& real, const KillSteps& steps) {
  unsigned kills = 0;
  for (unsigned step = 1;; ++step) {
    SCOPED_TRACE(steps.label + "killed at step " + std::to_string(step));
    steps.set_up();
    std::fflush(nullptr);  // nothing of the test's output is written twice
    const pid_t child = fork();
    if (child < 0) {
      ADD_FAILURE() << "fork failed";
      break;
    }
    if (child == 0) {
      if (!steps.output.empty()) {
        const int fd = open(steps.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(98);
        dup2(fd, 1);
        close(fd);
      }
      int code = 99;
      try {
        KillingFs fs(real(), step);
        code = steps.run(fs);
      } catch (...) {
        code = 99;
      }
      std::fflush(nullptr);
      _exit(code);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      ADD_FAILURE() << "the child ended with "
                    << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                            : "exit code " + std::to_string(WEXITSTATUS(status)));
      break;
    }
    steps.check(KilledStep{step, killed});
    if (::testing::Test::HasFailure() || !killed) break;
    ++kills;
  }
  if (!::testing::Test::HasFailure()) {
    EXPECT_GT(kills, steps.more_kills_than);
  }
  return kills;
}

inline unsigned kill_at_every_step(DosFs& real, const KillSteps& steps) {
  return kill_at_every_step([&real]() -> DosFs& { return real; }, steps);
}

}  // namespace vorlix

#endif  // !_WIN32
