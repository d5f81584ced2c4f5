/*
 * Builds the network sub tables and answers look-ups in them. load_sub_tables makes one slot per
 * configured sub, then fills the entries from SUBS.XTR or, when that cannot be read, from the sub
 * records, after which the per-network files amend the entries already made. The entries of all
 * subs share one array and each sub holds indexes into it, so the links survive when the array
 * grows. Entries store a network's position in the network table, so that table must be loaded
 * first.
 */
#include "subs/sub_tables.h"

#include "console/file_helpers.h"
#include "console/output.h"
#include "hostdata/host_data.h"
#include "platform/format.h"

namespace vorlix {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The file's lines cut at CR and LF; empty lines vanish.
template <typename F>
void for_each_line(std::string_view text, F&& take) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    // The gap between a CR and its LF has no length and is dropped here. The callers rely on that:
    // they read line[0] without a check.
    if (end > at) take(text.substr(at, end - at));
    at = end + 1;
  }
}

size_t count_entry_lines(std::string_view xtr) {
  size_t count = 0;
  for_each_line(xtr, [&](std::string_view line) { count += line[0] == '$'; });
  return count;
}

// A "!" line's sub number, or -1 when it names no sub that SUBS.DAT holds.
int sub_number(std::string_view text, size_t subs_read) {
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    // A minus sign before a digit gives no sub. Text without digits counts as 0, so a bare "!"
    // selects sub 0 when that sub was read.
    if (text[i] == '-' && i + 1 < text.size() && is_digit(text[i + 1])) return -1;
    ++i;
  }
  uint32_t n = leading_digits(text.substr(i));
  return n < subs_read ? static_cast<int>(n) : -1;
}

int network_named(const Run& run, std::string_view name) {
  for (size_t i = 0; i < run.networks.entries.size(); ++i) {
    if (equal_ignoring_case(run.networks.entries[i].name(), name)) return static_cast<int>(i);
  }
  return -1;
}

// The sub type as written: a non-zero number in its plain decimal form, else
// the name; the first 7 characters count.
void set_sub_type(SubNetEntry& e, std::string_view text) {
  text = text.substr(0, 7);
  // leading_digits stops at the first other character, so "00042" becomes 42 with the text "42",
  // and "12AB" becomes 12. "GENCHAT" gives 0 and is kept as a name.
  uint16_t number = static_cast<uint16_t>(leading_digits(text));
  e.type_number = number;
  e.type_text = number != 0 ? std::to_string(number) : std::string(text);
}

void read_entry_line(Run& run, SubsState& subs, std::string_view line, SubXtrEntry& sub) {
  Token name = split_token(line, 1);
  int network = network_named(run, name.text);
  // A next position at the line's end means that no type follows the name. Such a line is refused
  // with the same message, even on a known network, so an entry does not get an empty type text.
  if (network < 0 || name.next >= line.size()) {
    print(run.out, format("Unknown network '%s' in SUBS.XTR\n", std::string(name.text).c_str()));
    return;
  }
  SubNetEntry e;
  e.network = static_cast<int16_t>(network);
  Token type = split_token(line, name.next);
  set_sub_type(e, type.text);
  Token flags = split_token(line, type.next);
  e.flags = leading_digits(flags.text);
  Token host = split_token(line, flags.next);
  e.host_node = static_cast<uint16_t>(leading_digits(host.text));
  Token category = split_token(line, host.next);
  e.category = static_cast<uint16_t>(leading_digits(category.text));
  // The size before the push is the index the new entry gets, so this line must stay ahead of the
  // next one.
  sub.nets.push_back(static_cast<uint32_t>(subs.sub_tables.sub_nets.size()));
  subs.sub_tables.sub_nets.push_back(std::move(e));
}

