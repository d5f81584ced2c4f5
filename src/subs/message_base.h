// The host's message base as the back-issue sender reads it.
//
// Sub header file "<data dir><sub file name>.SUB": 100-byte PostRecords;
// record 0 is the header (the word at 85 is the number of posts), records 1
// to n the posts, the latest last:
//   0 title (80, NUL-terminated)  80 network the post came from (signed)
//   83 node it was written on (0: here)  85 user number  91 date (32)
//   95 MessageRef: storage kind (8), location (32)
// Storage kinds: 0 a file "<messages dir><location in hex>", 1 a file
// "<messages dir><sub file name>\<location in hex>", 2 the sub's block file,
// 255 the file named by the sub's file name itself.
//
// Block file "<messages dir><sub file name>.DAT": sections of 1,052,672
// bytes, each an allocation table of 2,048 16-bit entries followed by 2,048
// blocks of 512 bytes. Location >> 11 is the section, its low 11 bits the
// first block; entry b of the table is the block after b, a value outside 1
// to 2,047 ends the chain. A text ends at the first Ctrl-Z among its last 512
// bytes. A damaged chain (a circle, more than 2,047 blocks, a block past the
// end of the file) ends where it turns bad.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "platform/bytes.h"

namespace vorlix {

// A file that is there but could not be read whole: as a sysop finds it on
// disk, and why, in the system's words where it gave a reason.
struct ReadFailure {
  std::string file;
  std::string reason;
  std::string text() const { return reason.empty() ? file : file + ": " + reason; }
};

// Why a file could not be opened, read or listed, when that is not that it
// is not there: `listings_before` is DosFs::listing_failures().count from
// before the calls (a lookup whose listing failed says nothing of the file).
// Call it right after the failed open.
std::optional<ReadFailure> open_failure(Run& run, std::string_view path, uint64_t listings_before);
// The failure of a read through `f` (or of a file that ended early).
ReadFailure read_failure(Run& run, std::string_view path, const File& f);

struct MessageRef {
  uint8_t storage_kind = 0;
  uint32_t location = 0;
};

struct PostRecord {
  static constexpr size_t kSize = 100;
  Bytes raw = Bytes(kSize, '\0');
  std::string title() const { return text_field(raw, 0, 80); }
  int8_t network() const { return static_cast<int8_t>(le8(raw, 80)); }
  uint16_t node() const { return le16(raw, 83); }
  uint16_t user() const { return le16(raw, 85); }
  uint16_t post_count() const { return le16(raw, 85); }  // record 0
  uint32_t date() const { return le32(raw, 91); }
  MessageRef message() const { return {le8(raw, 95), le32(raw, 96)}; }
};

inline constexpr uint64_t kSectionBytes = 1052672;
inline constexpr uint32_t kBlocksPerSection = 2048;
inline constexpr uint32_t kBlockBytes = 512;
inline constexpr uint64_t kTableBytes = 2 * kBlocksPerSection;
inline constexpr uint64_t kNewBlockFileBytes = 80896;

// An open block file with the allocation table of one section in memory.
class BlockFile {
 public:
  // Opens the sub's block file read-only (deny-write), making a new empty one
  // first when there is none, and loads the table of section 0. None when it
  // cannot be opened; `failure` then says why, unless it is not there and
  // could not be made.
  static std::optional<BlockFile> open_message_file(Run& run, std::string_view sub_file_name,
                                                    std::optional<ReadFailure>* failure = nullptr);
  // Makes that section's table the one in memory; a section the file does
  // not hold reads as empty.
  void select_allocation_section(uint32_t section);
  // The text whose chain starts at the location (empty when none).
  std::string read_chain(Run& run, uint32_t location);
  // A read of the file that failed (a table or a block): the text read then
  // is not the whole text.
  const std::optional<ReadFailure>& failure() const { return failure_; }

 private:
  File file_;
  std::string shown_path_;  // for the failure
  std::optional<ReadFailure> failure_;
  void read_failed();
  uint64_t size_ = 0;
  std::array<uint16_t, kBlocksPerSection> table_{};
  uint32_t section_ = 0;
};

// The text a post's MessageRef names; empty when there is none or it cannot
// be held. A text whose file is there but cannot be read whole is empty too,
// and `failure` (when given) says why: such a post is not to be sent cut.
std::string read_post_text(Run& run, const MessageRef& ref, std::string_view sub_file_name,
                           std::optional<ReadFailure>* failure = nullptr);

}  // namespace vorlix
