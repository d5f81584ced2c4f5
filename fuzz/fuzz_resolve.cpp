// Fuzz target: DOS path texts resolved to host paths. Input: a flags byte, a
// drive map text as a piece, then the path text. Flags: 1 runs in a WWIV 5
// (lower-case) tree instead of a DOS one; 2 and 4 choose the drive map (none,
// C at the directory that holds the tree, the input's map, or C at the tree
// and D at the host root); 8 resolves for creating. Every result must be an
// absolute path without "." or ".." steps, the same every time and up to the
// text's first NUL, inside the mapped drive's root for a mapped drive letter,
// inside the working directory for a relative text that never climbs; where
// every step names an entry on disk (as written, without regard to case, or a
// directory by its 8.3 cut), exactly that entry; and a name made for
// creating is cut to 8.3 and changes nothing but the last step. The working
// directory's DOS text must resolve back to the working directory.
#include <algorithm>
#include <filesystem>
#include <optional>

#include "fuzz/fuzz_support.h"
#include "platform/dos_fs.h"
#include "platform/dos_rules.h"
#include "platform/format.h"

namespace vorlix::fuzz {

namespace {

namespace fs = std::filesystem;

constexpr uint8_t kWwiv5 = 1;
constexpr uint8_t kMapShift = 1;
constexpr uint8_t kMapMask = 3;
constexpr uint8_t kCreate = 8;
enum MapMode { kNoMap, kTreeParent, kInputMap, kTreeAndRoot };

void add_entries(HostTree& t) {
  t.network("WWIVNET", 1);
  const bool lower = t.lower_case();
  t.make_dir(lower ? "long directory name/inner" : "LONGDIRECTORYNAME/INNER");
  t.make_dir(lower ? "mixed/case" : "Mixed/Case");
  t.write_file(lower ? "mixed/readme.txt" : "Mixed/ReadMe.TXT", "x");
  t.write_file(lower ? "long file name.text" : "LONGFILENAME.TEXT", "x");
}

Fixture& dos_fixture() {
  static Fixture f(HostTreeOptions{}, add_entries);
  return f;
}

Fixture& wwiv5_fixture() {
  static Fixture f(HostTreeOptions{TreeFlavour::Wwiv5}, add_entries);
  return f;
}

std::string parent_dir(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool under(const std::string& path, const std::string& dir) {
  if (dir == "/") return true;
  return path == dir || path == dir + "/" ||
         (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
          path[dir.size()] == '/');
}

void check_shape(const std::string& r, std::string_view text) {
  FUZZ_CHECK(!r.empty() && r.front() == '/', "\"" + std::string(text) + "\" gave " + r);
  size_t i = 1;
  while (i < r.size()) {
    size_t j = r.find('/', i);
    if (j == std::string::npos) j = r.size();
    const std::string_view step = std::string_view(r).substr(i, j - i);
    FUZZ_CHECK(step != "." && step != ".." && (!step.empty() || j == r.size()),
               "\"" + std::string(text) + "\" gave " + r);
    i = j + 1;
  }
}

// The entry of `dir` a step names: as written, else the only one equal to it
// without regard to case, else the only directory whose 8.3 cut it is; none
// when there is no such entry or the choice is not plain.
std::optional<std::string> entry_named(const std::string& dir, const std::string& step) {
  std::error_code ec;
  if (fs::exists(fs::path(dir) / step, ec)) return step;
  std::vector<std::string> by_case, by_cut;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (equal_ignoring_case(name, step)) by_case.push_back(name);
    if (equal_ignoring_case(cut_to_8_3(name), step) && e.is_directory(ec)) by_cut.push_back(name);
  }
  if (by_case.size() == 1) return by_case.front();
  if (by_case.empty() && by_cut.size() == 1) return by_cut.front();
  return std::nullopt;
}

// The host path of a text whose every step names an entry on disk, walked
// from `start`, never above `floor`; none when a step names nothing.
std::optional<std::string> on_disk(const DosPath& p, const std::string& start,
                                   const std::string& floor) {
  std::string cur = start;
  for (const std::string& step : p.components) {
    if (step == ".") continue;
    if (step == "..") {
      if (cur != floor && under(cur, floor)) cur = parent_dir(cur);
      continue;
    }
    std::error_code ec;
    if (!fs::is_directory(cur, ec)) return std::nullopt;
    auto name = entry_named(cur, step);
    if (!name) return std::nullopt;
    cur = cur == "/" ? "/" + *name : cur + "/" + *name;
  }
  std::error_code ec;
  if ((p.directory || fs::is_directory(cur, ec)) && cur.back() != '/') cur += '/';
  return cur;
}

bool climbs(const DosPath& p) {
  return std::find(p.components.begin(), p.components.end(), "..") != p.components.end();
}

// Only the last step of a path made for creating may differ from the plain
// one: the new name, cut to 8.3, in the tree's case.
void check_new_name(const std::string& r, const std::string& plain, bool lower_case) {
  std::string a = r, b = plain;
  if (b.size() > 1 && b.back() == '/') b.pop_back();
  if (cut_to_8_3(b.substr(b.find_last_of('/') + 1)).empty()) {
    // A name with nothing before its first dot and only dots after it
    // ("...", "..x") cuts to nothing: what is left is the directory.
    const std::string dir = parent_dir(b);
    FUZZ_CHECK(r == (dir == "/" ? dir : dir + "/"), "a name cut to nothing gave " + r);
    return;
  }
  if (a.size() > 1 && a.back() == '/') a.pop_back();
  FUZZ_CHECK(parent_dir(a) == parent_dir(b),
             "creating moved more than the name: " + r + " against " + plain);
  const std::string name = a.substr(a.find_last_of('/') + 1);
  FUZZ_CHECK(name.size() <= 12 && name == cut_to_8_3(name), "a new name not cut to 8.3: " + r);
  if (lower_case) FUZZ_CHECK(name == dos_lower(name), "a new name not in lower case: " + r);
}

}  // namespace

std::vector<Bytes> seeds() {
  const std::vector<std::string> texts = {"DATA\\CONFIG.DAT",
                                          "data\\networks.dat",
                                          "C:\\WWIV\\DATA\\",
                                          "c:\\wwiv\\net\\wwivnet",
                                          "..\\..\\..\\..\\etc\\passwd",
                                          "\\tmp",
                                          "/",
                                          "NET/WWIVNET/S1.NET",
                                          "LONGDIRE\\INNER\\",
                                          "LONGDI~1\\X",
                                          "long directory name\\inner",
                                          "MIXED\\CASE\\NEW.TXT",
                                          "NUL",
                                          "COM1.TXT",
                                          "D:\\",
                                          "C:",
                                          "C:DATA",
                                          "a\\\\b\\.\\..\\c",
                                          std::string("DATA\\x\0..\\..\\etc", 16),
                                          "verylongname.text",
                                          "...",
                                          "..x\\y",
                                          "mixed\\readme.txt\\below",
                                          "C:\\..\\..\\..\\etc",
                                          "C:..\\..\\..\\..\\tmp",
                                          "c:\\wwiv\\..\\..\\..\\x\\"};
  std::vector<Bytes> out;
  // Every text under every drive map, in both trees, made for creating or not.
  for (size_t i = 0; i < texts.size(); ++i) {
    for (uint8_t map = 0; map <= kMapMask; ++map) {
      for (uint8_t tree = 0; tree <= kWwiv5; ++tree) {
        const auto create = static_cast<uint8_t>((i + map) % 2 != 0 ? kCreate : 0);
        const auto flags = static_cast<uint8_t>(tree | (map << kMapShift) | create);
        out.push_back(byte(flags) + piece("C=/tmp,D=..") + texts[i]);
      }
    }
  }
  out.push_back(byte(kInputMap << kMapShift) + piece("c=/,E=relative,X,=,Q=/a/../b/./") +
                "E:\\x\\..\\..\\y");
  return out;
}

}  // namespace vorlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlix;
  using namespace vorlix::fuzz;
  Pieces in(std::string_view(reinterpret_cast<const char*>(data), size));
  const uint8_t flags = in.byte();
  const std::string_view input_map = in.piece();
  const std::string_view text = in.rest();
  Fixture& fx = (flags & kWwiv5) ? wwiv5_fixture() : dos_fixture();
  TestRun test(fx.tree);
  std::error_code ec;
  const std::string cwd = fs::current_path(ec).string();
  const std::string tree_parent = parent_dir(cwd);

  std::string map;
  std::string c_root;  // drive C's root when the map gives one we know
  switch ((flags >> kMapShift) & kMapMask) {
    case kTreeParent:
      map = "C=" + tree_parent;
      c_root = tree_parent;
      break;
    case kInputMap:
      map = input_map;
      break;
    case kTreeAndRoot:
      map = "C=" + cwd + ",D=/";
      c_root = cwd;
      break;
    default:
      break;
  }
  const std::unique_ptr<DosFs> dfs = make_native_fs(map);
  const bool create = (flags & kCreate) != 0;

  const std::string r = dfs->resolve(text, create);
  check_shape(r, text);
  FUZZ_CHECK(dfs->resolve(text, create) == r, "not the same twice: " + r);
  const std::string_view upto_nul = text.substr(0, text.find('\0'));
  FUZZ_CHECK(dfs->resolve(upto_nul, create) == r, "what follows a NUL counted: " + r);

  const DosPath p = split_dos_path(upto_nul);
  if (p.drive == 'C' && !c_root.empty()) {
    FUZZ_CHECK(under(r, c_root), "\"" + std::string(upto_nul) + "\" left drive C: " + r);
  }
  if (p.drive == 0 && !p.absolute && !climbs(p)) {
    FUZZ_CHECK(under(r, cwd), "\"" + std::string(upto_nul) + "\" left the working directory: " + r);
  }

  const std::string plain = create ? dfs->resolve(text, false) : r;
  if (!create) {
    std::optional<std::string> want;
    if (p.drive == 0 && !p.absolute) want = on_disk(p, cwd, "/");
    if (p.drive == 'C' && p.absolute && !c_root.empty()) want = on_disk(p, c_root, c_root);
    if (want) {
      FUZZ_CHECK(r == *want, "\"" + std::string(upto_nul) + "\" gave " + r + ", not " + *want);
    }
  } else if (r != plain) {
    check_new_name(r, plain, fx.tree.lower_case());
  }

  const std::string here = dfs->current_directory_text();
  FUZZ_CHECK(here.size() >= 3 && here[0] >= 'A' && here[0] <= 'Z' && here[1] == ':' &&
                 here[2] == '\\' && here.find('/') == std::string::npos,
             "working directory text " + here);
  FUZZ_CHECK(dfs->resolve(here) == cwd + "/", "working directory text " + here + " resolves to " +
                                                  dfs->resolve(here) + " with map " + map);
  return 0;
}
