// What of ours the host's network software put in dead.net. It sends every
// live packet of ours it finds in local.net there (a run killed before it
// took local.net leaves them to it), and appends; it never reads them again.
// So each analysis looks at what dead.net gained since the last look and
// takes the forms of ours back: each is held for this run's walk of the
// holding files and marked deleted in dead.net, with the record of how far
// dead.net is looked at, in one commit. dead.net itself is never renamed or
// rewritten: it is the host's, and its other packets are the sysop's.
//
// DEAD.VLD, beside it:
//
//   size=<offset>            every whole packet before it was looked at
//   last=<offset>:<hex>      the header of the last of them
//
// A dead.net that is shorter, or holds another header there, is another
// file (the sysop emptied it): it is looked at from its start. The first
// run after installing takes none of what is there already, which no run
// can tell from what the sysop handed in by hand: it says how many there
// are (README says how to hand them in once: an empty DEAD.VLD).
#include "console/file_helpers.h"
#include "console/output.h"
#include "inbound/analysis_walk.h"
#include "linking/text_files.h"
#include "platform/bytes.h"
#include "platform/format.h"
#include "queue/private_names.h"

namespace vorlix {

namespace {

// A dead.net the host is writing is looked at by a later run.
constexpr unsigned kDeadWriterWaitMs = 200;

struct DeadNetRecord {
  uint64_t size = 0;
  uint64_t last_at = 0;
  std::string last_header;  // empty: no packet looked at yet
};

std::string record_text(const DeadNetRecord& r) {
  return format("size=%llu\nlast=%llu:", static_cast<unsigned long long>(r.size),
                static_cast<unsigned long long>(r.last_at)) +
         hex_of(r.last_header) + "\n";
}

// An empty record is the sysop's way to hand in what dead.net holds: it is
// looked at from its start, as by a run that looked at it when it was empty.
std::optional<DeadNetRecord> parse_record(std::string_view text) {
  DeadNetRecord r;
  if (text.empty()) return r;
  bool size = false, last = false;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    if (nl == text.npos) return std::nullopt;
    const std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.starts_with("size=")) {
      std::optional<uint64_t> n = decimal_of(line.substr(5));
      if (!n) return std::nullopt;
      r.size = *n;
      size = true;
    } else if (line.starts_with("last=")) {
      const std::string_view value = line.substr(5);
      const size_t colon = value.find(':');
      if (colon == value.npos) return std::nullopt;
      std::optional<uint64_t> off = decimal_of(value.substr(0, colon));
      std::optional<std::string> header = bytes_of_hex(value.substr(colon + 1));
      if (!off || !header || (!header->empty() && header->size() != PacketHeader::kSize))
        return std::nullopt;
      r.last_at = *off;
      r.last_header = std::move(*header);
      last = true;
    } else {
      return std::nullopt;
    }
  }
  if (!size || !last) return std::nullopt;
  return r;
}

std::optional<DeadNetRecord> read_record(Run& run, const std::string& path) {
  File f = File::open(run.fs, path, OpenMode::Read, Share::DenyNone);
  if (!f) return std::nullopt;
  std::optional<uint64_t> size = f.size();
  std::string text;
  if (!size || *size > 4096 || !f.read_exact(text, static_cast<size_t>(*size))) return std::nullopt;
  return parse_record(text);
}

bool our_form(const PacketHeader& h) {
  return h.main_type() == 10 && h.minor_type() >= 512 && h.minor_type() <= 515;
}

// Where the look at dead.net begins: the record's end where it speaks of
// this file; else its start.
uint64_t look_from(File& f, const std::optional<DeadNetRecord>& record) {
  if (!record || record->size == 0) return 0;
  std::optional<uint64_t> size = f.size();
  if (!size || *size < record->size) return 0;
  if (record->last_header.empty()) return 0;
  std::string there;
  const bool same = record->last_at + PacketHeader::kSize <= record->size &&
                    f.seek(record->last_at) && f.read_exact(there, PacketHeader::kSize) &&
                    same_packet_header(there, record->last_header);
  return same ? record->size : 0;
}

}  // namespace

std::string dead_net_record_path(std::string_view net_dir) {
  return with_trailing_separator(net_dir.substr(0, net_dir.find('\0'))) + kDeadNetRecord;
}

bool dead_net_gained(Run& run, std::string_view net_dir) {
  const std::string dead =
      with_trailing_separator(net_dir.substr(0, net_dir.find('\0'))) + "dead.net";
  File f = File::open(run.fs, dead, OpenMode::Read, Share::DenyNone);
  if (!f) return false;
  std::optional<uint64_t> size = f.size();
  f.close();
  std::optional<DeadNetRecord> record = read_record(run, dead_net_record_path(net_dir));
  return size && (!record || record->size != *size);
}

int Analysis::sweep_dead_net() {
  const std::string dir = directory_of(taken_.path());
  const std::string dead = dir + "dead.net";
  const std::string record_path = dead_net_record_path(net_dir_);
  const std::optional<DeadNetRecord> record = read_record(run_, record_path);
  if (!run_.fs.exists(dead)) {
    // Looked at, and none there: one that comes later is all new.
    if (!record || record->size != 0) {
      queue_.write_after_commit(record_path, record_text({}));
      return commit_now() ? 0 : 1;
    }
    return 0;
  }
  if (run_.fs.await_no_writers(dead, kDeadWriterWaitMs) == WriterCheck::Writing) return 0;
  // The host may open it to add while we look: never kept from it.
  File f = File::open(run_.fs, dead, OpenMode::ReadWrite, Share::DenyNone);
  if (!f) {
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* Cannot open %s; what of ours is in it waits for the next run.",
                      path_and_reason(run_.fs, dead).c_str()));
    return 1;
  }
  const bool first_look = !record;
  const uint64_t from = look_from(f, record);
  DeadNetRecord next;
  if (from != 0) next = *record;
  uint32_t found = 0, taken = 0;
  if (f.seek(from)) {
    PacketWalker walker(f, run_.sys);
    Packet p;
    while (walker.next(p, PacketBody::Skip) == PacketRead::Ok) {
      if (!p.header.deleted() && our_form(p.header)) {
        ++found;
        if (!first_look) {
          std::string raw;
          const uint64_t size = p.end() - p.offset;
          bool ok = size <= (uint64_t{1} << 31) && f.seek(p.offset) &&
                    f.read_exact(raw, static_cast<size_t>(size));
          ok = f.seek(p.end()) && ok;
          // What cannot be held now is looked at again by the next run.
          if (!ok || !queue_.hold(net_dir_, raw)) break;
          queue_.mark_after_commit(f, dead, p.after_header(), p.header);
          ++taken;
        }
      }
      next.size = p.end();
      next.last_at = p.offset;
      next.last_header = p.header.raw;
    }
  }
  if (first_look && found != 0) {
    // A notice for the sysop, no failure.
    NoFailures notice(run_.out);
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* %s holds %u packets of ours from before this program looked at it; "
                      "they stay there (README: dead.net).",
                      run_.fs.shown_path(dead).c_str(), found));
  }
  if (taken != 0) {
    append_log(run_.out, run_.fs, run_.network_log,
               format("!  Dead  :  %u packets of ours taken back from %s", taken,
                      run_.fs.shown_path(dead).c_str()));
  }
  int result = 0;
  if (!record || next.size != record->size || next.last_header != record->last_header) {
    queue_.write_after_commit(record_path, record_text(next));
    // The marks are made through f, which stays open until they are.
    if (!commit_now()) result = 1;
  }
  f.close();
  return result;
}

}  // namespace vorlix
