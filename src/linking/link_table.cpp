// Reading LINKNETS.NET by fields, and its upkeep: the INI conversion, the
// PEBRO.INI merge, the clean-up into INVALID.INI and the links learned from
// received packets.
#include "linking/link_table.h"

#include <map>
#include <utility>
#include <vector>

#include "console/file_helpers.h"
#include "console/output.h"
#include "hostdata/contacts.h"
#include "linking/text_files.h"
#include "platform/dos_rules.h"
#include "platform/format.h"

namespace vorlix {

namespace {

constexpr char kConversionWork[] = "TEMP.INI";
constexpr char kCleanUpWork[] = "TEMP$$$.INI";
constexpr char kInvalidLinks[] = "INVALID.INI";
constexpr char kPebroIni[] = "PEBRO.INI";
constexpr char kPebroBackup[] = "PEBRO.BAK";
constexpr char kCtrlZ = 26;

// A name field longer than this can match no network; only this much of it
// is kept.
constexpr size_t kMaxNameField = 81;
constexpr uint32_t kMaxNode = 65535;
constexpr uint32_t kSaturated = 0xFFFFFFFFu;

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

uint32_t add_digit(uint32_t value, int digit) {
  if (value > (kSaturated - static_cast<uint32_t>(digit)) / 10) return kSaturated;
  return value * 10 + static_cast<uint32_t>(digit);
}

// The decimal number at the start of the text (blanks before it skipped;
// no digits give 0; too large a number stays at the largest value).
uint32_t leading_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint32_t value = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) value = add_digit(value, text[i] - '0');
  return value;
}

bool starts_with_key(std::string_view line, std::string_view key) {
  return line.size() >= key.size() && equal_ignoring_case(line.substr(0, key.size()), key);
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !is_space(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// A line of the four-field form among INI lines: name, number, name, number.
bool four_field_line(std::string_view line) {
  std::vector<std::string_view> f = fields_of(line);
  return f.size() >= 4 && all_digits(f[1]) && all_digits(f[3]);
}

const NetworkEntry* network_at(const Run& run, uint32_t index) {
  if (index >= run.networks.entries.size()) return nullptr;
  return &run.networks.entries[index];
}

std::string link_line(const Run& run, const LinkEntry& e) {
  return format(
      "%s %u %s %u\n", run.networks.entries[static_cast<size_t>(e.queue_index)].name().c_str(),
      e.queue_node, run.networks.entries[static_cast<size_t>(e.carrier_index)].name().c_str(),
      e.carrier_node);
}

// A text a host file gives us that must stay one field of one line.
bool usable_as_field(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b <= ' ' || b == 127) return false;
  }
  return true;
}

// Copies n bytes (or to the end when n is none) from one file to another.
bool copy_bytes(File& in, std::optional<uint64_t> n, File& out) {
  char buf[8192];
  uint64_t left = n ? *n : UINT64_MAX;
  while (left > 0) {
    size_t want = left < sizeof buf ? static_cast<size_t>(left) : sizeof buf;
    size_t got = in.read(buf, want);
    if (got == 0) break;
    if (!out.write(std::string_view(buf, got))) return false;
    left -= got;
  }
  return !in.error() && (!n || left == 0);
}

// The link marks of each node asked for once: the lists do not change while
// the table is cleaned up.
class MarksMemo {
 public:
  explicit MarksMemo(Run& run) : run_(run) {}
  bool marked(int network, uint16_t node) {
    auto key = std::make_pair(network, node);
    auto it = marks_.find(key);
    if (it == marks_.end()) it = marks_.emplace(key, node_link_marks(run_, network, node)).first;
    return it->second != 0;
  }

 private:
  Run& run_;
  std::map<std::pair<int, uint16_t>, uint16_t> marks_;
};

}  // namespace

int find_network(const Run& run, std::string_view name) {
  int found = -1;
  for (size_t i = 0; i < run.networks.entries.size(); ++i) {
    if (equal_ignoring_case(run.networks.entries[i].name(), name)) found = static_cast<int>(i);
  }
  return found;
}

int LinkTableReader::skip_space() {
  int c;
  do {
    c = in_.getc();
  } while (c >= 0 && is_space(c));
  return c;
}

LinkTableReader::Field LinkTableReader::read_name(std::string& out) {
  out.clear();
  int c = skip_space();
  if (c < 0) return Field::End;
  while (c >= 0 && !is_space(c)) {
    if (out.size() <= kMaxNameField) out += static_cast<char>(c);
    c = in_.getc();
  }
  return Field::Ok;
}

