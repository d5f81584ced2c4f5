// The start-up load of the host's data files, the host status, the
// current-network file and the allocation rule.
#include "hostdata/host_data.h"

#include <limits>
#include <vector>

#include "console/file_helpers.h"
#include "console/output.h"
#include "hostdata/config_json.h"
#include "hostdata/settings_file.h"
#include "platform/format.h"
#include "platform/system.h"

namespace vorlix {

namespace {

constexpr size_t kNetworkNumberBuffer = 82;  // 81 bytes of text and a NUL
// Network numbers are signed 16-bit throughout the host's files.
constexpr size_t kMaxNetworks = std::numeric_limits<int16_t>::max();

// CONFIG.DAT has named the gfiles directory by now, so the log says it too.
[[noreturn]] void not_found(Run& run, const std::string& path) {
  const std::string why = path_and_reason(run.fs, path);
  print(run.out, format("%s NOT FOUND.\n", path.c_str()));
  log_start_up_error(run, format("Cannot open %s; this run does no work.", why.c_str()));
  exit_program(run.out, 1);
}

// Fills the block from the file: it keeps what was read, never more than the
// file holds.
void read_into(File& f, std::string& block) {
  std::optional<uint64_t> size = f.size();
  if (size && *size < block.size()) block.resize(static_cast<size_t>(*size));
  block.resize(f.read(block.data(), block.size()));
}

// The whole records of a block, in order; a partial last one is not counted.
template <typename Record>
std::vector<Record> records_of(const std::string& block) {
  std::vector<Record> records;
  records.reserve(block.size() / Record::kSize);
  for (size_t off = 0; off + Record::kSize <= block.size(); off += Record::kSize) {
    Record r;
    r.raw = block.substr(off, Record::kSize);
    records.push_back(std::move(r));
  }
  return records;
}

std::string read_up_to(File& f, size_t limit) {
  std::string data(limit, '\0');
  read_into(f, data);
  return data;
}

void load_config(Run& run) {
  if (!in_bbs_main_directory(run.fs)) {
    std::string here = run.fs.resolve(".");
    if (here.size() > 1 && here.back() == '/') here.pop_back();
    print(run.out, format("ERROR: no config.json or CONFIG.DAT in %s: run vorlix in the BBS main "
                          "directory\n",
                          native_separators(here).c_str()));
    exit_program(run.out, 1);
  }
  File f = open_read_shared(run.fs, "CONFIG.DAT");
  if (!f) {
    print(run.out, format("ERROR: Cannot read %s: %s.\n", run.fs.shown_path("CONFIG.DAT").c_str(),
                          run.fs.last_error().c_str()));
    exit_program(run.out, 1);
  }
  // A WWIV 5 CONFIG.DAT is longer; its named fields sit at the same offsets.
  std::string data = read_up_to(f, HostConfig::kSize);
  f.close();
  run.config.raw.assign(HostConfig::kSize, '\0');
  run.config.raw.replace(0, data.size(), data);
  // Every host file is found through the data directory: a file that names
  // none (empty, cut short, not the host's) would only be reported later as
  // a missing STATUS.DAT.
  if (text_field(run.config.raw, 204, 81).empty()) {
    print(run.out, format("ERROR: CONFIG.DAT (%llu bytes) names no data directory.\n",
                          static_cast<unsigned long long>(data.size())));
    exit_program(run.out, 1);
  }
}

void load_networks(Run& run) {
  run.networks.entries.clear();
  run.networks.unreadable = false;
  std::string path = run.config.data_dir() + "NETWORKS.DAT";
  if (File f = open_read_shared(run.fs, path)) {
    std::optional<uint64_t> size = f.size();
    uint64_t count = size.value_or(0) / NetworkEntry::kSize;
    if (count > kMaxNetworks) count = kMaxNetworks;
    if (count != 0) {
      const auto bytes = static_cast<uint32_t>(count * NetworkEntry::kSize);
      std::string block = allocate_or_exit(run, bytes, "Network Data");
      read_into(f, block);
      // A table read only in part would drop networks; it is no table.
      if (f.error() || block.size() < bytes) {
        run.networks.unreadable = true;
      } else {
        run.networks.entries = records_of<NetworkEntry>(block);
      }
    }
    if (!size) run.networks.unreadable = true;
  } else if (run.fs.exists(path)) {
    // There, but not to be had: not the missing table, which would be the
    // one default network.
    run.networks.unreadable = true;
  }
  if (run.networks.entries.empty()) {
    NetworkEntry e;
    set_text_field(e.raw, 1, 16, "WWIVnet");
    set_text_field(e.raw, 17, 69, text_field(run.config.raw, 204, 81));
    set_le16(e.raw, 86, run.config.node());
    run.networks.entries.push_back(std::move(e));
  }
}

void check_status_file(Run& run) {
  std::string path = run.config.data_dir() + "STATUS.DAT";
  File f = open_read_shared(run.fs, path);
  if (!f) not_found(run, path);
  f.close();
}

// One of the host's tables: the configured maximum of records is allocated,
// as many as the file holds are read.
template <typename Record>
std::vector<Record> load_table(Run& run, uint16_t max_records, const char* file_name,
                               const char* purpose) {
  uint32_t size = static_cast<uint32_t>(max_records) * Record::kSize;
  std::string block = allocate_or_exit(run, size, purpose);
  std::string path = run.config.data_dir() + file_name;
  File f = open_read_shared(run.fs, path);
  if (!f) not_found(run, path);
  read_into(f, block);
  f.close();
  return records_of<Record>(block);
}

void load_directories(Run& run) {
  run.dirs = load_table<DirectoryRecord>(run, run.config.max_dirs(), "DIRS.DAT", "directories");
  run.settings.allowed_directories.assign(run.dirs.size(), false);
}

void load_subboards(Run& run) {
  run.subs = load_table<SubboardRecord>(run, run.config.max_subs(), "SUBS.DAT", "subboards");
}

}  // namespace

void log_start_up_error(Run& run, const std::string& what) {
  // A gfiles directory that is not there has no log to write to: the
  // console line is all there can be.
  if (!run.fs.is_directory(run.config.gfiles_dir())) return;
  LogPaths logs = set_log_paths(run.fs, run.config.gfiles_dir(), "");
  append_log(run.out, run.fs, logs.network_log, "!*!* " + what);
}

bool in_bbs_main_directory(DosFs& fs) {
  return fs.exists("CONFIG.DAT") || fs.exists(kConfigJsonName);
}

std::string allocate_or_exit(Run& run, uint32_t size, const char* purpose) {
  std::optional<std::string> block = try_allocate(run.sys, size);
  if (!block) {
    print(run.out, format("ERROR: Not enough memory for %s, %lld bytes needed.\n", purpose,
                          static_cast<long long>(size)));
    log_start_up_error(run, format("Not enough memory for %s, %lld bytes needed.", purpose,
                                   static_cast<long long>(size)));
    exit_program(run.out, 0);
  }
  return std::move(*block);
}

bool reads_subboards(const Run& run) {
  return run.settings.back_issue_count != 0 || !run.settings.packscan_log.empty();
}

void load_network_table(Run& run) {
  run.today = run.sys.local_time();
  run.networks.current = 0;
  if (config_json_stands_in(run.fs)) {
    load_config_json(run);
  } else {
    load_config(run);
  }
  load_networks(run);
}

void load_host_files_after_network_table(Run& run) {
  check_status_file(run);
  load_directories(run);
  load_settings(run);
  if (reads_subboards(run)) load_subboards(run);
}

void load_host_files(Run& run) {
  load_network_table(run);
  load_host_files_after_network_table(run);
}

void finish_host_data(Run& run) {
  finish_settings(run);
}

void load_host_data(Run& run) {
  load_host_files(run);
  finish_host_data(run);
}

void read_host_status(Run& run) {
  run.status.raw.assign(HostStatus::kSize, '\0');
  File f = open_read_shared(run.fs, run.config.data_dir() + "STATUS.DAT");
  if (!f) return;
  std::string data = read_up_to(f, HostStatus::kSize);
  f.close();
  run.status.raw.replace(0, data.size(), data);
}

void read_network_number_file(Run& run) {
  run.networks.current = 0;
  File f = open_read_shared(run.fs, "WWIV_NET.DAT");
  if (!f) return;
  std::string text = read_up_to(f, kNetworkNumberBuffer - 1);
  f.close();
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > std::numeric_limits<int16_t>::max()) value = std::numeric_limits<int16_t>::max();
  }
  // A negative network number names no network; the first one is meant.
  run.networks.current = negative ? 0 : static_cast<int16_t>(value);
}

}  // namespace vorlix
