// File part reassembly.
#include "inbound/file_part.h"

#include <algorithm>
#include <array>
#include <optional>

#include "console/file_helpers.h"
#include "console/output.h"
#include "console/version.h"
#include "hostdata/file_list.h"
#include "inbound/transfer_catalogue.h"
#include "inbound/transfer_store.h"
#include "packets/file_parts.h"
#include "platform/dos_rules.h"
#include "platform/format.h"
#include "queue/outbound.h"

namespace vorlix {

namespace {

constexpr int kNumberedNames = 999;
constexpr uint64_t kEnvelopeBytes = LinkEnvelope::kSize;

bool allowed_in_name(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) return false;
  return std::string_view("\\/:*?\"<>|+,;=[]").find(c) == std::string_view::npos;
}

bool later(DosFileTime a, DosFileTime b) {
  return a.date != b.date ? a.date > b.date : a.time > b.time;
}

// The names a finished file takes in the upload directory.
struct UploadNames {
  std::string local;  // the file's name there, "FOO.ZIP"
  std::string base;   // "FOO"
  std::string ext;    // ".ZIP", or "" without one
};

UploadNames upload_names(std::string_view remote) {
  UploadNames n;
  n.local = upload_file_name(remote);
  const size_t dot = n.local.find('.');
  n.base = n.local.substr(0, dot);
  n.ext = dot == std::string::npos ? std::string() : n.local.substr(dot);
  return n;
}

// Descriptions go into a list that the file list service turns into text:
// no line ends in them.
std::string description_of(const LinkEnvelope& envelope) {
  std::string d = envelope.text();
  for (char& c : d) {
    if (c == '\r' || c == '\n' || c == '\x1a') c = ' ';
  }
  return d;
}

void log_line(Run& run, const std::string& line) {
  append_log(run.out, run.fs, run.network_log, line);
}

// "FOO.ZIP from @5.TestNet", as log lines name a transfer.
std::string transfer_text(const Transfer& t) {
  return format("%s from @%u.%s", shown_name(t.name).c_str(), unsigned{t.node}, t.network.c_str());
}

// A part that cannot be held now stays for a later run: said in the log
// with what stood in its way.
bool not_held_now(Run& run, const Transfer& t, uint16_t part, const char* reason) {
  log_line(run, format("!*!* File %s: part %u of %u cannot be held now (%s); it stays for the "
                       "next run",
                       transfer_text(t).c_str(), unsigned{part}, unsigned{t.parts}, reason));
  return false;
}

bool same_version(const Transfer& a, const Transfer& b) {
  return a.parts == b.parts && a.file_time == b.file_time;
}

// The files of a transfer, parts first: a run cut off while it moves them
// leaves the index, and with it a transfer that is set aside again.
std::vector<std::string> files_of(const CatalogueEntry& e) {
  std::vector<std::string> names;
  for (const auto& [n, stored] : e.parts) names.push_back(transfer_part_path(e.transfer.id, n));
  names.push_back(transfer_index_path(e.transfer.id));
  return names;
}

// The id a transfer's files take in BADLINK\: its own where BADLINK\ holds
// no index of that id (files there without one are of this transfer, from a
// setting aside that was cut off), else one drawn from it in a fixed order,
// so that a run that does it again picks the same.
std::string badlink_id(Run& run, HostQueue* queue, const std::string& id) {
  if (!run.fs.is_directory("BADLINK")) run.fs.make_directory("BADLINK");
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string candidate = id;
  uint32_t h = 2166136261u;
  for (char c : id) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  for (int k = 0; k < 400; ++k) {
    const std::string index = "BADLINK\\" + candidate + ".VLT";
    if (!is_device_base(candidate) && !run.fs.exists(index) &&
        !(queue && queue->place_queued_as(index)))
      return candidate;
    h = h * 1103515245u + 12345u;
    candidate.clear();
    for (int i = 0; i < 3; ++i) candidate += kChars[(h >> (8 * i)) % 36];
  }
  return candidate;
}

std::string badlink_name(const std::string& bid, const std::string& path) {
  const std::string name = path.substr(path.find('\\') + 1);
  return "BADLINK\\" + dos_upper(bid + name.substr(std::min<size_t>(3, name.size())));
}

// Moves every file of a transfer into BADLINK\ now, for the sysop. False
// when not all of them could be moved: the transfer then stays.
bool set_aside_now(Run& run, const CatalogueEntry& e, const std::string& why) {
  const Transfer& t = e.transfer;
  const std::string bid = badlink_id(run, nullptr, t.id);
  unsigned moved = 0;
  bool all = true;
  for (const std::string& path : files_of(e)) {
    const std::string to = badlink_name(bid, path);
    if (!run.fs.exists(path)) continue;
    if (run.fs.rename_new(path, to)) {
      ++moved;
    } else {
      all = false;
    }
  }
  run.fs.sync_directory("BADLINK");
  run.fs.sync_directory(kTransferDir);
  log_line(run, all ? format("!*!* File %s: %s; its %u file(s) are in BADLINK\\ as %s*.*",
                             transfer_text(t).c_str(), why.c_str(), moved, bid.c_str())
                    : format("!*!* File %s: %s; its files could not all be moved to BADLINK\\ "
                             "and stay in %s\\ as %s*.*",
                             transfer_text(t).c_str(), why.c_str(), kTransferDir, t.id.c_str()));
  return all;
}

// The same with the commit: a run cut off before it, or in its steps, ends
// as a run that was not, and the log line is written only once it is done.
void set_aside_with_commit(Run& run, HostQueue& queue, TransferCatalogue& catalogue,
                           CatalogueEntry& e, const std::string& why) {
  const Transfer& t = e.transfer;
  const std::string bid = badlink_id(run, &queue, t.id);
  const std::vector<std::string> files = files_of(e);
  for (const std::string& path : files) queue.place_after_commit(path, badlink_name(bid, path));
  catalogue.leaving(e, badlink_name(bid, transfer_index_path(t.id)));
  queue.append_line_after_commit(
      run.network_log, format("!*!* File %s: %s; its %zu file(s) are in BADLINK\\ as %s*.*",
                              transfer_text(t).c_str(), why.c_str(), files.size(), bid.c_str()));
}

// Writes one part whole, after its packet's header, under its work name;
// the commit that marks its packet renames it over any copy held, so that a
// part under its own name is whole and its packet handled.
bool store_part(Run& run, HostQueue& queue, CatalogueEntry& e, uint64_t catalogue_batch,
                const PacketHeader& header, uint16_t part, std::string_view payload) {
  const std::string work = part_work_path(e.transfer.id, part);
  File f = File::open(run.fs, work, OpenMode::Create, Share::DenyWrite);
  if (!f) return false;
  const DosFileTime now = pack_dos_time(run.sys.local_time());
  bool ok = f.write(header.raw) && f.write(payload) && f.set_time(now);
  ok = f.close() && ok;
  if (!ok) {
    run.fs.remove(work);
    return false;
  }
  queue.replace_after_commit(work, transfer_part_path(e.transfer.id, part));
  e.parts[part] = StoredPart{kPartHead + payload.size(), now, true, catalogue_batch};
  return true;
}

enum class Joined { Done, NotWhole, Failed };

// Joins the parts in number order into `join_path`, each checked whole
// against the length its header gives; `size` gets the sum of theirs. A
// part that is not whole is dropped, to be taken again from its packet.
Joined join_parts(Run& run, CatalogueEntry& e, const std::string& join_path, uint64_t& size,
                  std::vector<std::string>& headers) {
  const Transfer& t = e.transfer;
  File out = File::open(run.fs, join_path, OpenMode::Create, Share::DenyWrite);
  if (!out) return Joined::Failed;
  size = 0;
  bool ok = true;
  std::string block;
  for (uint32_t n = 1; n <= t.parts && ok; ++n) {
    const auto held = e.parts.find(static_cast<uint16_t>(n));
    if (held == e.parts.end()) return Joined::Failed;
    const std::string part_path = held->second.pending
                                      ? part_work_path(t.id, static_cast<uint16_t>(n))
                                      : transfer_part_path(t.id, static_cast<uint16_t>(n));
    File in = File::open(run.fs, part_path, OpenMode::Read, Share::DenyNone);
    const std::optional<uint64_t> part_size = in ? in.size() : std::nullopt;
    ok = part_size && *part_size <= kPartHead + kFilePartSize &&
         in.read_exact(block, static_cast<size_t>(*part_size));
    if (!ok) break;
    const bool whole = block.size() >= kPartHead &&
                       HeaderImage(std::string_view(block).substr(0, kPartHead)).length() ==
                           kEnvelopeBytes + (block.size() - kPartHead);
    if (!whole) {
      in.close();
      out.close();
      run.fs.remove(join_path);
      run.fs.remove(part_path);
      e.parts.erase(static_cast<uint16_t>(n));
      log_line(run, format("!*!* File %s: part %u of %u held is not whole; it is taken again "
                           "from its packet",
                           transfer_text(t).c_str(), n, unsigned{t.parts}));
      return Joined::NotWhole;
    }
    ok = out.write(std::string_view(block).substr(kPartHead));
    headers.push_back(block.substr(0, kPartHead));
    size += block.size() - kPartHead;
  }
  ok = ok && out.set_time(t.file_time);
  ok = out.close() && ok;
  if (!ok) {
    run.fs.remove(join_path);
    return Joined::Failed;
  }
  return Joined::Done;
}

// The file of a transfer that begins and ends with one part, joined from
// its packet: it needs no part file and no index of its own, only an id.
// Checked whole as a held part is.
Joined join_only_part(Run& run, const Transfer& t, const std::string& join_path,
                      const PacketHeader& header, std::string_view payload, uint64_t& size,
                      std::vector<std::string>& headers) {
  if (HeaderImage(header.raw).length() != kEnvelopeBytes + payload.size()) {
    log_line(run, format("!*!* File %s: part 1 of 1 held is not whole; it is taken again "
                         "from its packet",
                         transfer_text(t).c_str()));
    return Joined::NotWhole;
  }
  File out = File::open(run.fs, join_path, OpenMode::Create, Share::DenyWrite);
  if (!out) return Joined::Failed;
  bool ok = out.write(payload) && out.set_time(t.file_time);
  ok = out.close() && ok;
  if (!ok) {
    run.fs.remove(join_path);
    return Joined::Failed;
  }
  size = payload.size();
  headers.push_back(header.raw.substr(0, kPartHead));
  return Joined::Done;
}

// The name the finished file takes, and the extension its record shows;
// none when the name and all 999 numbered names are taken. A name another
// file takes with the same commit is taken.
struct Target {
  std::string path;
  std::string ext;
};
// A walk's own catalogue knows every name its batch puts in the upload
// directory; one made for a single part asks the queue.
std::optional<Target> choose_target(Run& run, const HostQueue* queue, TransferCatalogue& catalogue,
                                    const std::string& upload_path, const UploadNames& names) {
  auto free = [&](const std::string& path) {
    return !catalogue.targets().contains(dos_upper(path)) &&
           !(queue && (queue->place_queued_as(path) || queue->replacement_of(path))) &&
           !run.fs.exists(path);
  };
  const std::string final_path = upload_path + names.local;
  if (free(final_path)) {
    // ".%-3s" of what follows the dot; a name without one has no extension.
    const std::string ext =
        names.ext.empty() ? std::string() : format(".%-3s", names.ext.substr(1).c_str());
    return Target{final_path, ext};
  }
  for (int n = 0; n < kNumberedNames; ++n) {
    const std::string numbered = upload_path + format("%s.%d", names.base.c_str(), n);
    if (free(numbered)) return Target{numbered, format(".%-3d", n)};
  }
  return std::nullopt;
}

FileRecord new_record(Run& run, const PacketHeader& packet, const LinkEnvelope& envelope,
                      uint64_t size, uint32_t now) {
  FileRecord r;
  r.set_description(description_of(envelope));
  r.set_upload_date(today_text(run.sys.local_time()));
  r.set_uploaded_by(format("%u@%u %s", unsigned{packet.from_user()}, unsigned{packet.from_node()},
                           run.current_network().name().c_str()));
  r.set_byte_127(0);
  r.set_downloads(0);
  r.set_owner_node(packet.from_node());
  r.set_owner_user(packet.from_user());
  r.set_word_134(0);
  r.set_upload_time(now);
  r.set_size(static_cast<uint32_t>(size));
  return r;
}

enum class Listing { Enter, NotEntered, Failed };

// Whether the upload directory's list (as the batch leaves it so far) takes
// a new record: a missing or empty list gets a fresh header record, one
// without a header record is left alone.
Listing list_takes_entry(Run& run, const HostQueue* queue, const std::string& list_path) {
  const std::string base_path =
      queue ? queue->replacement_of(list_path).value_or(list_path) : list_path;
  if (!run.fs.exists(base_path)) return Listing::Enter;
  File list = File::open(run.fs, base_path, OpenMode::Read, Share::DenyWrite);
  const std::optional<uint64_t> n = list ? list.size() : std::nullopt;
  if (!n) return Listing::Failed;
  if (*n == 0) return Listing::Enter;
  std::optional<FileRecord> h = read_file_record(list, 0);
  return h && h->is_list_header() ? Listing::Enter : Listing::NotEntered;
}

bool queue_receipts(Run& run, HostQueue& queue, const PacketHeader& packet,
                    const std::string& shown) {
  const unsigned own = run.current_network().node();
  const std::string net = run.current_network().name();
  return send_ssm(run, queue,
                  format("Received File %s by @%u.%s [via Vorlix %s]", shown.c_str(),
                         unsigned{packet.from_node()}, net.c_str(), kVersionText),
                  static_cast<uint16_t>(own)) &&
         send_ssm(run, queue,
                  format("@%u.%s Received File %s [via Vorlix %s]", own, net.c_str(), shown.c_str(),
                         kVersionText),
                  packet.from_node());
}

// Every part is there: the file's place, its record, its notices and the
// end of the transfer, all with the commit. False when it cannot be done
// now (nothing of it is then queued; the parts stay). A transfer held (`e`)
// is joined from its parts; one of a single part that just came (none held,
// `only` its payload) from the packet.
bool finish_file(Run& run, HostQueue& queue, TransferCatalogue& catalogue, bool standalone,
                 const DirectoryRecord& dir, const Transfer& t, CatalogueEntry* e,
                 const PacketHeader& packet, const LinkEnvelope& envelope, uint16_t part,
                 std::string_view only = {}) {
  const HostQueue* asked = standalone ? &queue : nullptr;
  const UploadNames names = upload_names(t.name);
  const std::string join_path = dir.path() + t.id + ".VLJ";
  uint64_t size = 0;
  std::vector<std::string> headers;
  const Joined joined = e ? join_parts(run, *e, join_path, size, headers)
                          : join_only_part(run, t, join_path, packet, only, size, headers);
  if (joined == Joined::NotWhole) return true;
  if (joined == Joined::Failed)
    return not_held_now(run, t, part, "the upload directory cannot be written");
  const std::optional<Target> target = choose_target(run, asked, catalogue, dir.path(), names);
  if (!target) {
    run.fs.remove(join_path);
    log_line(run, format("!*!* File %s: every name for it is taken in %s; its parts stay in "
                         "%s\\",
                         transfer_text(t).c_str(), dir.path().c_str(), kTransferDir));
    return true;
  }
  const std::string list_path = file_list_path(run, dir);
  const Listing listing = list_takes_entry(run, asked, list_path);
  if (listing == Listing::Failed) {
    run.fs.remove(join_path);
    return not_held_now(run, t, part, "the upload list cannot be written");
  }
  const HostQueue::Savepoint before = queue.savepoint();
  const std::string shown = shown_name(envelope.file_name());
  if (!queue_receipts(run, queue, packet, shown)) {
    queue.roll_back(before);
    run.fs.remove(join_path);
    return not_held_now(run, t, part, "the notices cannot be queued");
  }
  if (listing == Listing::Enter) {
    const uint32_t now = static_cast<uint32_t>(run.sys.now());
    catalogue.list_entry(list_path, {new_record(run, packet, envelope, size, now),
                                     format("%-8s%s", names.base.c_str(), target->ext.c_str())});
  }
  // Renamed over its name with the commit's write-backs, a step that is
  // done again until it is done.
  queue.replace_after_commit(join_path, target->path);
  catalogue.targets().insert(dos_upper(target->path));
  if (e) {
    for (const auto& [n, stored] : e->parts) queue.remove_after_commit(transfer_part_path(t.id, n));
    queue.remove_after_commit(transfer_index_path(t.id));
  }
  queue.write_after_commit(finished_record_path(t.id),
                           finished_record_text(t, run.sys.now(), headers));
  if (e) catalogue.leaving(*e, "");
  return true;
}

std::string current_network_name(Run& run) {
  return run.current_network().name();
}

// A transfer larger than the sysop allows: its part goes to BADLINK\ as
// the packet it came in, logged once for the transfer in this run.
bool refuse_too_large(Run& run, HostQueue& queue, TransferCatalogue& catalogue, const Transfer& t,
                      const PacketHeader& header, const LinkEnvelope& envelope,
                      std::string_view payload) {
  if (!run.fs.is_directory("BADLINK")) run.fs.make_directory("BADLINK");
  std::optional<std::string> name;
  for (int attempt = 0; attempt < 20 && !name; ++attempt) {
    name = make_unique_packet_name(run.fs, "BADLINK\\");
    if (name && catalogue.targets().contains(dos_upper(*name))) name.reset();
  }
  if (!name) return not_held_now(run, t, envelope.part(), "BADLINK\\ cannot be written");
  catalogue.targets().insert(dos_upper(*name));
  queue.write_after_commit(*name, header.raw + envelope.raw + std::string(payload));
  if (catalogue.refused().insert({dos_upper(t.network), t.node, t.name}).second) {
    log_line(run, format("!*!* File %s: %u part(s) of up to 32000 bytes are more than "
                         "MAXFILE=%u KiB; refused, its parts go to BADLINK\\",
                         transfer_text(t).c_str(), unsigned{t.parts},
                         unsigned{run.settings.max_file_kib}));
  }
  return true;
}

bool receive_part(Run& run, HostQueue& queue, TransferCatalogue& catalogue, bool standalone,
                  const PacketHeader& header, const LinkEnvelope& envelope,
                  std::string_view payload) {
  const std::string shown = shown_name(envelope.file_name());
  const uint16_t part = envelope.part(), parts = envelope.parts();
  log_line(run, format("+Got file %s [via Vorlix %s], part %u of %u", shown.c_str(), kVersionText,
                       unsigned{part}, unsigned{parts}));
  if (run.settings.verbose)
    show_status(run.out, format("Analyzing File/Unpacking #%u/%u, %s..", unsigned{part},
                                unsigned{parts}, shown.c_str()));
  Transfer wanted;
  wanted.network = current_network_name(run);
  wanted.node = header.from_node();
  wanted.name = envelope.file_name();
  wanted.parts = parts;
  wanted.file_time = envelope.file_time();
  if (run.settings.upload_directory >= run.dirs.size()) {
    show_status(run.out,
                format("ERROR: No upload directory #%u.", unsigned{run.settings.upload_directory}));
    return not_held_now(run, wanted, part, "no upload directory");
  }
  if (part == 0 || part > parts || payload.size() > kFilePartSize) {
    log_line(run, format("!*!* File %s: part %u of %u (%zu bytes) cannot be, not taken",
                         transfer_text(wanted).c_str(), unsigned{part}, unsigned{parts},
                         payload.size()));
    return true;
  }
  const DirectoryRecord& dir = run.dirs[run.settings.upload_directory];
  // A transfer held that cannot be read may be this one: none is begun.
  if (!catalogue.load(standalone ? &queue : nullptr))
    return not_held_now(run, wanted, part, "FILEPART\\ cannot be read");
  if (catalogue.finished_before(wanted, part, header.raw)) {
    log_line(run, format("!  File %s: part %u of %u is in the file finished already",
                         transfer_text(wanted).c_str(), unsigned{part}, unsigned{parts}));
    return true;
  }

  // The transfer this part belongs to is the first in play of its version;
  // one whose last part came is over, and a later part begins a new one.
  // Older versions in play are set aside.
  CatalogueEntry* use = nullptr;
  std::vector<CatalogueEntry*> older;
  for (CatalogueEntry* e : catalogue.in_play(queue, wanted.network, wanted.node, wanted.name)) {
    if (e->leaving_to) continue;
    if (!same_version(e->transfer, wanted)) {
      older.push_back(e);
    } else if (!use) {
      use = e;
    }
  }
  for (CatalogueEntry* e : older)
    set_aside_with_commit(
        run, queue, catalogue, *e,
        format("a part of another version of it came (%u parts)", unsigned{parts}));
  if (!use) {
    if (uint64_t{parts} * kFilePartSize > uint64_t{run.settings.max_file_kib} * 1024)
      return refuse_too_large(run, queue, catalogue, wanted, header, envelope, payload);
    if (parts == 1) {
      // Begun and ended by this part: the file is joined from the packet,
      // under an id taken in this run only (its finished record holds it
      // once the commit is done).
      if (!run.fs.is_directory(kTransferDir) && !run.fs.make_directory(kTransferDir))
        return not_held_now(run, wanted, part, "FILEPART\\ cannot be written");
      const std::optional<std::string> id = draw_transfer_id(run, catalogue);
      if (!id) return not_held_now(run, wanted, part, "FILEPART\\ cannot be written");
      catalogue.use_id(*id);
      wanted.id = *id;
      return finish_file(run, queue, catalogue, standalone, dir, wanted, nullptr, header, envelope,
                         part, payload);
    }
    use = create_transfer(run, queue, catalogue, wanted);
    if (!use) return not_held_now(run, wanted, part, "FILEPART\\ cannot be written");
  }
  if (!store_part(run, queue, *use, catalogue.batch(), header, part, payload))
    return not_held_now(run, use->transfer, part, "FILEPART\\ cannot be written");
  if (use->parts.size() < use->transfer.parts) return true;
  return finish_file(run, queue, catalogue, standalone, dir, use->transfer, use, header, envelope,
                     part);
}

}  // namespace

