// File part reassembly.
#include "inbound/file_part.h"

#include <algorithm>
#include <array>
#include <optional>
#include <random>

#include "console/file_helpers.h"
#include "console/output.h"
#include "console/version.h"
#include "hostdata/file_list.h"
#include "inbound/transfer_store.h"
#include "packets/file_parts.h"
#include "platform/dos_rules.h"
#include "platform/format.h"
#include "queue/outbound.h"

namespace vorlix {

namespace {

constexpr int kNumberedNames = 999;

bool is_device_name(std::string_view base) {
  static constexpr std::array<const char*, 6> kDevices = {"CON", "PRN",    "AUX",
                                                          "NUL", "CLOCK$", "CONFIG$"};
  for (const char* d : kDevices) {
    if (base == d) return true;
  }
  return base.size() == 4 && (base.substr(0, 3) == "COM" || base.substr(0, 3) == "LPT") &&
         base[3] >= '1' && base[3] <= '9';
}

bool allowed_in_name(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) return false;
  return std::string_view("\\/:*?\"<>|+,;=[]").find(c) == std::string_view::npos;
}

std::string random_text(size_t length) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::string s;
  for (size_t i = 0; i < length; ++i) s += kChars[rd() % 36];
  return s;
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

// Moves every file of a transfer into BADLINK\ (under its own id, or a fresh
// one where that is taken there), for the sysop. False when not all of them
// could be moved: the transfer then stays.
bool set_aside(Run& run, const Transfer& t, const std::string& why) {
  if (!run.fs.is_directory("BADLINK")) run.fs.make_directory("BADLINK");
  std::vector<std::string> names;
  for (const DirEntry& e : run.fs.find(std::string(kTransferDir) + "\\" + t.id + "*.*", false)) {
    names.push_back(e.name);
  }
  std::string id = t.id;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (run.fs.find("BADLINK\\" + id + "*.*", false).empty()) break;
    id = random_text(3);
  }
  // The parts first: a run cut off here leaves the index, and with it a
  // transfer that is set aside again.
  std::stable_partition(names.begin(), names.end(), [](const std::string& n) {
    return dos_upper(n).find(".VLT") == std::string::npos;
  });
  unsigned moved = 0;
  bool all = true;
  for (const std::string& name : names) {
    const std::string to =
        "BADLINK\\" + dos_upper(id + name.substr(std::min<size_t>(3, name.size())));
    if (run.fs.rename_new(std::string(kTransferDir) + "\\" + name, to)) {
      ++moved;
    } else {
      all = false;
    }
  }
  run.fs.sync_directory("BADLINK");
  run.fs.sync_directory(kTransferDir);
  log_line(run, all ? format("!*!* File %s: %s; its %u file(s) are in BADLINK\\ as %s*.*",
                             transfer_text(t).c_str(), why.c_str(), moved, id.c_str())
                    : format("!*!* File %s: %s; its files could not all be moved to BADLINK\\ "
                             "and stay in %s\\ as %s*.*",
                             transfer_text(t).c_str(), why.c_str(), kTransferDir, t.id.c_str()));
  return all;
}

// The transfer of this network, sender and name.
std::optional<Transfer> find_transfer(Run& run, const std::string& network, uint16_t node,
                                      const std::string& name) {
  for (Transfer& t : read_transfers(run)) {
    if (t.node == node && t.name == name && dos_upper(t.network) == dos_upper(network))
      return std::move(t);
  }
  return std::nullopt;
}

// Writes one part whole, after its packet's header; a part that cannot be
// written whole is not left behind half written.
bool store_part(Run& run, HostQueue& queue, const Transfer& t, const PacketHeader& header,
                uint16_t part, std::string_view payload) {
  const std::string path = transfer_part_path(t.id, part);
  File f = File::open(run.fs, path, OpenMode::Create, Share::DenyWrite);
  if (!f) return false;
  bool ok =
      f.write(header.raw) && f.write(payload) && f.set_time(pack_dos_time(run.sys.local_time()));
  PendingSync kept = f.close_for_sync();
  if (!ok || kept.failed()) {
    run.fs.remove(path);
    return false;
  }
  queue.sync_before_commit(path, std::move(kept));
  return true;
}

