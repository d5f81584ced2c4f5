// Packets a commit marks deleted (main_type 65535) in files their holders
// have open (local.net, a holding file): the marks a batch gathers, noted in
// the record as runs of packets that follow each other with a sum of their
// headers, and written again at start-up only where every packet of a run
// is still the one noted. Headers are read through PacketHeader's image.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/run.h"
#include "packets/packet.h"
#include "queue/record.h"
#include "queue/sync_policy.h"

namespace vorlix {

// The marks of one batch, in the order they were asked for.
class MarkList {
 public:
  void add(File& file, std::string_view path, uint64_t after_header, const PacketHeader& header);
  // The name a marked file may have by the time a record of its marks is
  // rolled forward.
  void may_become(std::string_view path, std::string_view name);
  bool empty() const { return marks_.empty(); }
  size_t size() const { return marks_.size(); }
  // Only the first n marks stay (a savepoint's).
  void cut_to(size_t n);
  void clear();

  // Puts the marks in file order and gives the record's lines for them:
  // each file once, then a line for each run.
  std::string record_lines();
  // Writes the marks through the files their holders have open, each file's
  // in as few writes as they allow. Unless `left` is none (the marks are
  // left to the cache), each file is started on its way to the disk and
  // noted in `left` to be synced through its handle.
  bool write(Unsettled* left);
  // The marked files, each once, as their holders have them open.
  std::vector<File*> files() const;
  // The paths of the marked files, each once.
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  // Held by the ten thousand: the path is an index into paths_.
  struct Mark {
    File* file;
    uint32_t path;
    uint64_t after_header;
    std::array<char, PacketHeader::kSize> header;
    std::string_view image() const { return {header.data(), header.size()}; }
  };
  std::vector<Mark> marks_;
  std::vector<std::string> paths_;
  std::map<std::string, std::string> aliases_;  // by path, the name it may become
};

// Whether the file at `path` still holds the packets of the run (marked
// or not): else the file the marks were written in is gone from that name.
// None when a file is there that cannot be opened.
std::optional<bool> holds_mark_run(Run& run, std::string_view path, const Intent::MarkRun& r);

// Where marks are written again, each run (or single mark) whose file is
// gone, or holds other packets, is added to `lost` when that is given: the
// host may have read those packets unmarked (queue/lost_marks.h).
//
// A mark of a record of the versions that noted each packet, written again
// only where the packet is still the one that was noted.
bool mark_again(Run& run, const Intent::Mark& m, Touched& touched,
                std::vector<Intent::MarkRun>* lost = nullptr);
// Runs of marks written again: each only where every packet of it is still
// the one that was noted, in its file or, where that is gone or holds other
// packets, under the name the file may have become.
bool mark_runs_again(Run& run, std::span<const Intent::MarkRun> runs, Touched& touched,
                     std::vector<Intent::MarkRun>* lost = nullptr);

}  // namespace vorlix
