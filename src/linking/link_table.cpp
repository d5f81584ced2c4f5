// Reading LINKNETS.NET by fields, and its upkeep: the INI conversion, the
// PEBRO.INI merge, the clean-up into INVALID.INI and the links learned from
// received packets.
#include "linking/link_table.h"

#include <algorithm>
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
    if (b <= ' ' || b == 127 || c == ';') return false;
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

namespace {

// What a field that is no node number holds, for the reason of an error.
std::string shown_field(std::string_view field) {
  std::string text(field.substr(0, std::min<size_t>(field.size(), 21)));
  if (text.size() > 20) text = text.substr(0, 20) + "...";
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < ' ' || c == '\x7f') c = '?';
  }
  return text;
}

constexpr char kRecordForm[] = "a link is: network node network node";

// A node number as the table writes it: decimal digits, 0 to 65535.
std::optional<uint16_t> node_field(std::string_view text) {
  if (text.empty() || text.size() > 5 || !all_digits(text)) return std::nullopt;
  const uint32_t value = leading_number(text);
  if (value > kMaxNode) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

std::string field_count_problem(size_t fields) {
  if (fields < 4) return format("the line has %zu of the four fields (%s)", fields, kRecordForm);
  return format("the line has %zu fields (%s; a comment begins with ';')", fields, kRecordForm);
}

std::string node_problem(size_t at, std::string_view field) {
  return format("field %zu, %s, is not a node number (0 to 65535)", at, shown_field(field).c_str());
}

std::string network_names(const Run& run) {
  std::string names;
  for (const NetworkEntry& e : run.networks.entries) {
    if (!names.empty()) names += ", ";
    names += e.name();
  }
  return names;
}

bool LinkTableReader::read_line() {
  text_line_.clear();
  bool any = false;
  if (in_) {
    for (int c = in_->getc(); c >= 0; c = in_->getc()) {
      any = true;
      if (c == '\n') break;
      text_line_ += static_cast<char>(c);
    }
  } else if (pos_ < text_.size()) {
    any = true;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    text_line_.assign(text_.substr(pos_, end - pos_));
    pos_ = end < text_.size() ? end + 1 : end;
  }
  if (!any) return false;
  if (!text_line_.empty() && text_line_.back() == '\r') text_line_.pop_back();
  ++line_;
  return true;
}

LinkTableReader::Result LinkTableReader::invalid(std::string why) {
  problem_ = std::move(why);
  return Result::Invalid;
}

LinkTableReader::Result LinkTableReader::next(const Run& run, LinkEntry& entry) {
  for (;;) {
    entry = LinkEntry{};
    field_count_ = 0;
    problem_.clear();
    comment_.clear();
    for (std::string& f : fields_) f.clear();
    if (!read_line()) return Result::End;

    std::string_view rest = text_line_;
    const size_t semi = rest.find(';');
    if (semi != std::string_view::npos) {
      size_t from = semi;
      while (from > 0 && is_space(rest[from - 1])) --from;
      comment_ = std::string(rest.substr(from));
      rest = rest.substr(0, semi);
    }
    size_t at = 0;
    while (at < rest.size()) {
      while (at < rest.size() && is_space(rest[at])) ++at;
      if (at >= rest.size()) break;
      size_t end = at;
      while (end < rest.size() && !is_space(rest[end])) ++end;
      if (field_count_ < 4) fields_[field_count_] = std::string(rest.substr(at, end - at));
      ++field_count_;
      at = end;
    }
    if (field_count_ == 0) {
      // A blank line, or one that is a comment from its first character.
      if (give_skipped_) return Result::Skipped;
      continue;
    }
    ++records_;
    entry.record = records_;
    if (field_count_ != 4) return invalid(field_count_problem(field_count_));
    std::optional<uint16_t> queue_node = node_field(fields_[1]);
    if (!queue_node) return invalid(node_problem(2, fields_[1]));
    std::optional<uint16_t> carrier_node = node_field(fields_[3]);
    if (!carrier_node) return invalid(node_problem(4, fields_[3]));
    entry.queue_network = fields_[0];
    entry.queue_node = *queue_node;
    entry.carrier_network = fields_[2];
    entry.carrier_node = *carrier_node;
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

// An INI record whose network numbers the table does not have, as INI lines
// for INVALID.INI, so that the sysop can see it and put it back.
std::string ini_record(long first, uint32_t queue_node, uint32_t carrier_node, long second) {
  return format("NET=%ld\nLINK=%lu\nTO=%lu\nNET=%ld\n", first,
                static_cast<unsigned long>(queue_node), static_cast<unsigned long>(carrier_node),
                second);
}

// A section line of the INI form ("[PEBRO]"), which names no link.
bool is_section_line(std::string_view line) {
  while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// The next whole line of a text file, with its line end when it has one.
bool read_whole_line(TextStream& in, std::string& line) {
  line.clear();
  std::string piece;
  while (in.gets(piece, kTextPiece + 1)) {
    line += piece;
    if (!piece.empty() && piece.back() == '\n') break;
  }
  return !line.empty();
}

// A stream that holds what the table lets go: on the disk before the table
// goes. False when the sync or the close failed.
bool sync_and_close(TextStream& s) {
  const bool synced = s.file().sync();
  const bool closed = s.close();
  return synced && closed;
}

// The INI form's record as far as it is read; its first NET= waits for its
// second.
struct IniRecord {
  bool holding = false;
  long held = 0;
  uint32_t queue_node = 0, carrier_node = 0;
};

// A comment on the line that completes the record stays with it.
std::string record_comment(const std::string& text) {
  std::string comment;
  if (const size_t semi = text.find(';'); semi != std::string::npos) {
    // Not " " + ...: GCC 12 at -O3 warns of a false overlap.
    comment.assign(1, ' ').append(text, semi);
    while (!comment.empty() && (comment.back() == '\n' || comment.back() == '\r'))
      comment.pop_back();
  }
  return comment;
}

// One line of the INI form into its record; the record, once complete, is
// written to the work file as a link, or kept aside in INVALID.INI. False
// when a write failed.
bool take_ini_line(Run& run, IniRecord& record, int line, const std::string& text, TextStream& work,
                   TextStream& invalid) {
  if (starts_with_key(text, "LINK=")) {
    record.queue_node = leading_number(std::string_view(text).substr(5));
    return true;
  }
  if (starts_with_key(text, "TO=")) {
    record.carrier_node = leading_number(std::string_view(text).substr(3));
    return true;
  }
  long network = signed_leading_number(std::string_view(text).substr(4));
  if (!record.holding) {
    record.holding = true;
    record.held = network;
    return true;
  }
  record.holding = false;
  const long held = record.held;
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
    return invalid &&
           invalid.write(ini_record(held, record.queue_node, record.carrier_node, network));
  }
  const std::string comment = record_comment(text);
  return work.write(format("%s %lu %s %lu%s\n", queue->name().c_str(),
                           static_cast<unsigned long>(record.queue_node), carrier->name().c_str(),
                           static_cast<unsigned long>(record.carrier_node), comment.c_str()));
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
  IniRecord record;
  int line = 0;
  std::string text;
  while (read_whole_line(in, text)) {
    ++line;
    if (is_section_line(text)) continue;  // "[PEBRO]": the INI form's, no link
    if (!is_ini_line(text)) {
      // Links, comments and blank lines stay as they stand; a last line
      // without its end gets one, so that nothing is joined to it.
      if (text.back() != '\n') text += '\n';
      ok = work.write(text) && ok;
      continue;
    }
    ok = take_ini_line(run, record, line, text, work, invalid) && ok;
  }
  in.close();
  // What was set aside is on the disk before the table lets it go.
  if (invalid) ok = sync_and_close(invalid) && ok;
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

namespace {

// The ends of a link without a link mark for their node, as "NAME @node";
// empty when both have one.
std::string unmarked_ends(Run& run, MarksMemo& marks, const LinkEntry& entry) {
  std::vector<std::string> unmarked;
  for (const auto& [network, node] : {std::pair{entry.queue_index, entry.queue_node},
                                      std::pair{entry.carrier_index, entry.carrier_node}}) {
    if (!marks.marked(network, node))
      unmarked.push_back(format("%s @%u",
                                run.networks.entries[static_cast<size_t>(network)].name().c_str(),
                                unsigned{node}));
  }
  if (unmarked.empty()) return std::string();
  std::string ends = unmarked[0];
  if (unmarked.size() > 1) ends += " and " + unmarked[1];
  return ends;
}

// Every line of the table to the work file, but the links that are not
// valid, which go to INVALID.INI with why; counts them in `moved`. False
// when a write failed.
bool sort_out_invalid_links(Run& run, TextStream& in, TextStream& work, TextStream& invalid,
                            int& moved) {
  MarksMemo marks(run);
  LinkTableReader reader(in);
  reader.keep_skipped_lines();
  LinkEntry entry;
  bool ok = true;
  auto move = [&](const std::string& why) {
    ok = invalid.write(format("; line %d: %s\n", reader.record_line(), why.c_str())) &&
         invalid.write(reader.line_text() + "\n") && ok;
    ++moved;
  };
  for (;;) {
    LinkTableReader::Result r = reader.next(run, entry);
    if (r == LinkTableReader::Result::End) break;
    if (r == LinkTableReader::Result::Skipped) {
      ok = work.write(reader.line_text() + "\n") && ok;
      continue;
    }
    if (r == LinkTableReader::Result::Invalid) {
      report_link_table_error(run, reader.record_line(), reader.problem());
      move(reader.problem());
      continue;
    }
    if (const std::string ends = unmarked_ends(run, marks, entry); ends.empty()) {
      std::string line = link_line(run, entry);
      line.insert(line.size() - 1, reader.comment());
      ok = work.write(line) && ok;
    } else {
      move("no link mark for " + ends);
    }
  }
  return ok;
}

}  // namespace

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

  int moved = 0;
  bool ok = sort_out_invalid_links(run, in, work, invalid, moved);
  in.close();
  // The moved links are on the disk before the table lets them go.
  ok = sync_and_close(invalid) && ok;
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
  // A link joins two networks; one within a network would reroute its mail.
  if (!arrival || !envelope || arrival_network == envelope_network) return std::nullopt;
  // Only a node number may reach the table from a packet: anything else could
  // add fields or lines to it.
  if (node_text.size() > 5 || !all_digits(node_text) || leading_number(node_text) > kMaxNode)
    return std::nullopt;
  const std::string arrival_name = arrival->name();
  const std::string envelope_name = envelope->name();
  if (!usable_as_field(arrival_name) || !usable_as_field(envelope_name)) return std::nullopt;

  const uint16_t sender_node = static_cast<uint16_t>(leading_number(node_text));
  // The way back: what is queued on the envelope network for the system
  // that wrapped the packet goes over the network it came by, to the node
  // that sent it.
  const std::string line = format("%s %u %s %u", envelope_name.c_str(), unsigned{sender_node},
                                  arrival_name.c_str(), unsigned{sending_node});

  LinkEntry link;
  link.queue_network = envelope_name;
  link.queue_node = sender_node;
  link.carrier_network = arrival_name;
  link.carrier_node = sending_node;
  // As the table will read the line: the names find the last entry of theirs.
  link.queue_index = find_network(run, envelope_name);
  link.carrier_index = find_network(run, arrival_name);
  std::optional<std::vector<LinkEntry>> table = read_valid_links(run, kLinkTable);
  // A table that cannot be read cannot be checked.
  if (!table) return std::nullopt;
  // A link for that queue end is the sysop's way there (or one learned
  // before): nothing to learn.
  auto same_queue_end = [&](const LinkEntry& l) {
    return l.queue_index == link.queue_index && l.queue_node == link.queue_node;
  };
  if (std::any_of(table->begin(), table->end(), same_queue_end) ||
      std::any_of(pending.begin(), pending.end(), same_queue_end))
    return std::nullopt;
  if (file_contains(run, kLinkTable, line)) return std::nullopt;
  LinkLoopGuard guard;
  for (const LinkEntry& l : *table) guard.take(l);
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
