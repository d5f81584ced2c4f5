// Fuzz target: the settings file (VORLIX.DAT, or WWIV.INI and its [VORLIX]
// section) and the REMNOTE list, read through the start-up load of an
// otherwise sound tree. Input: a flags byte (1: the text is WWIV.INI, not
// VORLIX.DAT; 2: the REMNOTE list file DATA\REMNOTE.LST exists), the settings
// text as a piece, then the list's bytes. The load must end only as the rules
// say, keep every file-name setting to one blank-free upper-case name of at
// most 80 characters, size the directory flags by DIRS.DAT, and leave the
// defaults when WWIV.INI has no [VORLIX] section.
#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "hostdata/host_data.h"
#include "platform/dos_rules.h"
#include "platform/format.h"

namespace vorlix::fuzz {

namespace {

constexpr size_t kDirectories = 5;
constexpr const char kRemnote[] = "DATA/REMNOTE.LST";

Fixture& fixture() {
  static Fixture f(HostTreeOptions{}, [](HostTree& t) {
    t.network("WWIVNET", 1);
    for (size_t i = 0; i < kDirectories; ++i) {
      t.directory(format("Dir %zu", i), format("DIR%zu", i), format("DIR%zu\\", i));
    }
  });
  return f;
}

bool has_ignoring_case(std::string_view text, std::string_view word) {
  return dos_upper(text).find(dos_upper(word)) != std::string::npos;
}

// A file-name setting: one name, blank-free, in upper case, at most 80 bytes.
void check_name_setting(const std::string& value, const char* what) {
  FUZZ_CHECK(value.size() <= 80 && value.find_first_of(" \r\n") == std::string::npos &&
                 value == dos_upper(value),
             format("%s setting \"%s\"", what, value.c_str()));
}

void check_defaults(const Run& run) {
  const Settings& s = run.settings;
  const bool defaults = s.verbose && !s.pretty && s.text_colour == 0 && s.background_colour == 0 &&
                        !s.file_requests_enabled && s.upload_directory == 0 &&
                        s.back_issue_count == 0 && !s.kill_invalid && s.disk_buffer == 0 &&
                        s.packscan_log.empty() && s.remnote_list.empty() && run.remnote.empty() &&
                        std::none_of(s.allowed_directories.begin(), s.allowed_directories.end(),
                                     [](bool b) { return b; });
  FUZZ_CHECK(defaults, std::string("WWIV.INI without a [VORLIX] section changed the settings"));
}

}  // namespace

std::vector<Bytes> seeds() {
  const Bytes own =
      "; VORLIX settings\r\nUPDIR=2\r\nSUBSEND=10\r\nKILL_INVALID\r\nPRETTY\r\nT_COLOUR=14\r\n"
      "B_COLOUR=1\r\nPACKSCAN=PACKSCAN.LOG\r\nREMNOTE=REMNOTE.LST\r\nDIRS\r\n0\r\n2\r\n4 ; the "
      "last one\r\n99\r\n-1\r\nENDDIRS\r\nNOMOREINFO\r\nDISK_BUFFER\r\n";
  const Bytes ini =
      "[WWIV]\r\nUPDIR=9\r\n[VORLIX]\r\nupdir=1\r\nsubsend=3\r\npackscan=userlog\r\nremnote="
      "remnote.lst trailing\r\ndirs\r\n1\r\n3\r\nenddirs\r\n[NEXT]\r\nSUBSEND=77\r\n";
  const Bytes list = "0,0,5\r\n1,2,300\r\n65536,7,-1\r\n2\r\n3,4";
  const Bytes long_line = "PACKSCAN=" + Bytes(200, 'A') + "\r\nREMNOTE=" + Bytes(150, 'b') + "\r\n";
  return {
      byte(2) + piece(own) + list,
      byte(0) + piece(own),
      byte(3) + piece(ini) + list,
      byte(1) + piece("[WWIV]\r\nSUBSEND=4\r\nDIRS\r\n1\r\n"),
      byte(0) + piece(long_line),
      byte(2) + piece("DIRS\r\nREMNOTE=REMNOTE.LST\r\n\x1aUPDIR=3\r\n") + Bytes(400, '1') + "\r\n",
      byte(3) + piece(Bytes("[VORLIX]\r\nDIRS\r\nREMNOTE=REMNOTE.LST;x\r\nUP\0DIR=5\r\n", 49)),
      // A list name that climbs out of the data directory to a device that
      // never ends.
      byte(0) + piece("REMNOTE=..\\..\\..\\..\\..\\..\\..\\..\\DEV\\ZERO\r\nDIRS\r\n"),
  };
}

}  // namespace vorlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlix;
  using namespace vorlix::fuzz;
  Fixture& fx = fixture();
  TestRun test(fx.tree);
  Pieces in(std::string_view(reinterpret_cast<const char*>(data), size));
  const uint8_t flags = in.byte();
  const bool ini = (flags & 1) != 0;
  const bool list_exists = (flags & 2) != 0;
  const std::string_view text = in.piece();
  const std::string_view list = in.rest();

  fx.tree.remove("VORLIX.DAT").remove("WWIV.INI").remove(kRemnote);
  fx.tree.write_file(ini ? "WWIV.INI" : "VORLIX.DAT", text);
  if (list_exists) fx.tree.write_file(kRemnote, list);

  // The tree's own tables (64 directories and subs at most) and the input.
  TestSystem base;
  BoundedSystem sys(base, std::max<uint64_t>(size, 64 * 141));
  Run run(test.fs(), sys, test.console(), fx.keyboard);
  const int code = exit_code_of([&] { load_host_data(run); });
  const Settings& s = run.settings;
  const std::string console = test.console_bytes();

  if (code != kNoExit) {
    // Only a named REMNOTE list that cannot be opened ends the load.
    const std::string path = run.config.data_dir() + s.remnote_list;
    FUZZ_CHECK(code == 1 && s.file_requests_enabled && !s.remnote_list.empty(),
               format("exit code %d: %s", code, console.c_str()));
    FUZZ_CHECK(console == format("ERROR: Cannot open %s.", path.c_str()), "console: " + console);
    return 0;
  }
  FUZZ_CHECK(console.empty(), "console: " + console);
  FUZZ_CHECK(s.allowed_directories.size() == kDirectories && run.dirs.size() == kDirectories,
             format("%zu directory flags for %zu directories", s.allowed_directories.size(),
                    run.dirs.size()));
  check_name_setting(s.remnote_list, "REMNOTE");
  if (!s.packscan_log.starts_with(run.config.gfiles_dir())) {
    check_name_setting(s.packscan_log, "PACKSCAN");
  }
  FUZZ_CHECK(run.packscan.has_value() == !s.packscan_log.empty(),
             std::string("packscan counters without a packscan log, or the other way"));
  if (ini && !has_ignoring_case(text, "[VORLIX]")) check_defaults(run);
  if (!has_ignoring_case(text, "DIRS")) {
    FUZZ_CHECK(!s.file_requests_enabled, std::string("file requests on without a DIRS line"));
  }
  if (!s.file_requests_enabled || s.remnote_list.empty()) {
    FUZZ_CHECK(run.remnote.empty(), std::string("a REMNOTE list read without being asked for"));
  } else {
    const size_t lines = static_cast<size_t>(std::count(list.begin(), list.end(), '\n')) + 1;
    FUZZ_CHECK(run.remnote.size() <= lines,
               format("%zu REMNOTE entries from %zu lines", run.remnote.size(), lines));
  }
  return 0;
}
