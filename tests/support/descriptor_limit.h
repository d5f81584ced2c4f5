// For tests of what a run does when the system lets it open no more files:
// while one of these lives, the process may open only `left` descriptors
// more than it holds when it is made. The limit it had comes back when it
// goes. POSIX only.
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vorlix {

class DescriptorsLeft {
 public:
  explicit DescriptorsLeft(int left) {
    if (getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest < 0) return;
    ::close(lowest);
    rlimit lowered = old_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest + left);
    set_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorsLeft() { restore(); }
  DescriptorsLeft(const DescriptorsLeft&) = delete;
  DescriptorsLeft& operator=(const DescriptorsLeft&) = delete;

  // Whether the limit was lowered; a test asserts it before it relies on it.
  bool set() const { return set_; }
  // The old limit back, before the test looks at what happened.
  bool restore() {
    if (!set_) return true;
    set_ = false;
    return setrlimit(RLIMIT_NOFILE, &old_) == 0;
  }

 private:
  rlimit old_{};
  bool set_ = false;
};

}  // namespace vorlix

#endif