void read_xtr(Run& run, SubsState& subs, std::string_view xtr) {
  // Null until a "!" line names a usable sub, and again after one that does not; the lines below
  // it are then skipped without a message. The pointer stays good because reading adds entries to
  // sub_nets but does not resize the slots.
  SubXtrEntry* current = nullptr;
  for_each_line(xtr, [&](std::string_view line) {
    std::string_view rest = line.substr(1);
    switch (line[0]) {
      case '!': {
        int n = sub_number(rest, run.subs.size());
        // sub_number checks against the records read; the slots come from the configured maximum
        // and may be fewer, hence the second test.
        current = n < 0 || static_cast<size_t>(n) >= subs.sub_tables.subs.size()
                      ? nullptr
                      : &subs.sub_tables.subs[static_cast<size_t>(n)];
        break;
      }
      case '@':
        if (current) current->description = std::string(rest.substr(0, 60));
        break;
      case '#':
        if (current) current->flags = leading_digits(rest);
        break;
      case '$':
        if (current) read_entry_line(run, subs, line, *current);
        break;
      default:
        break;
    }
  });
}

// Makes an entry for each sub whose record has a type number and a network in the table. Flags and
// host stay 0 here; load_sub_tables has the per-network files fill them in afterwards.
void read_subboards(Run& run, SubsState& subs) {
  for (size_t i = 0; i < run.subs.size() && i < subs.sub_tables.subs.size(); ++i) {
    const SubboardRecord& r = run.subs[i];
    if (r.network_sub_type() == 0) continue;
    int network = r.network();
    if (network < 0 || network >= run.networks.count()) continue;
    SubNetEntry e;
    e.network = static_cast<int16_t>(network);
    e.type_number = r.network_sub_type();
    e.type_text = std::to_string(e.type_number);
    subs.sub_tables.subs[i].nets.push_back(static_cast<uint32_t>(subs.sub_tables.sub_nets.size()));
    subs.sub_tables.sub_nets.push_back(std::move(e));
  }
}

// ALLOW.NET and SUBS.PUB: type numbers separated by blanks, tabs or line ends.
void set_listed_flags(Run& run, SubsState& subs, int network, std::string_view file_name,
                      uint32_t flag) {
  std::optional<std::string> text = read_whole_file(
      run, run.networks.entries[static_cast<size_t>(network)].directory() + std::string(file_name));
  if (!text) return;
  size_t at = 0;
  std::string_view t = *text;
  while (at < t.size()) {
    size_t end = t.find_first_of(" \t\r\n", at);
    if (end == std::string_view::npos) end = t.size();
    if (end > at) {
      uint16_t type = static_cast<uint16_t>(leading_digits(t.substr(at, end - at)));
      // Flags are added bit by bit, so a type listed in both files ends with 1 | 2 = 3. Types no
      // sub carries, and words without digits, find no entry and are passed over.
      if (SubNetEntry* e = find_sub_net(subs, network, type)) e->flags |= flag;
    }
    at = end + 1;
  }
}

void read_host_list(Run& run, SubsState& subs, int network) {
  std::optional<std::string> text = read_whole_file(
      run, run.networks.entries[static_cast<size_t>(network)].directory() + "NNALL.NET");
  if (!text) return;
  for_each_line(*text, [&](std::string_view line) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    // For "  42  17" the type is 42; the digits are then stepped over and leading_digits skips the
    // blanks before 17. Without a second number the host becomes 0.
    uint16_t type = static_cast<uint16_t>(leading_digits(line.substr(i)));
    while (i < line.size() && is_digit(line[i])) ++i;
    uint16_t host = static_cast<uint16_t>(leading_digits(line.substr(i)));
    if (SubNetEntry* e = find_sub_net(subs, network, type)) e->host_node = host;
  });
}

// Opens one file per entry that still lacks a host, so a host from NNALL.NET takes precedence;
// this has to run after read_host_list.
void read_single_hosts(Run& run, SubsState& subs) {
  for (SubNetEntry& e : subs.sub_tables.sub_nets) {
    if (e.type_number == 0 || e.host_node != 0) continue;
    std::optional<std::string> text =
        read_whole_file(run, run.networks.entries[static_cast<size_t>(e.network)].directory() +
                                 format("NN%u.NET", unsigned{e.type_number}));
    if (!text) continue;
    // The number may follow other text: "host: 23" gives 23. A file without digits leaves the host
    // at 0.
    size_t digit = text->find_first_of("0123456789");
    if (digit != std::string::npos) {
      e.host_node = static_cast<uint16_t>(leading_digits(std::string_view(*text).substr(digit)));
    }
  }
}

}  // namespace

uint32_t leading_digits(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  uint32_t n = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    n = n * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  return n;
}