// Joins the parts in number order into `join_path`; its size, none when it
// cannot be written. `headers` gets the header each part came with, `kept`
// the file for its sync.
std::optional<uint64_t> join_parts(Run& run, const Transfer& t, const std::string& join_path,
                                   std::vector<std::string>& headers, PendingSync& kept) {
  File out = File::open(run.fs, join_path, OpenMode::Create, Share::DenyWrite);
  if (!out) return std::nullopt;
  uint64_t size = 0;
  bool ok = true;
  std::string block;
  headers.clear();
  for (uint32_t n = 1; n <= t.parts && ok; ++n) {
    File in = File::open(run.fs, transfer_part_path(t.id, static_cast<uint16_t>(n)), OpenMode::Read,
                         Share::DenyNone);
    const std::optional<uint64_t> part_size = in ? in.size() : std::nullopt;
    ok = part_size && *part_size >= kPartHead && *part_size <= kPartHead + kFilePartSize &&
         in.read_exact(block, static_cast<size_t>(*part_size)) &&
         out.write(std::string_view(block).substr(kPartHead));
    if (ok) {
      headers.push_back(block.substr(0, kPartHead));
      size += *part_size - kPartHead;
    }
  }
  ok = ok && out.set_time(t.file_time);
  kept = out.close_for_sync();
  if (!ok || kept.failed()) {
    run.fs.remove(join_path);
    return std::nullopt;
  }
  return size;
}

// A packet whose part went into a file already finished, come again because
// its mark was not committed with the finish.
bool already_finished(Run& run, const Transfer& wanted, uint16_t part, const PacketHeader& header) {
  for (const FinishedTransfer& f : read_finished(run)) {
    const Transfer& t = f.transfer;
    if (t.node != wanted.node || t.name != wanted.name ||
        dos_upper(t.network) != dos_upper(wanted.network) || t.parts != wanted.parts ||
        !(t.file_time == wanted.file_time))
      continue;
    for (const auto& [n, bytes] : f.headers) {
      if (n == part && bytes == header.raw) return true;
    }
  }
  return false;
}

// The name the finished file takes, and the extension its record shows;
// none when the name and all 999 numbered names are taken. A name another
// file takes with the same commit is taken.
struct Target {
  std::string path;
  std::string ext;
};
std::optional<Target> choose_target(Run& run, HostQueue& queue, const std::string& upload_path,
                                    const UploadNames& names) {
  auto free = [&](const std::string& path) {
    return !run.fs.exists(path) && !queue.place_queued_as(path);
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

FileRecord new_record(Run& run, const FileRecord& header, const PacketHeader& packet,
                      const LinkEnvelope& envelope, const std::string& padded, uint64_t size,
                      uint32_t now) {
  FileRecord r = header;
  r.set_file_name(padded);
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

// Copies bytes [from, to) of one file to the end of another, a block at a time.
bool copy_range(File& from_file, uint64_t from, uint64_t to, File& out) {
  if (from >= to) return true;
  if (!from_file.seek(from)) return false;
  std::string block(65536, '\0');
  while (from < to) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), to - from));
    if (from_file.read(block.data(), want) != want) return false;
    if (!out.write(std::string_view(block.data(), want))) return false;
    from += want;
  }
  return true;
}

enum class Listing { Queued, NotEntered, Failed };