LinkTableReader::Field LinkTableReader::read_node(uint32_t& out) {
  int c = skip_space();
  if (c < 0) return Field::End;
  if (!is_digit(c)) {
    in_.ungetc(c);  // the next record begins with this field
    return Field::Failed;
  }
  out = 0;
  while (c >= 0 && is_digit(c)) {
    out = add_digit(out, c - '0');
    c = in_.getc();
  }
  in_.ungetc(c);
  return Field::Ok;
}

LinkTableReader::Result LinkTableReader::next(const Run& run, LinkEntry& entry) {
  entry = LinkEntry{};
  ++records_;
  uint32_t queue_node = 0, carrier_node = 0;
  Field f = read_name(entry.queue_network);
  if (f == Field::End) return Result::End;
  f = read_node(queue_node);
  if (f != Field::Ok) return f == Field::End ? Result::End : Result::Invalid;
  f = read_name(entry.carrier_network);
  if (f == Field::End) return Result::End;
  f = read_node(carrier_node);
  if (f != Field::Ok) return f == Field::End ? Result::End : Result::Invalid;

  if (queue_node > kMaxNode || carrier_node > kMaxNode) return Result::Invalid;
  entry.queue_node = static_cast<uint16_t>(queue_node);
  entry.carrier_node = static_cast<uint16_t>(carrier_node);
  if (entry.queue_network.size() > kMaxNameField || entry.carrier_network.size() > kMaxNameField)
    return Result::Invalid;
  entry.queue_index = find_network(run, entry.queue_network);
  entry.carrier_index = find_network(run, entry.carrier_network);
  if (entry.queue_index < 0 || entry.carrier_index < 0) return Result::Invalid;
  return Result::Valid;
}

void convert_link_ini(Run& run, std::string_view path) {
  run.fs.remove(kConversionWork);
  TextStream in = open_stream_shared(run.fs, path, "rt");
  if (!in) return;
  TextStream work = open_stream_shared(run.fs, kConversionWork, "wt");
  if (!work) return;

  bool ok = true;
  bool holding = false;  // a first NET= waits for its second
  uint32_t held = 0;
  uint32_t queue_node = 0, carrier_node = 0;
  int line = 0;
  std::string piece;
  while (in.gets(piece, kTextPiece + 1)) {
    ++line;
    if (starts_with_key(piece, "LINK=")) {
      queue_node = leading_number(std::string_view(piece).substr(5));
    } else if (starts_with_key(piece, "TO=")) {
      carrier_node = leading_number(std::string_view(piece).substr(3));
    } else if (starts_with_key(piece, "NET=")) {
      uint32_t network = leading_number(std::string_view(piece).substr(4));
      if (!holding) {
        holding = true;
        held = network;
        continue;
      }
      holding = false;
      const NetworkEntry* queue = network_at(run, held);
      const NetworkEntry* carrier = network_at(run, network);
      if (!queue || !carrier) {
        // A network number the table does not have names no link.
        print(run.out, format("Error in LINKNETS.NET, line %d\n", line));
        continue;
      }
      ok = work.write(format("%s %lu %s %lu\n", queue->name().c_str(),
                             static_cast<unsigned long>(queue_node), carrier->name().c_str(),
                             static_cast<unsigned long>(carrier_node))) &&
           ok;
    } else if (four_field_line(piece)) {
      // A link already in the four-field form (a table the merge added INI
      // lines to) goes over as it stands.
      if (piece.back() != '\n') piece += '\n';
      ok = work.write(piece) && ok;
    }
  }
  in.close();
  if (!ok || in.error()) {
    work.close();
    run.fs.remove(kConversionWork);
    return;
  }
  commit_work_file(run, work, kConversionWork, path);
}