std::string upload_file_name(std::string_view remote) {
  std::string name = unpadded_file_name(remote.substr(0, remote.find('\0')));
  name.erase(0, dos_name_start(name));
  for (char& c : name) {
    if (!allowed_in_name(c)) c = '_';
  }
  for (char& c : name) {
    if (c != '.') break;
    c = '_';
  }
  name = dos_upper(cut_to_8_3(name));
  const size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  if (base.empty()) base.push_back('_');
  if (is_device_base(base)) {
    base.insert(base.begin(), '_');
    base.resize(std::min<size_t>(base.size(), 8));
  }
  return base + ext;
}

bool receive_file_part(Run& run, HostQueue& queue, TransferCatalogue& catalogue,
                       const PacketHeader& header, const LinkEnvelope& envelope,
                       std::string_view payload) {
  return receive_part(run, queue, catalogue, false, header, envelope, payload);
}

bool receive_file_part(Run& run, HostQueue& queue, const PacketHeader& header,
                       const LinkEnvelope& envelope, std::string_view payload) {
  TransferCatalogue catalogue(run);
  const HostQueue::Savepoint before = queue.savepoint();
  const bool taken = receive_part(run, queue, catalogue, true, header, envelope, payload);
  if (!catalogue.before_commit(queue)) {
    queue.roll_back(before);
    return false;
  }
  return taken;
}

