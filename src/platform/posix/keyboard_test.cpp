/*
 * Checks the terminal keyboard on pseudo-terminals and a pipe: input that is not the controlling
 * terminal is left alone, a single key is read without waiting for a line, and the settings come
 * back however the process ends. The last check forks, because the child needs a session of its
 * own to take the terminal. The child reports through a pipe and its exit status, while the parent
 * types on the master and watches the settings through the slave.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "platform/ctrl_break.h"

namespace vorlix {
namespace {

// A pseudo-terminal pair: the master plays the user's keys, the slave is the
// terminal the keyboard reads.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // On failure slave stays -1, which the tests check before they use the pair.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave_path = ptsname(master);
    slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  // The settings belong to the terminal and not to a descriptor, so the parent sees here what the
  // child changed.
  tcflag_t lflag() const {
    termios t{};
    tcgetattr(slave, &t);
    return t.c_lflag;
  }
  int master = -1, slave = -1;
  std::string slave_path;
};

// False on a timeout, an error or end of file, so a child that dies early fails the test instead
// of hanging it.
bool read_byte(int fd, char& c, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1 && read(fd, &c, 1) == 1;
}

TEST(Keyboard, NoKeyWhenInputIsNotATerminal) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // A byte is ready in the pipe, so the refusal below cannot come from empty input.
  ASSERT_EQ(write(p[1], "5", 1), 1);
  auto kb = make_posix_keyboard(p[0]);
  EXPECT_FALSE(kb->key_waiting());
  EXPECT_EQ(kb->read_key(), -1);
  close(p[0]);
  close(p[1]);
}

TEST(Keyboard, LeavesATerminalThatIsNotOursAlone) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  const tcflag_t before = pty.lflag();
  ASSERT_EQ(write(pty.master, "5", 1), 1);
  auto kb = make_posix_keyboard(pty.slave);  // not this job's controlling terminal
  EXPECT_FALSE(kb->key_waiting());
  EXPECT_EQ(pty.lflag(), before);
}

enum class WayOut { Destructor, Exit, CtrlBreak };

class KeyboardOnTerminal : public ::testing::TestWithParam<WayOut> {};

// A child takes the pseudo-terminal as its controlling terminal, reads one key
// the parent types, and leaves one way; the terminal must have its settings
// back afterwards.
TEST_P(KeyboardOnTerminal, ReadsOneKeyAndGivesTheSettingsBack) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  const tcflag_t before = pty.lflag();
  ASSERT_NE(before & ICANON, 0u);
  ASSERT_NE(before & ECHO, 0u);
  int report[2];
  ASSERT_EQ(pipe(report), 0);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(report[0]);
    setsid();
    int tty = open(pty.slave_path.c_str(), O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(2);
    auto kb = make_posix_keyboard(tty);
    // Sent only once the keyboard is made, so the parent looks at the settings after they were
    // changed.
    if (write(report[1], "R", 1) != 1) _exit(3);
    int key = -1;
    // At most 500 naps of 10 ms, about five seconds; a key still at -1 then goes out as a byte
    // that is not '7'.
    for (int i = 0; i < 500 && key < 0; ++i) {
      if (kb->key_waiting())
        key = kb->read_key();
      else
        usleep(10 * 1000);
    }
    char k = static_cast<char>(key);
    if (write(report[1], &k, 1) != 1) _exit(3);
    if (kb->key_waiting()) _exit(4);  // one key typed, one key read
    switch (GetParam()) {
      case WayOut::Destructor:
        kb.reset();
        _exit(0);
      case WayOut::Exit: {
        static Keyboard* kept = kb.release();
        (void)kept;
        // exit runs the atexit handlers but not the destructors of locals, so the settings must
        // come back through restore_at_exit.
        std::exit(0);
      }
      case WayOut::CtrlBreak:
        install_break_handler();
        raise(SIGINT);
        _exit(5);
    }
  }
  close(report[1]);
  char c = 0;
  ASSERT_TRUE(read_byte(report[0], c, 5000));
  ASSERT_EQ(c, 'R');
  EXPECT_EQ(pty.lflag() & (ICANON | ECHO), 0u);
  // No newline follows: with ICANON still set the key would not reach the child.
  ASSERT_EQ(write(pty.master, "7", 1), 1);
  ASSERT_TRUE(read_byte(report[0], c, 5000));
  EXPECT_EQ(c, '7');
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(report[0]);
  ASSERT_TRUE(WIFEXITED(status));
  // 130 is 128 plus 2, the number of SIGINT; a handler that returned would give 5.
  EXPECT_EQ(WEXITSTATUS(status), GetParam() == WayOut::CtrlBreak ? 130 : 0);
  EXPECT_EQ(pty.lflag(), before);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, KeyboardOnTerminal,
                         ::testing::Values(WayOut::Destructor, WayOut::Exit, WayOut::CtrlBreak),
                         [](const ::testing::TestParamInfo<WayOut>& i) {
                           return i.param == WayOut::Destructor ? "Destructor"
                                  : i.param == WayOut::Exit     ? "Exit"
                                                                : "CtrlBreak";
                         });

}  // namespace
}  // namespace vorlix
