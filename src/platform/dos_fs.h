// platform/: the layer under every other. This folder holds the interfaces
// (DosFs here, System, Console and Keyboard, the Ctrl-Break plan, the
// host-file functions of fs_handle.h) and what is written once on them (path resolution, unique
// names, the dry run's overlay, the fault wrapper, the DOS rules, File and
// TextStream, bytes, format). posix/ and win/ fill the interfaces, each by
// itself; a build takes one of the two folders (CMakeLists.txt), so no file
// here asks which system it is built for. It uses nothing of the program's,
// only the C++ library and the system's own calls.
//
// The file system as the program sees it: DOS paths, names found without
// regard to case, sharing modes, 8.3 names, packed dates. `DosFs` is the one
// narrow interface every file access goes through; posix/fs.cpp and
// win/fs.cpp fill it, on the path resolution both share (fs_resolve.h), and
// `DosFsWrapper` forwards every call so that a test can make one chosen call
// fail (fault_fs.h) or a dry run keep the tree as it is (overlay_fs.h).
// `File` and `TextStream` are what callers hold.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_rules.h"

namespace vorlix {

// The ways a file is opened. Every mode but Read gives read access too, so that "w+" and "a+" work;
// files are created with mode 0644 (the umask applies).
enum class OpenMode {
  Read,       // read only; must exist
  Update,     // read and write; created when missing, never truncated; at the start
  Append,     // write at the end; created when missing
  Create,     // write; created, or truncated when it exists
  ReadWrite,  // read and write; must exist, not truncated; at the start ("r+")
};

// DOS sharing modes. DenyWrite: while we hold the file, others may read but
// not write (on POSIX advisory open-file-description locks over the whole
// file: a holder with write access takes a write lock, a read-only holder a
// read lock; on Windows the sharing mode FILE_SHARE_READ itself); DenyNone:
// no lock and no restriction. A lock that cannot be had within about a
// second makes the open fail; it never waits without bound.
enum class Share { DenyNone, DenyWrite };

// The operating-system file behind a `File`. Unbuffered; `File` buffers.
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  // Bytes read (0 at end); -1 on error.
  virtual long read(char* buf, size_t n) = 0;
  // True when all n bytes were written.
  virtual bool write(const char* buf, size_t n) = 0;
  // All n bytes at `pos`, in one positioned write where the system has one.
  // `moved` says whether the file position was changed by it (then the
  // caller puts it back).
  virtual bool write_at(uint64_t pos, const char* buf, size_t n, bool& moved) {
    moved = true;
    return seek(pos) && write(buf, n);
  }
  // Up to n bytes from `pos` (fewer only at the end); -1 on error. `moved`
  // as for write_at.
  virtual long read_at(uint64_t pos, char* buf, size_t n, bool& moved) {
    moved = true;
    if (!seek(pos)) return -1;
    size_t got = 0;
    while (got < n) {
      const long r = read(buf + got, n - got);
      if (r < 0) return -1;
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    return static_cast<long>(got);
  }
  virtual bool seek(uint64_t pos) = 0;
  virtual std::optional<uint64_t> size() = 0;
  // Truncates or extends (with zero bytes) to exactly `size` bytes.
  virtual bool resize(uint64_t size) = 0;
  virtual bool sync() = 0;  // to stable storage, this file only
  // Starts writing what was written so far to stable storage without
  // waiting for it, so that a later sync has less to wait for. A hint only.
  virtual void start_writeback() {}
  // A second handle on this same file, whatever it is named by then (the
  // host may rename or remove it), that holds no sharing mode and serves
  // only to sync it after this one is closed; none where the system has no
  // such thing, and the caller then syncs through this one before it lets
  // it go (see PendingSync).
  virtual std::unique_ptr<FileHandle> sync_handle() { return nullptr; }
  // True when sync() touches nothing but the system's own file behind this
  // handle: several such are then synced at once, each on a thread of its
  // own (sync_pending), so that their waits overlap.
  virtual bool syncs_on_its_own() const { return false; }
  virtual std::optional<DosFileTime> get_time() = 0;
  virtual bool set_time(DosFileTime t) = 0;
  virtual bool close() = 0;
  // True when every write goes to the end of the file (OpenMode::Append).
  virtual bool appends() const { return false; }
  // Why the last read that failed failed, in the system's words; empty
  // when none did or the system gave no reason.
  virtual std::string error_text() const { return {}; }
};

// Where a file lies on the system: the same id is the same file, whatever
// name (a symbolic or hard link) leads to it.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  // When the file was made, in nanoseconds, where the system keeps it (0
  // where not): a file made later under a number the system used again is
  // not the same file.
  uint64_t birth = 0;
  bool operator==(const FileId&) const = default;
};

