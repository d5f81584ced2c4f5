// Marks gathered by a batch, their runs in the record, and the runs written
// again at start-up.
#include "queue/mark_runs.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/dos_rules.h"

namespace vorlix {

void MarkList::add(File& file, std::string_view path, uint64_t after_header,
                   const PacketHeader& header) {
  uint32_t index = static_cast<uint32_t>(paths_.size());
  for (uint32_t i = index; i-- > 0;) {
    if (paths_[i] == path) {
      index = i;
      break;
    }
  }
  if (index == paths_.size()) paths_.emplace_back(path);
  Mark m{&file, index, after_header, {}};
  std::copy_n(header.raw.begin(), std::min(header.raw.size(), m.header.size()), m.header.begin());
  marks_.push_back(m);
}

void MarkList::may_become(std::string_view path, std::string_view name) {
  aliases_[dos_upper(path)] = std::string(name);
}

void MarkList::cut_to(size_t n) {
  if (n >= marks_.size()) return;
  marks_.resize(n);
  // A path first asked for after the savepoint is only named by marks after it.
  uint32_t used = 0;
  for (const Mark& m : marks_) used = std::max(used, m.path + 1);
  paths_.resize(used);
}

void MarkList::clear() {
  marks_.clear();
  paths_.clear();
  aliases_.clear();
}

std::string MarkList::record_lines() {
  // The marks in file order, each file's in one pass.
  auto in_file_order = [](const Mark& x, const Mark& y) {
    return x.file != y.file ? std::less<File*>()(x.file, y.file) : x.after_header < y.after_header;
  };
  if (!std::is_sorted(marks_.begin(), marks_.end(), in_file_order))
    std::stable_sort(marks_.begin(), marks_.end(), in_file_order);
  std::string text;
  text.reserve(marks_.size() * 8 + 64);
  auto end_of = [](const Mark& m) { return m.after_header + HeaderImage(m.image()).body_size(); };
  // Marks of packets that follow each other go in as one run, as long as
  // they are of one main type: the host sends only some types to dead.net,
  // where a run lost with its file is looked for whole (lost_marks.h).
  auto same_main_type = [](const Mark& x, const Mark& y) {
    return x.header[8] == y.header[8] && x.header[9] == y.header[9];
  };
  for (size_t i = 0; i < marks_.size();) {
    const Mark& first = marks_[i];
    uint64_t sum = header_run_sum(kHeaderRunSeed, first.image());
    uint64_t end = end_of(first);
    size_t j = i + 1;
    for (; j < marks_.size(); ++j) {
      const Mark& m = marks_[j];
      if (m.file != first.file || m.path != first.path ||
          m.after_header != end + PacketHeader::kSize || !same_main_type(m, first))
        break;
      sum = header_run_sum(sum, m.image());
      end = end_of(m);
    }
    if (i == 0 || marks_[i - 1].path != first.path) {
      const std::string& path = paths_[first.path];
      auto alias = aliases_.find(dos_upper(path));
      append_marks_of_file(text, path,
                           alias == aliases_.end() ? std::string_view() : alias->second);
    }
    append_mark_run(text, first.after_header, j - i, sum);
    i = j;
  }
  return text;
}

bool MarkList::write(Unsettled* left) {
  bool done = true;
  std::vector<uint64_t> offsets;
  for (size_t i = 0; i < marks_.size();) {
    File* file = marks_[i].file;
    offsets.clear();
    size_t j = i;
    for (; j < marks_.size() && marks_[j].file == file; ++j)
      offsets.push_back(marks_[j].after_header);
    done = mark_packets_deleted(*file, offsets) && done;
    if (left) {
      // On its way to the disk while the steps after go on, through a
      // handle of its own: its holder may close it (local.net given back)
      // before the sync.
      PendingSync kept = file->sync_later();
      kept.start_writeback();
      left->files.push_back(std::move(kept));
    }
    i = j;
  }
  return done;
}

std::vector<File*> MarkList::files() const {
  std::vector<File*> out;
  for (const Mark& m : marks_) {
    if (std::find(out.begin(), out.end(), m.file) == out.end()) out.push_back(m.file);
  }
  return out;
}

namespace {

// The host reads a network's local.net, and sends what is live and ours in
// it to dead.net; every other file marks are written in is ours, or one it
// never reads again.
bool host_reads(std::string_view path) {
  return equal_ignoring_case(dos_name_part(path), "local.net");
}

}  // namespace

bool mark_again(Run& run, const Intent::Mark& m, Touched& touched,
                std::vector<Intent::MarkRun>* lost) {
  if (m.after_header < PacketHeader::kSize) return true;
  auto note_lost = [&] {
    if (lost && m.header.size() == PacketHeader::kSize && host_reads(m.path))
      lost->push_back({m.path, {}, m.after_header, 1, header_run_sum(kHeaderRunSeed, m.header)});
    return true;
  };
  File f = File::open(run.fs, m.path, OpenMode::ReadWrite, Share::DenyWrite);
  if (!f) return run.fs.exists(m.path) ? false : note_lost();
  std::string now;
  if (!f.seek(m.after_header - PacketHeader::kSize) || !f.read_exact(now, PacketHeader::kSize))
    return note_lost();  // shorter now: another file
  // Compared without its main_type: a mark written before the crash is
  // written again, harmlessly.
  PacketHeader noted;
  noted.raw.assign(m.header);
  if (!same_packet_header(now, m.header)) return note_lost();
  bool ok = mark_packet_deleted(f, m.after_header, noted);
  PendingSync kept = f.close_for_sync();
  ok = ok && !kept.failed();
  touched.file(std::move(kept));
  return ok;
}

std::optional<bool> holds_mark_run(Run& run, std::string_view path, const Intent::MarkRun& r) {
  if (r.first < PacketHeader::kSize || r.count == 0) return false;
  File f = File::open(run.fs, path, OpenMode::Read, Share::DenyNone);
  if (!f) {
    if (run.fs.exists(path)) return std::nullopt;
    return false;
  }
  std::string header;
  uint64_t sum = kHeaderRunSeed;
  uint64_t at = r.first - PacketHeader::kSize;
  for (uint64_t k = 0; k < r.count; ++k) {
    if (!f.seek(at) || !f.read_exact(header, PacketHeader::kSize)) return false;
    sum = header_run_sum(sum, header);
    at += HeaderImage(header).packet_size();
  }
  return sum == r.sum;
}

namespace {

// A file whose runs of marks are written again: its headers read through a
// buffer of a MiB (the runs lie in file order), its marks written once all
// are known.
class MarkedFile {
 public:
  MarkedFile(Run& run, const std::string& path) : path_(path) {
    file_ = File::open(run.fs, path, OpenMode::ReadWrite, Share::DenyWrite);
    if (file_) file_.set_buffer(1 << 20);
    // One that is there but cannot be opened is not passed over.
    failed_ = !file_ && run.fs.exists(path);
  }

