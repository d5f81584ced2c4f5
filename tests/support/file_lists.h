// File directories for tests: a directory's entry in DIRS.DAT, its files on
// disk and its file list ("<data dir>/<stem>.DIR", 144-byte records), built
// byte by byte apart from the program's own record code.
//   0 file_name[13] (padded: "%-8s.%-3s")  13 description[59]  72 upload_date[9]
//   81 uploaded_by[37]  118..127 host bytes  128 downloads  130 owner_node
//   132 owner_user  134 host word  136 upload_time  140 size
// The header record has "|MARKER|" as its name, the record count as its size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "tests/support/host_tree.h"
#include "tests/support/test_run.h"

namespace vorlix {

struct TestFile {
  std::string name;  // "FOO.ZIP"; written to disk as the tree spells names
  Bytes contents;
  std::string description = {};
  uint16_t downloads = 0;
  std::optional<uint32_t> size = {};            // what the record says, when not contents.size()
  std::optional<std::string> record_name = {};  // the record's name, when not the padded name
  bool on_disk = true;
  uint32_t upload_time = 0;
  uint16_t owner_node = 0, owner_user = 0;
};

// "FOO.ZIP" -> "FOO     .ZIP", as the host pads names in its lists.
std::string padded_name(std::string_view name);

Bytes file_list_header(uint16_t count, uint32_t time = 0);
Bytes file_record(const TestFile& file);

// Adds a directory to DIRS.DAT (its path text as the tree writes
// `dos_dir`), writes its files into that directory and its list (a header
// and one record per file, in order) into the data directory.
HostTree& file_directory(HostTree& tree, std::string_view name, std::string_view stem,
                         std::string_view dos_dir, const std::vector<TestFile>& files);
// The list alone, any records.
HostTree& write_file_list(HostTree& tree, std::string_view stem, std::string_view bytes);
// Relative path of a directory's list.
std::string file_list_file(const HostTree& tree, std::string_view stem);

struct ParsedFileRecord {
  Bytes raw;
  std::string text(size_t off, size_t width) const { return text_field(raw, off, width); }
  std::string file_name() const { return text(0, 13); }
  std::string description() const { return text(13, 59); }
  std::string upload_date() const { return text(72, 9); }
  std::string uploaded_by() const { return text(81, 37); }
  uint16_t downloads() const { return le16(raw, 128); }
  uint16_t owner_node() const { return le16(raw, 130); }
  uint16_t owner_user() const { return le16(raw, 132); }
  uint32_t upload_time() const { return le32(raw, 136); }
  uint32_t size() const { return le32(raw, 140); }
};
std::vector<ParsedFileRecord> parse_file_list(std::string_view bytes);

// Loads the tree's host data and settings into the test's Run, as start-up
// does, with the network log in GFILES.
void load_for_services(TestRun& test);
void load_for_services_of(Run& run);  // the same for a Run of the test's own

}  // namespace vorlix
