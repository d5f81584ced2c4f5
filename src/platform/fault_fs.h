// A file system for tests that fails on purpose: it forwards every call to a
// real DosFs and makes the chosen ones fail (the nth write finds the disk
// full, an open or a rename is refused, a close loses its data), so that the
// failure paths of the program run against real files.
//
//   auto real = make_posix_fs("");
//   FaultFs fs(*real);
//   fs.fail_write_number(3);            // the third write through any handle fails
//   fs.fail_open_of("P1.NET");          // opening that name (any case) is refused
//   fs.fail_listing_of("");             // the working directory cannot be listed
//
// A failed read or listing gives the system's reason as a real one would
// (`reason`: "Input/output error" unless set); a refused open, rename or
// removal gives `refusal_reason` when one is set.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_fs.h"

namespace vorlix {

// Forwards every call of a FileHandle; a test overrides what it wants.
class FileHandleWrapper : public FileHandle {
 public:
  explicit FileHandleWrapper(std::unique_ptr<FileHandle> target) : target_(std::move(target)) {}
  long read(char* buf, size_t n) override { return target_->read(buf, n); }
  bool write(const char* buf, size_t n) override { return target_->write(buf, n); }
  bool seek(uint64_t pos) override { return target_->seek(pos); }
  std::optional<uint64_t> size() override { return target_->size(); }
  bool resize(uint64_t size) override { return target_->resize(size); }
  bool sync() override { return target_->sync(); }
  void start_writeback() override { target_->start_writeback(); }
  std::optional<DosFileTime> get_time() override { return target_->get_time(); }
  bool set_time(DosFileTime t) override { return target_->set_time(t); }
  bool close() override { return target_->close(); }
  bool appends() const override { return target_->appends(); }

 protected:
  std::unique_ptr<FileHandle> target_;
};

// What a FaultFs fails, and how many calls it has seen; shared with the
// handles it gave out, which may outlive it.
struct FaultPlan {
  unsigned fail_write_number = 0;  // 1-based; 0: no write fails
  unsigned writes = 0;             // write calls seen so far, through every handle
  bool writes_fail_from_then_on = false;
  unsigned fail_read_number = 0;
  unsigned reads = 0;
  bool fail_close = false;
  bool fail_sync = false;
  bool fail_resize = false;
  std::vector<std::string> refused_opens;    // DOS names or paths, compared without case
  std::vector<std::string> refused_renames;  // source names
  std::vector<std::string> refused_removes;
  bool fail_create_unique = false;
  bool fail_make_directory = false;
  std::vector<std::string> refused_listings;  // DOS directory texts; "" is the working one
  std::vector<std::string> refused_reads;     // every read of a file opened by such a name fails
  std::string reason = "Input/output error";
  std::string refusal_reason;
  ListingFailures listing_failures;  // those it made
};

namespace fault_detail {

// A path given to the file system names `what` when it is that path, or ends
// in a separator followed by it (compared without case).
inline bool names(std::string_view path, std::string_view what) {
  if (path.size() < what.size()) return false;
  std::string_view tail = path.substr(path.size() - what.size());
  if (!equal_ignoring_case(tail, what)) return false;
  if (path.size() == what.size()) return true;
  char before = path[path.size() - what.size() - 1];
  return before == '\\' || before == '/' || before == ':';
}

inline bool listed(const std::vector<std::string>& list, std::string_view path) {
  for (const std::string& w : list) {
    if (names(path, w)) return true;
  }
  return false;
}

class FaultHandle final : public FileHandleWrapper {
 public:
  FaultHandle(std::unique_ptr<FileHandle> target, std::shared_ptr<FaultPlan> plan,
              bool reads_fail = false)
      : FileHandleWrapper(std::move(target)), plan_(std::move(plan)), reads_fail_(reads_fail) {}

  long read(char* buf, size_t n) override {
    ++plan_->reads;
    if (reads_fail_ || (plan_->fail_read_number != 0 && plan_->reads == plan_->fail_read_number)) {
      failed_read_ = true;
      return -1;
    }
    return target_->read(buf, n);
  }
  std::string error_text() const override {
    return failed_read_ ? plan_->reason : target_->error_text();
  }
  bool write(const char* buf, size_t n) override {
    ++plan_->writes;
    if (plan_->fail_write_number != 0 &&
        (plan_->writes == plan_->fail_write_number ||
         (plan_->writes_fail_from_then_on && plan_->writes > plan_->fail_write_number)))
      return false;
    return target_->write(buf, n);
  }
  bool sync() override { return !plan_->fail_sync && target_->sync(); }
  std::unique_ptr<FileHandle> sync_handle() override {
    std::unique_ptr<FileHandle> kept = target_->sync_handle();
    if (!kept) return nullptr;
    return std::make_unique<FaultHandle>(std::move(kept), plan_);
  }
  bool resize(uint64_t size) override { return !plan_->fail_resize && target_->resize(size); }
  bool close() override {
    bool ok = target_->close();
    return ok && !plan_->fail_close;
  }

