// A whole BBS tree written into a fresh temporary directory for one test (or
// the demo generator), removed again by the destructor. The builder is
// fluent and writes each file as soon as a call changes it, so a test can
// damage any file afterwards (remove, truncate, write raw bytes).
//
// Two flavours of tree:
//   Dos    upper-case names (CONFIG.DAT, DATA/NETWORKS.DAT, ...), directory
//          texts ending in a backslash ("DATA\", "NET\WWIVNET\"), or with a
//          drive letter ("C:\WWIV\DATA\": the tree then lies in a directory
//          named WWIV, found by the ancestor rule or by a drive map);
//          CONFIG.DAT of 5660 bytes.
//   Wwiv5  as wwivconfig lays a tree out: lower-case names (config.json,
//          data/networks.dat, ...), directory texts without a trailing
//          separator ("data", "nets/wwivnet"), config.json and no config.dat,
//          data/networks.json beside data/networks.dat, no WWIV_NET.DAT. With
//          config_dat also config.dat, as `wwivutil config convert dat`
//          leaves it: 6228 bytes, node field 0. With windows_paths the
//          directory texts are as WWIV 5 writes them on Windows: relative
//          with '\' ("nets\wwivnet"), or with drive_letters absolute
//          ("C:\wwiv\nets\wwivnet\": the tree lies in a directory named
//          wwiv).
//
// Relative paths given to the file methods are host paths below the BBS main
// directory, separated by '/' or '\', taken exactly as written. name() and the
// *_file() helpers give the spelling the flavour uses.
//
// Fixtures are written with the operating system's own calls, never through
// the program's path rules, so that a fixture cannot hide a fault of them.
// Extensions (packet files, contact lists, ...) are free functions over the
// public methods; nothing here depends on a test framework.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace vorlix {

// A path of a WWIV 5 tree as the log and the console name it: with the
// system's separator, '\\' on Windows.
inline std::string shown_form(std::string path) {
#ifdef _WIN32
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
#endif
  return path;
}

enum class TreeFlavour { Dos, Wwiv5 };

const char* flavour_name(TreeFlavour flavour);  // "Dos", "Wwiv5"

// Names parameterised tests by their flavour (pass as the name generator).
struct FlavourTestName {
  template <typename ParamInfo>
  std::string operator()(const ParamInfo& p) const {
    return flavour_name(p.param);
  }
};

struct HostTreeOptions {
  TreeFlavour flavour = TreeFlavour::Dos;
  // Dos (or Wwiv5 with windows_paths): directory texts with a drive letter,
  // "C:\WWIV\DATA\" ("C:\wwiv\data\").
  bool drive_letters = false;
  // With drive_letters: drive C is given by a drive map (drive_map()) instead
  // of being found by the ancestor rule.
  bool use_drive_map = false;
  // Wwiv5 only: config.dat beside config.json (Dos trees always have
  // CONFIG.DAT and never config.json).
  bool config_dat = false;
  // Wwiv5 only: directory texts as WWIV 5 keeps them on Windows.
  bool windows_paths = false;
};

// Record images as the host writes them.
Bytes network_record(std::string_view name, uint16_t node, std::string_view dir_text,
                     uint8_t type = 0);
Bytes directory_record(std::string_view name, std::string_view file_name,
                       std::string_view path_text);
// network: the sub's network number (byte 40 with flag 0x80 of byte 54 when
// not 0); type: its network sub type.
Bytes subboard_record(std::string_view name, std::string_view file_name, int network = 0,
                      uint16_t type = 0);

class HostTree {
 public:
  static constexpr size_t kDosConfigSize = 5660;
  static constexpr size_t kWwiv5ConfigSize = 6228;
  static constexpr size_t kStatusSize = 256;

  explicit HostTree(TreeFlavour flavour = TreeFlavour::Dos);
  explicit HostTree(const HostTreeOptions& options);
  // Writes the tree into this host directory and keeps it (the demo BBS): it
  // is the BBS main directory itself, made when missing, and scratch() is its
  // parent (with drive_letters, name it WWIV).
  HostTree(const HostTreeOptions& options, std::string_view directory);
  ~HostTree();
  HostTree(const HostTree&) = delete;
  HostTree& operator=(const HostTree&) = delete;

  TreeFlavour flavour() const { return options_.flavour; }
  bool lower_case() const { return options_.flavour == TreeFlavour::Wwiv5; }
  // Host path of the BBS main directory.
  const std::string& root() const { return root_; }
  // Host path of a directory beside the tree (not inside it) for a test's own
  // files, such as a console capture.
  const std::string& scratch() const { return scratch_; }
  // The drive map a run on this tree needs ("C=/tmp/.../"), empty when none.
  std::string drive_map() const;