// Whether a file that was taken out of a writer's way (renamed) may still be
// written by a process that opened it before.
enum class WriterCheck {
  None,     // no process holds it open for writing (the system said so)
  Settled,  // the system cannot tell; its size stayed the same for a while
  Writing,  // still held open for writing when the wait ran out
};

// One directory entry found by `find`.
struct DirEntry {
  std::string name;  // the name as it is on disk
  uint64_t size = 0;
  DosFileTime time;
  bool hidden = false;     // the name begins with '.'
  bool directory = false;  // never set by `find`, which gives files only
};
// The listings of directories that are there but could not be read (a
// `find`, or a name looked up without regard to case), counted since the
// file system was made, and the last one's host directory and reason. A
// caller that must tell "nothing matches" or "not there" from "the
// directory could not be read" compares the count before and after its
// calls.
struct ListingFailures {
  uint64_t count = 0;
  std::string dir;
  std::string reason;
};

class PendingSync;  // below

// The order of `find`: names without regard to case, ties by bytes.
bool found_before(const DirEntry& a, const DirEntry& b);

class DosFs {
 public:
  virtual ~DosFs() = default;

  // The host path of a DOS path. '\\' and '/' separate; "." and ".." are
  // applied; a relative path starts at the working directory. A drive letter
  // goes through the drive map; an unmapped drive is the nearest ancestor of
  // the working directory (itself included) under which the path's
  // components are found, else the host root. A path that starts with a
  // separator and names no drive is tried from the host root first, then as
  // on an unmapped drive. Where no base holds the whole path, the one that
  // holds the longest leading part of it wins. Each component is found as
  // written, else without regard to case (several: first in name order),
  // else as a directory whose 8.3 cut it is (files are never matched by
  // their cut, so "S1.NET" cannot stand for "s1.net.bak"). With for_create,
  // a component that does not exist is cut to 8.3 and put in lower case when
  // the tree is a lower-case one (the working directory holds "config.dat"
  // and no "CONFIG.DAT"). The result is absolute and ends in '/' when the
  // text ended in a separator or names a directory. A text ends at its first
  // NUL, as the host's texts do. Never fails: a path that cannot be found
  // resolves to where it would be.
  virtual std::string resolve(std::string_view dos_path, bool for_create = false) = 0;

  // A name that only a hidden file holds (".vorlix.dat" for "VORLIX.DAT",
  // as `find` matches it) names that file in every call below that acts on
  // an existing file (open, exists, the file time, rename, remove); a plain
  // file of the name comes first.
  virtual std::unique_ptr<FileHandle> open(std::string_view dos_path, OpenMode mode,
                                           Share share) = 0;
  // Regular files (and hidden ones, whose names begin with '.', when asked)
  // matching a pattern whose last component may hold DOS wildcards; a hidden
  // name also matches without its dot (".p1.net" matches "*.NET"). In name
  // order: without regard to case, ties by bytes. Directories are left out.
  virtual std::vector<DirEntry> find(std::string_view dos_pattern, bool include_hidden) = 0;
  // Creates a new empty file with a unique 8-character name (upper-case
  // letters and digits; lower case in a lower-case tree) in the directory;
  // gives the DOS path of it: the directory text as given (a separator added
  // when missing) followed by the name.
  virtual std::optional<std::string> create_unique_file(std::string_view dos_dir) = 0;