 private:
  std::shared_ptr<FaultPlan> plan_;
  bool reads_fail_ = false;
  bool failed_read_ = false;
};

// A directory text without its trailing separators; "." for the working one.
inline std::string directory_text(std::string_view dir) {
  while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.remove_suffix(1);
  return dir.empty() ? std::string(".") : std::string(dir);
}

}  // namespace fault_detail

class FaultFs : public DosFsWrapper {
 public:
  explicit FaultFs(DosFs& target) : DosFsWrapper(target), plan_(std::make_shared<FaultPlan>()) {}

  FaultPlan& plan() { return *plan_; }
  // The nth write from now on fails (the disk is full); with `for_good`,
  // every later one too.
  void fail_write_number(unsigned n, bool for_good = false) {
    plan_->fail_write_number = plan_->writes + n;
    plan_->writes_fail_from_then_on = for_good;
  }
  void fail_read_number(unsigned n) { plan_->fail_read_number = plan_->reads + n; }
  void fail_open_of(std::string name) { plan_->refused_opens.push_back(std::move(name)); }
  void fail_rename_of(std::string name) { plan_->refused_renames.push_back(std::move(name)); }
  void fail_remove_of(std::string name) { plan_->refused_removes.push_back(std::move(name)); }
  // Every read of a file opened by that name (any case) fails.
  void fail_reads_of(std::string name) { plan_->refused_reads.push_back(std::move(name)); }
  // A `find` in that directory finds nothing and counts a listing failure.
  void fail_listing_of(std::string dos_dir) {
    plan_->refused_listings.push_back(fault_detail::directory_text(dos_dir));
  }

  std::unique_ptr<FileHandle> open(std::string_view p, OpenMode m, Share s) override {
    if (fault_detail::listed(plan_->refused_opens, p))
      return refused<std::unique_ptr<FileHandle>>();
    own_error_ = false;
    auto h = target_.open(p, m, s);
    if (!h) return nullptr;
    return std::make_unique<fault_detail::FaultHandle>(
        std::move(h), plan_, fault_detail::listed(plan_->refused_reads, p));
  }
  std::vector<DirEntry> find(std::string_view p, bool h) override {
    const size_t cut = p.find_last_of("\\/:");
    const std::string dir =
        fault_detail::directory_text(cut == std::string_view::npos ? "" : p.substr(0, cut + 1));
    for (const std::string& refused : plan_->refused_listings) {
      if (!equal_ignoring_case(refused, dir)) continue;
      ListingFailures& f = plan_->listing_failures;
      ++f.count;
      f.dir = target_.resolve(dir == "." ? std::string_view() : std::string_view(dir));
      f.reason = plan_->reason;
      return {};
    }
    return target_.find(p, h);
  }
  ListingFailures listing_failures() override {
    ListingFailures real = target_.listing_failures();
    const ListingFailures& own = plan_->listing_failures;
    if (own.count == 0) return real;
    ListingFailures both = own;
    both.count += real.count;
    return both;
  }
  std::string last_error() override {
    return own_error_ && !plan_->refusal_reason.empty() ? plan_->refusal_reason
                                                        : target_.last_error();
  }
  std::optional<std::string> create_unique_file(std::string_view d) override {
    if (plan_->fail_create_unique) return std::nullopt;
    return target_.create_unique_file(d);
  }
  bool rename(std::string_view a, std::string_view b) override {
    if (fault_detail::listed(plan_->refused_renames, a)) return refused<bool>();
    own_error_ = false;
    return target_.rename(a, b);
  }
  bool rename_new(std::string_view a, std::string_view b) override {
    if (fault_detail::listed(plan_->refused_renames, a)) return refused<bool>();
    own_error_ = false;
    return target_.rename_new(a, b);
  }
  bool remove(std::string_view p) override {
    if (fault_detail::listed(plan_->refused_removes, p)) return refused<bool>();
    own_error_ = false;
    return target_.remove(p);
  }
  bool make_directory(std::string_view p) override {
    if (plan_->fail_make_directory) return false;
    return target_.make_directory(p);
  }

 private:
  template <typename Result>
  Result refused() {
    own_error_ = true;
    return Result{};
  }

  std::shared_ptr<FaultPlan> plan_;
  bool own_error_ = false;  // the last failed call was one of ours
};

}  // namespace vorlix
