// Fuzz target: the call-out upkeep over an arbitrary CALLOUT.NET. Input: the
// whole file. Node 1234 is a link node; 77 is a contact without a mark.
//
// The file keeps its length; the only change is a ";" turned into a blank,
// each one standing in an entry of node 1234 (an "@" directly followed by
// that number, with no "@" between); every such ";" is turned; a file without
// one keeps its bytes and its date and time; no work file is left.
#include "fuzz/fuzz_support.h"
#include "linking/callouts.h"
#include "platform/format.h"
#include "tests/support/node_lists.h"

namespace vorlix::fuzz {

namespace {

Fixture& fixture() {
  static Fixture f(HostTreeOptions{}, [](HostTree& t) {
    t.network("WWIVnet", 1);
    write_contacts(t, 0, {contact_record(77), contact_record(1234)});
    write_system_list(t, 0, {system_record(77, 0), system_record(1234, kMark4)});
  });
  return f;
}

// Whether the entry the byte at `at` belongs to is node 1234's.
bool in_link_entry(std::string_view file, size_t at) {
  size_t entry = file.rfind('@', at);
  if (entry == std::string_view::npos) return false;
  size_t end = entry + 1;
  while (end < file.size() && file[end] >= '0' && file[end] <= '9') ++end;
  std::string_view number = file.substr(entry + 1, end - entry - 1);
  while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
  return number == "1234";
}

}  // namespace

std::vector<Bytes> seeds() {
  return {
      "@1234   ;&  !\r\n@77 ;\r\n",
      ";x @1234 ;\r\n@77 ; @1234 ; @88 ;",
      Bytes("@;@99999999999999;\0\xff@01234\x1a;", 28),
      "@77   ;&\r\n",
  };
}

}  // namespace vorlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlix;
  using namespace vorlix::fuzz;
  Fixture& fx = fixture();
  HostTree& tree = fx.tree;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const std::string path = tree.net_file(0, "CALLOUT.NET");
  tree.write_file(path, file);

  TestRun test(tree);
  TestSystem base;
  BoundedSystem sys(base, 1 << 20);
  Run run(test.fs(), sys, test.console(), fx.keyboard);
  use_tree_networks(run, tree);
  const std::string dos_path = run.networks.entries[0].directory() + "CALLOUT.NET";
  const DosFileTime old_time{0x5000, 0x4A21};
  FUZZ_CHECK(test.fs().set_file_time(dos_path, old_time), std::string("set the file's time"));

  update_callouts(run, 0);
  const Bytes after = tree.read_file(path);
  FUZZ_CHECK(after.size() == file.size(),
             format("%zu bytes became %zu", file.size(), after.size()));
  bool changed = false;
  for (size_t i = 0; i < file.size(); ++i) {
    const bool should = file[i] == ';' && in_link_entry(file, i);
    FUZZ_CHECK(after[i] == (should ? ' ' : file[i]),
               format("byte %zu: %s", i, should ? "a link node's ; kept" : "changed"));
    changed = changed || should;
  }
  if (!changed) {
    FUZZ_CHECK(test.fs().get_file_time(dos_path) == old_time,
               std::string("an unchanged file lost its date and time"));
  }
  FUZZ_CHECK(!tree.exists(tree.net_file(0, "TEMP$$$.NET")), std::string("the work file is left"));
  return 0;
}
