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

// This limits one gets() call, not a line: a longer line comes in pieces, which check_link_table
// joins again.
constexpr size_t kPiece = 160;

// Why a record the reader found not valid is not, with the line's fields.
std::string why_invalid(const LinkTableReader& reader) {
  std::string record;
  // The reader keeps four fields but counts them all, so the loop must stop at four. "WWIVnet 5
  // LinkNet 9 9" has a count of 5 and is shown as "WWIVnet 5 LinkNet 9 ...".
  for (size_t i = 0; i < std::min<size_t>(reader.field_count(), 4); ++i) {
    if (i != 0) record += ' ';
    record += reader.field(i);
  }
  if (reader.field_count() > 4) record += " ...";
  return format("\"%s\": %s", record.c_str(), reader.problem().c_str());
}

// The index must be that of a known network, as in a valid record; it is not checked here, and -1
// would become a huge index.
std::string unmarked_end(Run& run, int network, uint16_t node) {
  return format("%s @%u", run.networks.entries[static_cast<size_t>(network)].name().c_str(), node);
}

// Why an end has no link mark, when it is not the system list: the node is
// not in the contact list, which a killed network1 can leave empty.
std::optional<std::string> missing_contact(Run& run, int network, uint16_t node) {
  // The search below reads the entry's contacts, so they have to be loaded first.
  load_contacts(run, network);
  NetworkEntry& e = run.networks.entries[static_cast<size_t>(network)];
  for (const ContactRecord& c : e.contacts)
    if (c.node() == node) return std::nullopt;
  const std::string file = run.fs.shown_path(e.directory() + "CONTACT.NET");
  if (e.contacts.empty()) {
    return format(
        "the contact list %s is empty (the host has been in contact with no node yet, "
        "or its network1 was cut off), so %s has no link mark",
        file.c_str(), unmarked_end(run, network, node).c_str());
  }
  return format("%s is not in the contact list %s", unmarked_end(run, network, node).c_str(),
                file.c_str());
}

// Why the link would be moved to INVALID.INI for want of link marks; empty
// when both its ends have theirs.
std::string why_unmarked(Run& run, const LinkEntry& entry) {
  std::vector<std::string> unmarked, uncontacted;
  for (const auto& [network, node] : {std::pair{entry.queue_index, entry.queue_node},
                                      std::pair{entry.carrier_index, entry.carrier_node}}) {
    // Any non-zero mark is enough, the same test the clean-up makes, so both agree on which links
    // would go.
    if (node_link_marks(run, network, node) != 0) continue;
    if (std::optional<std::string> why = missing_contact(run, network, node)) {
      uncontacted.push_back(*why);
    } else {
      unmarked.push_back(unmarked_end(run, network, node));
    }
  }
  std::string why;
  // Contact list reasons come first, whichever end they belong to. If the carrier is missing there
  // and the queue end only lacks its mark, the carrier is named first.
  for (const std::string& w : uncontacted) why += (why.empty() ? "" : "; ") + w;
  if (!unmarked.empty()) {
    std::string ends = unmarked[0];
    if (unmarked.size() > 1) ends += " and " + unmarked[1];
    why += (why.empty() ? "" : "; ") +
           format("no link mark in the system list (BBSDATA.NET) for %s", ends.c_str());
  }
  return why;
}

}  // namespace

// Reads the whole table into memory, then checks one record after another. No table gives an empty
// result, while an unreadable one or one in INI form returns early with no links.
LinkCheck check_link_table(Run& run) {
  LinkCheck result;
  std::vector<DirEntry> found = run.fs.find(kLinkTable, true);
  if (found.empty()) return result;
  result.file = found.front().name;
  TextStream in = open_stream_shared(run.fs, kLinkTable, "rt");
  if (!in) {
    // The directory lists the table but it did not open, which must not look like having no table.
    result.readable = false;
    result.problem =
        access_problem(run.fs.resolve(kLinkTable), false).value_or("it cannot be opened");
    return result;
  }
  std::string text, piece;
  while (in.gets(piece, kPiece)) text += piece;
  in.close();
  // This has to come before the reader, which would report "NET=0" as a record with one of its
  // four fields.
  if (holds_ini_lines(run, kLinkTable)) {
    result.notes.push_back({0, false,
                            "the table is in the older INI form (NET=, LINK=, TO=); the next run "
                            "converts it, and its records are checked after that"});
    return result;
  }
  // The reader is handed a view, so the text must stay unchanged until the loop ends.
  LinkTableReader reader{std::string_view(text)};
  LinkEntry entry;
  for (;;) {
    LinkTableReader::Result r = reader.next(run, entry);
    if (r == LinkTableReader::Result::End) break;
    const int line = reader.record_line();
    if (r == LinkTableReader::Result::Invalid) {
      result.notes.push_back({line, true, why_invalid(reader)});
      // An invalid record does not end the check; the reader goes on with the next line.
      continue;
    }
    // A valid record is listed even when its ends lack marks, so one link can add both an entry
    // here and a note below.
    result.links.push_back(entry);
    const std::string why = why_unmarked(run, entry);
    if (why.empty()) continue;
    // This setting decides the severity: when on, the link would go in every run and the note is
    // an error; when off, it is a warning.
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