// The upload directory's list with the new record first, written to a work
// file beside it and queued to replace it with the commit. It builds on
// what an earlier finish of the same batch queued. A missing or empty list
// gets a fresh header record; one without a header record is left alone.
Listing queue_list_entry(Run& run, HostQueue& queue, const DirectoryRecord& dir,
                         const FileRecord& record_template, const std::string& padded) {
  const std::string list_path = file_list_path(run, dir);
  const std::string base_path = queue.replacement_of(list_path).value_or(list_path);
  const uint32_t now = record_template.upload_time();
  File list;
  uint64_t list_size = 0;
  if (run.fs.exists(base_path)) {
    list = File::open(run.fs, base_path, OpenMode::Read, Share::DenyWrite);
    const std::optional<uint64_t> n = list ? list.size() : std::nullopt;
    if (!n) return Listing::Failed;
    list_size = *n;
  }
  FileRecord header = fresh_list_header(now);
  if (list_size > 0) {
    std::optional<FileRecord> h = read_file_record(list, 0);
    if (!h || !h->is_list_header()) return Listing::NotEntered;
    header = *h;
  }
  const uint64_t present = list_size / FileRecord::kSize ? list_size / FileRecord::kSize - 1 : 0;
  const uint64_t count = std::min<uint64_t>(header.count(), present);
  FileRecord record = record_template;
  // Bytes the header carries that the record does not name come from it.
  for (size_t i = 118; i < 127; ++i) record.raw[i] = header.raw[i];
  record.set_file_name(padded);
  header.set_size(static_cast<uint32_t>(count + 1));
  header.set_upload_time(now);

  // The records shift down by one: the old record count + 1 (if any) is
  // covered, whatever lies after it is kept.
  std::optional<HostQueue::Replacement> replacement = queue.replacement_file(list_path);
  if (!replacement) return Listing::Failed;
  File& work = replacement->file;
  const std::string work_path = replacement->work_path;
  const uint64_t records_end = (count + 1) * FileRecord::kSize;
  const uint64_t kept = records_end + FileRecord::kSize;
  bool ok = work.write(header.raw) && work.write(record.raw) &&
            copy_range(list, FileRecord::kSize, records_end, work) &&
            copy_range(list, kept, list_size, work);
  list.close();
  ok = work.close() && ok;
  if (!ok) {
    run.fs.remove(work_path);
    return Listing::Failed;
  }
  queue.replace_after_commit(work_path, list_path);
  return Listing::Queued;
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

// Every part is there: the file, its record, its notices and the end of the
// transfer, all with the commit. False when it cannot be done now (nothing
// of it is then queued; the parts stay).
bool finish_file(Run& run, HostQueue& queue, const DirectoryRecord& dir, const Transfer& t,
                 const PacketHeader& packet, const LinkEnvelope& envelope, uint16_t part) {
  const UploadNames names = upload_names(t.name);
  const std::string join_path = dir.path() + t.id + ".VLJ";
  std::vector<std::string> headers;
  PendingSync joined;
  const std::optional<uint64_t> size = join_parts(run, t, join_path, headers, joined);
  if (!size) return not_held_now(run, t, part, "the upload directory cannot be written");
  const std::optional<Target> target = choose_target(run, queue, dir.path(), names);
  if (!target) {
    run.fs.remove(join_path);
    log_line(run, format("!*!* File %s: every name for it is taken in %s; its parts stay in "
                         "%s\\",
                         transfer_text(t).c_str(), dir.path().c_str(), kTransferDir));
    return true;
  }
  const HostQueue::Savepoint before = queue.savepoint();
  const std::string shown = shown_name(envelope.file_name());
  if (!queue_receipts(run, queue, packet, shown)) {
    queue.roll_back(before);
    run.fs.remove(join_path);
    return not_held_now(run, t, part, "the notices cannot be queued");
  }
  const uint32_t now = static_cast<uint32_t>(run.sys.now());
  const FileRecord record =
      new_record(run, FileRecord{}, packet, envelope, std::string(), *size, now);
  const std::string padded = format("%-8s%s", names.base.c_str(), target->ext.c_str());
  if (queue_list_entry(run, queue, dir, record, padded) == Listing::Failed) {
    queue.roll_back(before);
    run.fs.remove(join_path);
    return not_held_now(run, t, part, "the upload list cannot be written");
  }
  queue.sync_before_commit(join_path, std::move(joined));
  queue.place_after_commit(join_path, target->path);
  for (uint32_t n = 1; n <= t.parts; ++n)
    queue.remove_after_commit(transfer_part_path(t.id, static_cast<uint16_t>(n)));
  queue.remove_after_commit(transfer_index_path(t.id));
  queue.write_after_commit(finished_record_path(t.id),
                           finished_record_text(t, run.sys.now(), headers));
  return true;
}

std::string current_network_name(Run& run) {
  return run.current_network().name();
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
  if (is_device_name(base)) {
    base.insert(base.begin(), '_');
    base.resize(std::min<size_t>(base.size(), 8));
  }
  return base + ext;
}

bool receive_file_part(Run& run, HostQueue& queue, const PacketHeader& header,
                       const LinkEnvelope& envelope, std::string_view payload) {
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
  if (already_finished(run, wanted, part, header)) {
    log_line(run, format("!  File %s: part %u of %u is in the file finished already",
                         transfer_text(wanted).c_str(), unsigned{part}, unsigned{parts}));
    return true;
  }

  std::optional<Transfer> held = find_transfer(run, wanted.network, wanted.node, wanted.name);
  if (held && queue.removal_queued(transfer_index_path(held->id))) {
    // It is finished with the commit to come: this part is one it holds,
    // sent again, unless it is of a new version of the file.
    if (held->parts == parts && held->file_time == envelope.file_time()) return true;
    held.reset();
  } else if (held && (held->parts != parts || !(held->file_time == envelope.file_time()))) {
    if (!set_aside(run, *held,
                   format("a part of another version of it came (%u parts)", unsigned{parts})))
      return not_held_now(run, wanted, part, "the older version cannot be set aside");
    held.reset();
  }
  if (!held) {
    if (!create_transfer(run, queue, wanted))
      return not_held_now(run, wanted, part, "FILEPART\\ cannot be written");
    held = wanted;
  }
  if (!store_part(run, queue, *held, header, part, payload))
    return not_held_now(run, *held, part, "FILEPART\\ cannot be written");

  const HeldParts have = held_parts(run, *held);
  if (have.numbers.size() < held->parts) return true;
  return finish_file(run, queue, dir, *held, header, envelope, part);
}

void tidy_transfers(Run& run) {
  const std::tm today = run.sys.local_time();
  for (const Transfer& t : read_transfers(run)) {
    const HeldParts have = held_parts(run, t);
    if (!have.newest) continue;
    const uint32_t idle = days_between(unpack_dos_time(*have.newest), today);
    if (idle < kTransferIdleDays) continue;
    set_aside(run, t,
              format("no part for %u days, %zu of %u part(s) held", idle, have.numbers.size(),
                     unsigned{t.parts}));
  }
  for (const FinishedTransfer& f : read_finished(run)) {
    if (run.sys.now() - f.at >= int64_t{kTransferIdleDays} * 24 * 60 * 60)
      run.fs.remove(finished_record_path(f.transfer.id));
  }
  // Work files of runs that were cut off before their commit.
  for (const DirEntry& e : run.fs.find(std::string(kTransferDir) + "\\*.VL$", false))
    run.fs.remove(std::string(kTransferDir) + "\\" + e.name);
  sweep_write_work_files(run, kTransferDir);
  if (run.settings.upload_directory < run.dirs.size()) {
    const std::string up = run.dirs[run.settings.upload_directory].path();
    for (const DirEntry& e : run.fs.find(up + "*.VLJ", false)) run.fs.remove(up + e.name);
  }
  sweep_write_work_files(run, run.config.data_dir());
}

}  // namespace vorlix
