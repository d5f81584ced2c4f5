// The packet progress panel: a box on rows 5 to 14 whose fields each packet
// of a walk overwrites in place, and a 50-cell bar that only ever grows.
#include "packets/panel.h"

#include "packets/packet_kinds.h"
#include "platform/format.h"

namespace vorlix {

namespace {

constexpr char kVertical = '\xB3';
constexpr char kBarEmpty = '\xB0';
constexpr char kBarFull = '\xB2';
constexpr int kBarCells = 50;

std::string border(char left, char right) {
  return std::string(1, left) + std::string(77, '\xCD') + std::string(1, right);
}

// One inner row: the label text between the two vertical bars, padded to 77.
std::string row(std::string_view inner) {
  std::string s(1, kVertical);
  s += inner;
  s.resize(78, ' ');
  s += kVertical;
  return s;
}

void put(Console& c, int column, int line, std::string_view text) {
  c.goto_xy(column, line);
  c.write(text);
}

std::string network_name(Run& run, int network) {
  if (network < 0 || network >= run.networks.count()) return {};
  return run.networks.entries[static_cast<size_t>(network)].name();
}

}  // namespace

void draw_packet_panel(Output& out) {
  if (!out.console) return;
  set_panel_colours(out);
  const std::string blank = row("");
  const std::string lines[] = {
      border('\xD5', '\xB8'),
      row("   Packet/Max  :                          Network    :"),
      row("   From        :                          To         :"),
      row("   Main Type   :                          Minor Type :"),
      row("   Description :"),
      blank,
      row("   Special     :"),
      blank,
      blank,
      border('\xD4', '\xBE'),
  };
  int line = 5;
  for (const std::string& text : lines) put(*out.console, 1, line++, text + "\r\n");
  put(*out.console, 5, 13, std::string(kBarCells, kBarEmpty));
  out.console->flush();
}

bool ProgressPace::due(Run& run, uint32_t n, uint32_t total) {
  if (n <= 1 || n >= total) {
    shown_ = false;  // a new file begins with its first
    if (n <= 1) {
      shown_at_ = run.sys.monotonic_ms();
      shown_ = true;
    }
    return true;
  }
  const bool terminal = run.out.console != nullptr && run.out.console->is_terminal();
  if (!terminal) return false;
  const int64_t now = run.sys.monotonic_ms();
  if (shown_ && now - shown_at_ < 100) return false;
  shown_at_ = now;
  shown_ = true;
  return true;
}

void show_packet_progress(Run& run, uint32_t n, uint32_t total, int network,
                          const PacketHeader& header) {
  Console* c = run.out.console;
  if (!c) return;
  // 64-bit so that a walk of more than 42 million packets does not wrap.
  const uint64_t percent = total == 0 ? 0 : uint64_t{n} * 100 / total;
  const std::string name = network_name(run, network);

  put(*c, 19, 6, format("%u/%u          ", n, total));
  put(*c, 57, 6, format("%s             ", name.c_str()));

  // Linked packets and file-service packets always come from user 1.
  const bool service = is_extra_data(packet_kind(header).what);
  const unsigned from_user = service ? 1u : header.from_user();
  put(*c, 19, 7, std::string(21, ' '));
  put(*c, 19, 7, format("%u @%u.%s", from_user, unsigned{header.from_node()}, name.c_str()));
  put(*c, 57, 7, std::string(21, ' '));
  put(*c, 57, 7,
      format("%u @%u.%s", unsigned{header.to_user()}, unsigned{header.to_node()}, name.c_str()));

  put(*c, 19, 8, format("%u     ", unsigned{header.main_type()}));
  put(*c, 57, 8, format("%u     ", unsigned{header.minor_type()}));
  put(*c, 19, 9, std::string(main_type_name(header.main_type())) + std::string(21, ' '));
  put(*c, 19, 11, std::string(53, ' '));

  // A count taken before the walk can fall behind it; the bar stays inside
  // its box.
  uint64_t cells = (percent + 1) / 2;
  if (cells > kBarCells) cells = kBarCells;
  put(*c, 5, 13, std::string(static_cast<size_t>(cells), kBarFull));
  put(*c, 57, 13, format("[%d%%]", static_cast<int>(percent)));
  c->flush();
}

}  // namespace vorlix
