// What the POSIX file system leaves to run beside the program, each a member
// of the PosixDosFs it serves: a thread that brings files to the disk ahead
// of the syncs that wait for them, and the helper processes that hold a
// large removed file until the run has ended. Both touch only descriptors of
// their own (opened anew, or handed over), never the run's.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dos_fs.h"

namespace vorlix {

// Files brought to the disk in the background while the run goes on, so
// that the sync a commit waits for finds little left to do. A hint only: the
// syncs that durability rests on are made where they stand, and a file that
// cannot be handed over is only started on its way (sync_file_range). The
// worker syncs the data of a descriptor of its own (fdatasync), opened anew
// on the same file (or directory), so that no sharing lock lives on in it
// once the run closes the file; it takes no signal (Ctrl-Break reaches the run's own thread). It
// starts with the first file, in the process that hands it over (a process forked from one that had
// a worker starts its own), and ends once this object is gone and what it was given is synced.
class BackgroundFlush {
 public:
  BackgroundFlush() = default;
  ~BackgroundFlush();
  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;

  // Starts writing the file behind `fd` to the disk; `fd` stays the caller's.
  void submit(int fd);

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<int> waiting;
    bool closing = false;
  };
  bool worker_here();
  static void work(const std::shared_ptr<Queue>& queue);

  std::shared_ptr<Queue> queue_;  // shared with the worker
  pid_t owner_ = 0;               // the process whose worker serves queue_
};

// Starts writing the file behind `fd` to the disk without waiting, where the
// system can (Linux); else nothing.
void start_write_out(int fd);

// Removes a host file's name (false, with errno set, when it stays). A
// large file keeps its space a moment longer: a process of its own holds it
// and lets it go once this one has ended, since a file system that discards
// freed blocks does so as the last name goes, and for a large file that
// takes longer than the run itself (about half a second a gigabyte here).
// On a disk short of space it goes at once.
class LargeFileRelease {
 public:
  bool remove(const std::string& host_path);

 private:
  static void free_after_this_process(int fd);
};

// open_host_handle (fs_handle.h) whose start_writeback hands the file to
// `flush`; without one it is only started on its way.
std::unique_ptr<FileHandle> open_host_handle(const std::string& host_path, OpenMode mode,
                                             Share share, std::string* reason,
                                             std::shared_ptr<BackgroundFlush> flush);

// A directory kept for a sync to come (DosFs::directory_for_sync), whose
// start_writeback hands it to `flush`; none when it cannot be opened.
std::unique_ptr<FileHandle> open_directory_for_sync(const std::string& host_dir,
                                                    std::shared_ptr<BackgroundFlush> flush);

}  // namespace vorlix
