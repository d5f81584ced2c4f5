// A file system for tests of runs that are cut off: it forwards every call to
// a real DosFs and ends the process with SIGKILL right before its nth change
// to the file system or to an open file (an open, a write, a sync, a resize,
// a rename, a removal, a time set, a directory sync). kill_steps.h runs a
// test's piece of the program on it for n = 1, 2, ... until it ends by
// itself.
#pragma once

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_fs.h"
#include "platform/fault_fs.h"

namespace vorlix {

// Ends the process with SIGKILL at its nth change to the file system (or
// to an open file), before the change is made.
class KillingFs : public DosFsWrapper {
 public:
  // A kill as the system gives one: nothing of the process runs any more.
  static void kill_now() {
#ifdef SIGKILL
    std::raise(SIGKILL);
#else
    std::_Exit(137);  // the kill tests run on Linux only (tests/README.md)
#endif
  }
  KillingFs(DosFs& real, unsigned kill_at) : DosFsWrapper(real), kill_at_(kill_at) {}

  void step() {
    if (++steps_ == kill_at_) kill_now();
  }
  std::unique_ptr<FileHandle> open(std::string_view p, OpenMode m, Share s) override {
    step();
    auto h = target_.open(p, m, s);
    if (!h) return h;
    return std::make_unique<Handle>(std::move(h), *this);
  }
  bool rename(std::string_view a, std::string_view b) override {
    step();
    return target_.rename(a, b);
  }
  bool rename_new(std::string_view a, std::string_view b) override {
    step();
    return target_.rename_new(a, b);
  }
  bool remove(std::string_view p) override {
    step();
    return target_.remove(p);
  }
  bool set_file_time(std::string_view p, DosFileTime t) override {
    step();
    return target_.set_file_time(p, t);
  }
  bool sync_directory(std::string_view d) override {
    step();
    return target_.sync_directory(d);
  }
  std::optional<std::string> create_unique_file(std::string_view d) override {
    step();
    return target_.create_unique_file(d);
  }

 private:
  class Handle : public FileHandleWrapper {
   public:
    Handle(std::unique_ptr<FileHandle> h, KillingFs& fs)
        : FileHandleWrapper(std::move(h)), fs_(fs) {}
    bool write(const char* buf, size_t n) override {
      fs_.step();
      return target_->write(buf, n);
    }
    bool sync() override {
      fs_.step();
      return target_->sync();
    }
    bool resize(uint64_t size) override {
      fs_.step();
      return target_->resize(size);
    }
    bool set_time(DosFileTime t) override {
      fs_.step();
      return target_->set_time(t);
    }

   private:
    KillingFs& fs_;
  };

  unsigned kill_at_;
  unsigned steps_ = 0;
};

}  // namespace vorlix
