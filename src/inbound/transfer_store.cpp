// The file sets of FILEPART\: their index and their parts.
#include "inbound/transfer_store.h"

#include <algorithm>
#include <random>

#include "console/file_helpers.h"
#include "inbound/transfer_catalogue.h"
#include "platform/bytes.h"
#include "platform/dos_rules.h"
#include "platform/format.h"

namespace vorlix {

namespace {

// Turns transfers into the text of their index and finished records and back, and names, creates
// and measures the files in the transfer directory. Both record kinds share five field lines,
// written by transfer_index_text and read by transfer_fields; the parsers refuse a text that is
// cut short or out of order. A new transfer goes through create_transfer: an id is drawn against
// the catalogue, the index is written under a work name and renamed, its sync is handed to the
// queue, and only then does the catalogue get the entry.
constexpr char kHeading[] = "VORLIX transfer 1";
constexpr size_t kIdLength = 3;
constexpr char kIdChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string dir_prefix() {
  return std::string(kTransferDir) + "\\";
}

// Takes lower case only, as %04x writes it; an upper-case digit makes hex16 give none.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A decimal number of at most `digits` digits, no sign, no blanks.
std::optional<uint32_t> decimal(std::string_view s, size_t digits) {
  // Five digits still allow 99999, so callers that need 16 bits check against 0xFFFF themselves.
  if (s.empty() || s.size() > digits) return std::nullopt;
  uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n;
}

std::optional<uint16_t> hex16(std::string_view s) {
  if (s.size() != 4) return std::nullopt;
  uint16_t n = 0;
  for (char c : s) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    n = static_cast<uint16_t>(n * 16 + d);
  }
  return n;
}

bool is_id(std::string_view id) {
  if (id.size() != kIdLength) return false;
  for (char c : id) {
    if (std::string_view(kIdChars).find(dos_upper(std::string(1, c))[0]) == std::string_view::npos)
      return false;
  }
  return true;
}

// Days since 1 January 1970. The year is counted from March, so a leap day falls at its end and
// needs no special case. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4
// * 146097 + 135080 - 719468 is 0.
int64_t days_from_civil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? static_cast<unsigned>(-3) : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t day_number(const std::tm& t) {
  return days_from_civil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1),
                         static_cast<unsigned>(t.tm_mday));
}

}  // namespace

std::string transfer_index_path(std::string_view id) {
  return dir_prefix() + std::string(id) + ".VLT";
}

// The zero padding gives every part name the fixed length part_number_of relies on: part 7 of ABC
// is ABC00007.VLP.
std::string transfer_part_path(std::string_view id, uint16_t part) {
  return dir_prefix() + format("%s%05u.VLP", std::string(id).c_str(), unsigned{part});
}

// The order of the lines is part of the format, as transfer_fields reads them by position. The
// name goes in as hex so that no byte of it, a line feed included, can break the line structure.
std::string transfer_index_text(const Transfer& t) {
  return std::string(kHeading) + "\n" + "network=" + t.network + "\n" +
         format("node=%u\n", unsigned{t.node}) + "name=" + hex_of(t.name) + "\n" +
         format("parts=%u\n", unsigned{t.parts}) +
         format("time=%04x,%04x\n", unsigned{t.file_time.time}, unsigned{t.file_time.date}) +
         "end\n";
}

namespace {

// Every line must end in LF, so a text cut off inside a line gives none; an empty text gives an
// empty list, which the callers refuse by its line count.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// The five fields of a transfer, lines 1 to 5.
std::optional<Transfer> transfer_fields(const std::vector<std::string_view>& lines) {
  static constexpr const char* kKeys[] = {"network=", "node=", "name=", "parts=", "time="};
  // The heading and five fields make six lines, so lines[i + 1] stays in range below.
  if (lines.size() < 6) return std::nullopt;
  std::string_view value[5];
  for (size_t i = 0; i < 5; ++i) {
    const std::string_view key = kKeys[i];
    if (!lines[i + 1].starts_with(key)) return std::nullopt;
    value[i] = lines[i + 1].substr(key.size());
  }
  Transfer t;
  t.network = std::string(value[0]);
  // The explicit count of 2 makes the search cover CR and NUL; without it the literal would end at
  // its NUL.
  if (t.network.empty() || t.network.find_first_of("\r\0", 0, 2) != std::string::npos)
    return std::nullopt;
  const std::optional<uint32_t> node = decimal(value[1], 5);
  const std::optional<std::string> name = bytes_of_hex(value[2]);
  const std::optional<uint32_t> parts = decimal(value[3], 5);
  // The time value is two groups of four hex digits around a comma, 9 characters in all, which
  // makes the fixed substr positions below valid.
  if (!node || *node > 0xFFFF || !name || name->empty() || name->size() > 13 || !parts ||
      *parts == 0 || *parts > 0xFFFF || value[4].size() != 9 || value[4][4] != ',')
    return std::nullopt;
  const std::optional<uint16_t> time = hex16(value[4].substr(0, 4));
  const std::optional<uint16_t> date = hex16(value[4].substr(5));
  if (!time || !date) return std::nullopt;
  t.node = static_cast<uint16_t>(*node);
  t.name = *name;
  t.parts = static_cast<uint16_t>(*parts);
  t.file_time = DosFileTime{*time, *date};
  return t;
}

constexpr char kFinishedHeading[] = "VORLIX finished 1";

}  // namespace

