// The host's sub files for tests, built byte by byte: SUBS.XTR and the older
// per-network files, sub header files (100-byte post records), message texts
// in every storage kind (files of their own, block files with sections and
// allocation tables), rules files.
//   post record: 0 title (80)  80 network (signed)  83 node  85 user (in
//   record 0 the post count)  91 date (32)  95 storage kind  96 location (32)
//   block file: sections of 1,052,672 bytes, a 4,096-byte table of 16-bit
//   next-block entries, then 2,048 blocks of 512 bytes
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "tests/support/host_tree.h"

namespace vorlix {

// SUBS.XTR in the data directory, written as given (line ends included).
HostTree& write_subs_xtr(HostTree& tree, std::string_view text);
std::string subs_xtr_file(const HostTree& tree);

struct TestPost {
  std::string title;
  int8_t network = 0;
  uint16_t node = 0;
  uint16_t user = 1;
  uint32_t date = 0;
  uint8_t storage_kind = 2;
  uint32_t location = 0;
};
Bytes post_record(const TestPost& post);
// Record 0 saying `count` posts (the posts' number unless given), then the posts.
Bytes sub_header_file(const std::vector<TestPost>& posts, int count = -1);
// Relative path of a sub's header file and block file, spelt as the host
// does: the sub's file name as written, the extension in the tree's case.
std::string sub_header_path(const HostTree& tree, std::string_view sub_file_name);
std::string block_file_path(const HostTree& tree, std::string_view sub_file_name);
HostTree& write_sub_headers(HostTree& tree, std::string_view sub_file_name,
                            const std::vector<TestPost>& posts, int count = -1);

// A block file under construction: texts laid into chosen blocks, the
// tables set to chain them.
class BlockFileBytes {
 public:
  // The location of a text laid into the blocks of one section, in order
  // (the chain ends after the last one).
  uint32_t add(std::string_view text, uint32_t section, const std::vector<uint16_t>& blocks);
  // A raw table entry, for damaged chains.
  void set_next(uint32_t section, uint16_t block, uint16_t next);
  // The file: every section up to the last one used, the last one ending
  // after its last block used (at least the 80,896 bytes of a new file).
  Bytes bytes() const;

 private:
  void grow(uint32_t section);
  std::vector<std::vector<uint16_t>> tables_;
  std::map<std::pair<uint32_t, uint16_t>, Bytes> blocks_;
};
inline uint32_t block_location(uint32_t section, uint16_t first_block) {
  return (section << 11) | first_block;
}

// Post i of a sub as tests number them: titled "Post i", by user i, its
// text (Ctrl-Z ended, as the host stores it) in block i of the block file's
// first section; the rest as given.
struct NumberedPost {
  uint16_t node = 0;
  uint32_t date = 0;
  std::string text;
};
// A sub with posts 1..n, post i as `post_i(i)` gives it: its header file
// (record 0 saying `count` posts, n unless given) and its block file.
HostTree& write_numbered_posts(HostTree& tree, std::string_view sub_file_name, uint16_t n,
                               const std::function<NumberedPost(uint16_t)>& post_i, int count = -1);
// Post i by "Someone #i" of node 40, dated 6000 + i, its text "Text": the
// posts of the sub that requests at the host are answered from.
NumberedPost post_from_node_40(uint16_t i);

// Storage kinds 0, 1 and 255: a file of its own (location in hexadecimal).
std::string message_file_path(const HostTree& tree, std::string_view sub_file_name, uint8_t kind,
                              uint32_t location);

// Rules file R<key>.<ext> (exact bytes) in a network's directory.
HostTree& write_rules_file(HostTree& tree, size_t network, std::string_view name,
                           std::string_view bytes);

}  // namespace vorlix
