// The buffered file. One buffer serves reading and writing in turn, as a
// stdio stream's does: while reading it holds bytes read ahead of the
// position, while writing bytes not yet handed to the system. Any failure is
// kept in error(), and close() reports a write that never reached the file.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "platform/dos_fs.h"
#include "platform/fs_handle.h"

namespace vorlix {

// An append handle writes at the end of the file, so the position starts there and not at 0.
File::File(std::unique_ptr<FileHandle> h) : handle_(std::move(h)) {
  if (handle_ && handle_->appends()) note_append_end();
}

File::File(File&& other) noexcept
    : handle_(std::move(other.handle_)),
      buf_(std::move(other.buf_)),
      buf_size_(other.buf_size_),
      rpos_(other.rpos_),
      rlen_(other.rlen_),
      wlen_(other.wlen_),
      pos_(other.pos_),
      error_(other.error_),
      write_failed_(other.write_failed_) {
  // The moved-from file has no handle left; zeroed counters keep it from claiming bytes in a
  // buffer it gave away.
  other.rpos_ = other.rlen_ = other.wlen_ = 0;
  other.pos_ = 0;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed first, which writes out its buffered bytes. The result is
    // dropped, so a caller who needs it calls close() beforehand.
    if (handle_) close();
    handle_ = std::move(other.handle_);
    buf_ = std::move(other.buf_);
    buf_size_ = other.buf_size_;
    rpos_ = other.rpos_;
    rlen_ = other.rlen_;
    wlen_ = other.wlen_;
    pos_ = other.pos_;
    error_ = other.error_;
    write_failed_ = other.write_failed_;
    other.rpos_ = other.rlen_ = other.wlen_ = 0;
    other.pos_ = 0;
  }
  return *this;
}

File::~File() {
  if (handle_) close();
}

File File::open(DosFs& fs, std::string_view dos_path, OpenMode mode, Share share) {
  return File(fs.open(dos_path, mode, share));
}

// Pending writes go out and unread bytes are given back before the buffer is discarded. A size of
// 0 makes each later transfer go straight to the handle.
void File::set_buffer(size_t size) {
  if (handle_) {
    flush();
    drop_read_window();
  }
  buf_size_ = size;
  buf_.clear();
  buf_.shrink_to_fit();
}

// The buffer is taken on first use; when it cannot be had the file goes on
// unbuffered rather than failing.
static bool ensure_buffer(std::string& buf, size_t& size) {
  if (size == 0) return false;
  if (buf.size() == size) return true;
  try {
    buf.resize(size);
  } catch (const std::bad_alloc&) {
    buf.clear();
    // This is the caller's buf_size_, so the failed allocation is not tried again on later
    // transfers.
    size = 0;
    return false;
  }
  return true;
}

// Replaces the read window, so it may be called only once the old one is used up. False means end
// of file, a failed read or no buffer; only the failed read sets error_.
bool File::fill() {
  rpos_ = rlen_ = 0;
  if (!ensure_buffer(buf_, buf_size_)) return false;
  long r = handle_->read(buf_.data(), buf_size_);
  if (r < 0) {
    error_ = true;
    return false;
  }
  rlen_ = static_cast<size_t>(r);
  return rlen_ > 0;
}

size_t File::read(char* buf, size_t n) {
  if (!handle_ || n == 0) return 0;
  // Reading and writing share one buffer, so pending bytes must leave it before it can be filled.
  if (wlen_ > 0 && !flush()) return 0;
  size_t got = 0;
  while (got < n) {
    if (rpos_ < rlen_) {
      size_t k = std::min(n - got, rlen_ - rpos_);
      std::memcpy(buf + got, buf_.data() + rpos_, k);
      rpos_ += k;
      pos_ += k;
      got += k;
      continue;
    }
    // What would fill the buffer anyway skips it. With a 4096-byte buffer holding 100 unread
    // bytes, a read of 10000 copies those 100 and asks the handle for the other 9900 directly.
    if (n - got >= buf_size_) {
      long r = handle_->read(buf + got, n - got);
      if (r < 0) error_ = true;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
      pos_ += static_cast<uint64_t>(r);
      continue;
    }
    if (!fill()) break;
  }
  return got;
}

