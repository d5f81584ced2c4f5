// The host-tree builder: writes the host's files with the operating system's
// own calls into a temporary directory.
#include "tests/support/host_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/dos_rules.h"
#include "tests/support/host_files.h"

namespace vorlix {

namespace fs = std::filesystem;

namespace {

// Starting values the constructor puts into the images. network_version, max_subs and max_dirs
// replace them later.
constexpr uint16_t kDefaultNetworkVersion = 38;
constexpr uint16_t kDefaultMaxSubs = 64;
constexpr uint16_t kDefaultMaxDirs = 64;

[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error("host tree: " + what + " " + path + ": " + std::strerror(errno));
}

// Turns both separators into '/' and drops trailing ones, so that path can join with a single '/'.
// "NET\WWIVNET\" becomes "NET/WWIVNET", and "\" becomes empty, which path takes as the root.
std::string slashes(std::string_view relative) {
  std::string s(relative);
  std::replace(s.begin(), s.end(), '\\', '/');
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

void write_whole(const std::string& path, std::string_view bytes, bool append) {
  write_host_file(path, bytes, append);
}

// A JSON string as WWIV 5 writes one: bytes taken as they are, only what
// JSON cannot hold raw escaped.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, CP437 bytes from 0x80 up are negative and would pass the test for
    // control characters below.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* network_type_name(uint8_t type) {
  switch (type) {
    case 1:
      return "ftn";
    case 2:
      return "internet";
    // Type 0 and every unknown type are written as the default.
    default:
      return "wwivnet";
  }
}

std::string make_temp_dir() {
  return make_temp_directory("vorlix-tree-");
}

}  // namespace

const char* flavour_name(TreeFlavour flavour) {
  return flavour == TreeFlavour::Dos ? "Dos" : "Wwiv5";
}

Bytes network_record(std::string_view name, uint16_t node, std::string_view dir_text,
                     uint8_t type) {
  // The fields touch: type at 0, name from 1 to 16, directory text from 17 to 85, node at 86 and
  // 87. The remaining bytes stay zero.
  Bytes raw(100, '\0');
  set_le8(raw, 0, type);
  set_text_field(raw, 1, 16, name);
  set_text_field(raw, 17, 69, dir_text);
  set_le16(raw, 86, node);
  return raw;
}

Bytes directory_record(std::string_view name, std::string_view file_name,
                       std::string_view path_text) {
  Bytes raw(141, '\0');
  set_text_field(raw, 0, 41, name);
  set_text_field(raw, 41, 9, file_name);
  set_text_field(raw, 50, 81, path_text);
  return raw;
}

Bytes subboard_record(std::string_view name, std::string_view file_name, int network,
                      uint16_t type) {
  Bytes raw(63, '\0');
  set_text_field(raw, 0, 41, name);  // up to 40 characters
  set_text_field(raw, 41, 9, file_name);
  // Byte 40 is the last byte of the 41-byte name field, so the number must be written after the
  // name or the name would overwrite it. Network 3 gives byte 40 the value 3 and byte 54 the value
  // 0x80; network 0 leaves both as they are. Only the low 8 bits of the number are kept.
  if (network != 0) {
    set_le8(raw, 40, static_cast<uint8_t>(network));
    set_le8(raw, 54, 0x80);
  }
  set_le16(raw, 61, type);
  return raw;
}

HostTree::HostTree(TreeFlavour flavour) : HostTree(HostTreeOptions{flavour}) {}

HostTree::HostTree(const HostTreeOptions& options) : HostTree(options, std::string_view()) {}

// Settles the options first, then the paths, then the in-memory images, and only then writes
// files, since each step uses the one before. An empty directory argument means a temporary tree.
HostTree::HostTree(const HostTreeOptions& options, std::string_view directory) : options_(options) {
  // Contradicting options are settled here, because dos_root, dir_text and drive_map rely on them:
  // a Wwiv5 tree without Windows paths has no drive letters, and a Dos tree never sets
  // windows_paths.
  if (options_.flavour == TreeFlavour::Wwiv5 && !options_.windows_paths)
    options_.drive_letters = false;
  if (options_.flavour == TreeFlavour::Dos) options_.windows_paths = false;
  std::error_code ec;
  if (directory.empty()) {
    base_ = make_temp_dir();
    root_ = base_ + (lower_case() ? "/wwiv" : "/WWIV");
    scratch_ = base_ + "/scratch";
  } else {
    // Makes the destructor leave a directory named by the caller in place.
    temporary_ = false;
    // Made absolute, with "." and ".." folded, so the tree keeps working if the working directory
    // changes. The loop below removes a trailing '/' but keeps a lone one.
    root_ = path_text(fs::absolute(fs_path(directory), ec).lexically_normal());
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    base_ = path_text(fs_path(root_).parent_path());
    // With a named directory, scratch files share the parent of the root instead of having a
    // directory of their own.
    scratch_ = base_;
  }
  fs::create_directories(fs_path(root_), ec);
  fs::create_directories(fs_path(scratch_), ec);
  if (ec) fail("cannot make", root_);

  config_.assign(lower_case() ? kWwiv5ConfigSize : kDosConfigSize, '\0');
  // The image is the master copy for both configuration formats. Neighbouring fields touch: 42 +
  // 81 = 123 and 123 + 81 = 204, then 772 + 64 = 836 and 836 + 118 = 954. A wrong width would run
  // into the next field.
  set_text_field(config_, 42, 81, messages_dir_text());
  set_text_field(config_, 123, 81, gfiles_dir_text());
  set_text_field(config_, 204, 81, data_dir_text());
  set_text_field(config_, 772, 64, "Vorlix Test BBS");
  set_text_field(config_, 836, 118, "The Sysop");
  set_le16(config_, 954, lower_case() ? 0 : 1);
  set_le16(config_, 5630, kDefaultMaxSubs);
  set_le16(config_, 5632, kDefaultMaxDirs);
  status_.assign(kStatusSize, '\0');
  set_le16(status_, 102, kDefaultNetworkVersion);

  make_dir(data_dir());
  make_dir(gfiles_dir());
  // Nothing is written into the messages directory here, so it would not exist without this call.
  make_dir(messages_dir());
  write_config();
  write_status();
  // Both lists start as empty files. NETWORKS.DAT is different: it first appears when a network is
  // added.
  write_records("DIRS.DAT", dirs_);
  write_records("SUBS.DAT", subs_);
}

HostTree::~HostTree() {
  if (!temporary_) return;
  // Removal errors are dropped, since a destructor must not throw. Removing base_ takes the root
  // and the scratch directory with it.
  std::error_code ec;
  fs::remove_all(fs_path(base_), ec);
}

std::string HostTree::drive_map() const {
  if (!options_.drive_letters || !options_.use_drive_map) return {};
  // Drive C stands for the parent of the root, so "C:\WWIV\" leads to "<base>/WWIV". For a named
  // directory this matches dos_root only if its last part is that same name.
  return "C=" + base_;
}

// Gives a DOS name the case this tree uses on disk. Tests should build relative paths with it, as
// a file system may tell "DIRS.DAT" from "dirs.dat".
std::string HostTree::name(std::string_view dos_name) const {
  std::string s = slashes(dos_name);
  return lower_case() ? dos_lower(s) : dos_upper(s);
}

std::string HostTree::path(std::string_view relative) const {
  std::string rel = slashes(relative);
  return rel.empty() ? root_ : root_ + "/" + rel;
}

std::string HostTree::data_file(std::string_view dos_name) const {
  return data_dir() + "/" + name(dos_name);
}

std::string HostTree::gfiles_file(std::string_view dos_name) const {
  return gfiles_dir() + "/" + name(dos_name);
}

std::string HostTree::dos_root() const {
  if (!options_.drive_letters) return "";
  return lower_case() ? "C:\\wwiv\\" : "C:\\WWIV\\";
}

// The directory as the host's own files spell it, not a path to open. For "net/abc" a Dos tree
// gives "C:\WWIV\NET\ABC\", or "NET\ABC\" without drive letters. A Wwiv5 tree gives "net/abc", or
// with Windows paths "C:\wwiv\net\abc\", and "net\abc" when drive letters are off.
std::string HostTree::dir_text(std::string_view dos_dir) const {
  std::string s(dos_dir);
  if (lower_case() && options_.windows_paths) {
    std::replace(s.begin(), s.end(), '/', '\\');
    s = dos_lower(s);
    return options_.drive_letters ? dos_root() + s + "\\" : s;
  }
  if (lower_case()) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return dos_lower(s);
  }
  std::replace(s.begin(), s.end(), '/', '\\');
  return dos_root() + dos_upper(s) + "\\";
}

