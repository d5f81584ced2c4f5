// The transfers of FILEPART\, read once.
#include "inbound/transfer_catalogue.h"

#include <algorithm>

#include "console/file_helpers.h"
#include "platform/dos_rules.h"

namespace vorlix {

namespace {

// A larger .VLT file is never read as an index, but its id still counts as used, since load enters
// the id before it looks at the size.
constexpr uint64_t kMaxIndex = 4096;

std::string dir_prefix() {
  return std::string(kTransferDir) + "\\";
}

// Strictly newer: the time of day decides only between equal dates. Two equal stamps give false
// both ways, as the sort in load needs.
bool later(DosFileTime a, DosFileTime b) {
  return a.date != b.date ? a.date > b.date : a.time > b.time;
}

// Copies bytes [from, to) of one file to the end of another, a block at a time.
bool copy_range(File& from_file, uint64_t from, uint64_t to, File& out) {
  // This comes before any use of from_file, because before_commit passes a File that was never
  // opened when there is no old list, and a start beyond the end when nothing is left to keep.
  if (from >= to) return true;
  if (!from_file.seek(from)) return false;
  std::string block(65536, '\0');
  while (from < to) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), to - from));
    // A short read counts as failure, so a file that shrank meanwhile is not copied in part and
    // taken for whole.
    if (from_file.read(block.data(), want) != want) return false;
    if (!out.write(std::string_view(block.data(), want))) return false;
    from += want;
  }
  return true;
}

}  // namespace

// Swaps the last four characters of the part's path for ".VL$". Both load and in_play find a
// part's uncommitted file by this name, so whatever writes one must use it too.
std::string part_work_path(std::string_view id, uint16_t part) {
  const std::string path = transfer_part_path(id, part);
  return path.substr(0, path.size() - 4) + ".VL$";
}

// Only the network is folded to upper case; names that differ in case are different transfers.
TransferCatalogue::Key TransferCatalogue::key_of(const std::string& network, uint16_t node,
                                                 const std::string& name) {
  return {dos_upper(network), node, name};
}