Token split_token(std::string_view line, size_t pos) {
  if (pos > line.size()) pos = line.size();
  size_t end = pos;
  while (end < line.size() && !is_blank(line[end])) ++end;
  size_t next = end;
  while (next < line.size() && is_blank(line[next])) ++next;
  return {line.substr(pos, end - pos), next};
}

std::optional<std::string> read_whole_file(Run& run, std::string_view path) {
  File f = open_read_shared(run.fs, path);
  if (!f) return std::nullopt;
  std::optional<uint64_t> size = f.size();
  if (!size || !run.sys.may_allocate(*size + 20)) return std::nullopt;
  std::string text;
  f.read_exact(text, static_cast<size_t>(*size));
  return text;
}

int load_sub_tables(Run& run, SubsState& subs) {
  SubTables& t = subs.sub_tables;
  // Starting from empty tables lets a second load replace the first instead of adding to it.
  t = SubTables{};
  const uint32_t slots = run.config.max_subs();
  if (!run.sys.may_allocate(uint64_t{slots} * SubXtrEntry::kRecordBytes)) {
    print(run.out, format("Insufficient memory (%lld bytes) for SUBS.XTR\n",
                          static_cast<long long>(slots * SubXtrEntry::kRecordBytes)));
    return 1;
  }
  t.subs.assign(slots, SubXtrEntry{});
  std::optional<std::string> xtr = read_whole_file(run, run.config.data_dir() + "SUBS.XTR");
  size_t count = 0;
  // The file's presence settles the source, not its contents: an empty SUBS.XTR gives count 0 and
  // no entries, and the sub records are not consulted.
  if (xtr) {
    count = count_entry_lines(*xtr);
  } else {
    for (const SubboardRecord& r : run.subs) count += r.network_sub_type() != 0;
  }
  if (count == 0) return 0;
  if (!run.sys.may_allocate(uint64_t{count} * SubNetEntry::kRecordBytes)) {
    print(run.out, format("Insufficient memory (%lld bytes) for net subs info\n",
                          static_cast<long long>(count * SubNetEntry::kRecordBytes)));
    return 1;
  }
  t.sub_nets.reserve(count);
  if (xtr) {
    read_xtr(run, subs, *xtr);
    return 0;
  }
  // The order matters: the files only change entries that exist, and read_single_hosts comes last
  // because it looks just at entries without a host.
  read_subboards(run, subs);
  for (int n = 0; n < run.networks.count(); ++n) {
    set_listed_flags(run, subs, n, "ALLOW.NET", 1);
    set_listed_flags(run, subs, n, "SUBS.PUB", 2);
    read_host_list(run, subs, n);
  }
  read_single_hosts(run, subs);
  return 0;
}

void load_host_data_with_sub_tables(Run& run, SubsState& subs) {
  load_network_table(run);
  load_host_data_after_network_table(run, subs);
}

void load_host_data_after_network_table(Run& run, SubsState& subs) {
  load_host_files_after_network_table(run);
  if (reads_subboards(run) && load_sub_tables(run, subs) != 0) exit_program(run.out, 1);
  finish_host_data(run);
}

std::optional<SubMatch> find_sub_by_type(const Run& run, const SubsState& subs, int network,
                                         std::string_view key) {
  const SubTables& t = subs.sub_tables;
  for (size_t s = 0; s < run.subs.size() && s < t.subs.size(); ++s) {
    for (uint32_t i : t.subs[s].nets) {
      const SubNetEntry& e = t.sub_nets[i];
      // The text is compared, not the number, so a key has to be in the stored form: "42" matches
      // an entry written as "00042", but "00042" itself does not.
      if (e.network == network && equal_ignoring_case(e.type_text, key)) {
        return SubMatch{static_cast<int>(s), i};
      }
    }
  }
  return std::nullopt;
}

SubNetEntry* find_sub_net(SubsState& subs, int network, uint16_t type_number) {
  // Every named type has number 0, so a search for 0 would hit an unrelated entry.
  if (type_number == 0) return nullptr;
  for (SubNetEntry& e : subs.sub_tables.sub_nets) {
    if (e.network == network && e.type_number == type_number) return &e;
  }
  return nullptr;
}

}  // namespace vorlix
