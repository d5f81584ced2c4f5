// The link table LINKNETS.NET in the BBS main directory: one link a line,
// "%s %u %s %u\n" (queue network, queue node, carrier network, carrier
// node). It is read by fields, not by lines: a record is the next four
// white-space separated fields, and a node field that is not a number ends
// the record there, so the next record begins with that field. A node field
// is a number as "%u" reads it, a sign allowed; a negative number or one
// above 65535 is read whole and makes its record invalid (it names no node). Names are matched
// against the network table without regard to case; of two matching entries the later one counts.
//
// The older INI form ("NET=n" twice per link, "LINK=node", "TO=node", the
// node values staying in force from record to record) is converted into the
// four-field form; the link file of another preprocessor, PEBRO.INI, is
// merged into the table; links whose ends are not both marked as link nodes
// can be moved to INVALID.INI.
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

// Reads LINKNETS.NET's records one after the other, from the file or from
// text already read.
class LinkTableReader {
 public:
  explicit LinkTableReader(TextStream& in) : in_(&in) {}
  explicit LinkTableReader(std::string_view text) : text_(text) {}

  enum class Result {
    End,      // the end of the file came before a fourth field
    Invalid,  // fewer than four fields, a node out of range, or a name not in the table
    Valid,
  };
  // The next record; `entry` holds what was read. record_number() counts
  // the records read so far, from 1. A line whose first character (after
  // blanks) is ";" is a comment. A record the end of the file cuts short is
  // Invalid; the next call gives End.
  Result next(const Run& run, LinkEntry& entry);
  int record_number() const { return records_; }
  // The line (from 1) the last record began on, and why it is Invalid.
  int record_line() const { return record_line_; }
  const std::string& problem() const { return problem_; }
  // The fields of the last record as they were written (a node field with
  // its sign), and how many of the four it yielded.
  const std::string& field(size_t i) const { return fields_[i]; }
  size_t field_count() const { return field_count_; }
  // Where reading from text stands (bytes from its start).
  size_t offset() const { return pos_; }

 private:
  enum class Field { Ok, Failed, End };
  Field read_name(std::string& out);
  Field read_node(uint32_t& out, std::string& text);
  int skip_space();
  int getc();
  void ungetc(int c);
  Result invalid(std::string why);

  TextStream* in_ = nullptr;
  std::string_view text_;
  size_t pos_ = 0;
  int records_ = 0;
  int line_ = 1;
  bool line_start_ = true;
  int record_line_ = 0;
  bool ended_ = false;
  std::string problem_;
  std::string fields_[4];
  size_t field_count_ = 0;
};

// True when a line of the table begins (without regard to case) with a key
// of the INI form: "NET=", "LINK=" or "TO=". A key further on in a line
// ("WWIVnet 21 XLINK=net 5") does not count.
bool holds_ini_lines(Run& run, std::string_view path);

// Part of the upkeep: LINKNETS.NET from the INI form into the four-field
// form. The text between INI lines is read by fields as the table is, and
// every record of four fields found there is carried over (one line each).
// An INI record that names a network number the table does not have is
// reported and appended, in its INI form, to INVALID.INI. The table is left
// as it was when a file cannot be opened or written.
void convert_link_ini(Run& run, std::string_view path);

// PEBRO.INI, when there is one: copied to PEBRO.BAK, then its text added at
// the end of LINKNETS.NET (through a work file) and the file removed.
void merge_pebro_ini(Run& run);

// Every valid link whose ends are not both marked as link nodes goes from the
// table to INVALID.INI; records that are not valid are reported and left
// out of the rewritten table. False when a file could not be opened or
// written (the table is then as it was); a missing table is no failure.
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

// The line "<arrival network> <sending node> <envelope network> <node text>"
// that a received linked packet teaches, when it is to be added to
// LINKNETS.NET: learning is on (no NOLEARN), no line there holds it already
// (without regard to case), and it closes no loop with the table's links and
// `pending` (lines learned in this run and not written yet). The node text
// comes from a received packet: only a node number (decimal digits, at most
// 65535) makes a line. A line that would close a loop is not learned, and
// said in the log. `learned`, when given, receives the link of the line.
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