  virtual bool exists(std::string_view dos_path) = 0;  // a file or directory
  virtual bool is_directory(std::string_view dos_path) = 0;
  // File times are the packed DOS date and time of the modification time in
  // local time; setting one sets the modification and access times.
  virtual std::optional<DosFileTime> get_file_time(std::string_view dos_path) = 0;
  virtual bool set_file_time(std::string_view dos_path, DosFileTime t) = 0;
  virtual bool rename(std::string_view from, std::string_view to) = 0;  // replaces `to`
  // Renames only while `to` does not exist (one atomic step where the system
  // has it): false when it exists or the rename fails. Never replaces.
  virtual bool rename_new(std::string_view from, std::string_view to) = 0;
  virtual std::optional<FileId> file_id(std::string_view dos_path) = 0;
  // Waits, at most about `wait_ms`, until no process holds the file open for
  // writing (on Linux a read lease is granted only then); where the system
  // cannot tell, until its size has stopped changing.
  virtual WriterCheck await_no_writers(std::string_view dos_path, unsigned wait_ms) = 0;
  virtual bool remove(std::string_view dos_path) = 0;
  virtual bool make_directory(std::string_view dos_path) = 0;
  virtual bool change_directory(std::string_view dos_path) = 0;
  // The working directory in DOS form: through the drive map entry whose root
  // holds it ("C:\WWIV"; the deepest root when several do), else drive C
  // (the first unmapped letter from C on, when C is mapped elsewhere) with the
  // components below the host root. A drive's root itself is "C:\".
  virtual std::string current_directory_text() = 0;
  // Flushes a directory's entries (after a rename or create) to stable storage.
  //
  // Every sync waits for the files and directories it is given and for no
  // other: a sync of a whole file system (syncfs, sync) would wait for every
  // program's data on the disk, a gigabyte of it at times. Within a run a
  // file is synced through the handle it was written with, or one kept from
  // it (PendingSync), never opened again by its name, which by then may
  // lead to another file or none (the host takes packet files away). On
  // POSIX that is fsync on the descriptor (on Linux the kept one is a
  // descriptor of its own on the file, opened through /proc/self/fd, which
  // holds no lock), and fsync on each changed directory; on Windows
  // FlushFileBuffers on the handle that wrote, before it is closed (a second
  // handle that may write would clash with the writer's sharing mode), and
  // nothing for a directory, whose entries NTFS keeps in its own journal.
  virtual bool sync_directory(std::string_view dos_dir) = 0;
  // A directory's entries kept for a sync to come, brought to stable
  // storage together with files (sync_pending) or started on their way
  // first (PendingSync::start_writeback) and waited for later; where the
  // system keeps no handle for it, synced now and only the outcome kept.
  virtual PendingSync directory_for_sync(std::string_view dos_dir);
  // Brings files an earlier run wrote (and left to reach the disk in their
  // own time) and directories to stable storage, together with `also` (kept
  // from this run's writes): each file opened by its name (one that is gone
  // is passed over), and all of them synced at once (sync_pending). False
  // when one of them could not be synced.
  bool sync_each(std::span<const std::string> files, std::span<const std::string> dirs);
  bool sync_each(std::span<const std::string> files, std::span<const std::string> dirs,
                 std::vector<PendingSync> also);
  // True when the directory is there and its entries can be read: a `find`
  // in it that gives nothing then means that nothing matches.
  virtual bool can_list(std::string_view dos_dir) = 0;
  // Gives the file `copy` the permission bits of `original` and, where the
  // system allows it, its owner and group, so that a work file renamed over
  // the original leaves the sysop's choice of who may read it as it was.
  // False when `original` is not there or the bits cannot be set.
  virtual bool keep_mode_of(std::string_view original, std::string_view copy) = 0;

  // Why the last open, create, rename, removal or directory call that failed
  // failed, in the system's words ("Permission denied"); empty when none
  // failed or the system gave no reason.
  virtual std::string last_error() { return {}; }
  // See ListingFailures; a file system that cannot tell counts none.
  virtual ListingFailures listing_failures() { return {}; }
  // A path as a sysop finds it on disk, for log and console lines: in a
  // lower-case tree (a WWIV 5 BBS) the real names with the platform's
  // separator, relative to the working directory where it lies below it; in
  // any other tree the DOS path as it is given.
  virtual std::string shown_path(std::string_view dos_path) { return std::string(dos_path); }
};

// The POSIX file system. The drive map comes from VORLIX_DRIVES
// ("C=/srv/bbs/c,D=/mnt/d") unless given. Calls come from one thread at a
// time. What it keeps between calls is its own and goes with it:
// - the listings of the directories it looked names up in, kept while a
//   directory stays as it was (its identity, times and size) and brought up
//   to date by its own changes (posix/host_names.h);
// - a worker thread, started by the first start_writeback of a file it
//   opened, that syncs a descriptor of its own opened anew on that file (so
//   that no sharing lock lives on in it) and ends once the file system and
//   the handles it gave out are gone and what it was given is synced; it
//   takes no signal;
// - for each removed file of 16 MiB or more, where the disk has four times
//   that free, a helper process that holds a descriptor of its own on the
//   removed file and lets it go once this process has ended (or started
//   another program in its place), so that the discard of its blocks falls
//   outside the run. It leaves the terminal's session and holds nothing else
//   of the run (posix/background.h).
// Neither the thread nor a helper touches a descriptor of the run's.
std::unique_ptr<DosFs> make_posix_fs();
std::unique_ptr<DosFs> make_posix_fs(std::string_view drive_map);
// The Windows file system (built on Windows only); a drive map there gives
// a drive letter of the host's texts another place ("C=D:\\bbs"). It keeps
// nothing between calls: Windows finds names without regard to case itself.
std::unique_ptr<DosFs> make_windows_fs();
std::unique_ptr<DosFs> make_windows_fs(std::string_view drive_map);
// The file system of the system the program was built for.
std::unique_ptr<DosFs> make_native_fs();
std::unique_ptr<DosFs> make_native_fs(std::string_view drive_map);

