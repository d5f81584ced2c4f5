// The keyboard on a POSIX terminal: non-canonical and without echo, so that a
// single key press can be polled for without waiting. The settings it found
// are published for the break handler and for exit, which restore them.
#include "platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/console.h"

namespace vorlix {

namespace {

// What the break handler must reach: the descriptor whose settings were
// changed (-1 when none are) and the settings to give back.
termios g_saved_termios{};
std::atomic<int> g_saved_fd{-1};

void restore_at_exit() {
  restore_keyboard_settings();
}

// Takes the terminal for the keyboard; false when this descriptor is not the
// controlling terminal of the foreground job (changing it from the
// background would stop the process) or another keyboard holds it already.
bool take_terminal(int fd) {
  if (isatty(fd) != 1 || tcgetpgrp(fd) != getpgrp()) return false;
  if (g_saved_fd.load() >= 0) return false;
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return false;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  g_saved_termios = saved;
  g_saved_fd.store(fd);
  static const bool registered = std::atexit(restore_at_exit) == 0;
  (void)registered;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    g_saved_fd.store(-1);
    return false;
  }
  return true;
}

class PosixKeyboard : public Keyboard {
 public:
  explicit PosixKeyboard(int fd) : fd_(fd), owner_(take_terminal(fd)) {}
  ~PosixKeyboard() override {
    if (owner_ && g_saved_fd.load() == fd_) restore_keyboard_settings();
  }

  bool key_waiting() override {
    if (pending_ >= 0) return true;
    if (!owner_) return false;
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r <= 0 || (p.revents & POLLIN) == 0) return false;
    pending_ = read_byte();
    return pending_ >= 0;
  }

  int read_key() override {
    if (!key_waiting()) return -1;
    int k = pending_;
    pending_ = -1;
    return k;
  }

 private:
  int read_byte() {
    unsigned char c = 0;
    ssize_t n;
    do {
      n = ::read(fd_, &c, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? c : -1;
  }

  int fd_;
  bool owner_;
  int pending_ = -1;
};

}  // namespace

void restore_keyboard_settings() noexcept {
  int fd = g_saved_fd.exchange(-1);
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved_termios);
}

std::unique_ptr<Keyboard> make_posix_keyboard(int fd) {
  return std::make_unique<PosixKeyboard>(fd);
}

}  // namespace vorlix
