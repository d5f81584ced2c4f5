// The registry of open file descriptors that the Ctrl-Break handler closes
// before it touches local.net. Lock-free, so the handler may read it.
#include "platform/open_fds.h"

#include <atomic>

#include "platform/ctrl_break.h"

namespace vorlix {

namespace {
constexpr int kSlots = 256;
std::atomic<int> g_open_fds[kSlots];
std::atomic<bool> g_ready{false};

void ensure_ready() {
  bool expected = false;
  if (g_ready.compare_exchange_strong(expected, true)) {
    for (auto& s : g_open_fds) s.store(-1);
  }
}
}  // namespace

void register_open_fd(int fd) {
  ensure_ready();
  for (auto& s : g_open_fds) {
    int expected = -1;
    if (s.compare_exchange_strong(expected, fd)) return;
  }
}

void unregister_open_fd(int fd) {
  ensure_ready();
  for (auto& s : g_open_fds) {
    int expected = fd;
    if (s.compare_exchange_strong(expected, -1)) return;
  }
}

int take_open_fd(int slot) {
  if (slot < 0 || slot >= kSlots || !g_ready.load()) return -1;
  return g_open_fds[slot].exchange(-1);
}

int open_fd_slots() {
  return kSlots;
}

}  // namespace vorlix