// Forwards every call to another DosFs; a test derives from it and overrides
// the call it wants to fail. All but directory_for_sync: through a wrapper a
// directory is synced by its sync_directory, which a test may override.
class DosFsWrapper : public DosFs {
 public:
  explicit DosFsWrapper(DosFs& target) : target_(target) {}
  std::string resolve(std::string_view p, bool c = false) override { return target_.resolve(p, c); }
  std::unique_ptr<FileHandle> open(std::string_view p, OpenMode m, Share s) override {
    return target_.open(p, m, s);
  }
  std::vector<DirEntry> find(std::string_view p, bool h) override { return target_.find(p, h); }
  std::optional<std::string> create_unique_file(std::string_view d) override {
    return target_.create_unique_file(d);
  }
  bool exists(std::string_view p) override { return target_.exists(p); }
  bool is_directory(std::string_view p) override { return target_.is_directory(p); }
  std::optional<DosFileTime> get_file_time(std::string_view p) override {
    return target_.get_file_time(p);
  }
  bool set_file_time(std::string_view p, DosFileTime t) override {
    return target_.set_file_time(p, t);
  }
  bool rename(std::string_view a, std::string_view b) override { return target_.rename(a, b); }
  bool rename_new(std::string_view a, std::string_view b) override {
    return target_.rename_new(a, b);
  }
  std::optional<FileId> file_id(std::string_view p) override { return target_.file_id(p); }
  WriterCheck await_no_writers(std::string_view p, unsigned ms) override {
    return target_.await_no_writers(p, ms);
  }
  bool remove(std::string_view p) override { return target_.remove(p); }
  bool make_directory(std::string_view p) override { return target_.make_directory(p); }
  bool change_directory(std::string_view p) override { return target_.change_directory(p); }
  std::string current_directory_text() override { return target_.current_directory_text(); }
  bool sync_directory(std::string_view d) override { return target_.sync_directory(d); }
  bool can_list(std::string_view d) override { return target_.can_list(d); }
  bool keep_mode_of(std::string_view o, std::string_view c) override {
    return target_.keep_mode_of(o, c);
  }
  std::string last_error() override { return target_.last_error(); }
  ListingFailures listing_failures() override { return target_.listing_failures(); }
  std::string shown_path(std::string_view p) override { return target_.shown_path(p); }

 protected:
  DosFs& target_;
};

// A written file on its way to stable storage: the handle kept for its sync
// (FileHandle::sync_handle) once its holder has let it go, so that the sync
// can wait until a commit needs it and reach the very file that was written.
// Where the system keeps no such handle the file was synced as it was let
// go, and only that outcome is kept.
class PendingSync {
 public:
  PendingSync() = default;
  explicit PendingSync(std::unique_ptr<FileHandle> h) : handle_(std::move(h)) {}
  static PendingSync synced(bool ok) {
    PendingSync p;
    p.ok_ = ok;
    return p;
  }
  void start_writeback() {
    if (handle_) handle_->start_writeback();
  }
  // Whether a handle is kept (else the outcome of a sync made already).
  bool holds_file() const { return handle_ != nullptr; }
  bool syncs_on_its_own() const { return handle_ && handle_->syncs_on_its_own(); }
  // A write or close failed, or the sync made already did.
  bool failed() const { return !handle_ && !ok_; }
  // To stable storage, then the handle goes; true when it is there.
  bool sync();

 private:
  std::unique_ptr<FileHandle> handle_;
  bool ok_ = true;
};
// Brings them all to stable storage together: those that sync on their own
// each on a thread of its own at once (on a journalling file system their
// waits for its commit become one), the others started on their way first,
// so that their writing out overlaps, then each synced. Nothing of them is
// in a known order: a caller that needs one sync before another makes two
// calls. False when one failed; each keeps its outcome, so that a sync
// tried again fails again.
bool sync_pending(std::vector<PendingSync>& files);

// An open file with untranslated access and a stream buffer (4096 bytes unless
// set). Closed by its destructor; `close` reports whether everything buffered
// reached the file.
class File {
 public:
  File() = default;
  explicit File(std::unique_ptr<FileHandle> h);
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();

  static File open(DosFs& fs, std::string_view dos_path, OpenMode mode, Share share);
  explicit operator bool() const { return handle_ != nullptr; }
  bool is_open() const { return handle_ != nullptr; }