  // --- Spelling -----------------------------------------------------------
  // A host file's relative path as this flavour spells it: "DATA\NETWORKS.DAT"
  // gives "DATA/NETWORKS.DAT" (Dos) or "data/networks.dat" (Wwiv5).
  std::string name(std::string_view dos_name) const;
  // Host path of a relative path, taken as written.
  std::string path(std::string_view relative) const;
  // Relative paths of the main directories and of files in them.
  std::string data_dir() const { return name("DATA"); }
  std::string gfiles_dir() const { return name("GFILES"); }
  std::string messages_dir() const { return name("MSGS"); }
  std::string data_file(std::string_view dos_name) const;
  std::string gfiles_file(std::string_view dos_name) const;
  // The directory texts CONFIG.DAT holds.
  std::string data_dir_text() const { return dir_text("DATA"); }
  std::string gfiles_dir_text() const { return dir_text("GFILES"); }
  std::string messages_dir_text() const { return dir_text("MSGS"); }
  // A directory text as this tree writes it, for a relative directory
  // ("NET\WWIVNET" gives "NET\WWIVNET\", "C:\WWIV\NET\WWIVNET\" or
  // "net/wwivnet").
  std::string dir_text(std::string_view dos_dir) const;

  // --- CONFIG.DAT and config.json (written at once) -----------------------
  // The setters change the CONFIG.DAT image and the keys of config.json that
  // stand for its fields; node and the raw knobs change the image only.
  HostTree& system_name(std::string_view text);
  HostTree& sysop_name(std::string_view text);
  HostTree& node(uint16_t node);
  HostTree& max_subs(uint16_t count);
  HostTree& max_dirs(uint16_t count);
  HostTree& messages_dir_text(std::string_view text);
  HostTree& gfiles_dir_text(std::string_view text);
  HostTree& data_dir_text(std::string_view text);
  // Raw knobs of the image: a little-endian word, a text field.
  HostTree& config_le16(size_t offset, uint16_t value);
  HostTree& config_text(size_t offset, size_t width, std::string_view text);
  // The image the host's files give the program: CONFIG.DAT's bytes where
  // the tree has one, else the fields config.json fills (the rest zero).
  Bytes config() const;
  // Whether the tree has a CONFIG.DAT (config.dat), and a config.json.
  bool has_config_dat() const { return !lower_case() || options_.config_dat; }
  bool has_config_json() const { return lower_case(); }
  // The text of config.json as this tree writes it (LF line ends).
  std::string config_json_text() const;

  // --- NETWORKS.DAT -------------------------------------------------------
  // Appends a network; without a directory text it gets NET\<NAME>\ (Dos) or
  // nets/<name> (Wwiv5), made on disk. NETWORKS.DAT exists from the first
  // network on.
  HostTree& network(std::string_view name, uint16_t node);
  HostTree& network(std::string_view name, uint16_t node, std::string_view dir_text);
  HostTree& network_raw(const Bytes& record);  // any bytes, even a partial record
  size_t network_count() const { return networks_.size(); }
  // Relative path of network i's directory, and of a file in it.
  std::string net_dir(size_t network) const;
  std::string net_file(size_t network, std::string_view dos_name) const;
  std::string net_dir_text(size_t network) const;

  // --- STATUS.DAT ---------------------------------------------------------
  HostTree& network_version(uint16_t version);
  HostTree& status_size(size_t size);

  // --- DIRS.DAT, SUBS.DAT -------------------------------------------------
  HostTree& directory(std::string_view name, std::string_view file_name,
                      std::string_view path_text);
  HostTree& directory_raw(const Bytes& record);
  HostTree& subboard(std::string_view name, std::string_view file_name, int network = 0,
                     uint16_t type = 0);
  HostTree& subboard_raw(const Bytes& record);

  // --- Small text files ---------------------------------------------------
  // WWIV_NET.DAT with the text as given (Dos trees; a test may write one into
  // a Wwiv5 tree too).
  HostTree& network_number_file(std::string_view text);
  // The settings: text given with "\n" line ends, written with CR LF.
  HostTree& settings_file(std::string_view text);  // VORLIX.DAT
  HostTree& wwiv_ini(std::string_view text);       // WWIV.INI

  // --- Any file -----------------------------------------------------------
  // Exact bytes; missing directories are made.
  HostTree& write_file(std::string_view relative, std::string_view bytes);
  HostTree& append_file(std::string_view relative, std::string_view bytes);
  // Text with "\n" line ends written with CR LF.
  HostTree& write_text(std::string_view relative, std::string_view text);
  HostTree& make_dir(std::string_view relative);
  HostTree& remove(std::string_view relative);  // a file; nothing when missing
  HostTree& truncate(std::string_view relative, uint64_t size);
  std::string read_file(std::string_view relative) const;  // empty when missing
  bool exists(std::string_view relative) const;
  // The names in a directory, sorted (files and directories).
  std::vector<std::string> list_dir(std::string_view relative) const;

  static std::string crlf(std::string_view text);  // "\n" -> "\r\n"

 private:
  void write_config();
  void write_networks();
  std::string networks_json_text() const;
  void write_status();
  void write_records(std::string_view dos_name, const std::vector<Bytes>& records);
  std::string dos_root() const;  // "C:\WWIV\" or ""

  HostTreeOptions options_;
  bool temporary_ = true;
  std::string base_;     // the temporary directory
  std::string root_;     // base_/WWIV or base_/wwiv
  std::string scratch_;  // base_/scratch
  Bytes config_;
  Bytes status_;
  std::vector<Bytes> networks_;
  std::vector<std::string> net_dirs_;  // relative paths, "" for a raw record
  std::vector<Bytes> dirs_;
  std::vector<Bytes> subs_;
};

}  // namespace vorlix
