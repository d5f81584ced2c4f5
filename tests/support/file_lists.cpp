// File directories and file lists for tests.
#include "tests/support/file_lists.h"

#include <cstdio>

#include "console/file_helpers.h"
#include "hostdata/host_data.h"
#include "platform/dos_rules.h"

namespace vorlix {

// Splits at the first dot and pads with spaces, never cutting, so short names come to 12
// characters. "README" gives "README  .   ", while "A.B.C" keeps "B.C" as its extension.
std::string padded_name(std::string_view name) {
  const size_t dot = name.find('.');
  std::string base(name.substr(0, dot));
  std::string ext(dot == std::string_view::npos ? "" : name.substr(dot + 1));
  base.resize(std::max<size_t>(base.size(), 8), ' ');
  ext.resize(std::max<size_t>(ext.size(), 3), ' ');
  return base + "." + ext;
}

Bytes file_list_header(uint16_t count, uint32_t time) {
  Bytes r(144, '\0');
  set_text_field(r, 0, 13, "|MARKER|");
  // The header uses the same two offsets as a file record: 136 for a time, and 140 for the count
  // where a file has its size.
  set_le32(r, 136, time);
  set_le32(r, 140, count);
  return r;
}

Bytes file_record(const TestFile& file) {
  Bytes r(144, '\0');
  set_text_field(r, 0, 13, file.record_name ? *file.record_name : padded_name(file.name));
  set_text_field(r, 13, 59, file.description);
  set_text_field(r, 72, 9, "01/02/98");
  set_text_field(r, 81, 37, "1@1 TESTNET");
  // Bytes 118 to 126 become 'a' to 'i', so a changed or cleared host byte shows up in a
  // comparison. Byte 127 stays zero.
  for (size_t i = 118; i < 127; ++i) r[i] = static_cast<char>('a' + (i - 118));
  set_le16(r, 128, file.downloads);
  set_le16(r, 130, file.owner_node);
  set_le16(r, 132, file.owner_user);
  set_le16(r, 134, 0x7777);
  set_le32(r, 136, file.upload_time);
  // A size given by the test wins, even zero, so the record can disagree with the contents.
  set_le32(r, 140, file.size ? *file.size : static_cast<uint32_t>(file.contents.size()));
  return r;
}

std::string file_list_file(const HostTree& tree, std::string_view stem) {
  return tree.data_file(std::string(stem) + ".DIR");
}

HostTree& write_file_list(HostTree& tree, std::string_view stem, std::string_view bytes) {
  return tree.write_file(file_list_file(tree, stem), bytes);
}

HostTree& file_directory(HostTree& tree, std::string_view name, std::string_view stem,
                         std::string_view dos_dir, const std::vector<TestFile>& files) {
  tree.directory(name, stem, tree.dir_text(dos_dir));
  tree.make_dir(tree.name(dos_dir));
  Bytes list = file_list_header(static_cast<uint16_t>(files.size()));
  for (const TestFile& f : files) {
    list += file_record(f);
    // A file that is not on disk still has its record in the list and is counted in the header.
    if (f.on_disk) tree.write_file(tree.name(dos_dir) + "/" + tree.name(f.name), f.contents);
  }
  return write_file_list(tree, stem, list);
}

std::vector<ParsedFileRecord> parse_file_list(std::string_view bytes) {
  std::vector<ParsedFileRecord> records;
  // A tail shorter than 144 bytes is dropped. The header is parsed like the rest, so in a list
  // from file_directory the first file is record 1.
  for (size_t at = 0; at + 144 <= bytes.size(); at += 144)
    records.push_back({Bytes(bytes.substr(at, 144))});
  return records;
}

void load_for_services(TestRun& test) {
  load_for_services_of(test.run());
}

void load_for_services_of(Run& run) {
  // Comes first, since the lines below take the network and GFILES directory from the loaded data.
  load_host_data(run);
  run.net_dir = run.current_network().directory();
  run.network_log = set_log_paths(run.fs, run.config.gfiles_dir(), "").network_log;
}

}  // namespace vorlix