int File::read_byte_slow() {
  char c;
  // The cast keeps a 0xFF byte at 255, distinct from the -1 for end or failure.
  return read(&c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
}

bool File::read_exact(std::string& out, size_t n) {
  out.clear();
  // Grown as bytes arrive, so that a length taken from a damaged record asks
  // for no more memory than the file holds.
  size_t chunk = 65536;
  while (out.size() < n) {
    size_t have = out.size();
    // Each step at most doubles the text: for n = 200000 the requests are 65536, 65536 and 68928.
    // After a short read, `out` keeps what arrived.
    size_t want = std::min(n - have, std::max(chunk, have));
    try {
      out.resize(have + want);
    } catch (const std::bad_alloc&) {
      out.resize(have);
      error_ = true;
      return false;
    }
    size_t got = read(out.data() + have, want);
    out.resize(have + got);
    if (got < want) return false;
  }
  return true;
}

// The handle stands at the end of the window, ahead of pos_ by the unread bytes. It must be moved
// back before a write or resize; with nothing unread it is already in place.
bool File::drop_read_window() {
  bool ok = true;
  if (rpos_ < rlen_) ok = handle_->seek(pos_);
  rpos_ = rlen_ = 0;
  return ok;
}

void File::note_append_end() {
  if (auto end = handle_->size()) pos_ = *end;
}

// Writes past the buffer. An append handle's position is taken from the file size afterwards,
// since the end may have moved for other reasons than this write.
bool File::write_through(const char* data, size_t n) {
  bool ok = handle_->write(data, n);
  if (!ok) error_ = write_failed_ = true;
  if (handle_->appends()) {
    note_append_end();
  } else {
    pos_ += n;
  }
  return ok;
}

bool File::write(std::string_view data) {
  if (!handle_) return false;
  // If the handle cannot be moved back, the data would land after the bytes read ahead, so nothing
  // is written.
  if (rlen_ > 0 && !drop_read_window()) {
    error_ = write_failed_ = true;
    return false;
  }
  if (data.empty()) return true;
  if (wlen_ == 0 && handle_->appends()) note_append_end();
  // With a 512-byte buffer holding 500, another 20 bytes would make 520: the 500 are flushed first
  // and the 20 start a new run. Data as large as the buffer is never copied into it.
  if (wlen_ + data.size() > buf_size_ && wlen_ > 0 && !flush()) return false;
  if (data.size() >= buf_size_ || !ensure_buffer(buf_, buf_size_))
    return write_through(data.data(), data.size());
  std::memcpy(buf_.data() + wlen_, data.data(), data.size());
  wlen_ += data.size();
  pos_ += data.size();
  if (wlen_ == buf_size_) return flush();
  return true;
}

bool File::write_at(uint64_t pos, std::string_view data) {
  if (!handle_) return false;
  if (wlen_ > 0 && !flush()) return false;
  if (data.empty()) return true;
  // With pos_ 100, rpos_ 20 and rlen_ 512, the window starts at 80 and the handle stands at 592.
  const uint64_t physical = pos_ - rpos_ + rlen_;  // where the handle stands
  bool moved = false;
  bool ok = handle_->write_at(pos, data.data(), data.size(), moved);
  // If the handle cannot return to the window's end, the window no longer fits it and is dropped;
  // reading then goes on from pos_.
  if (moved && !handle_->seek(physical)) {
    rpos_ = rlen_ = 0;
    ok = handle_->seek(pos_) && ok;
  }
  if (!ok) error_ = write_failed_ = true;
  // The read window is patched where the write overlaps it, or later reads would return old bytes.
  // For a window 80..592 and 50 bytes written at 60, the 30 bytes from 80 to 110 are copied,
  // starting at data offset 20.
  if (rlen_ > 0) {
    const uint64_t start = pos_ - rpos_, end = start + rlen_;
    const uint64_t from = std::max(start, pos), to = std::min(end, pos + data.size());
    if (from < to)
      std::memcpy(buf_.data() + (from - start), data.data() + (from - pos),
                  static_cast<size_t>(to - from));
  }
  return ok;
}

// Leaves the file position alone. A short read returns false without setting error_, since the end
// of the file is no failure.
bool File::read_at(uint64_t pos, char* buf, size_t n) {
  if (!handle_) return false;
  if (wlen_ > 0 && !flush()) return false;
  if (n == 0) return true;
  const uint64_t physical = pos_ - rpos_ + rlen_;  // where the handle stands
  bool moved = false;
  const long got = handle_->read_at(pos, buf, n, moved);
  if (moved && !handle_->seek(physical)) {
    rpos_ = rlen_ = 0;
    handle_->seek(pos_);
  }
  if (got < 0) error_ = true;
  return got >= 0 && static_cast<size_t>(got) == n;
}

// Names equal but for case are ordered by their bytes, so the order does not depend on how the
// host listed them.
bool found_before(const DirEntry& a, const DirEntry& b) {
  std::string ua = dos_upper(a.name), ub = dos_upper(b.name);
  if (ua != ub) return ua < ub;
  return a.name < b.name;
}

bool DosFs::sync_each(std::span<const std::string> files, std::span<const std::string> dirs) {
  return sync_each(files, dirs, {});
}

bool DosFs::sync_each(std::span<const std::string> files, std::span<const std::string> dirs,
                      std::vector<PendingSync> also) {
  // Opened a group at a time: a batch may name thousands of files, each
  // held open until it is synced, and the system lets a process hold only
  // so many (often 1024).
  constexpr size_t kOpenAtOnce = 64;
  bool ok = true;
  std::vector<PendingSync> pending = std::move(also);
  for (const std::string& path : files) {
    // A file that no longer exists is skipped and does not count as a failure.
    if (!exists(path)) continue;
    File f = File::open(*this, path, OpenMode::Read, Share::DenyNone);
    if (!f) {
      ok = false;
      continue;
    }
    pending.push_back(f.close_for_sync());
    if (pending.size() >= kOpenAtOnce) {
      // The call stands left of &&, so a group is synced even after an earlier failure. With 150
      // files and nothing in `also`, the groups are 64, 64 and 22.
      ok = sync_pending(pending) && ok;
      pending.clear();
    }
  }
  for (const std::string& dir : dirs) pending.push_back(directory_for_sync(dir));
  return sync_pending(pending) && ok;
}

PendingSync DosFs::directory_for_sync(std::string_view dos_dir) {
  return PendingSync::synced(sync_directory(dos_dir));
}

// Uses up the handle: it is closed even when the sync fails, and a second call returns the stored
// result.
bool PendingSync::sync() {
  if (!handle_) return ok_;
  bool ok = handle_->sync() && ok_;
  ok = handle_->close() && ok;
  handle_.reset();
  ok_ = ok;
  return ok;
}

// The size is checked before any text is read. A missing file, one too large and a failed read all
// give nullopt; a caller cannot tell them apart.
std::optional<std::string> read_small_file(DosFs& fs, std::string_view path, uint64_t max_bytes) {
  File f = File::open(fs, path, OpenMode::Read, Share::DenyNone);
  const std::optional<uint64_t> size = f ? f.size() : std::nullopt;
  std::string text;
  if (!size || *size > max_bytes || !f.read_exact(text, static_cast<size_t>(*size)))
    return std::nullopt;
  return text;
}

bool sync_pending(std::vector<PendingSync>& files) {
  std::vector<PendingSync*> alone, others;
  for (PendingSync& p : files) (p.syncs_on_its_own() ? alone : others).push_back(&p);
  if (alone.size() < 2) {
    others.insert(others.end(), alone.begin(), alone.end());
    alone.clear();
  }
  for (PendingSync* p : others) p->start_writeback();
  // One char per job, not vector<bool>, whose packed bits would make jobs running at once write to
  // the same byte.
  std::vector<char> synced(alone.size(), 0);
  std::vector<std::function<void()>> jobs;
  jobs.reserve(alone.size());
  for (size_t i = 0; i < alone.size(); ++i)
    jobs.emplace_back([&synced, &alone, i] { synced[i] = alone[i]->sync() ? 1 : 0; });
  // The jobs refer to local vectors, so all of them must be finished when this returns.
  run_side_by_side(jobs);
  bool ok = std::all_of(synced.begin(), synced.end(), [](char c) { return c != 0; });
  for (PendingSync* p : others) ok = p->sync() && ok;
  return ok;
}

// The file stays open for use. An earlier failed write makes the result false even if this flush
// succeeds.
PendingSync File::sync_later() {
  if (!handle_) return PendingSync::synced(false);
  const bool flushed = flush() && !write_failed_;
  if (std::unique_ptr<FileHandle> kept = handle_->sync_handle()) {
    if (!flushed) kept->close();
    return flushed ? PendingSync(std::move(kept)) : PendingSync::synced(false);
  }
  return PendingSync::synced(handle_->sync() && flushed);
}

// Does not flush: bytes still in the buffer are not covered by the returned sync until flush()
// hands them over.
std::optional<PendingSync> File::kept_for_sync() {
  if (!handle_) return std::nullopt;
  std::unique_ptr<FileHandle> kept = handle_->sync_handle();
  if (!kept) return std::nullopt;
  return PendingSync(std::move(kept));
}

PendingSync File::close_for_sync() {
  if (!handle_) return PendingSync::synced(false);
  bool ok = flush();
  // Must be taken before close(), which releases the handle it comes from.
  std::unique_ptr<FileHandle> kept = handle_->sync_handle();
  // Where nothing can be kept, the handle that wrote syncs before it goes.
  if (!kept) ok = handle_->sync() && ok;
  ok = close() && ok;
  if (!ok) {
    if (kept) kept->close();
    return PendingSync::synced(false);
  }
  return kept ? PendingSync(std::move(kept)) : PendingSync::synced(true);
}

bool File::flush() {
  if (!handle_) return false;
  if (wlen_ == 0) return true;
  bool ok = handle_->write(buf_.data(), wlen_);
  // Cleared whatever the outcome: bytes of a failed write are not tried again, and write_failed_
  // remembers the loss for close().
  wlen_ = 0;
  if (!ok) error_ = write_failed_ = true;
  if (handle_->appends()) note_append_end();
  return ok;
}

bool File::seek(uint64_t pos) {
  if (!handle_) return false;
  if (wlen_ > 0 && !flush()) return false;
  if (rlen_ > 0) {
    uint64_t start = pos_ - rpos_;
    // The window's end counts as inside: for a window 80..592, seeking to 592 sets rpos_ to 512,
    // and the handle already stands there.
    if (pos >= start && pos <= start + rlen_) {
      rpos_ = static_cast<size_t>(pos - start);
      pos_ = pos;
      return true;
    }
  }
  if (!handle_->seek(pos)) return false;
  rpos_ = rlen_ = 0;
  pos_ = pos;
  return true;
}

bool File::skip(uint64_t n) {
  // Refuses a step that would wrap around to a small position.
  if (n > UINT64_MAX - pos_) return false;
  return seek(pos_ + n);
}

uint64_t File::tell() const {
  return pos_;
}

std::optional<uint64_t> File::size() {
  if (!handle_) return std::nullopt;
  flush();
  return handle_->size();
}

bool File::resize(uint64_t size) {
  if (!handle_) return false;
  if (wlen_ > 0 && !flush()) return false;
  // The window may hold bytes that the new size cuts off, so it is not kept.
  if (!drop_read_window()) return false;
  return handle_->resize(size);
}

bool File::sync() {
  if (!handle_) return false;
  bool ok = flush();
  return handle_->sync() && ok;
}

void File::start_writeback() {
  if (handle_ && flush()) handle_->start_writeback();
}

std::optional<DosFileTime> File::get_time() {
  if (!handle_) return std::nullopt;
  // Buffered bytes are written first, since their write would change the time just read.
  flush();
  return handle_->get_time();
}

bool File::set_time(DosFileTime t) {
  if (!handle_) return false;
  // A write still buffered would land after the time is set and undo it.
  if (wlen_ > 0 && !flush()) return false;
  return handle_->set_time(t);
}

// Reports any write that failed since opening, not just the last flush. error_ is left as it is,
// while a second close() returns false because the handle is gone.
bool File::close() {
  if (!handle_) return false;
  bool ok = flush();
  if (!handle_->close()) ok = false;
  if (write_failed_) ok = false;
  handle_.reset();
  buf_.clear();
  rpos_ = rlen_ = wlen_ = 0;
  pos_ = 0;
  return ok;
}

}  // namespace vorlix