  void set_buffer(size_t size);  // as setvbuf; call before the first read or write
  // Up to n bytes; fewer only at the end of the file or on an error.
  size_t read(char* buf, size_t n);
  // One byte (0..255), or -1 at the end or on an error.
  int read_byte() {
    if (rpos_ < rlen_) {
      ++pos_;
      return static_cast<unsigned char>(buf_[rpos_++]);
    }
    return read_byte_slow();
  }
  // Exactly n bytes into out, or false (out then holds what was read).
  bool read_exact(std::string& out, size_t n);
  bool write(std::string_view data);
  // Bytes written at a position without moving the logical one (a mark in
  // a file that is being read); what the read buffer holds of them is
  // brought up to date.
  bool write_at(uint64_t pos, std::string_view data);
  // Exactly n bytes from a position without moving the logical one, or false.
  bool read_at(uint64_t pos, char* buf, size_t n);
  bool seek(uint64_t pos);
  bool skip(uint64_t n);  // seek forward from the current position
  uint64_t tell() const;
  std::optional<uint64_t> size();
  bool resize(uint64_t size);
  bool flush();  // buffer to the operating system
  bool sync();   // flush, then to stable storage
  // Flush, then the file kept for a sync to come while the caller goes on
  // holding it (a handle of its own; or synced now where there is none).
  PendingSync sync_later();
  // A handle of its own kept for a sync to come, which brings what is
  // written through this File before and after to stable storage; none
  // (and nothing synced) where the system has no such handle.
  std::optional<PendingSync> kept_for_sync();
  // Flush, then close, keeping the file for a sync to come. A failed write
  // or close makes the PendingSync's sync fail.
  PendingSync close_for_sync();
  // Flush, then let the system start writing it out (see FileHandle).
  void start_writeback();
  std::optional<DosFileTime> get_time();
  bool set_time(DosFileTime t);
  bool error() const { return error_; }  // a read or write has failed
  // Why the last failed read failed (FileHandle::error_text).
  std::string error_text() const { return handle_ ? handle_->error_text() : std::string(); }
  // False when any written byte may not have reached the file (a failed
  // write or flush before, or now), or the close itself failed.
  bool close();

 private:
  bool fill();
  int read_byte_slow();
  bool drop_read_window();
  bool write_through(const char* data, size_t n);
  void note_append_end();
  std::unique_ptr<FileHandle> handle_;
  std::string buf_;
  size_t buf_size_ = 4096;
  size_t rpos_ = 0, rlen_ = 0;  // read buffer window
  size_t wlen_ = 0;             // bytes waiting to be written
  uint64_t pos_ = 0;            // logical position
  bool error_ = false;
  bool write_failed_ = false;
};

// The bytes of a small file of ours, read whole (untranslated, others may
// read and write it meanwhile); none when it cannot be opened or read, or
// holds more than `max_bytes`.
std::optional<std::string> read_small_file(DosFs& fs, std::string_view path, uint64_t max_bytes);

// A DOS text-mode stream over a File: a written "\n" becomes CR LF; on reading
// CR LF becomes "\n" (a lone CR stays) and a Ctrl-Z ends the text. Modes as
// fopen's ("r", "rt", "w", "wt", "a", "at", "at+", "r+t", "rb+"...): 'r'
// reads an existing file, 'w' creates or truncates, 'a' appends and creates,
// '+' adds the other access, 'b' turns the translation off. The sharing mode
// follows the mode text: DenyWrite when it holds 'w', 'a' or '+', else
// DenyNone. An invalid mode text gives a closed stream.
class TextStream {
 public:
  TextStream() = default;
  static TextStream open(DosFs& fs, std::string_view dos_path, std::string_view mode);
  explicit operator bool() const { return file_.is_open(); }

  void set_buffer(size_t size) { file_.set_buffer(size); }
  // As fgets with a buffer of n bytes: up to n - 1 characters, up to and
  // including a "\n". False at the end (nothing read).
  bool gets(std::string& out, size_t n);
  int getc();          // a character (0..255), or -1 at the end
  void ungetc(int c);  // one character back; -1 is ignored
  bool write(std::string_view text);
  bool error() const { return file_.error(); }
  bool close() { return file_.close(); }
  // The File beneath; a caller that moves it must not rely on getc/ungetc
  // state from before.
  File& file() { return file_; }

 private:
  int raw_getc();
  File file_;
  int pushed_ = -1;
  int ahead_ = -1;  // a byte read past a CR that was not followed by LF
  bool eof_ = false;
  bool binary_ = false;
};

}  // namespace vorlix