// Exactly seven lines: heading, five fields and the end line. An additional line is refused as
// well.
std::optional<Transfer> parse_transfer_index(std::string_view text) {
  const std::optional<std::vector<std::string_view>> lines = lines_of(text);
  if (!lines || lines->size() != 7 || (*lines)[0] != kHeading || (*lines)[6] != "end")
    return std::nullopt;
  return transfer_fields(*lines);
}

std::string finished_record_path(std::string_view id) {
  return dir_prefix() + std::string(id) + ".VLF";
}

// Reuses the index text: its end line is cut off and its heading replaced by keeping everything
// from the first LF on. Part numbers come from the position, so headers[0] must belong to part 1.
std::string finished_record_text(const Transfer& t, int64_t at,
                                 const std::vector<std::string>& headers) {
  std::string index = transfer_index_text(t);
  index.erase(index.size() - 4);  // "end\n"
  std::string text = kFinishedHeading + index.substr(index.find('\n'));
  text += format("at=%lld\n", static_cast<long long>(at));
  for (size_t i = 0; i < headers.size(); ++i)
    text += format("part=%zu,", i + 1) + hex_of(headers[i]) + "\n";
  return text + "end\n";
}

std::optional<FinishedTransfer> parse_finished_record(std::string_view text) {
  const std::optional<std::vector<std::string_view>> lines = lines_of(text);
  if (!lines || lines->size() < 8 || (*lines)[0] != kFinishedHeading || lines->back() != "end")
    return std::nullopt;
  std::optional<Transfer> t = transfer_fields(*lines);
  if (!t || !(*lines)[6].starts_with("at=")) return std::nullopt;
  const std::optional<uint32_t> at = decimal((*lines)[6].substr(3), 10);
  if (!at) return std::nullopt;
  FinishedTransfer f{*t, *at, {}};
  for (size_t i = 7; i + 1 < lines->size(); ++i) {
    const std::string_view l = (*lines)[i];
    const size_t comma = l.find(',');
    if (!l.starts_with("part=") || comma == std::string_view::npos) return std::nullopt;
    const std::optional<uint32_t> n = decimal(l.substr(5, comma - 5), 5);
    const std::optional<std::string> header = bytes_of_hex(l.substr(comma + 1));
    if (!n || *n == 0 || *n > 0xFFFF || !header || header->size() != kPartHead) return std::nullopt;
    f.headers.emplace_back(static_cast<uint16_t>(*n), *header);
  }
  return f;
}

// A record that has a wrong name, is too big, or cannot be read or parsed is skipped, so it does
// not hide the others. The limit of 8 MiB leaves room for the largest record: 65535 part lines of
// at most 60 bytes are 3,932,100 bytes.
std::vector<FinishedTransfer> read_finished(Run& run) {
  std::vector<FinishedTransfer> out;
  for (const DirEntry& e : run.fs.find(dir_prefix() + "*.VLF", false)) {
    const std::string id = e.name.substr(0, e.name.find('.'));
    if (!is_id(id) || e.size > (uint64_t{1} << 23)) continue;
    File f = File::open(run.fs, dir_prefix() + e.name, OpenMode::Read, Share::DenyNone);
    std::string text;
    if (!f || !f.read_exact(text, static_cast<size_t>(e.size))) continue;
    std::optional<FinishedTransfer> t = parse_finished_record(text);
    if (!t) continue;
    // The record's text does not hold the id, so it is taken from the file name.
    t->transfer.id = dos_upper(id);
    out.push_back(std::move(*t));
  }
  return out;
}

