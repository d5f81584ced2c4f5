// linking/: the links between networks. It owns the link table (this
// header) and its check (link_check.h), the forwarding of what the host
// queued for a link (forward.h), the DE512 intake and the pairing of split
// linked packets (intake.h, linked_parts.h), the call-out upkeep
// (callouts.h) and the program's place in the host's network run
// (registration.h). It may use queue, packets, hostdata, console and
// platform.
//
// The link table LINKNETS.NET in the BBS main directory: one link a line,
// "%s %u %s %u\n" (queue network, queue node, carrier network, carrier
// node). A line is one record and never lends fields to the next: a line
// that does not hold exactly four fields (a network name, a node number from
// 0 to 65535, a network name, a node number) is an error of that line. A
// blank line, or one whose first character (after blanks) is ";", is
// skipped; ";" after the fields begins a comment. Names are matched against
// the network table without regard to case; of two matching entries the
// later one counts.
//
// The older INI form ("NET=n" twice per link, "LINK=node", "TO=node", the
// node values staying in force from record to record) is converted into the
// four-field form; the link file of another preprocessor, PEBRO.INI, is
// merged into the table; links whose ends are not both marked as link nodes
// can be moved to INVALID.INI. Every rewrite keeps the comment lines, the
// blank lines and the comments after the fields as they stand.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/run.h"
#include "platform/dos_fs.h"

namespace vorlix {

inline constexpr char kLinkTable[] = "LINKNETS.NET";

struct LinkEntry {
  std::string queue_network;  // as written in the table
  uint16_t queue_node = 0;
  std::string carrier_network;
  uint16_t carrier_node = 0;
  // Positions of the two networks in the network table.
  int queue_index = -1;
  int carrier_index = -1;
  // The record's number in the table, from 1 (0: not from the table).
  int record = 0;
};

// An invalid record of the table, on the console ("Error in LINKNETS.NET,
// line %d" and the reason below it) and in the network log.
void report_link_table_error(Run& run, int line, const std::string& problem);

// The position of the network of that name (without regard to case; the
// last of several), or -1.
int find_network(const Run& run, std::string_view name);
// The names of the host's networks, in table order, for messages
// ("WWIVnet, LinkNet").
std::string network_names(const Run& run);

// Reads LINKNETS.NET a line at a time, from the file or from text already
// read.
class LinkTableReader {
 public:
  explicit LinkTableReader(TextStream& in) : in_(&in) {}
  explicit LinkTableReader(std::string_view text) : text_(text) {}

  enum class Result {
    End,      // no line left
    Invalid,  // a line that is no link: not four fields, a node out of range, a name not in the
              // table
    Valid,
    Skipped,  // a blank or comment line; given only after keep_skipped_lines()
  };
  // The next record; `entry` holds what was read. record_number() counts
  // the records read so far, from 1 (skipped lines do not count).
  Result next(const Run& run, LinkEntry& entry);
  // Blank and comment lines are given as Skipped rather than passed over
  // (for a rewrite that keeps them).
  void keep_skipped_lines() { give_skipped_ = true; }
  int record_number() const { return records_; }
  // The line (from 1) of the last record, and why it is Invalid.
  int record_line() const { return line_; }
  const std::string& problem() const { return problem_; }
  // The fields of the last record as they were written, and how many there
  // were (the first four are kept).
  const std::string& field(size_t i) const { return fields_[i]; }
  size_t field_count() const { return field_count_; }
  // The last line as it stood, without its line end; and its comment after
  // the fields, from the blanks before its ";" (empty when it has none).
  const std::string& line_text() const { return text_line_; }
  const std::string& comment() const { return comment_; }

 private:
  bool read_line();
  Result invalid(std::string why);

