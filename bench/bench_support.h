// What the benchmarks share: a console and keyboard that do nothing, a file
// system whose syncs do nothing (what a job costs besides putting its files
// on the disk), the peak resident set, and a stopwatch.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "hostdata/records.h"
#include "platform/bytes.h"
#include "platform/console.h"
#include "platform/dos_fs.h"
#include "platform/fault_fs.h"

namespace vorlix::bench {

class NullConsole : public Console {
 public:
  void write(std::string_view) override {}
  void flush() override {}
  bool is_terminal() override { return false; }
  int width() override { return 80; }
  int height() override { return 25; }
  void goto_xy(int, int) override {}
  void cursor_visible(bool) override {}
  void set_colours(int, int) override {}
  void save_screen() override {}
  void restore_screen() override {}
};

class NoKeys : public Keyboard {
 public:
  bool key_waiting() override { return false; }
  int read_key() override { return -1; }
};

class NoSyncFs : public DosFsWrapper {
 public:
  using DosFsWrapper::DosFsWrapper;
  std::unique_ptr<FileHandle> open(std::string_view p, OpenMode m, Share s) override {
    auto h = target_.open(p, m, s);
    if (!h) return h;
    return std::make_unique<Handle>(std::move(h));
  }
  bool sync_directory(std::string_view) override { return true; }

 private:
  struct Handle : FileHandleWrapper {
    using FileHandleWrapper::FileHandleWrapper;
    bool sync() override { return true; }
  };
};

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The largest resident set since the last reset, in MiB.
inline double peak_rss_mib(DosFs& fs) {
  File f = File::open(fs, "/proc/self/status", OpenMode::Read, Share::DenyNone);
  std::string all;
  if (!f || (f.read_exact(all, 1 << 16), all.empty())) return 0;
  size_t at = all.find("VmHWM:");
  if (at == std::string::npos) return 0;
  return std::strtod(all.c_str() + at + 6, nullptr) / 1024.0;
}
inline void reset_peak_rss(DosFs& fs) {
  File f = File::open(fs, "/proc/self/clear_refs", OpenMode::Append, Share::DenyNone);
  if (f) f.write("5");
}

// A network table entry: its name, node and directory text.
inline NetworkEntry network(const std::string& name, uint16_t node, const std::string& dir) {
  NetworkEntry e;
  set_text_field(e.raw, 1, 16, name);
  set_text_field(e.raw, 17, 69, dir);
  set_le16(e.raw, 86, node);
  return e;
}

}  // namespace vorlix::bench
