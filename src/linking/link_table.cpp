// Reading LINKNETS.NET by fields, and its upkeep: the INI conversion, the
// PEBRO.INI merge, the clean-up into INVALID.INI and the links learned from
// received packets.
#include "linking/link_table.h"

#include <climits>
#include <cstdint>
#include <map>
#include <set>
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

// A network number after "NET=": as leading_number, with a sign; a negative
// number names no network (-1 is not network 0).
long signed_leading_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const uint32_t value = leading_number(text.substr(i));
  if (value > static_cast<uint32_t>(INT32_MAX)) return negative ? INT32_MIN : INT32_MAX;
  return negative ? -static_cast<long>(value) : static_cast<long>(value);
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

bool is_ini_line(std::string_view line) {
  return starts_with_key(line, "NET=") || starts_with_key(line, "LINK=") ||
         starts_with_key(line, "TO=");
}

const NetworkEntry* network_at(const Run& run, uint32_t index) {
  if (index >= run.networks.entries.size()) return nullptr;
  return &run.networks.entries[index];
}

const NetworkEntry* network_numbered(const Run& run, long number) {
  if (number < 0) return nullptr;
  return network_at(run, static_cast<uint32_t>(number));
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

void report_link_table_error(Run& run, int line, const std::string& problem) {
  print(run.out, format("Error in LINKNETS.NET, line %d\n  %s.\n", line, problem.c_str()));
  append_log(run.out, run.fs, run.network_log,
             format("!*!* Error in LINKNETS.NET, line %d: %s.", line, problem.c_str()));
}

int LinkTableReader::getc() {
  int c;
  if (in_) {
    c = in_->getc();
  } else {
    c = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : -1;
  }
  if (c == '\n') ++line_;
  return c;
}

void LinkTableReader::ungetc(int c) {
  if (c == '\n') --line_;
  if (in_) {
    in_->ungetc(c);
  } else if (c >= 0 && pos_ > 0) {
    --pos_;
  }
}

// Blanks and line ends, and the comment lines among them.
int LinkTableReader::skip_space() {
  for (;;) {
    int c = getc();
    if (c == '\n') {
      line_start_ = true;
      continue;
    }
    if (c >= 0 && is_space(c)) continue;
    if (c == ';' && line_start_) {
      while (c >= 0 && c != '\n') c = getc();
      line_start_ = true;
      continue;
    }
    line_start_ = false;
    return c;
  }
}

LinkTableReader::Result LinkTableReader::invalid(std::string why) {
  problem_ = std::move(why);
  return Result::Invalid;
}

LinkTableReader::Field LinkTableReader::read_name(std::string& out) {
  out.clear();
  int c = skip_space();
  if (c < 0) return Field::End;
  while (c >= 0 && !is_space(c)) {
    if (out.size() <= kMaxNameField) out += static_cast<char>(c);
    c = getc();
  }
  ungetc(c);  // a line end is seen by the next field
  return Field::Ok;
}

// As "%u" reads: a sign is taken (and used up even when no digit follows,
// so the next record begins after it); a negative number wraps, which no
// node number survives, so it is read whole and marked out of range.
LinkTableReader::Field LinkTableReader::read_node(uint32_t& out, std::string& text) {
  text.clear();
  int c = skip_space();
  if (c < 0) return Field::End;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    text += static_cast<char>(c);
    c = getc();
    if (c < 0) return Field::End;
  }
  if (!is_digit(c)) {
    ungetc(c);  // the next record begins with this field
    return Field::Failed;
  }
  out = 0;
  while (c >= 0 && is_digit(c)) {
    out = add_digit(out, c - '0');
    if (text.size() <= kMaxNameField) text += static_cast<char>(c);
    c = getc();
  }
  ungetc(c);
  if (negative && out != 0) out = kSaturated;
  return Field::Ok;
}

namespace {

// What a field that is no node number holds, for the reason of an error.
std::string shown_field(std::string text) {
  if (text.size() > 20) text = text.substr(0, 20) + "...";
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < ' ' || c == '\x7f') c = '?';
  }
  return text;
}

constexpr char kRecordForm[] = " (a link is: network node network node)";

}  // namespace

std::string network_names(const Run& run) {
  std::string names;
  for (const NetworkEntry& e : run.networks.entries) {
    if (!names.empty()) names += ", ";
    names += e.name();
  }
  return names;
}

