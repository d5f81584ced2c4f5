// What the packets of a walk leave: packets for the host queued, the link
// table and LASTSYS.NET with the commit, the side files of BADLINK\ and
// VORLIX.INF, the marks, the tallies and the statistics lines.
#include "console/file_helpers.h"
#include "console/output.h"
#include "inbound/analysis_walk.h"
#include "linking/text_files.h"
#include "platform/format.h"

namespace vorlix {

namespace {

uint64_t kilobytes(uint64_t bytes) {
  return (bytes + 1023) / 1024;
}

}  // namespace

void Analysis::count_for(int target, uint32_t length) {
  auto t = static_cast<size_t>(target);
  ++net_count_[t];
  net_bytes_[t] += length;
}

bool Analysis::queue_for(int target, std::string_view packets) {
  const std::string dir = run_.networks.entries[static_cast<size_t>(target)].directory();
  if (queue_.add_raw(dir, packets)) {
    // The system writes the work file out while the walk goes on, so that
    // the commit's sync finds little left to do.
    uint64_t& unwritten = unwritten_[dir];
    unwritten += packets.size();
    if (unwritten >= kWritebackBytes) {
      unwritten = 0;
      if (File* work = queue_.work_file(dir)) work->start_writeback();
    }
    return true;
  }
  // Said once per directory and run; every packet for it stays.
  if (unwritable_.insert(dir).second) {
    const std::string why =
        run_.fs.exists(dir) ? "a file cannot be written there" : "the directory does not exist";
    const std::string text =
        format("Cannot write a packet file in %s (%s); its linked packets stay for the next run.",
               dir.c_str(), why.c_str());
    print(run_.out, "ERROR: " + text + "\n");
    append_log(run_.out, run_.fs, run_.network_log, "!*!* " + text);
  }
  return false;
}

void Analysis::show_linked_to(int target) {
  if (!run_.out.panel) return;
  show_status(run_.out, format("Linked network packet to: %s",
                               run_.networks.entries[static_cast<size_t>(target)].name().c_str()));
}

// What a delivered linked packet leaves besides itself.
void Analysis::delivered(int target, uint16_t from_node, uint16_t node) {
  write_last_system(target, node);
  note_link(target, from_node, node);
}

void Analysis::write_last_system(int target, uint16_t node) {
  // Created once; looked for once per network and run.
  if (!last_system_checked_.insert(target).second) return;
  const std::string dir = run_.networks.entries[static_cast<size_t>(target)].directory();
  const std::string path = dir + "LASTSYS.NET";
  if (file_exists(run_.fs, path)) return;
  // A work file (a name the start-up clears when no commit names it), put in
  // place by the commit that hands the packet to the host, and only while
  // the name is free: a run cut off before leaves no LASTSYS.NET at all.
  const std::string work_path = dir + "LASTSYS.VLQ";
  run_.fs.remove(work_path);
  File work = File::open(run_.fs, work_path, OpenMode::Create, Share::DenyWrite);
  bool ok = work && work.write(format("%u", unsigned{node})) && work.sync();
  ok = work && work.close() && ok;
  if (!ok) {
    run_.fs.remove(work_path);
    report_file_error(run_.out, run_.fs, run_.network_log,
                      format("\nCannot open %s.\n", run_.fs.shown_path(path).c_str()),
                      "Cannot write ", path, ".");
    return;
  }
  queue_.place_after_commit(work_path, path);
}

void Analysis::note_link(int target, uint16_t from_node, uint16_t node) {
  if (!links_noted_.insert({target, from_node, node}).second) return;
  std::vector<LinkEntry> pending;
  for (const auto& l : learned_) pending.push_back(l.second);
  LinkEntry link;
  if (std::optional<std::string> line =
          link_to_learn(run_, run_.networks.current, from_node, target,
                        format("%u", unsigned{node}), pending, &link)) {
    // Appended exactly once, with the commit that hands the packet on.
    queue_.append_line_after_commit(kLinkTable, *line);
    learned_.emplace_back(std::move(*line), link);
  }
}

bool Analysis::mark_now(uint64_t after_header, const PacketHeader& header) {
  return mark_packet_deleted(local_, after_header, header) && local_.sync();
}

void Analysis::note_mark(const Packet& p) {
  queue_.mark_after_commit(local_, path_, p.after_header(), p.header);
  ++marks_queued_;
}

// Appends to a file that is not for the host (a BADLINK\D<name>.NET, VORLIX.INF).
// Held open for the walk and synced before each commit, so that the marks
// of the packets it holds follow it onto the disk.
bool Analysis::side_write(const std::string& path, std::string_view bytes) {
  auto it = side_files_.find(path);
  if (it == side_files_.end()) {
    File file = File::open(run_.fs, path, OpenMode::Append, Share::DenyWrite);
    if (!file) return false;
    it = side_files_.emplace(path, std::move(file)).first;
  }
  File& file = it->second;
  if (file.write(bytes) && file.flush()) {
    uint64_t& unwritten = unwritten_[path];
    unwritten += bytes.size();
    if (unwritten >= kWritebackBytes) {
      unwritten = 0;
      file.start_writeback();
    }
    return true;
  }
  // What was written of it goes again; the next run appends it anew.
  file.close();
  side_files_.erase(it);
  return false;
}

void Analysis::sync_side_files() {
  for (auto& [path, file] : side_files_) {
    if (!file.sync()) {
      append_log(run_.out, run_.fs, run_.network_log, format("!*!* Cannot write %s", path.c_str()));
    }
  }
}

void Analysis::statistics() {
  std::vector<std::string> lines;
  lines.push_back(format("!  Local :  %u msgs, %ldk", local_count_,
                         static_cast<long>(kilobytes(local_bytes_))));
  for (size_t n = 0; n < net_count_.size(); ++n) {
    if (net_count_[n] == 0) continue;
    lines.push_back(format("!  SubPak:  %s, %u msgs, %ldk", run_.networks.entries[n].name().c_str(),
                           net_count_[n], static_cast<long>(kilobytes(net_bytes_[n]))));
  }
  if (file_part_bytes_ > 0) {
    lines.push_back(format("!  Files :  %u file packets, %ldk", file_part_count_,
                           static_cast<long>(kilobytes(file_part_bytes_))));
  }
  const bool both = !run_.settings.packscan_log.empty() && !run_.packscan_log_path.empty() &&
                    dos_upper(run_.packscan_log_path) != dos_upper(run_.network_log);
  for (const std::string& line : lines) {
    append_log(run_.out, run_.fs, run_.network_log, line);
    if (both) append_log(run_.out, run_.fs, run_.packscan_log_path, line);
  }
}

}  // namespace vorlix
