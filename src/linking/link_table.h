// The link table LINKNETS.NET in the BBS main directory: one link a line,
// "%s %u %s %u\n" (queue network, queue node, carrier network, carrier
// node). It is read by fields, not by lines: a record is the next four
// white-space separated fields, and a node field that is not a number ends
// the record there, so the next record begins with that field. Node fields
// are decimal digits only; a number above 65535 makes its record invalid
// (it names no node). Names are matched against the network table without
// regard to case; of two matching entries the later one counts.
//
// The older INI form ("NET=n" twice per link, "LINK=node", "TO=node", the
// node values staying in force from record to record) is converted into the
// four-field form; the link file of another preprocessor, PEBRO.INI, is
// merged into the table; links whose ends are not both marked as link nodes
// can be moved to INVALID.INI.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
};

// The position of the network of that name (without regard to case; the
// last of several), or -1.
int find_network(const Run& run, std::string_view name);

// Reads LINKNETS.NET's records one after the other.
class LinkTableReader {
 public:
  explicit LinkTableReader(TextStream& in) : in_(in) {}

  enum class Result {
    End,      // the end of the file came before a fourth field
    Invalid,  // fewer than four fields, a node out of range, or a name not in the table
    Valid,
  };
  // The next record; `entry` holds what was read. record_number() counts
  // the records read so far, from 1.
  Result next(const Run& run, LinkEntry& entry);
  int record_number() const { return records_; }

 private:
  enum class Field { Ok, Failed, End };
  Field read_name(std::string& out);
  Field read_node(uint32_t& out);
  int skip_space();

  TextStream& in_;
  int records_ = 0;
};

// Part of the upkeep: LINKNETS.NET from the INI form into the four-field
// form, carrying four-field records that stand among the INI lines over as
// they are. The table is left as it was when a file cannot be opened.
void convert_link_ini(Run& run, std::string_view path);

// PEBRO.INI, when there is one: copied to PEBRO.BAK, then its text added at
// the end of LINKNETS.NET (through a work file) and the file removed.
void merge_pebro_ini(Run& run);

// Every valid link whose ends are not both marked as link nodes goes from the
// table to INVALID.INI; records that are not valid are reported and left
// out of the rewritten table.
void kill_invalid_links(Run& run, std::string_view path);

// Adds "<arrival network> <sending node> <envelope network> <node text>" to
// LINKNETS.NET unless a line there holds it already (without regard to
// case). The node text comes from a received packet: a line is recorded
// only when it is a node number (decimal digits, at most 65535).
void record_link(Run& run, int arrival_network, uint16_t sending_node, int envelope_network,
                 std::string_view node_text);

// The link-table upkeep of a run: the conversion when the table holds
// "LINK=", the merge of PEBRO.INI (and the conversion of the merged INI
// lines, so that no link waits a run or is reported as an error), and the
// clean-up when kill_invalid is on.
void run_link_table_upkeep(Run& run);

}  // namespace vorlix
