// What the subs keep over one run: the network sub tables, one SubXtrEntry
// per sub slot (SUBS.DAT order, as many slots as CONFIG.DAT's maximum) and the
// network entries of all subs in one array, in the order they were read,
// built at start-up and read only afterwards; the sub add requests answered
// in this run; the post tallies counted and not yet in their files. The
// driver makes one SubsState for the run and hands it to the functions of
// subs/ and logs/ that need it; a test makes its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorlix {

// One sub on one network.
struct SubNetEntry {
  // The in-memory record as the host's tools size it (for the out-of-memory
  // message): flags 4, network 2, type number 2, host node 2, category 2,
  // type text 8.
  static constexpr uint32_t kRecordBytes = 20;
  uint32_t flags = 0;  // 1: open to automatic add requests, 2: public
  int16_t network = 0;
  uint16_t type_number = 0;  // 0 when the sub type is a name
  uint16_t host_node = 0;
  uint16_t category = 0;
  std::string type_text;  // at most 7 characters, never empty

  // The sub type key: the type text, or the number when the text is empty.
  std::string key() const { return type_text.empty() ? std::to_string(type_number) : type_text; }
};

struct SubXtrEntry {
  // flags 4, description 61, count 2, reference 4.
  static constexpr uint32_t kRecordBytes = 71;
  uint32_t flags = 0;
  std::string description;     // at most 60 characters
  std::vector<uint32_t> nets;  // indexes into SubTables::sub_nets, in the order read
  int16_t net_count() const { return static_cast<int16_t>(nets.size()); }
};

struct SubTables {
  std::vector<SubXtrEntry> subs;
  std::vector<SubNetEntry> sub_nets;
};

// A post tally: posts and the sum of their packet lengths.
struct Tally {
  uint16_t count = 0;
  uint32_t bytes = 0;
};
// The tallies counted in this run and not yet added to their files, by
// file name.
struct PendingTallies {
  std::map<std::string, Tally, std::less<>> by_file;  // found by any string_view
};

// An automatic add request answered in this run.
struct ServedRequest {
  static constexpr uint32_t kRecordBytes = 10;  // type text 8, node 2
  std::string type_text;
  uint16_t node = 0;
};

struct SubsState {
  SubTables sub_tables;
  // The automatic sub add requests answered so far; never saved.
  std::vector<ServedRequest> served_requests;
  // Posts counted during the analysis, added to the tally files at its end.
  PendingTallies pending_tallies;
};

}  // namespace vorlix