// --- CONFIG.DAT --------------------------------------------------------------

HostTree& HostTree::config_le16(size_t offset, uint16_t value) {
  // Changes the image, then rewrites the configuration from it. Edits made directly to the file
  // are therefore lost at the next setter call.
  set_le16(config_, offset, value);
  write_config();
  return *this;
}

HostTree& HostTree::config_text(size_t offset, size_t width, std::string_view text) {
  set_text_field(config_, offset, width, text);
  write_config();
  return *this;
}

HostTree& HostTree::system_name(std::string_view text) {
  return config_text(772, 64, text);
}
HostTree& HostTree::sysop_name(std::string_view text) {
  return config_text(836, 118, text);
}
HostTree& HostTree::node(uint16_t node) {
  // The node number is not among the keys of config.json, so in a tree with only that file it
  // stays in memory.
  return config_le16(954, node);
}
HostTree& HostTree::max_subs(uint16_t count) {
  return config_le16(5630, count);
}
HostTree& HostTree::max_dirs(uint16_t count) {
  return config_le16(5632, count);
}
HostTree& HostTree::messages_dir_text(std::string_view text) {
  // Changes only the text in the configuration. No directory is made or moved, so a test can point
  // the host at a place that does not exist.
  return config_text(42, 81, text);
}
HostTree& HostTree::gfiles_dir_text(std::string_view text) {
  return config_text(123, 81, text);
}
HostTree& HostTree::data_dir_text(std::string_view text) {
  return config_text(204, 81, text);
}

