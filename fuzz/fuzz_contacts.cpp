// Fuzz target: the link marks of a node over arbitrary CONTACT.NET and
// BBSDATA.NET. Input: a flags byte (1 makes memory short), the node asked
// for (16 bits), CONTACT.NET as a piece, then BBSDATA.NET. The lists must hold
// exactly the files' whole records, the marks must be 0 unless the node is a
// contact and a system record of it carries a mark, link_ends_marked must
// agree, no block beyond what the rules ask for (the contact list's size, the
// system list's size plus 512) is asked for, and saving the contacts back
// must leave CONTACT.NET as it was.
#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "hostdata/contacts.h"
#include "platform/format.h"
#include "tests/support/node_lists.h"

namespace vorlix::fuzz {

namespace {

Fixture& fixture() {
  static Fixture f(HostTreeOptions{}, [](HostTree& t) { t.network("WWIVNET", 1); });
  return f;
}

template <typename Record>
bool whole_records_of(const std::vector<Record>& got, std::string_view file) {
  if (got.size() != file.size() / Record::kSize) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].raw != file.substr(i * Record::kSize, Record::kSize)) return false;
  }
  return true;
}

}  // namespace

std::vector<Bytes> seeds() {
  const Bytes contacts = contact_record(10) + contact_record(20) + contact_record(30);
  const Bytes systems = system_record(10, kMark4) + system_record(20, kMark8) +
                        system_record(30, kMark4 | kMark8) + system_record(40, kMark8) +
                        system_record(20, 0x00F3, 'x');
  TestContact full{};
  full.node = 20;
  full.host_word = 0xBEEF;
  full.host_dword = 0xDEADBEEF;
  full.bytes_waiting = 1234;
  return {
      byte(0) + word(10) + piece(contacts) + systems,
      byte(0) + word(20) + piece(contacts + contact_record(full)) + systems + "tail",
      byte(0) + word(30) + piece(contacts + "partial") + systems,
      byte(0) + word(40) + piece(contacts) + systems,
      byte(1) + word(20) + piece(contacts) + systems,
      byte(0) + word(0) + piece({}) + Bytes(67, '\0'),
  };
}

}  // namespace vorlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlix;
  using namespace vorlix::fuzz;
  Fixture& fx = fixture();
  TestRun test(fx.tree);
  Pieces in(std::string_view(reinterpret_cast<const char*>(data), size));
  const uint8_t flags = in.byte();
  const uint16_t node = in.word();
  const std::string_view contacts = in.piece();
  const std::string_view systems = in.rest();
  fx.tree.write_file(contacts_file(fx.tree, 0), contacts);
  fx.tree.write_file(system_list_file(fx.tree, 0), systems);

  TestSystem base;
  BoundedSystem sys(base, std::max<uint64_t>(contacts.size(), systems.size() + 512));
  if (flags & 1) sys.refuse_above = (size * 13) % 700;
  Run run(test.fs(), sys, test.console(), fx.keyboard);
  use_tree_networks(run, fx.tree);

  uint16_t marks = 0;
  const int code = exit_code_of([&] { marks = node_link_marks(run, 0, node); });
  if (code != kNoExit) {
    FUZZ_CHECK(code == 1 && sys.refused > 0, format("exit code %d with memory to spare", code));
    return 0;
  }
  FUZZ_CHECK(whole_records_of(run.networks.entries[0].contacts, contacts),
             format("%zu contact records from %zu bytes", run.networks.entries[0].contacts.size(),
                    contacts.size()));
  FUZZ_CHECK(whole_records_of(run.system_list, systems),
             format("%zu system records from %zu bytes", run.system_list.size(), systems.size()));

  bool contact = false, marked = false;
  for (size_t at = 0; at + ContactRecord::kSize <= contacts.size(); at += ContactRecord::kSize) {
    contact = contact || le16(contacts, at) == node;
  }
  for (size_t at = 0; at + SystemRecord::kSize <= systems.size(); at += SystemRecord::kSize) {
    marked = marked || (le16(systems, at) == node && (le16(systems, at + 58) & 12) != 0);
  }
  FUZZ_CHECK((marks != 0) == (contact && marked),
             format("node %u: marks %u; a contact: %d, a marked system: %d", unsigned{node},
                    unsigned{marks}, contact, marked));
  FUZZ_CHECK(link_ends_marked(run, 0, node, 0, node) == (marks != 0),
             std::string("link_ends_marked disagrees with node_link_marks"));
  for (int network : {-1, 1, 32767}) {
    FUZZ_CHECK(node_link_marks(run, network, node) == 0,
               format("marks on network %d, which does not exist", network));
  }

  load_contacts(run, 0);
  FUZZ_CHECK(save_contacts(run, 0), std::string("saving the contacts failed"));
  FUZZ_CHECK(fx.tree.read_file(contacts_file(fx.tree, 0)) == contacts,
             std::string("saving the contacts unchanged changed CONTACT.NET"));
  FUZZ_CHECK(fx.tree.read_file(system_list_file(fx.tree, 0)) == systems,
             std::string("BBSDATA.NET changed"));
  return 0;
}
