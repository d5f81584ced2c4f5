// Fuzz target: the start-up load over arbitrary CONFIG.DAT, NETWORKS.DAT,
// DIRS.DAT and SUBS.DAT, then STATUS.DAT and WWIV_NET.DAT as the driver reads
// them. Input: a flags byte, then CONFIG.DAT, NETWORKS.DAT, DIRS.DAT,
// STATUS.DAT and WWIV_NET.DAT as pieces, and SUBS.DAT as the rest. Flags: 1 keeps the tree's own
// directory texts in CONFIG.DAT (so the other files are found; else the input's texts choose where
// to look), 2 leaves STATUS.DAT out, 4 adds a settings file that makes the load read SUBS.DAT, 8
// makes memory short. The load must end only as the rules say (1 with "... NOT FOUND." or, for a
// CONFIG.DAT that names no data directory, with that message; 0 only when memory is short), ask for
// no block larger than the tables CONFIG.DAT sizes or the files it reads, and carry every byte of
// every whole record it keeps through unchanged; the network number file gives a network number
// from 0 on, as it is written.
#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "hostdata/host_data.h"
#include "platform/format.h"

namespace vorlix::fuzz {

namespace {

constexpr uint8_t kTreeDirectories = 1;
constexpr uint8_t kNoStatus = 2;
constexpr uint8_t kReadSubs = 4;
constexpr uint8_t kShortMemory = 8;

Fixture& fixture() {
  static Fixture f(HostTreeOptions{}, nullptr);
  return f;
}

// CONFIG.DAT's directory texts: messages, gfiles, data.
constexpr size_t kDirTextsFrom = 42;
constexpr size_t kDirTextsTo = 204 + 81;

Bytes with_tree_directories(std::string_view config, const HostTree& tree) {
  Bytes c(config);
  if (c.size() < kDirTextsTo) c.resize(kDirTextsTo, '\0');
  c.replace(kDirTextsFrom, kDirTextsTo - kDirTextsFrom,
            tree.config().substr(kDirTextsFrom, kDirTextsTo - kDirTextsFrom));
  return c;
}

uint16_t config_word(std::string_view config, size_t off) {
  return off + 2 <= config.size() ? le16(config, off) : 0;
}

// The whole records of a file's first `limit` bytes.
size_t records_in(size_t file_size, size_t limit, size_t record) {
  return std::min(file_size, limit) / record;
}

template <typename Record>
void check_records(const std::vector<Record>& got, std::string_view file, size_t want,
                   const char* what) {
  FUZZ_CHECK(got.size() == want, format("%zu %s records, want %zu (file of %zu bytes)", got.size(),
                                        what, want, file.size()));
  for (size_t i = 0; i < got.size(); ++i) {
    FUZZ_CHECK(got[i].raw == file.substr(i * Record::kSize, Record::kSize),
               format("%s record %zu differs from the file's", what, i));
  }
}

// STATUS.DAT's first 151 bytes, zero-padded; the network number file's
// number as written (its first 81 bytes: blanks, a sign, digits), from 0 on.
void check_status_and_network_number(Run& run, std::string_view status_file,
                                     std::string_view network_number) {
  read_host_status(run);
  Bytes want = Bytes(status_file.substr(0, HostStatus::kSize));
  want.resize(HostStatus::kSize, '\0');
  FUZZ_CHECK(run.status.raw == want, "STATUS.DAT image " + hex(run.status.raw));

  read_network_number_file(run);
  const std::string_view text = network_number.substr(0, 81);
  size_t digits = 0;
  while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') ++digits;
  FUZZ_CHECK(run.networks.current >= 0, format("network number %d", run.networks.current));
  if (digits > 0 && (digits == text.size() || text[digits] < '0' || text[digits] > '9')) {
    long written = 0;
    for (size_t i = 0; i < digits; ++i) written = written * 10 + (text[i] - '0');
    FUZZ_CHECK(
        run.networks.current == written,
        format("network number %d from \"%s\"", run.networks.current, std::string(text).c_str()));
  }
}

}  // namespace

std::vector<Bytes> seeds() {
  HostTree dos(TreeFlavour::Dos);
  HostTree wwiv5(TreeFlavour::Wwiv5);
  const Bytes networks = network_record("WWIVNET", 1, "NET\\WWIVNET\\") +
                         network_record("LINKNET", 77, "NET\\LINKNET\\", 1);
  const Bytes dirs = directory_record("Sysop", "SYSOP", "DLOADS\\SYSOP\\") +
                     directory_record("Uploads", "UPLOADS", "DLOADS\\UP\\");
  const Bytes subs =
      subboard_record("General", "GENERAL") + subboard_record("Linked", "LINKED", 1, 7);
  Bytes tiny_tables = dos.config();
  set_le16(tiny_tables, 5630, 1);
  set_le16(tiny_tables, 5632, 1);
  Bytes huge_tables = dos.config();
  set_le16(huge_tables, 5630, 0xFFFF);
  set_le16(huge_tables, 5632, 0xFFFF);
  Bytes status(256, '\0');
  set_le16(status, 102, 38);
  const Bytes tables = piece(networks) + piece(dirs);
  const Bytes status_and_number = piece(status) + piece("1\r\n");
  return {
      byte(kTreeDirectories | kReadSubs) + piece(dos.config()) + tables + status_and_number + subs,
      byte(kReadSubs) + piece(dos.config()) + tables + status_and_number + subs,
      byte(kTreeDirectories) + piece(wwiv5.config()) + piece({}) + piece(dirs + "partial") +
          piece(status.substr(0, 100)) + piece({}) + subs,
      byte(kTreeDirectories | kReadSubs) + piece(tiny_tables) + piece(networks + "x") +
          piece(dirs) + piece(status) + piece("  +32768x") + subs,
      byte(kTreeDirectories | kReadSubs | kShortMemory) + piece(huge_tables) + tables +
          status_and_number + subs,
      byte(kTreeDirectories | kNoStatus) + piece(dos.config()) + tables,
      byte(kTreeDirectories) + piece(dos.config().substr(0, 300)) + piece(networks) + piece({}) +
          piece(status) + piece("-3"),
  };
}

}  // namespace vorlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlix;
  using namespace vorlix::fuzz;
  Fixture& fx = fixture();
  TestRun test(fx.tree);
  HostTree& tree = fx.tree;
  Pieces in(std::string_view(reinterpret_cast<const char*>(data), size));
  const uint8_t flags = in.byte();
  const std::string_view config_piece = in.piece();
  const std::string_view networks = in.piece();
  const std::string_view dirs = in.piece();
  const std::string_view status_file = in.piece();
  const std::string_view network_number = in.piece();
  const std::string_view subs = in.rest();
  const bool tree_dirs = (flags & kTreeDirectories) != 0;
  const bool status = (flags & kNoStatus) == 0;
  const Bytes config = tree_dirs ? with_tree_directories(config_piece, tree) : Bytes(config_piece);

  tree.write_file("CONFIG.DAT", config);
  tree.write_file(tree.data_file("NETWORKS.DAT"), networks);
  tree.write_file(tree.data_file("DIRS.DAT"), dirs);
  tree.write_file(tree.data_file("SUBS.DAT"), subs);
  if (status) {
    tree.write_file(tree.data_file("STATUS.DAT"), status_file);
  } else {
    tree.remove(tree.data_file("STATUS.DAT"));
  }
  tree.write_file("WWIV_NET.DAT", network_number);
  if (flags & kReadSubs) {
    tree.write_file("VORLIX.DAT", "SUBSEND=5\r\n");
  } else {
    tree.remove("VORLIX.DAT");
  }

  const uint64_t max_subs = config_word(config, 5630), max_dirs = config_word(config, 5632);
  // The tables CONFIG.DAT sizes, the files the load reads (wherever the
  // directory texts point, nothing there is larger than the network table's
  // cap of 32767 records) and the input.
  const uint64_t bound = std::max<uint64_t>(
      {size, config.size(), max_dirs * 141, max_subs * 63, uint64_t{32767} * 100});
  TestSystem base;
  BoundedSystem sys(
      base,
      tree_dirs ? std::max<uint64_t>({size, config.size(), max_dirs * 141, max_subs * 63}) : bound);
  if (flags & kShortMemory) sys.refuse_above = (size * 7) % 6000;
  Run run(test.fs(), sys, test.console(), fx.keyboard);
  const int code = exit_code_of([&] { load_host_data(run); });
  const std::string console = test.console_bytes();

  if (code == 0) {
    FUZZ_CHECK(sys.refused > 0 && console.starts_with("ERROR: Not enough memory for "),
               "exit code 0 with memory to spare: " + console);
    return 0;
  }
  if (code == 1) {
    Bytes image = config.substr(0, HostConfig::kSize);
    image.resize(HostConfig::kSize, '\0');
    const bool no_data_dir = text_field(image, 204, 81).empty();
    const std::string no_data_dir_message =
        format("ERROR: CONFIG.DAT (%zu bytes) names no data directory.\n",
               std::min<size_t>(config.size(), HostConfig::kSize));
    FUZZ_CHECK(no_data_dir ? console == no_data_dir_message : console.ends_with(" NOT FOUND.\n"),
               "exit code 1: " + console);
    FUZZ_CHECK(!tree_dirs || !status, "exit code 1 in a whole tree: " + console);
    return 0;
  }
  FUZZ_CHECK(code == kNoExit, format("exit code %d: %s", code, console.c_str()));
  FUZZ_CHECK(console.empty(), "console: " + console);
  FUZZ_CHECK(status || !tree_dirs, std::string("STATUS.DAT missing and the load went on"));

  Bytes want_config = config.substr(0, HostConfig::kSize);
  want_config.resize(HostConfig::kSize, '\0');
  FUZZ_CHECK(run.config.raw == want_config, std::string("CONFIG.DAT image differs"));
  FUZZ_CHECK(run.networks.current == 0 && !run.networks.entries.empty(),
             std::string("no current network"));
  if (!tree_dirs) return 0;

  const size_t network_records = std::min<size_t>(networks.size() / 100, 32767);
  if (network_records == 0) {
    const NetworkEntry& e = run.networks.entries.front();
    FUZZ_CHECK(run.networks.entries.size() == 1 && e.name() == "WWIVnet" &&
                   e.node() == run.config.node() &&
                   text_field(e.raw, 17, 69) == text_field(run.config.raw, 204, 81),
               std::string("the default network differs"));
  } else {
    check_records(run.networks.entries, networks, network_records, "network");
  }
  check_records(run.dirs, dirs, records_in(dirs.size(), max_dirs * 141, 141), "directory");
  FUZZ_CHECK(run.settings.allowed_directories.size() == run.dirs.size(),
             std::string("directory flags"));
  if (flags & kReadSubs) {
    check_records(run.subs, subs, records_in(subs.size(), max_subs * 63, 63), "sub-board");
  } else {
    FUZZ_CHECK(run.subs.empty(), std::string("SUBS.DAT read without a reason"));
  }
  check_status_and_network_number(run, status_file, network_number);
  return 0;
}
