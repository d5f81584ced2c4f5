/*
 * Checks the run lock against holders in this process and in forked children. An flock belongs to
 * the open file description, so a second acquire is refused even within the process that holds the
 * first. Children say through a pipe that they are ready before the parent tries the lock.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/system.h"

namespace vorlix {
namespace {

class RunLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/vorlix_lock_XXXXXX";
    dir_ = mkdtemp(name);
    lock_ = dir_ + "/VORLIX.LCK";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static bool wait_for(int fd, char expected) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    return poll(&p, 1, 5000) == 1 && read(fd, &c, 1) == 1 && c == expected;
  }
  static int wait_child(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  std::string dir_, lock_;
};

TEST_F(RunLockTest, WaitsForAnotherHolderThenGivesUpOrGetsIt) {
  int held[2], release[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Opened after the fork, so the parent shares no descriptor of it and the child's end alone
    // frees the lock.
    auto lock = RunLock::acquire(lock_, 0);
    if (!lock) _exit(2);
    if (write(held[1], "H", 1) != 1) _exit(3);
    char c;
    if (read(release[0], &c, 1) != 1) _exit(4);
    _exit(0);  // the lock dies with the process
  }
  ASSERT_TRUE(wait_for(held[0], 'H'));
  EXPECT_FALSE(RunLock::acquire(lock_, 0).has_value());
  // With a poll step of 100 ms this sleeps about 100, 100 and 50 ms, then tries once more and
  // gives up.
  EXPECT_FALSE(RunLock::acquire(lock_, 250).has_value());

  ASSERT_EQ(write(release[1], "R", 1), 1);
  auto mine = RunLock::acquire(lock_, 5000);  // the holder ends while we wait
  EXPECT_TRUE(mine.has_value());
  int status = wait_child(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {held[0], held[1], release[0], release[1]}) close(fd);
}

TEST_F(RunLockTest, HeldUntilTheLastOwnerGoesEvenAfterAMove) {
  auto first = RunLock::acquire(lock_, 0);
  ASSERT_TRUE(first.has_value());
  std::optional<RunLock> moved(std::move(*first));
  // The moved-from lock holds -1 and closes nothing; had it kept the descriptor number, the lock
  // would be dropped here.
  first.reset();
  EXPECT_FALSE(RunLock::acquire(lock_, 0).has_value());
  moved.reset();
  EXPECT_TRUE(RunLock::acquire(lock_, 0).has_value());
}

// A program started in place of the holder must not keep the tree locked.
TEST_F(RunLockTest, NotInheritedByAProgramStartedInPlace) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto lock = RunLock::acquire(lock_, 0);
    if (!lock) _exit(2);
    // The pipe has no close-on-exec flag, unlike the lock's descriptor, so the shell can write to
    // it as descriptor 3.
    dup2(ready[1], 3);
    execl("/bin/sh", "sh", "-c", "printf E >&3; sleep 30", static_cast<char*>(nullptr));
    _exit(3);
  }
  // Only the new program writes 'E', so the exec has already closed the lock's descriptor, while
  // the process itself still lives.
  ASSERT_TRUE(wait_for(ready[0], 'E'));
  EXPECT_TRUE(RunLock::acquire(lock_, 0).has_value());
  kill(pid, SIGKILL);
  wait_child(pid);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(RunLockTest, NoneWhenTheLockFileCannotBeMade) {
  // O_CREAT makes the file but not its missing directory, so open fails and acquire returns
  // without waiting.
  EXPECT_FALSE(RunLock::acquire(dir_ + "/missing/VORLIX.LCK", 0).has_value());
}

}  // namespace
}  // namespace vorlix