// Reads the directory once; later calls return the first result, even a failed one. ok_ stays
// false until the end, so every early return leaves the catalogue marked as not loaded. With a
// queue, part files and index removals still waiting for a commit are counted in as well.
bool TransferCatalogue::load(const HostQueue* queue) {
  if (loaded_) return ok_;
  loaded_ = true;
  ok_ = false;
  for (const FinishedTransfer& f : read_finished(run_)) {
    const Transfer& t = f.transfer;
    for (const auto& [n, header] : f.headers)
      finished_.emplace(key_of(t.network, t.node, t.name), t.parts, t.file_time.time,
                        t.file_time.date, n, header);
  }
  if (!run_.fs.is_directory(kTransferDir)) {
    ok_ = true;
    return ok_;
  }
  if (!run_.fs.can_list(kTransferDir)) return false;
  // Names are gathered first and parts attached afterwards, because a part is kept only when its
  // index has already made an entry, and the listing may give them in any order.
  std::vector<std::pair<std::string, uint64_t>> indexes;
  std::vector<DirEntry> part_files, part_work_files;
  for (DirEntry& e : run_.fs.find(dir_prefix() + "*.*", false)) {
    const std::string upper = dos_upper(e.name);
    if (upper.size() < 3) continue;
    // Any file with a name this long blocks its id, readable or not, so that a new transfer can
    // avoid names that leftovers still hold.
    used_ids_.insert(upper.substr(0, 3));
    if (upper.size() == 7 && upper.ends_with(".VLT")) {
      if (e.size <= kMaxIndex) indexes.emplace_back(e.name, e.size);
    } else if (upper.ends_with(".VLP")) {
      part_files.push_back(std::move(e));
    } else if (queue && upper.size() == 12 && upper.ends_with(".VL$")) {
      part_work_files.push_back(std::move(e));
    }
  }
  for (const auto& [name, size] : indexes) {
    File f = File::open(run_.fs, dir_prefix() + name, OpenMode::Read, Share::DenyNone);
    std::string text;
    // An index that cannot be read fails the whole load, unlike one that reads but does not parse.
    if (!f || !f.read_exact(text, static_cast<size_t>(size))) return false;
    std::optional<Transfer> t = parse_transfer_index(text);
    if (!t) continue;  // not an index of ours: its id stays taken
    t->id = dos_upper(name.substr(0, 3));
    CatalogueEntry& entry = by_id_[t->id];
    entry.transfer = std::move(*t);
    entry.index_time = run_.fs.get_file_time(dir_prefix() + name);
  }
  for (const DirEntry& e : part_files) {
    const std::string id = dos_upper(e.name.substr(0, 3));
    auto it = by_id_.find(id);
    if (it == by_id_.end()) continue;
    const std::optional<uint16_t> n = part_number_of(id, e.name);
    if (!n || *n > it->second.transfer.parts) continue;
    it->second.parts[*n] = StoredPart{e.size, e.time};
  }
  if (queue) {
    for (const DirEntry& e : part_work_files) {
      const std::string id = dos_upper(e.name.substr(0, 3));
      auto it = by_id_.find(id);
      if (it == by_id_.end()) continue;
      // part_number_of is given the name as it will be once committed, with .VLP in place of .VL$.
      const std::optional<uint16_t> n =
          part_number_of(id, e.name.substr(0, e.name.size() - 4) + ".VLP");
      if (!n || *n > it->second.transfer.parts) continue;
      const std::optional<std::string> work = queue->replacement_of(transfer_part_path(id, *n));
      // A work file counts only when the queue means to put it in place of this very part; a stray
      // one is ignored. It then takes the place of a stored part of the same number.
      if (work && dos_upper(*work) == dos_upper(part_work_path(id, *n)))
        it->second.parts[*n] = StoredPart{e.size, e.time, true, batch_};
    }
    for (auto& [id, entry] : by_id_) {
      const std::string index = transfer_index_path(id);
      if (queue->removal_queued(index)) entry.leaving_to = "";
    }
  }
  // The order they were begun in: by the index's time stamp, then by id.
  std::vector<CatalogueEntry*> order;
  for (auto& [id, entry] : by_id_) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [](CatalogueEntry* a, CatalogueEntry* b) {
    const DosFileTime ta = a->index_time.value_or(DosFileTime{});
    const DosFileTime tb = b->index_time.value_or(DosFileTime{});
    // The arguments are swapped to put the oldest first; the stable sort leaves equal stamps in
    // the order of by_id_.
    return later(tb, ta);
  });
  for (CatalogueEntry* e : order)
    by_key_[key_of(e->transfer.network, e->transfer.node, e->transfer.name)].push_back(
        e->transfer.id);
  ok_ = true;
  return ok_;
}

// Settles what earlier batches left open, then returns the transfers under this key, oldest first.
// The disk tells how a batch ended: a work file or index that should have gone but is still there
// means it was not committed.
std::vector<CatalogueEntry*> TransferCatalogue::in_play(HostQueue&, const std::string& network,
                                                        uint16_t node, const std::string& name) {
  std::vector<CatalogueEntry*> out;
  auto k = by_key_.find(key_of(network, node, name));
  if (k == by_key_.end()) return out;
  std::vector<std::string>& ids = k->second;
  for (auto it = ids.begin(); it != ids.end();) {
    CatalogueEntry& e = by_id_.at(*it);
    // Parts of a batch that is past: kept where it was committed, dropped
    // (their packets come again) where it was not.
    for (auto p = e.parts.begin(); p != e.parts.end();) {
      if (!p->second.pending || p->second.batch == batch_) {
        ++p;
        continue;
      }
      const std::string work = part_work_path(e.transfer.id, p->first);
      if (run_.fs.exists(work)) {
        run_.fs.remove(work);
        p = e.parts.erase(p);
      } else {
        p->second.pending = false;
        ++p;
      }
    }
    if (e.leaving_to) {
      const std::string index = transfer_index_path(e.transfer.id);
      if (e.leaving_batch == batch_) {
        ++it;
        continue;
      }
      if (!run_.fs.exists(index)) {
        // Its batch is committed: the transfer is over (its id stays
        // taken while anything of it may be left).
        by_id_.erase(*it);
        // Comes after the erase from by_id_, which reads the id through this iterator; e is no
        // longer valid here.
        it = ids.erase(it);
        continue;
      }
      e.leaving_to.reset();  // the batch was dropped
    }
    out.push_back(&e);
    ++it;
  }
  return out;
}