  TextStream* in_ = nullptr;
  std::string_view text_;
  size_t pos_ = 0;
  int records_ = 0;
  int line_ = 0;
  bool give_skipped_ = false;
  std::string text_line_;
  std::string comment_;
  std::string problem_;
  std::string fields_[4];
  size_t field_count_ = 0;
};

// The reasons LinkTableReader gives, for a line with `fields` fields (not
// four), and for a field that is no node number (`at` counts from 1).
std::string field_count_problem(size_t fields);
std::string node_problem(size_t at, std::string_view field);

// True when a line of the table begins (without regard to case) with a key
// of the INI form: "NET=", "LINK=" or "TO=". A key further on in a line
// ("WWIVnet 21 XLINK=net 5") does not count.
bool holds_ini_lines(Run& run, std::string_view path);

// Part of the upkeep: LINKNETS.NET from the INI form into the four-field
// form. Every line that is not an INI line is carried over as it stands.
// An INI record that names a network number the table does not have is
// reported and appended, in its INI form, to INVALID.INI. The table is left
// as it was when a file cannot be opened or written.
void convert_link_ini(Run& run, std::string_view path);

// PEBRO.INI, when there is one: copied to PEBRO.BAK, then its text added at
// the end of LINKNETS.NET (through a work file) and the file removed.
void merge_pebro_ini(Run& run);

// Every line the clean-up drops goes from the table to INVALID.INI as it
// stood, after a line "; line <n>: <reason>": a valid link whose ends are
// not both marked as link nodes, and a line that is no link (also reported).
// Kept links take the names as the network table writes them, and keep
// their comments; comment and blank lines stay as they stand. False when a file could not be opened
// or written (the table is then as it was); a missing table is no failure.
bool kill_invalid_links(Run& run, std::string_view path);

// --- Loops ---------------------------------------------------------------------
//
// A link takes what is queued at its queue end (queue network, queue node)
// and queues it, wrapped, at its carrier end (carrier network, carrier node).
// When following links from a link's carrier end, each time to the link
// whose queue end that is, leads back to the link's own queue end, the
// links wrap each other's packets without end: a loop. A chain that does
// not lead back is the sysop's choice.

// Decides in table order: a link closes a loop when it and the links taken
// before it (those that closed none) form one.
class LinkLoopGuard {
 public:
  // The links taken so far that `link` would close a loop with, in the order
  // followed from its carrier end; none when it closes no loop. A link whose
  // carrier end is its own queue end closes one alone (an empty chain).
  std::optional<std::vector<LinkEntry>> loop_closed_by(const LinkEntry& link) const;
  void take(const LinkEntry& link) { taken_.push_back(link); }

 private:
  std::vector<LinkEntry> taken_;
};

// One link that closes a loop, and the links before it in the table that it
// closes the loop with.
struct LinkLoop {
  LinkEntry closing;
  std::vector<LinkEntry> chain;
};
// Every loop of the valid links given in table order, each reported at the
// link that closes it (the link scan does not forward that one).
std::vector<LinkLoop> find_link_loops(std::span<const LinkEntry> links);
// The valid records of the table at `path`, in table order; none when it
// cannot be read (a missing table has no records).
std::optional<std::vector<LinkEntry>> read_valid_links(Run& run, std::string_view path);
// "@3.IceNET to @3.WWIVnet": a link as messages name it, names as the network
// table writes them.
std::string link_text(const Run& run, const LinkEntry& link);
// The chain of a loop as messages name it: the links' texts, separated by
// ", ".
std::string loop_text(const Run& run, const std::vector<LinkEntry>& chain);

// --- Learned links -------------------------------------------------------------

// The line "<envelope network> <node text> <arrival network> <sending node>"
// that a received linked packet teaches: the way back to the system that
// wrapped it (what this BBS queues on the envelope network for that system's
// node there goes wrapped over the arrival network to the node that sent
// it). It is to be added to LINKNETS.NET when learning is on (no NOLEARN),
// neither the table nor `pending` (lines learned in this run and not
// written yet) has a link for that queue network and node, no line holds
// the text already (a link the sysop commented out stays out), and it
// closes no loop. The node text comes from a received packet: only a node
// number (decimal digits, at most 65535) makes a line. A line that would
// close a loop is not learned, and said in the log. `learned`, when given,
// receives the link of the line.
std::optional<std::string> link_to_learn(Run& run, int arrival_network, uint16_t sending_node,
                                         int envelope_network, std::string_view node_text,
                                         std::span<const LinkEntry> pending = {},
                                         LinkEntry* learned = nullptr);

// link_to_learn, and the line appended to LINKNETS.NET at once.
void record_link(Run& run, int arrival_network, uint16_t sending_node, int envelope_network,
                 std::string_view node_text);

// The link-table upkeep of a run: the conversion when a line of the table
// begins with an INI key, the merge of PEBRO.INI (and the conversion of the
// merged INI lines, so that no link waits a run or is reported as an error),
// and the clean-up when kill_invalid is on. A clean-up that cannot run (INI
// lines left, a file that fails) is said on the console and in the log.
void run_link_table_upkeep(Run& run);

}  // namespace vorlix
