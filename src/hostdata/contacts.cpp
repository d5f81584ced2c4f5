// CONTACT.NET and BBSDATA.NET of a network, and the link marks (bit values 4
// and 8 of a system's flags) of a node that this system is in contact with.
#include "hostdata/contacts.h"

#include <new>

#include "console/file_helpers.h"

namespace vorlix {

namespace {

NetworkEntry* network_entry(Run& run, int network) {
  if (network < 0 || network >= run.networks.count()) return nullptr;
  return &run.networks.entries[static_cast<size_t>(network)];
}

// Whole records of `size` bytes from the start of the file, read in pieces of
// `piece` records.
template <typename Record>
bool read_records(File& file, uint64_t count, uint64_t piece, std::vector<Record>& out) {
  try {
    out.reserve(static_cast<size_t>(count));
    Bytes chunk;
    for (uint64_t done = 0; done < count;) {
      uint64_t n = count - done < piece ? count - done : piece;
      if (!file.read_exact(chunk, static_cast<size_t>(n * Record::kSize))) {
        n = chunk.size() / Record::kSize;  // the file was cut under us: keep what is whole
        count = done + n;
      }
      for (uint64_t i = 0; i < n; ++i) {
        Record r;
        r.raw.assign(chunk, static_cast<size_t>(i * Record::kSize), Record::kSize);
        out.push_back(std::move(r));
      }
      done += n;
      if (n == 0) break;
    }
  } catch (const std::bad_alloc&) {
    out.clear();
    out.shrink_to_fit();
    return false;
  }
  return true;
}

}  // namespace

void free_contacts(Run& run, int network) {
  if (NetworkEntry* e = network_entry(run, network)) {
    e->contacts.clear();
    e->contacts.shrink_to_fit();
  }
}

void load_contacts(Run& run, int network) {
  NetworkEntry* e = network_entry(run, network);
  if (!e) return;
  free_contacts(run, network);
  File file = open_read_shared(run.fs, e->directory() + "CONTACT.NET");
  if (!file) return;
  auto size = file.size();
  if (!size) return;
  const uint64_t count = *size / ContactRecord::kSize;
  if (!run.sys.may_allocate(count * ContactRecord::kSize)) exit_program(run.out, 1);
  if (!read_records(file, count, count, e->contacts)) exit_program(run.out, 1);
}

bool save_contacts(Run& run, int network) {
  NetworkEntry* e = network_entry(run, network);
  if (!e) return false;
  File file = open_update_shared(run.fs, e->directory() + "CONTACT.NET");
  if (!file) return false;
  bool ok = file.seek(0);
  for (const ContactRecord& r : e->contacts) ok = ok && file.write(r.raw);
  ok = ok && file.flush();
  return file.close() && ok;
}

void free_system_list(Run& run) {
  run.system_list.clear();
  run.system_list.shrink_to_fit();
  run.system_list_network = -1;
}

void load_system_list(Run& run, int network) {
  free_system_list(run);
  NetworkEntry* e = network_entry(run, network);
  if (!e) return;
  File file = open_read_shared(run.fs, e->directory() + "BBSDATA.NET");
  if (!file) return;
  auto size = file.size();
  if (!size) return;
  const uint64_t count = *size / SystemRecord::kSize;
  if (!run.sys.may_allocate(*size + 512)) exit_program(run.out, 1);
  if (!read_records(file, count, 256, run.system_list)) exit_program(run.out, 1);
  run.system_list_network = network;
}

uint16_t node_link_marks(Run& run, int network, uint16_t node) {
  load_contacts(run, network);
  load_system_list(run, network);
  NetworkEntry* e = network_entry(run, network);
  if (!e) return 0;

  // Every (system record, contact record) pair with the asked node counts:
  // per matching system record, mark 4 sets the result back to 1 and mark 8
  // adds 2, once for each contact record of the node. So a node listed twice
  // with only mark 8 gives 4, and one with both marks stays 3.
  uint32_t in_contacts = 0;
  for (const ContactRecord& c : e->contacts)
    if (c.node() == node) ++in_contacts;
  if (in_contacts == 0) return 0;

  uint16_t result = 0;
  for (const SystemRecord& s : run.system_list) {
    if (s.node() != node) continue;
    const bool mark4 = (s.flags() & 4) != 0;
    const bool mark8 = (s.flags() & 8) != 0;
    if (mark4)
      result = static_cast<uint16_t>(mark8 ? 3 : 1);
    else if (mark8)
      result = static_cast<uint16_t>(result + 2 * in_contacts);
  }
  return result;
}

bool link_ends_marked(Run& run, int network1, uint16_t node1, int network2, uint16_t node2) {
  if (node_link_marks(run, network1, node1) == 0) return false;
  return node_link_marks(run, network2, node2) != 0;
}

}  // namespace vorlix
