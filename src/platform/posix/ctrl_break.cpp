// The Ctrl-Break handler. It runs whenever SIGINT arrives, in the middle of
// anything, so it only reads what the driver formed ahead of time and calls
// only async-signal-safe functions: it writes its lines, closes every open
// file, moves local.net into BADLINK under a fresh packet name, appends the
// log line, gives the terminal back and ends the process.
#include "platform/ctrl_break.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "platform/keyboard.h"
#include "platform/open_fds.h"
#include "platform/unique_name.h"

namespace vorlix {

namespace {

constexpr int kExitStatus = 130;  // as a shell reports a program ended by SIGINT
constexpr int kNameTries = 1000;

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}
void write_all(int fd, const std::string& s) {
  write_all(fd, s.data(), s.size());
}

void close_open_files() {
  for (int slot = 0; slot < open_fd_slots(); ++slot) {
    int fd = take_open_fd(slot);
    if (fd >= 0) close(fd);
  }
}

// "<dir>/P<seven letters or digits>.NET" (lower case in a lower-case tree)
// into out; false when it does not fit.
bool form_packet_name(char* out, size_t size, const std::string& dir, bool lower,
                      NameSource& names) {
  const char* tail = lower ? ".net" : ".NET";
  size_t need = dir.size() + 1 + 8 + 4 + 1;
  if (need > size) return false;
  size_t at = 0;
  for (char c : dir) out[at++] = c;
  if (at > 0 && out[at - 1] != '/') out[at++] = '/';
  out[at++] = lower ? 'p' : 'P';
  draw_name(names, lower ? kDigitsAndLowerLetters : kDigitsAndLetters, 7, out + at);
  at += 7;
  for (const char* t = tail; *t; ++t) out[at++] = *t;
  out[at] = '\0';
  return true;
}

// Reserves a fresh packet name in BADLINK with O_EXCL and moves local.net
// onto it. Renaming over the reserved file leaves no moment in which another
// process could take the name; a failed move takes the reservation back.
void move_local_net(const BreakPlan& plan) {
  char target[PATH_MAX + 16];
  NameSource names(fresh_name_seed());
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    if (!form_packet_name(target, sizeof target, plan.badlink_dir, plan.lower_case_names, names)) {
      return;
    }
    int fd = open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return;  // no BADLINK to move into: local.net stays where it is
    }
    close(fd);
    if (rename(plan.local_net.c_str(), target) != 0) unlink(target);
    return;
  }
}

void append_line(const std::string& path, const std::string& line) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  write_all(fd, line);
  close(fd);
}

void on_ctrl_break(int) {
  if (const BreakPlan* published = published_break_plan()) {
    const BreakPlan& plan = *published;
    write_all(STDOUT_FILENO, plan.console_first);
    close_open_files();
    if (!plan.local_net.empty()) move_local_net(plan);
    write_all(STDOUT_FILENO, plan.console_second);
    if (!plan.log_path.empty()) append_line(plan.log_path, plan.log_line);
    write_all(STDOUT_FILENO, plan.terminal_reset);
  } else {
    close_open_files();
  }
  restore_keyboard_settings();
  _exit(kExitStatus);
}

void install_for(int sig) {
  struct sigaction sa {};
  sa.sa_handler = on_ctrl_break;
  sigfillset(&sa.sa_mask);  // nothing else runs while the handler takes the program down
  sa.sa_flags = 0;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void install_break_handler() {
  install_for(SIGINT);
}

}  // namespace vorlix