void HostTree::write_config() {
  if (has_config_dat()) write_file(name("CONFIG.DAT"), config_);
  if (has_config_json()) write_file("config.json", config_json_text());
}

Bytes HostTree::config() const {
  if (has_config_dat()) return config_;
  // Without CONFIG.DAT, the image holds just the five texts and two limits that config.json
  // carries. All other bytes are zero, including the node number, even if a setter changed them in
  // config_.
  Bytes image(kWwiv5ConfigSize, '\0');
  for (auto [offset, width] :
       {std::pair<size_t, size_t>{42, 81}, {123, 81}, {204, 81}, {772, 64}, {836, 118}}) {
    set_text_field(image, offset, width, text_field(config_, offset, width));
  }
  set_le16(image, 5630, le16(config_, 5630));
  set_le16(image, 5632, le16(config_, 5632));
  return image;
}

// The layout wwivconfig saves: the keys the program reads among others the
// host keeps, four-space indents, LF line ends.
std::string HostTree::config_json_text() const {
  // Values are read back from the image, so config.json and CONFIG.DAT cannot disagree on a field.
  auto text = [&](size_t offset, size_t width) {
    return json_string(text_field(config_, offset, width));
  };
  auto word = [&](size_t offset) { return std::to_string(le16(config_, offset)); };
  const std::pair<const char*, std::string> keys[] = {
      {"systemname", text(772, 64)},
      {"systemphone", json_string("   -   -    ")},
      {"sysopname", text(836, 118)},
      {"datadir", text(204, 81)},
      {"msgsdir", text(42, 81)},
      {"gfilesdir", text(123, 81)},
      {"menudir", json_string("gfiles/menus")},
      {"dloadsdir", json_string("dloads")},
      {"scriptdir", json_string("scripts")},
      {"logdir", json_string("logs")},
      {"tempdir_format", json_string("e/%n/temp")},
      {"num_instances", "4"},
      {"newuser_restrict", "0"},
      {"max_users", "1000"},
      {"max_subs", word(5630)},
      {"max_dirs", word(5632)},
      {"qscn_len", "12"},
      {"sysconfig", "0"},
  };
  std::string out =
      "{\n"
      "    \"config\": {\n"
      "        \"header\": {\n"
      "            \"config_revision_number\": 3,\n"
      "            \"written_by_wwiv_num_version\": 560\n"
      "        },\n";
  for (const auto& [key, value] : keys) {
    out += std::string("        \"") + key + "\": " + value + ",\n";
  }
  // The text ends in a comma and a line feed, so the comma is at size - 2; erasing one character
  // keeps the line end.
  out.erase(out.size() - 2, 1);  // no comma after the last key
  return out + "    }\n}\n";
}