void tidy_transfers(Run& run) {
  const std::tm today = run.sys.local_time();
  TransferCatalogue catalogue(run);
  catalogue.load();
  for (CatalogueEntry* e : catalogue.all()) {
    std::optional<DosFileTime> newest = e->index_time;
    for (const auto& [n, stored] : e->parts) {
      if (!newest || later(stored.time, *newest)) newest = stored.time;
    }
    if (!newest) continue;
    const uint32_t idle = days_between(unpack_dos_time(*newest), today);
    if (idle < kTransferIdleDays) continue;
    set_aside_now(run, *e,
                  format("no part for %u days, %zu of %u part(s) held", idle, e->parts.size(),
                         unsigned{e->transfer.parts}));
  }
  // Remote systems fill FILEPART\ and BADLINK\: said once a day while they
  // hold too much (the day of the last saying kept in FILEPART\SIZE.VLD).
  std::string warnings;
  for (const char* d : {kTransferDir, "BADLINK"}) {
    const std::string line = held_bytes_warning(run, d);
    if (!line.empty()) warnings += "!*!* " + line + "\n";
  }
  const std::string stamp = std::string(kTransferDir) + "\\SIZE.VLD";
  const std::string day = today_text(today);
  if (!warnings.empty()) {
    File f = File::open(run.fs, stamp, OpenMode::Read, Share::DenyNone);
    std::string said;
    const std::optional<uint64_t> n = f ? f.size() : std::nullopt;
    if (!n || *n > 64 || !f.read_exact(said, static_cast<size_t>(*n))) said.clear();
    f.close();
    if (said != day) {
      size_t at = 0;
      while (at < warnings.size()) {
        const size_t nl = warnings.find('\n', at);
        log_line(run, warnings.substr(at, nl - at));
        at = nl + 1;
      }
      if (run.fs.is_directory(kTransferDir) || run.fs.make_directory(kTransferDir)) {
        File out = File::open(run.fs, stamp, OpenMode::Create, Share::DenyWrite);
        if (out) {
          out.write(day);
          out.close();
        }
      }
    }
  }
  // Records of finished files that earlier versions kept.
  for (const FinishedTransfer& f : read_finished(run)) {
    if (run.sys.now() - f.at >= int64_t{kTransferIdleDays} * 24 * 60 * 60)
      run.fs.remove(finished_record_path(f.transfer.id));
  }
  // Work files of runs that were cut off before their commit.
  // (One a commit whose record stays names is that commit's, and stays.)
  sweep_files_no_record_names(run, kTransferDir, "*.VL$");
  sweep_write_work_files(run, kTransferDir);
  if (run.settings.upload_directory < run.dirs.size()) {
    sweep_files_no_record_names(run, run.dirs[run.settings.upload_directory].path(), "*.VLJ");
  }
  sweep_write_work_files(run, run.config.data_dir());
}

}  // namespace vorlix