LinkTableReader::Result LinkTableReader::next(const Run& run, LinkEntry& entry) {
  entry = LinkEntry{};
  field_count_ = 0;
  problem_.clear();
  for (std::string& f : fields_) f.clear();
  if (ended_) return Result::End;
  uint32_t queue_node = 0, carrier_node = 0;
  // The record begins at its first field, past blanks and comments.
  int first = skip_space();
  if (first < 0) {
    ended_ = true;
    return Result::End;
  }
  ungetc(first);
  ++records_;
  entry.record = records_;
  record_line_ = line_;
  auto cut_short = [this]() {
    ended_ = true;
    return invalid(format("the file ends after %zu of the four fields%s", field_count_,
                          kRecordForm));
  };
  // The field that is no number starts the next record.
  auto no_node = [this](size_t at) {
    return invalid(format("field %zu is not a node number%s", at + 1, kRecordForm));
  };
  read_name(entry.queue_network);
  fields_[field_count_++] = entry.queue_network;
  Field f = read_node(queue_node, fields_[1]);
  if (f == Field::End) return cut_short();
  if (f == Field::Failed) return no_node(1);
  ++field_count_;
  f = read_name(entry.carrier_network);
  if (f == Field::End) return cut_short();
  fields_[field_count_++] = entry.carrier_network;
  f = read_node(carrier_node, fields_[3]);
  if (f == Field::End) return cut_short();
  if (f == Field::Failed) return no_node(3);
  ++field_count_;

  for (uint32_t node : {queue_node, carrier_node}) {
    if (node > kMaxNode) {
      const std::string& text = node == queue_node ? fields_[1] : fields_[3];
      return invalid(format("node %s is not a node number (0 to 65535)", shown_field(text).c_str()));
    }
  }
  entry.queue_node = static_cast<uint16_t>(queue_node);
  entry.carrier_node = static_cast<uint16_t>(carrier_node);
  for (const std::string* name : {&entry.queue_network, &entry.carrier_network}) {
    if (name->size() > kMaxNameField || find_network(run, *name) < 0) {
      return invalid(format("unknown network %s; the networks are %s", shown_field(*name).c_str(),
                            network_names(run).c_str()));
    }
  }
  entry.queue_index = find_network(run, entry.queue_network);
  entry.carrier_index = find_network(run, entry.carrier_network);
  return Result::Valid;
}

bool holds_ini_lines(Run& run, std::string_view path) {
  TextStream in = open_stream_shared(run.fs, path, "rt");
  if (!in) return false;
  std::string piece;
  bool line_start = true;
  while (in.gets(piece, kTextPiece + 1)) {
    // A piece that continues a long line is not the start of one.
    if (line_start && is_ini_line(piece)) return true;
    line_start = !piece.empty() && piece.back() == '\n';
  }
  return false;
}

namespace {

// The records of the four-field form found between the INI lines, written
// one a line as they were read. A record whose first field would make its
// line an INI line is left out: the conversion would take it for one.
bool carry_records(const Run& run, std::string_view text, TextStream& work) {
  LinkTableReader reader(text);
  LinkEntry entry;
  bool ok = true;
  while (reader.next(run, entry) != LinkTableReader::Result::End) {
    if (reader.field_count() != 4 || is_ini_line(reader.field(0))) continue;
    if (reader.field(0).size() > kMaxNameField || reader.field(2).size() > kMaxNameField) continue;
    ok = work.write(format("%s %s %s %s\n", reader.field(0).c_str(), reader.field(1).c_str(),
                           reader.field(2).c_str(), reader.field(3).c_str())) &&
         ok;
  }
  return ok;
}

// An INI record whose network numbers the table does not have, as INI lines
// for INVALID.INI, so that the sysop can see it and put it back.
std::string ini_record(long first, uint32_t queue_node, uint32_t carrier_node, long second) {
  return format("NET=%ld\nLINK=%lu\nTO=%lu\nNET=%ld\n", first,
                static_cast<unsigned long>(queue_node), static_cast<unsigned long>(carrier_node),
                second);
}

}  // namespace

