// The setup check of the link table.
#include "linking/link_check.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "console/file_helpers.h"
#include "hostdata/contacts.h"
#include "linking/link_table.h"
#include "platform/format.h"
#include "platform/host_access.h"

namespace vorlix {

namespace {

constexpr size_t kPiece = 160;
constexpr unsigned long kMaxNode = 65535;

bool is_blank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The text of the table with its comment lines blanked (their line ends
// kept, so that line numbers stay), and whether a line begins with an INI key.
std::string without_comments(const std::string& text) {
  std::string out = text;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    size_t first = start;
    while (first < end && (out[first] == ' ' || out[first] == '\t')) ++first;
    if (first < end && out[first] == ';')
      std::fill(out.begin() + static_cast<long>(first), out.begin() + static_cast<long>(end), ' ');
    start = end + 1;
  }
  return out;
}

int line_at(const std::string& text, size_t offset) {
  return 1 +
         static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

bool node_in_range(const std::string& field) {
  if (field.empty() || field[0] == '-') return field == "-0";
  const size_t digits = field[0] == '+' ? 1 : 0;
  return field.size() - digits <= 5 && std::stoul(field.substr(digits)) <= kMaxNode;
}

// Why a record the reader found not valid is not.
std::string why_invalid(const Run& run, const LinkTableReader& reader) {
  std::string record;
  for (size_t i = 0; i < reader.field_count(); ++i) {
    if (i != 0) record += ' ';
    record += reader.field(i);
  }
  const std::string shown = format("\"%s\"", record.c_str());
  if (reader.field_count() < 4) {
    const char* what = reader.field_count() % 2 == 1 ? "a node number" : "a network name";
    return format(
        "%s has %zu of the four fields (network node network node): %s is missing, "
        "so the next record begins with what follows; write one link a line",
        shown.c_str(), reader.field_count(), what);
  }
  for (size_t i : {size_t{1}, size_t{3}}) {
    if (!node_in_range(reader.field(i))) {
      return format("%s: %s is no node number (0 to 65535)", shown.c_str(),
                    reader.field(i).c_str());
    }
  }
  for (size_t i : {size_t{0}, size_t{2}}) {
    if (find_network(run, reader.field(i)) < 0) {
      return format("%s: unknown network %s; the networks are %s", shown.c_str(),
                    reader.field(i).c_str(), network_names(run).c_str());
    }
  }
  return format("%s: a network name is too long", shown.c_str());
}

std::string unmarked_end(Run& run, int network, uint16_t node) {
  return format("%s @%u", run.networks.entries[static_cast<size_t>(network)].name().c_str(), node);
}

// Why an end has no link mark, when it is not the system list: the node is
// not in the contact list, which a killed network1 can leave empty.
std::optional<std::string> missing_contact(Run& run, int network, uint16_t node) {
  load_contacts(run, network);
  NetworkEntry& e = run.networks.entries[static_cast<size_t>(network)];
  for (const ContactRecord& c : e.contacts)
    if (c.node() == node) return std::nullopt;
  const std::string file = run.fs.shown_path(e.directory() + "CONTACT.NET");
  if (e.contacts.empty()) {
    return format("the contact list %s is empty (the host has been in contact with no node yet, "
                  "or its network1 was cut off), so %s has no link mark",
                  file.c_str(), unmarked_end(run, network, node).c_str());
  }
  return format("%s is not in the contact list %s", unmarked_end(run, network, node).c_str(),
                file.c_str());
}

}  // namespace

LinkCheck check_link_table(Run& run) {
  LinkCheck result;
  std::vector<DirEntry> found = run.fs.find(kLinkTable, true);
  if (found.empty()) return result;
  result.file = found.front().name;
  TextStream in = open_stream_shared(run.fs, kLinkTable, "rt");
  if (!in) {
    result.readable = false;
    result.problem =
        access_problem(run.fs.resolve(kLinkTable), false).value_or("it cannot be opened");
    return result;
  }
  std::string text, piece;
  while (in.gets(piece, kPiece)) text += piece;
  in.close();
  if (holds_ini_lines(run, kLinkTable)) {
    result.notes.push_back({0, false,
                            "the table is in the older INI form (NET=, LINK=, TO=); the next run "
                            "converts it, and its records are checked after that"});
    return result;
  }
  const std::string table = without_comments(text);
  LinkTableReader reader{std::string_view(table)};
  LinkEntry entry;
  size_t before = 0;
  for (;;) {
    LinkTableReader::Result r = reader.next(run, entry);
    if (r == LinkTableReader::Result::End) {
      if (reader.field_count() != 0) {
        size_t start = before;
        while (start < table.size() && is_blank(table[start])) ++start;
        result.notes.push_back({line_at(table, start), true, why_invalid(run, reader)});
      }
      break;
    }
    size_t start = before;
    while (start < table.size() && is_blank(table[start])) ++start;
    before = reader.offset();
    const int line = line_at(table, start);
    if (r == LinkTableReader::Result::Invalid) {
      result.notes.push_back({line, true, why_invalid(run, reader)});
      continue;
    }
    result.links.push_back(entry);
    std::vector<std::string> unmarked, uncontacted;
    for (const auto& [network, node] : {std::pair{entry.queue_index, entry.queue_node},
                                        std::pair{entry.carrier_index, entry.carrier_node}}) {
      if (node_link_marks(run, network, node) != 0) continue;
      if (std::optional<std::string> why = missing_contact(run, network, node)) {
        uncontacted.push_back(*why);
      } else {
        unmarked.push_back(unmarked_end(run, network, node));
      }
    }
    if (unmarked.empty() && uncontacted.empty()) continue;
    std::string why;
    for (const std::string& w : uncontacted) why += (why.empty() ? "" : "; ") + w;
    if (!unmarked.empty()) {
      std::string ends = unmarked[0];
      if (unmarked.size() > 1) ends += " and " + unmarked[1];
      why += (why.empty() ? "" : "; ") +
             format("no link mark in the system list (BBSDATA.NET) for %s", ends.c_str());
    }
    const bool moved_every_run = run.settings.kill_invalid;
    result.notes.push_back(
        {line, moved_every_run,
         format("%s; %s", why.c_str(),
                moved_every_run ? "KILL_INVALID is on, so every run moves this link to INVALID.INI"
                                : "a clean-up (/K) would move this link to INVALID.INI")});
  }
  return result;
}

}  // namespace vorlix