// --- NETWORKS.DAT ------------------------------------------------------------

HostTree& HostTree::network(std::string_view net_name, uint16_t node) {
  // A DOS directory name has at most 8 characters.
  std::string leaf(net_name.substr(0, std::min<size_t>(net_name.size(), 8)));
  // "LongNetName" is cut to "LongNetN" and gets "NET/LONGNETN" in a Dos tree. Networks that share
  // their first eight letters share a directory.
  std::string dir = lower_case() ? "nets/" + dos_lower(leaf) : "NET/" + dos_upper(leaf);
  networks_.push_back(network_record(net_name, node, dir_text(dir)));
  // networks_ and net_dirs_ must grow together, since one index is used for both.
  net_dirs_.push_back(dir);
  make_dir(dir);
  write_networks();
  return *this;
}

HostTree& HostTree::network(std::string_view net_name, uint16_t node, std::string_view text) {
  networks_.push_back(network_record(net_name, node, text));
  // An empty entry keeps the indexes in step. No directory is made, and net_file then names a file
  // in the root.
  net_dirs_.push_back({});
  write_networks();
  return *this;
}

HostTree& HostTree::network_raw(const Bytes& record) {
  // Taken at any length, so a test can add a cut record. Later records follow directly after it,
  // without padding.
  networks_.push_back(record);
  net_dirs_.push_back({});
  write_networks();
  return *this;
}

void HostTree::write_networks() {
  std::string all;
  for (const Bytes& r : networks_) all += r;
  // The whole file is rewritten from memory each time, which discards changes made to it by other
  // means.
  write_file(data_file("NETWORKS.DAT"), all);
  if (lower_case()) write_file(data_file("networks.json"), networks_json_text());
}

// What wwivconfig saves beside networks.dat; the program does not read it.
std::string HostTree::networks_json_text() const {
  std::string out = "{\n    \"networks\": [";
  bool first = true;
  for (const Bytes& r : networks_) {
    if (r.size() < 100) continue;  // a partial record stands for no network
    // The separator goes before each entry, so skipped records leave no stray comma. If none is
    // written, the result is "networks": [].
    out += first ? "\n" : ",\n";
    first = false;
    out += "        {\n";
    out += std::string("            \"type\": \"") + network_type_name(le8(r, 0)) + "\",\n";
    out += "            \"name\": " + json_string(text_field(r, 1, 16)) + ",\n";
    out += "            \"dir\": " + json_string(text_field(r, 17, 69)) + ",\n";
    out += "            \"sysnum\": " + std::to_string(le16(r, 86)) + "\n";
    out += "        }";
  }
  return out + (first ? "]\n}\n" : "\n    ]\n}\n");
}

std::string HostTree::net_dir(size_t network) const {
  // The index is the order of adding, from 0. A network added with its own text or as a raw record
  // returns an empty string, not an error.
  if (network >= net_dirs_.size()) throw std::out_of_range("host tree: no such network");
  return net_dirs_[network];
}

std::string HostTree::net_file(size_t network, std::string_view dos_name) const {
  std::string dir = net_dir(network);
  return dir.empty() ? name(dos_name) : dir + "/" + name(dos_name);
}

std::string HostTree::net_dir_text(size_t network) const {
  if (network >= networks_.size()) throw std::out_of_range("host tree: no such network");
  return text_field(networks_[network], 17, 69);
}

// --- STATUS.DAT --------------------------------------------------------------

HostTree& HostTree::network_version(uint16_t version) {
  set_le16(status_, 102, version);
  write_status();
  return *this;
}

