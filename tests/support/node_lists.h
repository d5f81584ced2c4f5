// A network's contact list (CONTACT.NET, 34-byte records) and system list
// (BBSDATA.NET, 68-byte records) for tests, built byte by byte.
//   CONTACT.NET: 0 node, 2 host word, 4 failed_attempts, 6 first_contact,
//     10 last_contact, 14 last_contact_sent, 18 last_attempt, 22 host dword,
//     26 bytes_sent, 30 bytes_waiting
//   BBSDATA.NET: 0 node, 58 flags (bit values 4 and 8 are the link marks)
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "hostdata/run.h"
#include "platform/bytes.h"
#include "tests/support/host_tree.h"

namespace vorlix {

struct TestContact {
  uint16_t node = 0;
  uint16_t host_word = 0;  // offset 2, which the program must carry through
  uint16_t failed_attempts = 0;
  uint32_t first_contact = 0;
  uint32_t last_contact = 0;
  uint32_t last_contact_sent = 0;
  uint32_t last_attempt = 0;
  uint32_t host_dword = 0;  // offset 22
  uint32_t bytes_sent = 0;
  uint32_t bytes_waiting = 0;
};
Bytes contact_record(const TestContact& c);
Bytes contact_record(uint16_t node);

// The link marks of the host's BBS list: "<" gives bit value 4, ">" 8.
inline constexpr uint16_t kMark4 = 4;
inline constexpr uint16_t kMark8 = 8;
// A system record; the bytes that are not node or flags hold `filler`.
Bytes system_record(uint16_t node, uint16_t flags, char filler = '\0');

// Records back to back, then `tail` (a partial record, for instance).
HostTree& write_contacts(HostTree& tree, size_t network, const std::vector<Bytes>& records,
                         std::string_view tail = {});
HostTree& write_system_list(HostTree& tree, size_t network, const std::vector<Bytes>& records,
                            std::string_view tail = {});
// The tree's NETWORKS.DAT records into run.networks (current network 0), as
// start-up loads them, for tests that do not need the whole start-up.
void use_tree_networks(Run& run, const HostTree& tree);

std::string contacts_file(const HostTree& tree, size_t network);     // relative path
std::string system_list_file(const HostTree& tree, size_t network);  // relative path

}  // namespace vorlix