  // Whether every packet of the run is the one noted; its packets not
  // marked yet are then noted to be marked.
  bool take(const Intent::MarkRun& r) {
    if (!file_) return false;
    std::vector<uint64_t> unmarked;
    uint64_t sum = kHeaderRunSeed;
    uint64_t at = r.first - PacketHeader::kSize;
    for (uint64_t k = 0; k < r.count; ++k) {
      if (!file_.seek(at) || !file_.read_exact(header_, PacketHeader::kSize))
        return false;  // shorter now: another file
      const HeaderImage h(header_);
      sum = header_run_sum(sum, header_);
      if (!h.deleted()) unmarked.push_back(at + PacketHeader::kSize);
      at += h.packet_size();
    }
    if (sum != r.sum) return false;  // another file
    unmarked_.insert(unmarked_.end(), unmarked.begin(), unmarked.end());
    taken_ = true;
    return true;
  }

  // There, but it could not be opened: its runs are not lost, only held up.
  bool failed() const { return failed_; }

  // Writes what is not marked yet; the file is to be synced when a run of
  // it was taken, marked already or not (a mark may be in the cache only).
  bool finish(Touched& touched) {
    if (!file_) return !failed_;
    bool ok = true;
    if (!unmarked_.empty()) {
      std::sort(unmarked_.begin(), unmarked_.end());
      ok = mark_packets_deleted(file_, unmarked_);
    }
    if (!taken_) return file_.close() && ok;
    PendingSync kept = file_.close_for_sync();
    ok = ok && !kept.failed();
    touched.file(std::move(kept));
    return ok;
  }

 private:
  std::string path_;
  File file_;
  bool failed_ = false;
  bool taken_ = false;
  std::string header_;
  std::vector<uint64_t> unmarked_;
};

}  // namespace

bool mark_runs_again(Run& run, std::span<const Intent::MarkRun> runs, Touched& touched,
                     std::vector<Intent::MarkRun>* lost) {
  std::map<std::string, std::unique_ptr<MarkedFile>> files;
  auto file = [&](const std::string& path) -> MarkedFile& {
    auto it = files.find(dos_upper(path));
    if (it == files.end())
      it = files.emplace(dos_upper(path), std::make_unique<MarkedFile>(run, path)).first;
    return *it->second;
  };
  for (const Intent::MarkRun& r : runs) {
    if (r.first < PacketHeader::kSize || r.count == 0) continue;
    if (file(r.path).take(r) || (!r.then.empty() && file(r.then).take(r))) continue;
    if (lost && (host_reads(r.path) || host_reads(r.then)) && !file(r.path).failed() &&
        (r.then.empty() || !file(r.then).failed()))
      lost->push_back(r);
  }
  bool ok = true;
  for (auto& [key, f] : files) ok = f->finish(touched) && ok;
  return ok;
}

}  // namespace vorlix