HostTree& HostTree::status_size(size_t size) {
  // Growing adds zero bytes. Shrinking loses the cut bytes for good, even if the size is raised
  // again; the version word takes bytes 102 and 103, so a size below 104 cuts it.
  status_.resize(size, '\0');
  write_status();
  return *this;
}

void HostTree::write_status() {
  write_file(data_file("STATUS.DAT"), status_);
}

// --- DIRS.DAT, SUBS.DAT ------------------------------------------------------

HostTree& HostTree::directory(std::string_view dir_name, std::string_view file_name,
                              std::string_view path_text) {
  return directory_raw(directory_record(dir_name, file_name, path_text));
}

HostTree& HostTree::directory_raw(const Bytes& record) {
  // Records of any length are accepted, so a test can end the file in a partial one.
  dirs_.push_back(record);
  write_records("DIRS.DAT", dirs_);
  return *this;
}

HostTree& HostTree::subboard(std::string_view sub_name, std::string_view file_name, int network,
                             uint16_t type) {
  return subboard_raw(subboard_record(sub_name, file_name, network, type));
}

HostTree& HostTree::subboard_raw(const Bytes& record) {
  subs_.push_back(record);
  write_records("SUBS.DAT", subs_);
  return *this;
}

void HostTree::write_records(std::string_view dos_name, const std::vector<Bytes>& records) {
  std::string all;
  for (const Bytes& r : records) all += r;
  write_file(data_file(dos_name), all);
}

// --- Small text files --------------------------------------------------------

HostTree& HostTree::network_number_file(std::string_view text) {
  // Written byte for byte, while settings_file and wwiv_ini turn line feeds into CR LF. The caller
  // supplies the line ends it wants here.
  return write_file(name("WWIV_NET.DAT"), text);
}

HostTree& HostTree::settings_file(std::string_view text) {
  return write_text(name("VORLIX.DAT"), text);
}

HostTree& HostTree::wwiv_ini(std::string_view text) {
  return write_text(name("WWIV.INI"), text);
}

// --- Any file ----------------------------------------------------------------

std::string HostTree::crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // Each line feed gets a CR, even one that already has it: "a\r\n" would become "a\r\r\n". Pass
    // text with plain line feeds.
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

HostTree& HostTree::write_file(std::string_view relative, std::string_view bytes) {
  // Replaces the whole file, makes missing parent directories and throws on failure.
  write_whole(path(relative), bytes, false);
  return *this;
}

HostTree& HostTree::append_file(std::string_view relative, std::string_view bytes) {
  write_whole(path(relative), bytes, true);
  return *this;
}

HostTree& HostTree::write_text(std::string_view relative, std::string_view text) {
  return write_file(relative, crlf(text));
}

HostTree& HostTree::make_dir(std::string_view relative) {
  std::error_code ec;
  // A directory that already exists is not an error, so repeated calls for one place are fine.
  fs::create_directories(fs_path(path(relative)), ec);
  if (ec) fail("cannot make", path(relative));
  return *this;
}

HostTree& HostTree::remove(std::string_view relative) {
  std::error_code ec;
  // A missing file is ignored, and so is any other failure. A directory goes only if it is empty.
  fs::remove(fs_path(path(relative)), ec);
  return *this;
}

HostTree& HostTree::truncate(std::string_view relative, uint64_t size) {
  std::error_code ec;
  // Can also lengthen a file, filling with zeros. The file must exist, or this throws.
  fs::resize_file(fs_path(path(relative)), size, ec);
  if (ec) fail("cannot truncate", path(relative));
  return *this;
}

std::string HostTree::read_file(std::string_view relative) const {
  // A missing file reads as empty, so use exists to tell the two apart.
  return read_host_file(path(relative)).value_or(std::string());
}

bool HostTree::exists(std::string_view relative) const {
  std::error_code ec;
  return fs::exists(fs_path(path(relative)), ec);
}

std::vector<std::string> HostTree::list_dir(std::string_view relative) const {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that cannot be opened gives an empty list. Subdirectories are listed by name but
  // not entered.
  for (const auto& entry : fs::directory_iterator(fs_path(path(relative)), ec)) {
    names.push_back(path_text(entry.path().filename()));
  }
  // The system returns entries in no fixed order, so sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vorlix
