#include "linking/registration.h"

#include "console/file_helpers.h"
#include "console/output.h"
#include "linking/intake.h"
#include "linking/text_files.h"
#include "platform/dos_rules.h"
#include "platform/format.h"
#include "platform/system.h"

namespace vorlix {

namespace {

constexpr char kOwnLine[] = "VORLIX.EXE";
constexpr char kOtherLine[] = "PEBRO";

std::string list_path(const NetworkEntry& n) {
  return n.directory() + "EPREPROC.NET";
}
std::string work_path(const NetworkEntry& n) {
  return n.directory() + "TEMPEPR.$$$";
}

[[noreturn]] void cannot_open(Run& run, const std::string& path) {
  const std::string why = path_and_reason(run.fs, path);
  show_status(run.out, format("ERROR: Cannot open %s.", run.fs.shown_path(path).c_str()));
  append_log(run.out, run.fs, run.network_log, format("!*!* Cannot open %s.", why.c_str()));
  exit_program(run.out, 1);
}

// A WWIV 5 tree keeps its host files in lower case, and a name made in it
// is made in lower case.
bool wwiv5_tree(Run& run) {
  const std::string probe = run.fs.resolve("VORLIXPR.$$$", true);
  return probe.size() >= 12 && probe.compare(probe.size() - 12, 12, "vorlixpr.$$$") == 0;
}

bool holds(std::string_view line, std::string_view text) {
  return dos_upper(line).find(text) != std::string::npos;
}

// The lines of a file, each with its line end ("\n") when it has one.
std::vector<std::string> lines_of(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    end = end == std::string_view::npos ? bytes.size() : end + 1;
    lines.emplace_back(bytes.substr(at, end - at));
    at = end;
  }
  return lines;
}

std::optional<Bytes> read_whole(Run& run, const std::string& path, bool& missing) {
  missing = !file_exists(run.fs, path);
  if (missing) return Bytes();
  File in = File::open(run.fs, path, OpenMode::Read, Share::DenyNone);
  if (!in) return std::nullopt;
  auto size = in.size();
  Bytes bytes;
  if (!size || !in.read_exact(bytes, static_cast<size_t>(*size))) return std::nullopt;
  return bytes;
}

// A command line for the shell: a path with characters the shell would
// take apart goes in the shell's quotes.
std::string shell_word(std::string_view path) {
  bool plain = !path.empty();
  for (char c : path) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("/._+-,:@%").find(c) != std::string_view::npos;
    plain = plain && ok;
  }
  if (plain) return std::string(path);
  return quote_for_shell(path);
}

// Whether the base name of a host path is the program's own name.
bool own_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return holds(path.substr(slash == std::string_view::npos ? 0 : slash + 1), kOwnLine);
}

// The line a WWIV 5 list gets: the bare name when the shell of this run
// finds it on the PATH, else the program's own file by its absolute path.
// The line must name VORLIX.EXE, or no later run would know it as its own
// and every run would add one more: a program started under another name
// gives the VORLIX.EXE beside its file. None when there is none of these.
std::optional<std::string> shell_own_line(Run& run) {
  if (run.sys.find_on_path(kOwnLine)) return kOwnLine;
  if (std::optional<std::string> self = run.sys.absolute_path(run.program_path);
      self && run.program_path.find('/') != std::string::npos && own_name(*self)) {
    return native_separators(shell_word(*self));
  }
  if (std::optional<std::string> file = run.sys.running_program_file()) {
    const size_t slash = file->rfind('/');
    const std::string beside =
        (slash == std::string::npos ? std::string() : file->substr(0, slash + 1)) + kOwnLine;
    if (own_name(*file)) return native_separators(shell_word(*file));
    if (run.fs.exists(beside)) return native_separators(shell_word(beside));
  }
  return std::nullopt;
}

// The list with the own line added when no line is the program's own; every
// line stays byte for byte. The new line goes before the first PEBRO line,
// so the other preprocessor still runs after this one, and takes the line
// end the list uses.
Bytes shell_list_added(std::string_view bytes, const std::string& own_line) {
  std::vector<std::string> lines = lines_of(bytes);
  for (const std::string& line : lines)
    if (holds(line, kOwnLine)) return Bytes(bytes);
  const std::string end = !lines.empty() && lines.front().ends_with("\r\n") ? "\r\n" : "\n";
  size_t at = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (holds(lines[i], kOtherLine)) {
      at = i;
      break;
    }
  }
  // A last line without its end would run on into the new one.
  if (at == lines.size() && !lines.empty() && !lines.back().ends_with('\n')) lines.back() += end;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), own_line + end);
  Bytes out;
  for (const std::string& line : lines) out += line;
  return out;
}

// The list without the program's own lines; the others as they stand.
Bytes shell_list_removed(std::string_view bytes) {
  Bytes out;
  for (const std::string& line : lines_of(bytes))
    if (!holds(line, kOwnLine)) out += line;
  return out;
}

// Puts the list in the shell form; false when it cannot be read or written.
bool rewrite_shell_list(Run& run, const NetworkEntry& network, bool listed,
                        const std::string& own_line = {}, bool* added = nullptr) {
  const std::string path = list_path(network), work = work_path(network);
  bool missing = false;
  std::optional<Bytes> old = read_whole(run, path, missing);
  if (!old) return false;
  if (missing && !listed) return true;
  const Bytes wanted = listed ? shell_list_added(*old, own_line) : shell_list_removed(*old);
  if (!missing && wanted == *old) {
    // Nothing to change; the list must still be writable for the host's
    // tools, as an append would find it.
    File check = File::open(run.fs, path, OpenMode::Append, Share::DenyWrite);
    return static_cast<bool>(check);
  }
  if (added && listed) *added = true;
  run.fs.remove(work);
  File out = File::open(run.fs, work, OpenMode::Create, Share::DenyWrite);
  if (!out) return false;
  if (!out.write(wanted)) {
    out.close();
    run.fs.remove(work);
    return false;
  }
  return commit_work_file(run, out, work, path);
}