bool TransferCatalogue::finished_before(const Transfer& t, uint16_t part,
                                        const std::string& header) const {
  return finished_.contains({key_of(t.network, t.node, t.name), t.parts, t.file_time.time,
                             t.file_time.date, part, header});
}

// t.id must be set and new: an id already present would keep its old parts and be listed twice
// under its key. Appending keeps the list oldest first.
CatalogueEntry& TransferCatalogue::add(const Transfer& t) {
  CatalogueEntry& e = by_id_[t.id];
  e.transfer = t;
  e.index_time = pack_dos_time(run_.sys.local_time());
  by_key_[key_of(t.network, t.node, t.name)].push_back(t.id);
  used_ids_.insert(t.id);
  return e;
}

// Unlike in_play, this settles nothing, so transfers on their way out and parts of past batches
// are included.
std::vector<CatalogueEntry*> TransferCatalogue::all() {
  std::vector<CatalogueEntry*> out;
  for (auto& [id, e] : by_id_) out.push_back(&e);
  return out;
}

// Writes each list with its new entries to a work file that the queue puts in place after the
// commit. Raising batch_ makes all pending parts belong to a past batch, so in_play must not run
// until the commit has ended: it would find their work files still there and delete them. One
// failed list does not stop the others.
bool TransferCatalogue::before_commit(HostQueue& queue) {
  targets_.clear();
  ++batch_;
  bool ok = true;
  for (auto& [list_path, entries] : lists_) {
    // A replacement already queued for this list is the base, so that its changes are carried on.
    const std::string base_path = queue.replacement_of(list_path).value_or(list_path);
    const uint32_t now = entries.back().record.upload_time();
    File list;
    uint64_t list_size = 0;
    if (run_.fs.exists(base_path)) {
      list = File::open(run_.fs, base_path, OpenMode::Read, Share::DenyWrite);
      const std::optional<uint64_t> n = list ? list.size() : std::nullopt;
      if (!n) {
        ok = false;
        continue;
      }
      list_size = *n;
    }
    FileRecord header = fresh_list_header(now);
    if (list_size > 0) {
      std::optional<FileRecord> h = read_file_record(list, 0);
      if (!h || !h->is_list_header()) continue;  // not a list to enter files in
      header = *h;
    }
    // Whole records after the header; an empty file gives 0 instead of wrapping below it. With 5
    // records in the file and a header that claims 6, present and count are both 4.
    const uint64_t present = list_size / FileRecord::kSize ? list_size / FileRecord::kSize - 1 : 0;
    const uint64_t count = std::min<uint64_t>(header.count(), present);
    header.set_size(static_cast<uint32_t>(count + entries.size()));
    header.set_upload_time(now);
    std::string front = std::string(header.raw);
    // The newest first; bytes the header carries that a record does not
    // name come from it.
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
      FileRecord record = e->record;
      for (size_t i = 118; i < 127; ++i) record.raw[i] = header.raw[i];
      record.set_file_name(e->padded);
      front += record.raw;
    }
    // The records shift down: the old record count + 1 (if any) and as
    // many after it as records come are covered, whatever lies after is
    // kept.
    std::optional<HostQueue::Replacement> replacement = queue.replacement_file(list_path);
    if (!replacement) {
      ok = false;
      continue;
    }
    File& work = replacement->file;
    const uint64_t records_end = (count + 1) * FileRecord::kSize;
    // With 3 old records and 2 new ones, the header, new and old records fill 6 slots. Copying
    // resumes at slot 6 of the old file, so what lies there keeps its offset.
    const uint64_t kept = records_end + entries.size() * FileRecord::kSize;
    bool written = work.write(front) && copy_range(list, FileRecord::kSize, records_end, work) &&
                   copy_range(list, kept, list_size, work);
    list.close();
    // close comes first in the expression so that it runs even after a failed write.
    written = work.close() && written;
    if (!written) {
      run_.fs.remove(replacement->work_path);
      ok = false;
      continue;
    }
    queue.replace_after_commit(replacement->work_path, list_path);
  }
  lists_.clear();
  return ok;
}

}  // namespace vorlix
