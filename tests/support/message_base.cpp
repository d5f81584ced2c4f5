/*
 * Builds a sub's files for tests: post records behind a header record, and a block file with the
 * message texts. In write_numbered_posts, BlockFileBytes lays each text into a block and hands
 * back a location, which goes into the post record that points to it. BlockFileBytes keeps tables
 * and blocks in memory until bytes() makes the file image, so texts and table changes must come
 * before that call.
 */
#include "tests/support/message_base.h"

#include <cstdio>

#include "platform/dos_rules.h"

namespace vorlix {

namespace {

// One section is a table and its blocks: 4,096 + 2,048 * 512 = 1,052,672 bytes.
constexpr uint64_t kSection = 1052672;
constexpr uint64_t kTable = 4096;
constexpr size_t kBlock = 512;

std::string in_case(const HostTree& tree, std::string_view ext) {
  return tree.lower_case() ? dos_lower(ext) : dos_upper(ext);
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

}  // namespace

HostTree& write_subs_xtr(HostTree& tree, std::string_view text) {
  return tree.write_file(subs_xtr_file(tree), text);
}

std::string subs_xtr_file(const HostTree& tree) {
  return tree.data_file("SUBS.XTR");
}

Bytes post_record(const TestPost& p) {
  Bytes r(100, '\0');
  set_text_field(r, 0, 80, p.title);
  // A title of 80 characters or more takes the whole field, cut at 80, with no byte left for a
  // NUL.
  if (p.title.size() >= 80) r.replace(0, 80, p.title.substr(0, 80));
  set_le8(r, 80, static_cast<uint8_t>(p.network));
  set_le16(r, 83, p.node);
  set_le16(r, 85, p.user);
  set_le32(r, 91, p.date);
  set_le8(r, 95, p.storage_kind);
  set_le32(r, 96, p.location);
  return r;
}

Bytes sub_header_file(const std::vector<TestPost>& posts, int count) {
  Bytes header(100, '\0');
  // The explicit length 6 keeps the NUL after \x1a, which a plain literal would lose.
  header.replace(0, 6, std::string("WWIV\x1a\0", 6));
  // Only a negative count stands for the real number of posts; 0 is written as 0, so the header
  // can disagree with the records that follow.
  set_le16(header, 85, static_cast<uint16_t>(count < 0 ? posts.size() : size_t(count)));
  for (const TestPost& p : posts) header += post_record(p);
  return header;
}

std::string sub_header_path(const HostTree& tree, std::string_view sub_file_name) {
  return tree.data_dir() + "/" + std::string(sub_file_name) + in_case(tree, ".SUB");
}

std::string block_file_path(const HostTree& tree, std::string_view sub_file_name) {
  return tree.messages_dir() + "/" + std::string(sub_file_name) + in_case(tree, ".DAT");
}

HostTree& write_sub_headers(HostTree& tree, std::string_view sub_file_name,
                            const std::vector<TestPost>& posts, int count) {
  return tree.write_file(sub_header_path(tree, sub_file_name), sub_header_file(posts, count));
}

HostTree& write_numbered_posts(HostTree& tree, std::string_view sub_file_name, uint16_t n,
                               const std::function<NumberedPost(uint16_t)>& post_i, int count) {
  BlockFileBytes blocks;
  std::vector<TestPost> posts;
  for (uint16_t i = 1; i <= n; ++i) {
    const NumberedPost made = post_i(i);
    TestPost p;
    p.title = "Post " + std::to_string(i);
    p.node = made.node;
    p.user = i;
    p.date = made.date;
    // Post i gets block i alone: text past 512 bytes is dropped, and n may go up to 2,047, the
    // table's last index.
    p.location = blocks.add(made.text, 0, {i});
    posts.push_back(p);
  }
  write_sub_headers(tree, sub_file_name, posts, count);
  return tree.write_file(block_file_path(tree, sub_file_name), blocks.bytes());
}

NumberedPost post_from_node_40(uint16_t i) {
  return {40, 6000u + i, "Someone #" + std::to_string(i) + " @40\r\nText\x1A"};
}

void BlockFileBytes::grow(uint32_t section) {
  while (tables_.size() <= section) tables_.emplace_back(2048, uint16_t{0});
}

uint32_t BlockFileBytes::add(std::string_view text, uint32_t section,
                             const std::vector<uint16_t>& blocks) {
  grow(section);
  for (size_t i = 0; i < blocks.size(); ++i) {
    // 600 bytes laid into blocks {5, 9} of section 1 put 512 bytes in block 5, and 88 bytes plus
    // 424 NULs in block 9. Table entry 5 becomes 9, entry 9 becomes 0, and the location is (1 <<
    // 11) | 5 = 2053.
    std::string_view piece = i * kBlock < text.size() ? text.substr(i * kBlock, kBlock) : "";
    Bytes block(piece);
    block.resize(kBlock, '\0');
    blocks_[{section, blocks[i]}] = block;
    tables_[section][blocks[i]] = i + 1 < blocks.size() ? blocks[i + 1] : 0;
  }
  return block_location(section, blocks.empty() ? 0 : blocks[0]);
}

void BlockFileBytes::set_next(uint32_t section, uint16_t block, uint16_t next) {
  grow(section);
  tables_[section][block] = next;
}

Bytes BlockFileBytes::bytes() const {
  uint64_t size = 80896;
  for (const auto& [at, block] : blocks_) {
    size = std::max<uint64_t>(size, at.first * kSection + kTable + (at.second + 1u) * kBlock);
  }
  // set_next can add a section that holds no block; its table must still fit, as the loop below
  // writes all 2,048 entries of each table.
  if (!tables_.empty()) size = std::max<uint64_t>(size, (tables_.size() - 1) * kSection + kTable);
  Bytes out(size, '\0');
  for (size_t s = 0; s < tables_.size(); ++s) {
    for (size_t b = 0; b < 2048; ++b) set_le16(out, s * kSection + 2 * b, tables_[s][b]);
  }
  for (const auto& [at, block] : blocks_) {
    out.replace(at.first * kSection + kTable + at.second * kBlock, kBlock, block);
  }
  return out;
}

std::string message_file_path(const HostTree& tree, std::string_view sub_file_name, uint8_t kind,
                              uint32_t location) {
  switch (kind) {
    case 0:
      return tree.messages_dir() + "/" + hex(location);
    case 1:
      return tree.messages_dir() + "/" + std::string(sub_file_name) + "/" + hex(location);
    // For other kinds the name is itself the path, and the location goes unused.
    default:
      return std::string(sub_file_name);
  }
}

HostTree& write_rules_file(HostTree& tree, size_t network, std::string_view name,
                           std::string_view bytes) {
  return tree.write_file(tree.net_file(network, name), bytes);
}

}  // namespace vorlix