void merge_pebro_ini(Run& run) {
  if (!file_exists(run.fs, kPebroIni)) return;
  // Without its backup the file is not touched; the merge waits for a run
  // that can make one.
  if (!copy_file(run, kPebroIni, kPebroBackup, 0, false)) return;

  File pebro = open_read_shared(run.fs, kPebroIni);
  if (!pebro) return;
  std::optional<DosFileTime> time = pebro.get_time();
  run.fs.remove(kConversionWork);
  File work = File::open(run.fs, kConversionWork, OpenMode::Create, Share::DenyWrite);
  if (!work) return;

  // A table that is there but cannot be read would be replaced by the
  // merged lines alone, and its links lost: the merge waits for a later run.
  const bool table_there = file_exists(run.fs, kLinkTable);
  File table = open_read_shared(run.fs, kLinkTable);
  if (table_there && !table) {
    work.close();
    run.fs.remove(kConversionWork);
    return;
  }
  bool ok = true;
  if (table) {
    // The table's text without a trailing Ctrl-Z, and a line end before the
    // merged lines, so none of them is joined to its last line or hidden.
    auto size = table.size();
    ok = size.has_value();
    uint64_t keep = size.value_or(0);
    int last = -1;
    while (ok && keep > 0) {
      ok = table.seek(keep - 1);
      last = table.read_byte();
      if (last != kCtrlZ) break;
      --keep;
    }
    ok = ok && table.seek(0) && copy_bytes(table, keep, work);
    if (ok && keep > 0 && last != '\n') ok = work.write("\r\n");
    table.close();
  }
  ok = ok && copy_bytes(pebro, std::nullopt, work);
  pebro.close();
  if (ok && time) ok = work.set_time(*time);
  if (!ok) {
    work.close();
    run.fs.remove(kConversionWork);
    return;
  }
  if (commit_work_file(run, work, kConversionWork, kLinkTable)) run.fs.remove(kPebroIni);
}

void kill_invalid_links(Run& run, std::string_view path) {
  run.fs.remove(kCleanUpWork);
  TextStream in = open_stream_shared(run.fs, path, "rt");
  if (!in) return;
  TextStream work = open_stream_shared(run.fs, kCleanUpWork, "wt");
  if (!work) return;
  TextStream invalid = open_stream_shared(run.fs, kInvalidLinks, "at");
  if (!invalid) {
    work.close();
    run.fs.remove(kCleanUpWork);
    return;
  }

  MarksMemo marks(run);
  LinkTableReader reader(in);
  LinkEntry entry;
  bool ok = true;
  int moved = 0;
  for (;;) {
    LinkTableReader::Result r = reader.next(run, entry);
    if (r == LinkTableReader::Result::End) break;
    if (r == LinkTableReader::Result::Invalid) {
      print(run.out, format("Error in LINKNETS.NET, line %d\n", reader.record_number()));
      continue;
    }
    const bool valid = marks.marked(entry.queue_index, entry.queue_node) &&
                       marks.marked(entry.carrier_index, entry.carrier_node);
    const std::string line = link_line(run, entry);
    if (valid) {
      ok = work.write(line) && ok;
    } else {
      ok = invalid.write(line) && ok;
      ++moved;
    }
  }
  in.close();
  // The moved links are on the disk before the table lets them go.
  ok = invalid.file().sync() && ok;
  ok = invalid.close() && ok;
  if (!ok || in.error()) {
    work.close();
    run.fs.remove(kCleanUpWork);
    return;
  }
  if (!commit_work_file(run, work, kCleanUpWork, path)) return;
  if (moved != 0 && run.settings.verbose) {
    print(run.out,
          format("%d Invalid connects found in LINKNETS.NET moved to INVALID.INI\n", moved));
  }
}

void record_link(Run& run, int arrival_network, uint16_t sending_node, int envelope_network,
                 std::string_view node_text) {
  if (arrival_network < 0 || envelope_network < 0) return;
  const NetworkEntry* arrival = network_at(run, static_cast<uint32_t>(arrival_network));
  const NetworkEntry* envelope = network_at(run, static_cast<uint32_t>(envelope_network));
  if (!arrival || !envelope) return;
  // Only a node number may reach the table from a packet: anything else could
  // add fields or lines to it.
  if (node_text.size() > 5 || !all_digits(node_text) || leading_number(node_text) > kMaxNode)
    return;
  const std::string arrival_name = arrival->name();
  const std::string envelope_name = envelope->name();
  if (!usable_as_field(arrival_name) || !usable_as_field(envelope_name)) return;

  const std::string line =
      format("%s %u %s %.*s", arrival_name.c_str(), sending_node, envelope_name.c_str(),
             static_cast<int>(node_text.size()), node_text.data());
  if (file_contains(run, kLinkTable, line)) return;
  append_text_line(run, kLinkTable, line);
}

void run_link_table_upkeep(Run& run) {
  if (file_contains(run, kLinkTable, "LINK=")) convert_link_ini(run, kLinkTable);
  const bool merging = file_exists(run.fs, kPebroIni);
  merge_pebro_ini(run);
  if (merging && file_contains(run, kLinkTable, "LINK=")) convert_link_ini(run, kLinkTable);
  // INI lines a conversion could not take are no links the clean-up knows:
  // it would drop them as errors. They wait for a run that converts them.
  if (run.settings.kill_invalid && !file_contains(run, kLinkTable, "LINK="))
    kill_invalid_links(run, kLinkTable);
}

}  // namespace vorlix
