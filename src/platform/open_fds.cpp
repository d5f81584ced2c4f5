// The Ctrl-Break plan and the registry of open file descriptors that the
// handler closes before it touches local.net; lock-free, so that the handler
// may read them, and written once for both systems' handlers.
#include "platform/open_fds.h"

#include <atomic>

#include "platform/ctrl_break.h"

namespace vorlix {

namespace {

// Every plan ever published stays alive for the run, each linked to the one
// before it: the handler may be reading an older one while a newer is stored.
struct PlanNode {
  BreakPlan plan;
  const PlanNode* previous;
};
std::atomic<const PlanNode*> g_plan{nullptr};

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

void publish_break_plan(const BreakPlan& plan) {
  // The copy is complete before the handler can see it.
  g_plan.store(new PlanNode{plan, g_plan.load()});
}

const BreakPlan* published_break_plan() noexcept {
  const PlanNode* node = g_plan.load();
  return node != nullptr ? &node->plan : nullptr;
}

void register_open_fd(int fd) {
  ensure_ready();
  // A slot is read before it is claimed: a locked exchange on each of the
  // 256 costs more than the open it follows.
  for (auto& s : g_open_fds) {
    int expected = -1;
    if (s.load(std::memory_order_relaxed) == -1 && s.compare_exchange_strong(expected, fd)) return;
  }
}

void unregister_open_fd(int fd) {
  ensure_ready();
  for (auto& s : g_open_fds) {
    int expected = fd;
    if (s.load(std::memory_order_relaxed) == fd && s.compare_exchange_strong(expected, -1)) return;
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