void convert_link_ini(Run& run, std::string_view path) {
  run.fs.remove(kConversionWork);
  TextStream in = open_stream_shared(run.fs, path, "rt");
  if (!in) return;
  TextStream work = open_stream_shared(run.fs, kConversionWork, "wt");
  if (!work) return;
  TextStream invalid;  // opened when a record is set aside

  bool ok = true;
  bool holding = false;  // a first NET= waits for its second
  long held = 0;
  uint32_t queue_node = 0, carrier_node = 0;
  int line = 0;
  std::string piece;
  std::string between;  // text between INI lines, read by fields
  while (in.gets(piece, kTextPiece + 1)) {
    ++line;
    if (!is_ini_line(piece)) {
      between += piece;
      continue;
    }
    ok = carry_records(run, between, work) && ok;
    between.clear();
    if (starts_with_key(piece, "LINK=")) {
      queue_node = leading_number(std::string_view(piece).substr(5));
    } else if (starts_with_key(piece, "TO=")) {
      carrier_node = leading_number(std::string_view(piece).substr(3));
    } else {
      long network = signed_leading_number(std::string_view(piece).substr(4));
      if (!holding) {
        holding = true;
        held = network;
        continue;
      }
      holding = false;
      const NetworkEntry* queue = network_numbered(run, held);
      const NetworkEntry* carrier = network_numbered(run, network);
      if (!queue || !carrier) {
        // A network number the table does not have names no link; the
        // record is kept aside rather than lost.
        report_link_table_error(
            run, line,
            format("NET=%ld names no network (the networks are %s, from 0); the record is kept "
                   "in INVALID.INI",
                   queue ? network : held, network_names(run).c_str()));
        if (!invalid) invalid = open_stream_shared(run.fs, kInvalidLinks, "at");
        ok = invalid && invalid.write(ini_record(held, queue_node, carrier_node, network)) && ok;
        continue;
      }
      ok = work.write(format("%s %lu %s %lu\n", queue->name().c_str(),
                             static_cast<unsigned long>(queue_node), carrier->name().c_str(),
                             static_cast<unsigned long>(carrier_node))) &&
           ok;
    }
  }
  ok = carry_records(run, between, work) && ok;
  in.close();
  if (invalid) {
    // What was set aside is on the disk before the table lets it go.
    ok = invalid.file().sync() && ok;
    ok = invalid.close() && ok;
  }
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

bool kill_invalid_links(Run& run, std::string_view path) {
  run.fs.remove(kCleanUpWork);
  TextStream in = open_stream_shared(run.fs, path, "rt");
  // No table: nothing to clean up.
  if (!in) return !file_exists(run.fs, path);
  TextStream work = open_stream_shared(run.fs, kCleanUpWork, "wt");
  if (!work) return false;
  TextStream invalid = open_stream_shared(run.fs, kInvalidLinks, "at");
  if (!invalid) {
    work.close();
    run.fs.remove(kCleanUpWork);
    return false;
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
      report_link_table_error(run, reader.record_line(), reader.problem());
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
    return false;
  }
  if (!commit_work_file(run, work, kCleanUpWork, path)) return false;
  if (moved != 0 && run.settings.verbose) {
    print(run.out,
          format("%d Invalid connects found in LINKNETS.NET moved to INVALID.INI\n", moved));
  }
  return true;
}

namespace {

using LinkEnd = std::pair<int, uint16_t>;

LinkEnd queue_end(const LinkEntry& e) {
  return {e.queue_index, e.queue_node};
}
LinkEnd carrier_end(const LinkEntry& e) {
  return {e.carrier_index, e.carrier_node};
}

}  // namespace

std::optional<std::vector<LinkEntry>> LinkLoopGuard::loop_closed_by(const LinkEntry& link) const {
  const LinkEnd start = carrier_end(link), goal = queue_end(link);
  if (start == goal) return std::vector<LinkEntry>{};
  // Breadth first from the carrier end: the shortest way back is the one
  // reported. `via` holds, for each end reached, the taken link that led
  // there.
  std::map<LinkEnd, size_t> via;
  std::vector<LinkEnd> frontier{start};
  std::set<LinkEnd> seen{start};
  while (!frontier.empty()) {
    std::vector<LinkEnd> next;
    for (const LinkEnd& at : frontier) {
      for (size_t i = 0; i < taken_.size(); ++i) {
        if (queue_end(taken_[i]) != at) continue;
        const LinkEnd to = carrier_end(taken_[i]);
        if (!seen.insert(to).second) continue;
        via[to] = i;
        if (to == goal) {
          std::vector<LinkEntry> chain;
          for (LinkEnd back = goal; back != start;) {
            const LinkEntry& l = taken_[via[back]];
            chain.insert(chain.begin(), l);
            back = queue_end(l);
          }
          return chain;
        }
        next.push_back(to);
      }
    }
    frontier = std::move(next);
  }
  return std::nullopt;
}

std::vector<LinkLoop> find_link_loops(std::span<const LinkEntry> links) {
  LinkLoopGuard guard;
  std::vector<LinkLoop> loops;
  for (const LinkEntry& link : links) {
    if (std::optional<std::vector<LinkEntry>> chain = guard.loop_closed_by(link)) {
      loops.push_back({link, std::move(*chain)});
    } else {
      guard.take(link);
    }
  }
  return loops;
}

std::optional<std::vector<LinkEntry>> read_valid_links(Run& run, std::string_view path) {
  std::vector<LinkEntry> links;
  TextStream in = open_stream_shared(run.fs, path, "rt");
  if (!in) {
    if (file_exists(run.fs, path)) return std::nullopt;
    return links;
  }
  LinkTableReader reader(in);
  LinkEntry entry;
  for (;;) {
    LinkTableReader::Result r = reader.next(run, entry);
    if (r == LinkTableReader::Result::End) break;
    if (r == LinkTableReader::Result::Valid) links.push_back(entry);
  }
  if (in.error()) return std::nullopt;
  return links;
}

std::string link_text(const Run& run, const LinkEntry& link) {
  return format("@%u.%s to @%u.%s", unsigned{link.queue_node},
                run.networks.entries[static_cast<size_t>(link.queue_index)].name().c_str(),
                unsigned{link.carrier_node},
                run.networks.entries[static_cast<size_t>(link.carrier_index)].name().c_str());
}

std::string loop_text(const Run& run, const std::vector<LinkEntry>& chain) {
  std::string text;
  for (const LinkEntry& l : chain) {
    if (!text.empty()) text += ", ";
    text += link_text(run, l);
  }
  return text;
}

std::optional<std::string> link_to_learn(Run& run, int arrival_network, uint16_t sending_node,
                                         int envelope_network, std::string_view node_text,
                                         std::span<const LinkEntry> pending, LinkEntry* learned) {
  if (!run.settings.learn_links) return std::nullopt;
  if (arrival_network < 0 || envelope_network < 0) return std::nullopt;
  const NetworkEntry* arrival = network_at(run, static_cast<uint32_t>(arrival_network));
  const NetworkEntry* envelope = network_at(run, static_cast<uint32_t>(envelope_network));
  if (!arrival || !envelope) return std::nullopt;
  // Only a node number may reach the table from a packet: anything else could
  // add fields or lines to it.
  if (node_text.size() > 5 || !all_digits(node_text) || leading_number(node_text) > kMaxNode)
    return std::nullopt;
  const std::string arrival_name = arrival->name();
  const std::string envelope_name = envelope->name();
  if (!usable_as_field(arrival_name) || !usable_as_field(envelope_name)) return std::nullopt;

  const std::string line =
      format("%s %u %s %.*s", arrival_name.c_str(), sending_node, envelope_name.c_str(),
             static_cast<int>(node_text.size()), node_text.data());
  if (file_contains(run, kLinkTable, line)) return std::nullopt;

  LinkEntry link;
  link.queue_network = arrival_name;
  link.queue_node = sending_node;
  link.carrier_network = envelope_name;
  link.carrier_node = static_cast<uint16_t>(leading_number(node_text));
  // As the table will read the line: the names find the last entry of theirs.
  link.queue_index = find_network(run, arrival_name);
  link.carrier_index = find_network(run, envelope_name);
  LinkLoopGuard guard;
  if (std::optional<std::vector<LinkEntry>> table = read_valid_links(run, kLinkTable)) {
    for (const LinkEntry& l : *table) guard.take(l);
  } else {
    // A table that cannot be read cannot be checked for loops.
    return std::nullopt;
  }
  for (const LinkEntry& l : pending) guard.take(l);
  if (std::optional<std::vector<LinkEntry>> chain = guard.loop_closed_by(link)) {
    append_log(
        run.out, run.fs, run.network_log,
        format("!  Link %s not learned: it would close a loop%s%s", link_text(run, link).c_str(),
               chain->empty() ? "" : " with ", loop_text(run, *chain).c_str()));
    return std::nullopt;
  }
  if (learned) *learned = link;
  return line;
}

void record_link(Run& run, int arrival_network, uint16_t sending_node, int envelope_network,
                 std::string_view node_text) {
  if (std::optional<std::string> line =
          link_to_learn(run, arrival_network, sending_node, envelope_network, node_text))
    append_text_line(run, kLinkTable, *line);
}

namespace {

// Said on the console and in the network log, so that a clean-up the sysop
// asked for never stays away unnoticed.
void clean_up_waits(Run& run, const char* why) {
  print(run.out, format("ERROR: %s; no link clean-up in this run.\n", why));
  append_log(run.out, run.fs, run.network_log,
             format("!*!* %s; no link clean-up in this run.", why));
}

}  // namespace

void run_link_table_upkeep(Run& run) {
  if (holds_ini_lines(run, kLinkTable)) convert_link_ini(run, kLinkTable);
  const bool merging = file_exists(run.fs, kPebroIni);
  merge_pebro_ini(run);
  if (merging && holds_ini_lines(run, kLinkTable)) convert_link_ini(run, kLinkTable);
  if (!run.settings.kill_invalid) return;
  // INI lines a conversion could not take are no links the clean-up knows:
  // it would drop them as errors. They wait for a run that converts them.
  if (holds_ini_lines(run, kLinkTable)) {
    clean_up_waits(run, "LINKNETS.NET holds INI lines that could not be converted");
  } else if (!kill_invalid_links(run, kLinkTable)) {
    clean_up_waits(run, "LINKNETS.NET, TEMP$$$.INI or INVALID.INI cannot be read or written");
  }
}

}  // namespace vorlix