// The list with every PEBRO line behind the own line, so that the other
// preprocessor runs after this one. A PEBRO line that has to move moves as
// it stands (its path and switches), and the list then comes out in upper
// case, as the host's own tools write it on MS-DOS. `changed` is false when
// no PEBRO line has to move.
Bytes dos_list(std::string_view bytes, bool& changed) {
  // A Ctrl-Z ends the text; what follows it is no line.
  const std::string_view text = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::string> kept, other;
  bool own = false, other_before_own = false;
  for (std::string line : lines_of(text)) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (holds(line, kOwnLine)) {
      own = true;
      other_before_own = other_before_own || !other.empty();
      kept.push_back(line);
    } else if (holds(line, kOtherLine)) {
      other.push_back(line);
    } else {
      kept.push_back(line);
    }
  }
  changed = other_before_own || (!own && !other.empty());
  if (!changed) return Bytes(bytes);
  Bytes out;
  for (const std::string& line : kept) out += dos_upper(line) + "\r\n";
  if (!own) out += std::string(kOwnLine) + "\r\n";
  for (const std::string& line : other) out += dos_upper(line) + "\r\n";
  return out;
}

void list_dos(Run& run, const NetworkEntry& network) {
  const std::string path = list_path(network), work = work_path(network);
  bool missing = false;
  std::optional<Bytes> old = read_whole(run, path, missing);
  if (!old) cannot_open(run, path);
  bool changed = false;
  const Bytes wanted = dos_list(*old, changed);
  if (!changed) {
    // No PEBRO line to move: the own line, when missing, is appended and
    // every other line stays as it is.
    if (!file_contains(run, path, kOwnLine)) {
      if (!append_text_line(run, path, kOwnLine)) cannot_open(run, path);
      return;
    }
    // The list must still be writable for the host's tools, as an append
    // would find it.
    File check = File::open(run.fs, path, OpenMode::Append, Share::DenyWrite);
    if (!check) cannot_open(run, path);
    return;
  }
  run.fs.remove(work);
  File out = File::open(run.fs, work, OpenMode::Create, Share::DenyWrite);
  if (!out) {
    // The list stays as it was; the own line cannot wait for the work file.
    if (!file_contains(run, path, kOwnLine) && !append_text_line(run, path, kOwnLine))
      cannot_open(run, path);
    return;
  }
  if (!out.write(wanted)) {
    out.close();
    run.fs.remove(work);
    cannot_open(run, work);
  }
  if (!commit_work_file(run, out, work, path)) cannot_open(run, path);
}

}  // namespace

void list_as_preprocessor(Run& run) {
  const bool shell = wwiv5_tree(run);
  const std::optional<std::string> found = shell ? shell_own_line(run) : std::nullopt;
  const std::string own_line = found.value_or(kOwnLine);
  bool added = false;
  for (const NetworkEntry& network : run.networks.entries) {
    if (shell) {
      if (!rewrite_shell_list(run, network, true, own_line, &added))
        cannot_open(run, list_path(network));
    } else {
      list_dos(run, network);
    }
  }
  if (shell && added && !found) {
    // The line is ours all the same, so no later run adds another; but the
    // host's shell finds nothing to run until the name is on its PATH.
    const std::string text =
        "VORLIX.EXE is not on the PATH and no file of it was found; the host runs the line "
        "VORLIX.EXE in EPREPROC.NET only once it is on the PATH.";
    print(run.out, text + "\n");
    append_log(run.out, run.fs, run.network_log, "!*!* " + text);
  }
}

void unlist_as_preprocessor(Run& run) {
  const bool shell = wwiv5_tree(run);
  for (const NetworkEntry& network : run.networks.entries) {
    const std::string path = list_path(network);
    if (!file_contains(run, path, kOwnLine)) continue;
    if (shell) {
      rewrite_shell_list(run, network, false);
    } else {
      remove_lines_containing(run, path, work_path(network), kOwnLine);
    }
  }
}

void restore_network_program(Run& run) {
  std::vector<DirEntry> net2 = run.fs.find("NET2.EXE", true);
  if (net2.empty()) return;
  // The rename replaces the old NETWORK2.EXE in one step; deleting it first
  // would leave the host without its network program if the rename failed.
  std::vector<DirEntry> old = run.fs.find("NETWORK2.EXE", true);
  const std::string to = old.empty() ? std::string("NETWORK2.EXE") : old.front().name;
  if (run.fs.rename(net2.front().name, to)) run.fs.sync_directory(".");
}

void chain_to_program(Run& run, std::string_view program, const std::vector<std::string>& args) {
  screen_end(run.out);
  // What we printed must reach the console before another program owns it.
  run.out.console->flush();
  if (run.dry_run) {
    // The host's program would change the tree; a dry run ends here.
    print(run.out, format("Dry run: %s would be started now, in VORLIX's place.\n",
                          std::string(program).c_str()));
    exit_program(run.out, 0);
  }
  run.sys.exec_in_place(program, args);
}

void run_registration(Run& run, QueueState& queue_state, bool network2, bool de512,
                      std::string_view packet_path) {
  if (run.incoming_only || run.outgoing_only) return;
  if (network2) {
    unlist_as_preprocessor(run);
    return;
  }
  if (de512) take_in_linked_packet(run, queue_state, run.program_path, packet_path);
  list_as_preprocessor(run);
  if (de512) exit_program(run.out, 0);
  restore_network_program(run);
}

}  // namespace vorlix
