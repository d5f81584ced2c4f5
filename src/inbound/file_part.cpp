// File part reassembly.
#include "inbound/file_part.h"

#include <algorithm>
#include <array>
#include <optional>

#include "console/file_helpers.h"
#include "console/output.h"
#include "console/version.h"
#include "hostdata/file_list.h"
#include "linking/text_files.h"
#include "packets/file_parts.h"
#include "packets/outbound.h"
#include "platform/format.h"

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

// The names one transfer uses in the upload directory.
struct UploadNames {
  std::string local;  // the file's name there, "FOO.ZIP"
  std::string base;   // "FOO"
  std::string ext;    // ".ZIP", or "" without one
  std::string part_file;
};

UploadNames upload_names(const std::string& upload_path, std::string_view remote) {
  UploadNames n;
  n.local = upload_file_name(remote);
  const size_t dot = n.local.find('.');
  n.base = n.local.substr(0, dot);
  n.ext = dot == std::string::npos ? std::string() : n.local.substr(dot);
  n.part_file = upload_path + n.base + ".TMP";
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

// The last `tail.size()` bytes of the open file are these.
bool file_ends_with(File& file, uint64_t size, std::string_view tail) {
  if (size < tail.size() || !file.seek(size - tail.size())) return false;
  std::string got;
  return file.read_exact(got, tail.size()) && got == tail;
}

bool same_contents(Run& run, std::string_view a, std::string_view b) {
  File fa = File::open(run.fs, a, OpenMode::Read, Share::DenyNone);
  File fb = File::open(run.fs, b, OpenMode::Read, Share::DenyNone);
  if (!fa || !fb || fa.size() != fb.size()) return false;
  std::string ba(65536, '\0'), bb(65536, '\0');
  for (;;) {
    const size_t na = fa.read(ba.data(), ba.size());
    const size_t nb = fb.read(bb.data(), bb.size());
    if (na != nb || fa.error() || fb.error()) return false;
    if (na == 0) return true;
    if (std::string_view(ba.data(), na) != std::string_view(bb.data(), nb)) return false;
  }
}

enum class Stored { Appended, AlreadyThere, OutOfOrder, Failed };

// Puts the payload on the part file where it belongs. `size` is what the
// part file then holds.
Stored store_part(Run& run, HostQueue& queue, const UploadNames& names,
                  const LinkEnvelope& envelope, std::string_view payload, uint64_t& size) {
  const uint16_t part = envelope.part();
  const bool existed = run.fs.exists(names.part_file);
  size = 0;
  if (!existed && part != 1) return Stored::OutOfOrder;
  File file = File::open(run.fs, names.part_file, OpenMode::Update, Share::DenyWrite);
  if (!file) {
    append_log(run.out, run.fs, run.network_log,
               format("!*!* Cannot open %s; the part stays in local.net for the host",
                      path_and_reason(run.fs, names.part_file).c_str()));
    show_status(run.out,
                format("ERROR: Cannot open %s", run.fs.shown_path(names.part_file).c_str()));
    return Stored::Failed;
  }
  const std::optional<uint64_t> had_size = file.size();
  if (!had_size) return Stored::Failed;
  uint64_t had = *had_size;
  const uint64_t expected = uint64_t{part - 1u} * kFilePartSize;
  if (part != 1 && had != expected) {
    size = had;
    // The same part taken in by a run that ended before its packet was let go.
    if (had == expected + payload.size() && file_ends_with(file, had, payload))
      return Stored::AlreadyThere;
    return Stored::OutOfOrder;
  }
  if (part == 1) {
    if (!file.resize(0)) return Stored::Failed;
    had = 0;
  }
  // A part that finishes the file is synced now, before the file takes its
  // name; the others once, with the commit that lets their packets go.
  const bool last = part == envelope.parts();
  const bool ok = file.seek(had) && file.write(payload) && file.set_time(envelope.file_time()) &&
                  (!last || file.sync()) && file.close();
  if (!ok) {
    // Back to what it held, or gone when this run made it.
    if (!file.is_open())
      file = File::open(run.fs, names.part_file, OpenMode::Update, Share::DenyWrite);
    if (file && file.resize(had)) file.close();
    if (!existed || part == 1) run.fs.remove(names.part_file);
    append_log(run.out, run.fs, run.network_log,
               format("!*!* Cannot write %s; the part stays in local.net for the host",
                      run.fs.shown_path(names.part_file).c_str()));
    show_status(run.out,
                format("ERROR: Cannot write %s", run.fs.shown_path(names.part_file).c_str()));
    return Stored::Failed;
  }
  if (!last) queue.sync_before_commit(names.part_file);
  size = had + payload.size();
  return Stored::Appended;
}

// The name the finished file takes, and the extension its record shows;
// none when the name and all 999 numbered names are taken.
struct Target {
  std::string path;
  std::string ext;
};
std::optional<Target> choose_target(Run& run, const std::string& upload_path,
                                    const UploadNames& names) {
  const std::string final_path = upload_path + names.local;
  if (!run.fs.exists(final_path)) {
    // ".%-3s" of what follows the dot; a name without one has no extension.
    const std::string ext =
        names.ext.empty() ? std::string() : format(".%-3s", names.ext.substr(1).c_str());
    return Target{final_path, ext};
  }
  for (int n = 0; n < kNumberedNames; ++n) {
    const std::string numbered = upload_path + format("%s.%d", names.base.c_str(), n);
    if (!run.fs.exists(numbered)) return Target{numbered, format(".%-3d", n)};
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

// The newest record of the list describes this very transfer.
bool is_this_transfer(const FileRecord& r, const PacketHeader& packet, const LinkEnvelope& envelope,
                      uint64_t size) {
  return r.owner_node() == packet.from_node() && r.owner_user() == packet.from_user() &&
         r.size() == size && r.description() == description_of(envelope).substr(0, 58);
}

enum class Listing { Entered, AlreadyListed, Duplicate, NotEntered, Failed };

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

// Enters the record first in the upload directory's list, through a work
// file, so that a run ended at any point leaves the old list or the new one.
// A missing or empty list gets a fresh header record.
Listing enter_in_list(Run& run, const DirectoryRecord& dir, const PacketHeader& packet,
                      const LinkEnvelope& envelope, const UploadNames& names, const Target& target,
                      uint64_t size) {
  const std::string list_path = file_list_path(run, dir);
  const uint32_t now = static_cast<uint32_t>(run.sys.now());
  const std::string padded = format("%-8s%s", names.base.c_str(), target.ext.c_str());
  File list;
  uint64_t list_size = 0;
  if (run.fs.exists(list_path)) {
    list = File::open(run.fs, list_path, OpenMode::Read, Share::DenyWrite);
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
  if (count > 0) {
    const std::optional<FileRecord> newest = read_file_record(list, 1);
    if (!newest) return Listing::Failed;
    if (is_this_transfer(*newest, packet, envelope, size)) {
      const std::string listed = unpadded_file_name(newest->file_name());
      if (newest->file_name() == padded && !run.fs.exists(target.path))
        return Listing::AlreadyListed;
      if (is_plain_file_name(listed) && same_contents(run, dir.path() + listed, names.part_file))
        return Listing::Duplicate;
    }
  }
  const FileRecord record = new_record(run, header, packet, envelope, padded, size, now);
  header.set_size(static_cast<uint32_t>(count + 1));
  header.set_upload_time(now);

  // The records shift down by one: the old record count + 1 (if any) is
  // covered, whatever lies after it is kept.
  const std::string work_path = run.config.data_dir() + "TEMP$$$.DIR";
  File work = File::open(run.fs, work_path, OpenMode::Create, Share::DenyWrite);
  const uint64_t records_end = (count + 1) * FileRecord::kSize;
  const uint64_t kept = records_end + FileRecord::kSize;
  const bool ok = work && work.write(header.raw) && work.write(record.raw) &&
                  copy_range(list, FileRecord::kSize, records_end, work) &&
                  copy_range(list, kept, list_size, work);
  list.close();
  if (!ok) {
    work.close();
    run.fs.remove(work_path);
    return Listing::Failed;
  }
  return commit_work_file(run, work, work_path, list_path) ? Listing::Entered : Listing::Failed;
}

void send_receipts(Run& run, HostQueue& queue, const PacketHeader& packet,
                   const std::string& shown) {
  const unsigned own = run.current_network().node();
  const std::string net = run.current_network().name();
  send_ssm(run, queue,
           format("Received File %s by @%u.%s [via Vorlix %s]", shown.c_str(),
                  unsigned{packet.from_node()}, net.c_str(), kVersionText),
           static_cast<uint16_t>(own));
  send_ssm(run, queue,
           format("@%u.%s Received File %s [via Vorlix %s]", own, net.c_str(), shown.c_str(),
                  kVersionText),
           packet.from_node());
}

// The newest file of the list is this transfer's, finished: the last part
// ends it.
bool was_finished(Run& run, const DirectoryRecord& dir, const PacketHeader& packet,
                  const LinkEnvelope& envelope, std::string_view payload) {
  File list = File::open(run.fs, file_list_path(run, dir), OpenMode::Read, Share::DenyNone);
  if (!list) return false;
  const std::optional<FileRecord> header = read_file_record(list, 0);
  const std::optional<FileRecord> newest = read_file_record(list, 1);
  if (!header || !header->is_list_header() || header->count() == 0 || !newest) return false;
  const uint64_t size = uint64_t{envelope.part() - 1u} * kFilePartSize + payload.size();
  const std::string name = unpadded_file_name(newest->file_name());
  if (!is_this_transfer(*newest, packet, envelope, size) || !is_plain_file_name(name)) return false;
  File file = File::open(run.fs, dir.path() + name, OpenMode::Read, Share::DenyNone);
  const std::optional<uint64_t> file_size = file ? file.size() : std::nullopt;
  return file_size == size && file_ends_with(file, size, payload);
}

bool finish_file(Run& run, HostQueue& queue, const DirectoryRecord& dir, const PacketHeader& packet,
                 const LinkEnvelope& envelope, const UploadNames& names, uint64_t size,
                 const std::string& shown) {
  const std::optional<Target> target = choose_target(run, dir.path(), names);
  if (target) {
    switch (enter_in_list(run, dir, packet, envelope, names, *target, size)) {
      case Listing::Failed:
        return false;
      case Listing::Duplicate:
        run.fs.remove(names.part_file);
        break;
      default:
        if (!run.fs.rename_new(names.part_file, target->path)) return false;
        run.fs.sync_directory(dir.path());
        break;
    }
  }
  send_receipts(run, queue, packet, shown);
  return true;
}

}  // namespace

std::string upload_file_name(std::string_view remote) {
  std::string name = unpadded_file_name(remote.substr(0, remote.find('\0')));
  const size_t sep = name.find_last_of("\\/:");
  if (sep != std::string::npos) name.erase(0, sep + 1);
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
  append_log(run.out, run.fs, run.network_log,
             format("+Got file %s [via Vorlix %s], part %u of %u", shown.c_str(), kVersionText,
                    unsigned{part}, unsigned{parts}));
  if (run.settings.verbose)
    show_status(run.out, format("Analyzing File/Unpacking #%u/%u, %s..", unsigned{part},
                                unsigned{parts}, shown.c_str()));
  if (run.settings.upload_directory >= run.dirs.size()) {
    show_status(run.out,
                format("ERROR: No upload directory #%u.", unsigned{run.settings.upload_directory}));
    append_log(run.out, run.fs, run.network_log,
               format("!*!* No upload directory #%u (UPDIR) in DIRS.DAT; the file is not taken in.",
                      unsigned{run.settings.upload_directory}));
    return false;
  }
  const DirectoryRecord& dir = run.dirs[run.settings.upload_directory];
  const UploadNames names = upload_names(dir.path(), envelope.file_name());
  if (part == 0 || part > parts) {
    append_log(run.out, run.fs, run.network_log,
               format("!*!* File %s: part %u of %u cannot be, not taken", shown.c_str(),
                      unsigned{part}, unsigned{parts}));
    return true;
  }
  uint64_t size = 0;
  switch (store_part(run, queue, names, envelope, payload, size)) {
    case Stored::Failed:
      return false;
    case Stored::OutOfOrder:
      if (part == parts && size == 0 && was_finished(run, dir, header, envelope, payload)) {
        // The last part again, from a run that finished the file but ended
        // before its notices were committed.
        send_receipts(run, queue, header, shown);
        return true;
      }
      append_log(run.out, run.fs, run.network_log,
                 format("!*!* File %s: part %u of %u does not follow the %llu bytes received, "
                        "not appended",
                        shown.c_str(), unsigned{part}, unsigned{parts},
                        static_cast<unsigned long long>(size)));
      return true;
    default:
      break;
  }
  if (part != parts) return true;
  return finish_file(run, queue, dir, header, envelope, names, size, shown);
}

}  // namespace vorlix
