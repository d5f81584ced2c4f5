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
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "console/file_helpers.h"
#include "console/output.h"
#include "inbound/analysis_walk.h"
#include "linking/text_files.h"
#include "platform/bytes.h"
#include "platform/format.h"
#include "queue/lost_marks.h"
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
  const std::optional<std::string> text = read_small_file(run.fs, path, 4096);
  if (!text) return std::nullopt;
  return parse_record(*text);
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

// A live packet of main type 10 found in dead.net: the host sends every
// one it finds live in local.net there, ours among them.
struct DeadForm {
  uint64_t offset = 0, end = 0;
  PacketHeader header;
  bool ours = false;
  // Where the look stands once the packets before this form are looked at.
  DeadNetRecord before;
  bool handled = false;  // a lost run of marks names it: only marked
};

// A run of marks lost with its file (queue/lost_marks.h) names packets of
// one main type that followed each other in local.net: in dead.net they
// follow each other too, as the host put them there, and their headers
// give its sum. Each run names one such stretch, the first
// it fits, and leaves `lost`; what it names is handled. The runs taken go
// in `matched`, by the index of the first form they name.
void match_lost_runs(std::vector<DeadForm>& forms, std::vector<LostMarkRun>& lost,
                     std::vector<std::pair<size_t, LostMarkRun>>& matched) {
  std::set<uint64_t> counts;
  for (const LostMarkRun& r : lost) counts.insert(r.count);
  for (size_t i = 0; i < forms.size() && !lost.empty(); ++i) {
    for (const uint64_t count : counts) {
      if (count > forms.size() - i) break;
      uint64_t sum = kHeaderRunSeed;
      bool free = true;
      for (size_t k = i; k < i + count && free; ++k) {
        free = !forms[k].handled;
        sum = header_run_sum(sum, forms[k].header.raw);
      }
      if (!free) continue;
      auto it = std::find_if(lost.begin(), lost.end(), [&](const LostMarkRun& r) {
        return r.count == count && r.sum == sum;
      });
      if (it == lost.end()) continue;
      for (size_t k = i; k < i + count; ++k) forms[k].handled = true;
      matched.emplace_back(i, *it);
      lost.erase(it);
      break;
    }
  }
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
  // Every whole packet from there on, those of main type 10 kept.
  std::vector<DeadForm> forms;
  DeadNetRecord next;
  if (from != 0) next = *record;
  if (f.seek(from)) {
    PacketWalker walker(f, run_.sys);
    Packet p;
    while (walker.next(p, PacketBody::Skip) == PacketRead::Ok) {
      if (p.header.main_type() == 10)
        forms.push_back({p.offset, p.end(), p.header, our_form(p.header), next});
      next.size = p.end();
      next.last_at = p.offset;
      next.last_header = p.header.raw;
    }
  }
  const auto found = static_cast<uint32_t>(
      std::count_if(forms.begin(), forms.end(), [](const DeadForm& d) { return d.ours; }));
  uint32_t taken = 0, handled = 0;
  std::vector<LostMarkRun> lost;
  std::vector<std::pair<size_t, LostMarkRun>> matched;
  if (!first_look && !forms.empty()) {
    lost = lost_mark_runs(run_);
    match_lost_runs(forms, lost, matched);
  }
  if (!first_look) {
    for (size_t i = 0; i < forms.size(); ++i) {
      const DeadForm& form = forms[i];
      if (form.handled) {
        handled += form.ours;
      } else if (!form.ours) {
        continue;  // the sysop's
      } else {
        std::string raw;
        const uint64_t size = form.end - form.offset;
        const bool ok = size <= (uint64_t{1} << 31) && f.seek(form.offset) &&
                        f.read_exact(raw, static_cast<size_t>(size));
        // What cannot be held now is looked at again by the next run.
        if (!ok || !queue_.hold(net_dir_, raw)) {
          next = form.before;
          // The runs that name what is looked at again are kept for it.
          for (const auto& [first, r] : matched) {
            if (first >= i) lost.push_back(r);
          }
          std::erase_if(matched, [i](const auto& m) { return m.first >= i; });
          break;
        }
        ++taken;
      }
      queue_.mark_after_commit(f, dead, form.offset + PacketHeader::kSize, form.header);
    }
  }
  if (!matched.empty()) lost_mark_runs_after_commit(run_, queue_, lost);
  if (first_look && found != 0) {
    // A notice for the sysop, no failure.
    NoFailures notice(run_.out);
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* %s holds %u packets of ours from before this program looked at it; "
                      "they stay there (README: dead.net).",
                      run_.fs.shown_path(dead).c_str(), found));
  }
  // Said only once it is so: with the commit.
  auto log_with_commit = [&](const std::string& line) {
    if (run_.out.log_to_console) {
      append_log(run_.out, run_.fs, run_.network_log, line);
    } else {
      queue_.append_line_after_commit(run_.network_log, line);
    }
  };
  if (taken != 0) {
    log_with_commit(format("!  Dead  :  %u packets of ours taken back from %s", taken,
                           run_.fs.shown_path(dead).c_str()));
  }
  if (handled != 0) {
    log_with_commit(
        format("!  Dead  :  %u packets of ours in %s were handled before a power "
               "cut; only marked there",
               handled, run_.fs.shown_path(dead).c_str()));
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