// With id abc, ABC00042.VLP gives 42. An index or a work file fails on its length or extension,
// and part 0 is refused.
std::optional<uint16_t> part_number_of(std::string_view id, std::string_view file_name) {
  if (file_name.size() != kIdLength + 5 + 4) return std::nullopt;
  if (dos_upper(std::string(file_name.substr(0, kIdLength))) != dos_upper(std::string(id)) ||
      dos_upper(std::string(file_name.substr(kIdLength + 5))) != ".VLP")
    return std::nullopt;
  const std::optional<uint32_t> n = decimal(file_name.substr(kIdLength, 5), 5);
  if (!n || *n == 0 || *n > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(*n);
}

bool is_device_base(std::string_view base) {
  if (is_dos_device_name(base)) return true;
  // DOS's own two besides those Windows keeps.
  const std::string b = dos_upper(std::string(base.substr(0, base.find('.'))));
  return b == "CLOCK$" || b == "CONFIG$";
}

std::optional<std::string> draw_transfer_id(Run& run, const TransferCatalogue& catalogue) {
  std::random_device rd;
  std::mt19937 pick(rd() ^ static_cast<unsigned>(run.sys.now()));
  // The bounds are inclusive and sizeof counts the closing NUL: 37 - 2 is 35, the index of the
  // last character.
  std::uniform_int_distribution<size_t> any(0, sizeof(kIdChars) - 2);
  const std::string upload_path = run.settings.upload_directory < run.dirs.size()
                                      ? run.dirs[run.settings.upload_directory].path()
                                      : std::string();
  // There are 36 * 36 * 36 = 46656 combinations; the limit on attempts ends the search when the
  // directory is crowded, even if some id is still free.
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::string id;
    for (size_t i = 0; i < kIdLength; ++i) id += kIdChars[any(pick)];
    // FILEPART\CON.VLT would be the console on Windows. An id whose files
    // are all gone is free; one with a part left over from an index that
    // never got written is not, nor one a finish not yet committed joins
    // under (a file of one part leaves no other trace until its commit).
    if (is_device_base(id) || catalogue.id_in_use(id)) continue;
    // An id with a .VLJ file in the upload directory is passed over too; without a valid upload
    // directory there is nothing to check.
    if (!upload_path.empty() && run.fs.exists(upload_path + id + ".VLJ")) continue;
    return id;
  }
  return std::nullopt;
}

CatalogueEntry* create_transfer(Run& run, HostQueue& queue, TransferCatalogue& catalogue,
                                const Transfer& wanted) {
  if (!run.fs.is_directory(kTransferDir) && !run.fs.make_directory(kTransferDir)) return nullptr;
  const std::optional<std::string> id = draw_transfer_id(run, catalogue);
  if (!id) return nullptr;
  const std::string work = dir_prefix() + *id + ".VL$";
  const std::string index = transfer_index_path(*id);
  File f = File::open(run.fs, work, OpenMode::Create, Share::DenyWrite);
  if (!f) return nullptr;
  bool ok = f.write(transfer_index_text(wanted)) && f.set_time(pack_dos_time(run.sys.local_time()));
  PendingSync kept = f.close_for_sync();
  ok = ok && !kept.failed();
  // The index gets its name only after its text and time are written and the close went well; on
  // failure the work file is removed and the catalogue stays as it was.
  if (!ok || !run.fs.rename_new(work, index)) {
    run.fs.remove(work);
    return nullptr;
  }
  // Queued under the final name, since the work name is gone after the rename.
  queue.sync_before_commit(index, std::move(kept));
  Transfer t = wanted;
  t.id = *id;
  return &catalogue.add(t);
}

uint64_t bytes_in(Run& run, std::string_view dir) {
  uint64_t total = 0;
  for (const DirEntry& e : run.fs.find(std::string(dir) + "\\*.*", true)) total += e.size;
  return total;
}

// Exactly 256 MiB gives no warning. The shift rounds down, so one byte more is still shown as 256
// MiB.
std::string held_bytes_warning(Run& run, std::string_view dir) {
  const uint64_t bytes = bytes_in(run, dir);
  if (bytes <= kHeldBytesWarning) return {};
  return format(
      "%s\\ holds %llu MiB, more than %llu MiB: files sent to this BBS wait or are "
      "set aside there; look at them and remove what is not wanted",
      std::string(dir).c_str(), static_cast<unsigned long long>(bytes >> 20),
      static_cast<unsigned long long>(kHeldBytesWarning >> 20));
}

// Compares calendar dates and ignores the time of day: 23:59 to 00:01 the next day counts as 1. A
// clock set back gives 0 instead of a huge unsigned number.
uint32_t days_between(const std::tm& then, const std::tm& now) {
  const int64_t d = day_number(now) - day_number(then);
  return d <= 0 ? 0 : static_cast<uint32_t>(d);
}

}  // namespace vorlix
