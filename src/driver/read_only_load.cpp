// The read-only load and the names of waiting files.
#include "driver/read_only_load.h"

#include <algorithm>
#include <memory>

#include "console/file_helpers.h"
#include "console/output.h"
#include "hostdata/host_data.h"
#include "platform/dos_rules.h"
#include "platform/fs_resolve.h"
#include "subs/sub_tables.h"

namespace vorlix {

namespace {

// Keeps what the load would have shown.
class HeldBackConsole : public Console {
 public:
  // Text is only appended, across all write calls, so after a load that ends early text() gives
  // the whole message in the order it was written.
  void write(std::string_view cp437) override { text_ += cp437; }
  void flush() override {}
  bool is_terminal() override { return false; }
  int width() override { return 80; }
  int height() override { return 25; }
  void goto_xy(int, int) override {}
  void cursor_visible(bool) override {}
  void set_colours(int, int) override {}
  void save_screen() override {}
  void restore_screen() override {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// An empty text passes as hex, since the loop finds nothing to refuse. bad_link_kind therefore
// checks the length of the base name before it calls this.
bool is_hex_name(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> load_host_data_quietly(Run& run, SubsState& subs) {
  HeldBackConsole held;
  Console* console = run.out.console;
  // `held` lives only in this function, so the pointer in `run` must be put back before the
  // return. It would otherwise point at a console that is gone.
  run.out.console = &held;
  std::optional<std::string> failure;
  try {
    load_host_data_with_sub_tables(run, subs);
    read_host_status(run);
  } catch (const ProgramExit&) {
    // What was written before the exit is the reason. Its line ends are cut so that callers can
    // add words of their own behind it, and a silent exit still gets a text, so a failure is never
    // an empty string.
    std::string text = held.text();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    failure = text.empty() ? std::string("the host's files cannot be loaded") : text;
  }
  run.out.console = console;
  // The panel is never raised by these commands.
  run.settings.pretty = false;
  run.out.panel_ready = false;
  return failure;
}

// No separator is put between the two parts, so `dir_text` must end with one.
std::string shown_path(std::string_view dir_text, std::string_view name) {
  return as_on_disk(std::string(dir_text) + std::string(name));
}

// Only the separators change: NET\WWIVNET\S5.NET becomes NET/WWIVNET/S5.NET on a lower-case tree.
// The case of the letters stays as given.
std::string as_on_disk(std::string path) {
  if (lower_case_tree()) std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

PacketFileSummary summarize_packet_file(Run& run, std::string_view path) {
  PacketFileSummary s;
  File f = File::open(run.fs, path, OpenMode::Read, Share::DenyNone);
  // The summary returned here still has its default end of PacketRead::End, as an empty file
  // would. Only `opened` tells the two apart.
  if (!f) return s;
  s.opened = true;
  s.bytes = f.size().value_or(0);
  PacketWalker walker(f, run.sys);
  Packet p;
  for (;;) {
    s.end = walker.next(p, PacketBody::Skip);
    if (s.end != PacketRead::Ok) break;
    // A deleted packet is counted, but its date does not go into `oldest`. A file with deleted
    // packets only leaves `oldest` unset.
    if (p.header.deleted()) {
      ++s.deleted;
      continue;
    }
    ++s.live;
    if (!s.oldest || p.header.date() < *s.oldest) s.oldest = p.header.date();
  }
  if (s.end != PacketRead::End) s.damaged_at = p.offset;
  return s;
}

// Tests run on an upper-case copy, so the case on disk does not matter. h0012abc.hl1 gives the
// base H0012ABC, 8 long with 7 hex digits after the H, and the ending .HL1: a held split part. The
// ending starts at the first dot, and a name without a dot has an empty one and falls through to
// Other.
BadLinkKind bad_link_kind(std::string_view name) {
  const std::string upper = dos_upper(name);
  const size_t dot = upper.find('.');
  const std::string_view base = std::string_view(upper).substr(0, dot);
  const std::string_view ext =
      dot == std::string::npos ? std::string_view() : std::string_view(upper).substr(dot);
  if (base.size() == 8 && base[0] == 'H' && is_hex_name(base.substr(1)) &&
      (ext == ".HL1" || ext == ".HL2")) {
    return BadLinkKind::HeldSplitPart;
  }
  if (base.size() == 8 && base[0] == 'P' && (ext == ".OR1" || ext == ".OR2")) {
    return BadLinkKind::Orphan;
  }
  if (base.size() == 8 && base[0] == 'P' && ext == ".NET") return BadLinkKind::DamagedFile;
  if (base.size() == 8 && base[0] == 'P' && ext == ".CUT") return BadLinkKind::CutTail;
  if (base.size() >= 2 && base[0] == 'D' && ext == ".NET") return BadLinkKind::UnknownNetwork;
  return BadLinkKind::Other;
}

const char* bad_link_kind_text(BadLinkKind kind) {
  switch (kind) {
    case BadLinkKind::DamagedFile:
      return "damaged file";
    case BadLinkKind::HeldSplitPart:
      return "held split part";
    case BadLinkKind::Orphan:
      return "orphan";
    case BadLinkKind::UnknownNetwork:
      return "unknown network";
    case BadLinkKind::CutTail:
      return "cut end of an outbound file";
    case BadLinkKind::Other:
      break;
  }
  return "other file";
}

// These keys are for programs that read the JSON, so changing one breaks such readers. The wording
// for people is in bad_link_kind_text.
const char* bad_link_kind_key(BadLinkKind kind) {
  switch (kind) {
    case BadLinkKind::DamagedFile:
      return "damaged_file";
    case BadLinkKind::HeldSplitPart:
      return "held_split_part";
    case BadLinkKind::Orphan:
      return "orphan";
    case BadLinkKind::UnknownNetwork:
      return "unknown_network";
    case BadLinkKind::CutTail:
      return "cut_tail";
    case BadLinkKind::Other:
      break;
  }
  return "other";
}

}  // namespace vorlix
