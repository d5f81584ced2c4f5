/*
 * Builds the fixed-size records of a network's contact and system lists and writes them into that
 * network's directory in a HostTree. The records go in as ready-made bytes, so a test can mix in
 * damaged ones. use_tree_networks() goes the other way and reads the tree's network records into a
 * Run.
 */
#include "tests/support/node_lists.h"

namespace vorlix {

Bytes contact_record(const TestContact& c) {
  Bytes b(34, '\0');
  set_le16(b, 0, c.node);
  set_le16(b, 2, c.host_word);
  set_le16(b, 4, c.failed_attempts);
  set_le32(b, 6, c.first_contact);
  set_le32(b, 10, c.last_contact);
  set_le32(b, 14, c.last_contact_sent);
  set_le32(b, 18, c.last_attempt);
  set_le32(b, 22, c.host_dword);
  set_le32(b, 26, c.bytes_sent);
  set_le32(b, 30, c.bytes_waiting);
  return b;
}

Bytes contact_record(uint16_t node) {
  TestContact c;
  c.node = node;
  return contact_record(c);
}

Bytes system_record(uint16_t node, uint16_t flags, char filler) {
  // The filler goes in first and the two fields over it, so a non-zero filler shows whether the
  // other 64 bytes are kept.
  Bytes b(68, filler);
  set_le16(b, 0, node);
  set_le16(b, 58, flags);
  return b;
}

void use_tree_networks(Run& run, const HostTree& tree) {
  const Bytes all = tree.read_file(tree.data_file("NETWORKS.DAT"));
  run.networks.entries.clear();
  // Only whole records are taken, so a partial one at the end is ignored. A missing file reads as
  // empty and leaves no entries, with current still set to 0.
  for (size_t at = 0; at + NetworkEntry::kSize <= all.size(); at += NetworkEntry::kSize) {
    NetworkEntry e;
    e.raw.assign(all, at, NetworkEntry::kSize);
    run.networks.entries.push_back(std::move(e));
  }
  run.networks.current = 0;
}

std::string contacts_file(const HostTree& tree, size_t network) {
  return tree.net_file(network, "CONTACT.NET");
}

std::string system_list_file(const HostTree& tree, size_t network) {
  return tree.net_file(network, "BBSDATA.NET");
}

namespace {
Bytes joined(const std::vector<Bytes>& records, std::string_view tail) {
  Bytes b;
  for (const Bytes& r : records) b += r;
  // The tail follows the last record directly, with no padding to a record boundary.
  b += tail;
  return b;
}
}  // namespace

HostTree& write_contacts(HostTree& tree, size_t network, const std::vector<Bytes>& records,
                         std::string_view tail) {
  return tree.write_file(contacts_file(tree, network), joined(records, tail));
}

HostTree& write_system_list(HostTree& tree, size_t network, const std::vector<Bytes>& records,
                            std::string_view tail) {
  return tree.write_file(system_list_file(tree, network), joined(records, tail));
}

}  // namespace vorlix
