/*
 * Fetches the text of one post from its storage kind and location. read_post_text picks the way:
 * kinds with a file of their own are read whole, and kind 2 goes through a BlockFile, which keeps
 * the allocation table of one section in memory and follows it from block to block in read_chain.
 * A text that cannot be opened or held comes back empty, so the caller cannot tell it from an
 * empty post.
 */
#include "subs/message_base.h"

#include <bitset>

#include "console/file_helpers.h"
#include "platform/format.h"

namespace vorlix {

namespace {

std::string whole_file_text(Run& run, std::string_view path) {
  File f = open_read_shared(run.fs, path);
  if (!f) return {};
  std::optional<uint64_t> size = f.size();
  if (!size || !run.sys.may_allocate(*size + 1)) return {};
  std::string text;
  f.read_exact(text, static_cast<size_t>(*size));
  return text;
}

bool make_empty_block_file(Run& run, const std::string& path) {
  File f = File::open(run.fs, path, OpenMode::Create, Share::DenyWrite);
  if (!f) return false;
  // The zeroed table marks every chain as ended. Growing the file to 80,896 bytes leaves room for
  // 150 blocks after the 4,096-byte table.
  bool ok = f.write(std::string(kTableBytes, '\0')) && f.resize(kNewBlockFileBytes);
  // close comes first so that it runs even when a write failed.
  return f.close() && ok;
}

uint64_t block_start(uint32_t section, uint32_t block) {
  // Block 2 of section 1 starts at 1,052,672 + 4,096 + 1,024 = 1,057,792.
  return section * kSectionBytes + kTableBytes + uint64_t{block} * kBlockBytes;
}

}  // namespace

std::optional<BlockFile> BlockFile::open_message_file(Run& run, std::string_view sub_file_name) {
  std::string path = run.config.messages_dir() + std::string(sub_file_name) + ".DAT";
  if (!file_exists(run.fs, path) && !make_empty_block_file(run, path)) return std::nullopt;
  BlockFile b;
  b.file_ = open_read_shared(run.fs, path);
  if (!b.file_) return std::nullopt;
  b.size_ = b.file_.size().value_or(0);
  b.section_ = 1;  // anything but 0, so that the load below happens
  b.select_allocation_section(0);
  return b;
}

void BlockFile::select_allocation_section(uint32_t section) {
  if (section == section_) return;
  section_ = section;
  // Cleared before the read, so that a section the file lacks does not keep the chains of the one
  // before.
  table_.fill(0);
  const uint64_t start = section * kSectionBytes;
  std::string raw;
  if (size_ >= start + kTableBytes && file_.seek(start) && file_.read_exact(raw, kTableBytes)) {
    for (size_t i = 0; i < kBlocksPerSection; ++i) table_[i] = le16(raw, 2 * i);
  }
}

std::string BlockFile::read_chain(Run& run, uint32_t location) {
  // Location 0x805 is section 1, block 5.
  const uint32_t section = location >> 11;
  select_allocation_section(section);
  // The chain, bounded: each block once, never past the end of the file.
  std::bitset<kBlocksPerSection> seen;
  std::array<uint16_t, kBlocksPerSection> chain{};
  size_t count = 0;
  for (uint32_t b = location & 0x7FF; b >= 1 && b < kBlocksPerSection && !seen[b]; b = table_[b]) {
    // Tests only where the block starts; one that begins inside the file and is cut short still
    // joins the chain.
    if (block_start(section, b) >= size_) break;
    seen[b] = true;
    chain[count++] = static_cast<uint16_t>(b);
  }
  if (count == 0 || !run.sys.may_allocate(count * kBlockBytes + 1)) return {};
  std::string text;
  text.reserve(count * kBlockBytes);
  std::string block;
  for (size_t i = 0; i < count; ++i) {
    if (!file_.seek(block_start(section, chain[i]))) break;
    bool whole = file_.read_exact(block, kBlockBytes);
    // Appended before the test for a whole block, so the bytes of a cut last block are kept.
    text += block;
    if (!whole) break;
  }
  size_t from = text.size() > kBlockBytes ? text.size() - kBlockBytes : 0;
  size_t end = text.find('\x1A', from);
  if (end != std::string::npos) text.resize(end);
  return text;
}

std::string read_post_text(Run& run, const MessageRef& ref, std::string_view sub_file_name) {
  // Upper-case hex without leading zeros: 6699 gives "1A2B".
  const std::string hex = format("%lX", static_cast<unsigned long>(ref.location));
  switch (ref.storage_kind) {
    case 0:
      return whole_file_text(run, run.config.messages_dir() + hex);
    case 1:
      return whole_file_text(run,
                             run.config.messages_dir() + std::string(sub_file_name) + "\\" + hex);
    case 2: {
      std::optional<BlockFile> b = BlockFile::open_message_file(run, sub_file_name);
      return b ? b->read_chain(run, ref.location) : std::string();
    }
    case 255:
      return whole_file_text(run, sub_file_name);
    default:
      return {};
  }
}

}  // namespace vorlix
