/*
 * Turns the reference in a post's record into its text. read_post_text picks the route by storage
 * kind: a file of its own goes through whole_file_text, a block chain through a BlockFile opened
 * for that one post. An empty result can mean no text, no memory or a failed read, so a caller
 * that must tell a failed read apart passes `failure`. The listing failure count is taken before a
 * file is looked up or opened, since open_failure compares against it afterwards.
 */
#include "subs/message_base.h"

#include <bitset>

#include "console/file_helpers.h"
#include "platform/format.h"

namespace vorlix {

std::optional<ReadFailure> open_failure(Run& run, std::string_view path, uint64_t listings_before) {
  // Taken first, because the lookups below may replace the last error of the failed open.
  const std::string reason = run.fs.last_error();
  const ListingFailures listings = run.fs.listing_failures();
  if (listings.count != listings_before) {
    return ReadFailure{run.fs.shown_path(path),
                       format("its directory %s cannot be read: %s", listings.dir.c_str(),
                              listings.reason.c_str())};
  }
  // A file that is really absent is no failure: the caller gets none and treats the text as empty.
  if (!run.fs.exists(path)) return std::nullopt;
  return ReadFailure{run.fs.shown_path(path), reason};
}

namespace {

// A read that failed says so in the system's words where it gave them; one
// that did not fail found the file shorter than it was.
std::string why_not_read(const File& f) {
  // Without an error flag the short read means the end of the file came before the size asked for.
  if (!f.error()) return "it ended before its whole length was read";
  std::string reason = f.error_text();
  return reason.empty() ? "a read failed" : reason;
}

}  // namespace

ReadFailure read_failure(Run& run, std::string_view path, const File& f) {
  return ReadFailure{run.fs.shown_path(path), why_not_read(f)};
}

namespace {

std::string whole_file_text(Run& run, std::string_view path, std::optional<ReadFailure>* failure) {
  const uint64_t listings_before = run.fs.listing_failures().count;
  File f = open_read_shared(run.fs, path);
  if (!f) {
    if (failure) *failure = open_failure(run, path, listings_before);
    return {};
  }
  std::optional<uint64_t> size = f.size();
  if (!size) {
    if (failure) *failure = ReadFailure{run.fs.shown_path(path), "its size cannot be had"};
    return {};
  }
  // A text too large for memory comes back empty with `failure` left unset.
  if (!run.sys.may_allocate(*size + 1)) return {};
  std::string text;
  if (!f.read_exact(text, static_cast<size_t>(*size))) {
    if (failure) *failure = read_failure(run, path, f);
    return {};
  }
  return text;
}

bool make_empty_block_file(Run& run, const std::string& path) {
  File f = File::open(run.fs, path, OpenMode::Create, Share::DenyWrite);
  if (!f) return false;
  // The table is written as zeros, so no block has a successor. The resize then leaves room for
  // 150 blocks: 4,096 + 150 * 512 = 80,896.
  bool ok = f.write(std::string(kTableBytes, '\0')) && f.resize(kNewBlockFileBytes);
  // close() stands first so that it runs even after a failed write.
  return f.close() && ok;
}

uint64_t block_start(uint32_t section, uint32_t block) {
  // Section 0, block 5 starts at 4,096 + 5 * 512 = 6,656. Section 1 adds 1,052,672 to that.
  return section * kSectionBytes + kTableBytes + uint64_t{block} * kBlockBytes;
}

}  // namespace

std::optional<BlockFile> BlockFile::open_message_file(Run& run, std::string_view sub_file_name,
                                                      std::optional<ReadFailure>* failure) {
  std::string path = run.config.messages_dir() + std::string(sub_file_name) + ".DAT";
  const uint64_t listings_before = run.fs.listing_failures().count;
  // A block file that was not seen because its directory could not be
  // listed is not made anew: that would empty the sub's message base.
  if (!file_exists(run.fs, path)) {
    if (run.fs.listing_failures().count != listings_before) {
      if (failure) *failure = open_failure(run, path, listings_before);
      return std::nullopt;
    }
    if (!make_empty_block_file(run, path)) return std::nullopt;
  }
  BlockFile b;
  b.file_ = open_read_shared(run.fs, path);
  if (!b.file_) {
    if (failure) *failure = open_failure(run, path, listings_before);
    return std::nullopt;
  }
  b.shown_path_ = run.fs.shown_path(path);
  std::optional<uint64_t> size = b.file_.size();
  if (!size) {
    if (failure) *failure = ReadFailure{b.shown_path_, "its size cannot be had"};
    return std::nullopt;
  }
  // This size is the bound for tables and blocks from here on.
  b.size_ = *size;
  b.section_ = 1;  // anything but 0, so that the load below happens
  b.select_allocation_section(0);
  if (b.failure_) {
    if (failure) *failure = b.failure_;
    return std::nullopt;
  }
  return b;
}

void BlockFile::read_failed() {
  // The first failure is kept; later ones do not replace it.
  if (!failure_) failure_ = ReadFailure{shown_path_, why_not_read(file_)};
}

void BlockFile::select_allocation_section(uint32_t section) {
  if (section == section_) return;
  section_ = section;
  // Zeroed before the read, so a section past the end of the file, or one whose read fails, leaves
  // no links of the former section behind.
  table_.fill(0);
  const uint64_t start = section * kSectionBytes;
  std::string raw;
  if (size_ < start + kTableBytes) return;
  if (!file_.seek(start) || !file_.read_exact(raw, kTableBytes)) {
    read_failed();
    return;
  }
  for (size_t i = 0; i < kBlocksPerSection; ++i) table_[i] = le16(raw, 2 * i);
}

std::string BlockFile::read_chain(Run& run, uint32_t location) {
  // Location 2,053 gives section 1 (2,053 >> 11) and block 5 (2,053 & 0x7FF).
  const uint32_t section = location >> 11;
  select_allocation_section(section);
  // A failure stays set for the life of the object, so later chains come back empty as well.
  if (failure_) return {};
  // The chain, bounded: each block once, never past the end of the file.
  std::bitset<kBlocksPerSection> seen;
  std::array<uint16_t, kBlocksPerSection> chain{};
  size_t count = 0;
  // The range test runs before seen[b] and table_[b] are indexed. A chain 5, 9, 5 stops after two
  // blocks.
  for (uint32_t b = location & 0x7FF; b >= 1 && b < kBlocksPerSection && !seen[b]; b = table_[b]) {
    if (block_start(section, b) >= size_) break;
    seen[b] = true;
    chain[count++] = static_cast<uint16_t>(b);
  }
  if (count == 0 || !run.sys.may_allocate(count * kBlockBytes + 1)) return {};
  std::string text;
  text.reserve(count * kBlockBytes);
  std::string block;
  for (size_t i = 0; i < count; ++i) {
    if (!file_.seek(block_start(section, chain[i]))) {
      read_failed();
      return {};
    }
    bool whole = file_.read_exact(block, kBlockBytes);
    // Added before the check, so that the bytes of a block cut short are kept.
    text += block;
    if (!whole) {
      // The last block of a file cut short ends where the file does; a
      // failed read is no end of the text.
      if (file_.error()) {
        read_failed();
        return {};
      }
      break;
    }
  }
  // With two blocks the search starts at 512; a Ctrl-Z found at 515 leaves 515 bytes, and one at
  // 100 stays in the text.
  size_t from = text.size() > kBlockBytes ? text.size() - kBlockBytes : 0;
  size_t end = text.find('\x1A', from);
  if (end != std::string::npos) text.resize(end);
  return text;
}

std::string read_post_text(Run& run, const MessageRef& ref, std::string_view sub_file_name,
                           std::optional<ReadFailure>* failure) {
  // Upper case without padding: location 0x1A2B names the file "1A2B".
  const std::string hex = format("%lX", static_cast<unsigned long>(ref.location));
  switch (ref.storage_kind) {
    case 0:
      return whole_file_text(run, run.config.messages_dir() + hex, failure);
    case 1:
      return whole_file_text(
          run, run.config.messages_dir() + std::string(sub_file_name) + "\\" + hex, failure);
    case 2: {
      std::optional<BlockFile> b = BlockFile::open_message_file(run, sub_file_name, failure);
      if (!b) return {};
      std::string text = b->read_chain(run, ref.location);
      if (b->failure()) {
        if (failure) *failure = b->failure();
        return {};
      }
      return text;
    }
    case 255:
      // Here the sub's file name is the path itself; neither the messages directory nor the
      // location is used.
      return whole_file_text(run, sub_file_name, failure);
    default:
      return {};
  }
}

}  // namespace vorlix
