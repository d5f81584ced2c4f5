// The packet file dumper. It reads files it did not write, so nothing in a
// packet is trusted: lengths are checked by the walk before anything is read,
// only the start of a packet's data is held, and every control byte of a text
// is shown as an escape so that a packet cannot drive the terminal.
#include "tools/dump.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "console/version.h"
#include "packets/envelope.h"
#include "packets/packet.h"
#include "platform/format.h"

namespace vorlix {

namespace {

constexpr const char kUsage[] =
    "Usage: vorlix-dump [-x] [-t BYTES] FILE...\n"
    "       vorlix-dump --help | -h | --version\n"
    "Shows every packet of WWIV packet files (P1.NET, S<node>.NET, local.net, ...).\n"
    "  -x, --hex        also a hex dump of each packet's bytes\n"
    "  -t, --text BYTES how much of each packet's text to show (default 256, 0: none)\n"
    "  -h, --help       this text\n"
    "  --version        the version and build stamp\n"
    "Exit codes: 0 every file is whole; 1 a file is damaged or cut short, or\n"
    "cannot be opened or read (the other files are still shown); 2 the command\n"
    "line is wrong (an unknown option, a bad text size, no file).\n"
    "More: man vorlix-dump.\n";

using u64 = unsigned long long;

// The date word holds the years since 1980 from bit 9, the month from bit 5 and the day below; the
// time word holds hours from bit 11, minutes from bit 5 and seconds halved. Date 0x5C43 with time
// 0x7165 gives 2026-02-03 14:11:10.
std::string dos_time_text(DosFileTime t) {
  // Linked packets and requests leave the field 0: no date at all.
  if (t.date == 0 && t.time == 0) return "0";
  return format("%04u-%02u-%02u %02u:%02u:%02u", 1980u + (t.date >> 9), (t.date >> 5) & 15u,
                t.date & 31u, t.time >> 11, (t.time >> 5) & 63u, (t.time & 31u) * 2);
}

// One byte of outside text as it may safely reach a terminal.
void put_text_byte(std::string& s, unsigned char c, const DumpOptions& o) {
  // Doubling the backslash keeps escapes unambiguous: byte 27 shows as \x1B, while those four
  // characters in the data show as \\x1B.
  if (c == '\\') {
    s += "\\\\";
  } else if (c == 0) {
    s += "\\0";
  } else if (c < 0x20 || c == 0x7F || (o.escape_c1 && c >= 0x80 && c < 0xA0)) {
    s += format("\\x%02X", c);
  } else {
    s += static_cast<char>(c);
  }
}

// A text field of a record, quoted.
std::string quoted(std::string_view text, const DumpOptions& o) {
  std::string s = "\"";
  for (char c : text) {
    // Escaped here and not in put_text_byte, which also serves text_lines, where the text stands
    // without quotes.
    if (c == '"')
      s += "\\\"";
    else
      put_text_byte(s, static_cast<unsigned char>(c), o);
  }
  return s + "\"";
}

std::string header_lines(const PacketHeader& h, std::string_view indent) {
  // Deletion is asked first because it is marked in main_type itself, so the type's own name would
  // not say it.
  const char* name = h.deleted() ? "deleted" : main_type_name(h.main_type());
  std::string s;
  s += format("%sto_node %u  to_user %u  from_node %u  from_user %u\n", std::string(indent).c_str(),
              unsigned{h.to_node()}, unsigned{h.to_user()}, unsigned{h.from_node()},
              unsigned{h.from_user()});
  s += format("%smain_type %u (%s)  minor_type %u  method %u\n", std::string(indent).c_str(),
              unsigned{h.main_type()}, name, unsigned{h.minor_type()}, unsigned{h.method()});
  s += format("%slist_len %u  length %lu  date %lu (%s)\n", std::string(indent).c_str(),
              unsigned{h.list_len()}, static_cast<unsigned long>(h.length()),
              static_cast<unsigned long>(h.date()), utc_date_text(h.date()).c_str());
  return s;
}

std::string node_list_lines(std::string_view raw) {
  std::string s = "  nodes:";
  const size_t n = raw.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    // The break comes before the 17th, 33rd and so on, so a list of exactly 16 nodes leaves no
    // empty line behind it.
    if (i > 0 && i % 16 == 0) s += "\n        ";
    s += format(" %u", unsigned{le16(raw, 2 * i)});
  }
  return s + "\n";
}

enum class Envelope { None, Link, Short };

// Decides from the header alone which envelope opens the data. The length tests are a promise to
// show_body: any answer but None means that the data holds the whole envelope. A packet of the
// right type that is too short gets None and is shown as plain text.
Envelope envelope_of(const PacketHeader& h) {
  if (h.main_type() == 10 && h.length() >= LinkEnvelope::kSize) {
    const uint16_t minor = h.minor_type();
    if (minor == 512 || minor == 513 || minor == 515) return Envelope::Link;
  }
  if (h.main_type() == 15 && h.method() == 555 && h.length() >= ShortLinkEnvelope::kSize)
    return Envelope::Short;
  return Envelope::None;
}

std::string link_envelope_lines(const LinkEnvelope& e, const DumpOptions& o) {
  return format(
      "  LinkEnvelope: net_name %s  file_name %s  text %s\n"
      "                part %u  parts %u  file_time %s  reserved %u\n",
      quoted(e.net_name(), o).c_str(), quoted(e.file_name(), o).c_str(),
      quoted(e.text(), o).c_str(), unsigned{e.part()}, unsigned{e.parts()},
      dos_time_text(e.file_time()).c_str(), unsigned{e.reserved()});
}

std::string short_envelope_lines(const ShortLinkEnvelope& e, const DumpOptions& o) {
  return format(
      "  ShortLinkEnvelope: sender_net_node %u  sender_carrier_node %u  part %u  parts %u\n"
      "                     reserved %lu  carrier_name %s  net_name %s\n",
      unsigned{e.sender_net_node()}, unsigned{e.sender_carrier_node()}, unsigned{e.part()},
      unsigned{e.parts()}, static_cast<unsigned long>(e.reserved()),
      quoted(e.carrier_name(), o).c_str(), quoted(e.net_name(), o).c_str());
}

// The start of a packet's text, one output line per line of the text.
std::string text_lines(std::string_view text, uint64_t total, const DumpOptions& o) {
  std::string s = format("  text (%llu of %llu bytes):\n", static_cast<u64>(text.size()),
                         static_cast<u64>(total));
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Only a CR directly before LF is dropped. A lone CR, or one that is the last byte of the
    // shown part, goes on to put_text_byte and appears as \x0D.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') {
      s += "    | " + line + "\n";
      line.clear();
      continue;
    }
    put_text_byte(line, c, o);
  }
  // Shows a last line without LF; text that ends in LF gets no extra empty line.
  if (!line.empty()) s += "    | " + line + "\n";
  return s;
}

std::string hex_lines(std::string_view bytes, uint64_t offset) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() / 16 * 80 + 80);
  for (size_t i = 0; i < bytes.size(); i += 16) {
    s += format("    %08llx ", static_cast<u64>(offset + i));
    std::string ascii;
    for (size_t k = 0; k < 16; ++k) {
      if (i + k < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i + k]);
        s += ' ';
        s += kDigits[c >> 4];
        s += kDigits[c & 15];
        ascii += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
      } else {
        // Pads a short last row so that its character column lines up with the rows above.
        s += "   ";
      }
    }
    s += "  |" + ascii + "|\n";
  }
  return s;
}

// Streams the bytes [from, to) of the file as hex, in pieces of 4 KB.
bool dump_hex(File& file, uint64_t from, uint64_t to, Console& out) {
  if (!file.seek(from)) return false;
  std::string piece;
  for (uint64_t at = from; at < to;) {
    // 4096 is a multiple of 16, so rows run on unbroken from piece to piece and only the last can
    // be short: 5000 bytes go as 4096 and 904.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(4096, to - at));
    if (!file.read_exact(piece, n)) return false;
    out.write(hex_lines(piece, at));
    at += n;
  }
  return true;
}

// Everything shown for one whole packet after its header lines.
bool show_body(File& file, const Packet& p, const DumpOptions& o, Console& out) {
  const PacketHeader& h = p.header;
  // The walk skipped the body, so the position is set here before reading. False from this method
  // means a seek or read failed; what was written until then stays in the output.
  if (!file.seek(p.after_header())) return false;
  Bytes nodes;
  if (h.list_len() > 0) {
    if (!file.read_exact(nodes, static_cast<size_t>(h.node_list_size()))) return false;
    out.write(node_list_lines(nodes));
  }

  // Only as much of the data as is shown is read.
  const Envelope env = envelope_of(h);
  uint64_t head = env == Envelope::Link    ? LinkEnvelope::kSize
                  : env == Envelope::Short ? ShortLinkEnvelope::kSize
                                           : 0;
  // Only minor type 512 and the short envelope can carry an inner packet; for 513 and 515 whatever
  // follows the envelope is shown as text.
  bool linked = (env == Envelope::Link && h.minor_type() == 512) || env == Envelope::Short;
  // The inner node list's size is known only after its header is read, so room is allowed for the
  // longest, 65535 nodes of two bytes. A plain packet with a million bytes of data and a text size
  // of 256 has 131326 bytes read.
  const uint64_t want = std::min<uint64_t>(
      h.length(), head + (linked ? PacketHeader::kSize : 0) + 2 * 65535 + o.text_bytes);
  Bytes data;
  if (!file.read_exact(data, static_cast<size_t>(want))) return false;

  if (env == Envelope::Link) {
    // The result is used without a test because envelope_of required at least kSize bytes of data,
    // and want is never less than that.
    auto e = LinkEnvelope::from(data);
    out.write(link_envelope_lines(*e, o));
    // Part 0 counts as a first part like part 1; from part 2 on, the bytes after the envelope are
    // shown as text.
    linked = linked && (e->part() <= 1);
  } else if (env == Envelope::Short) {
    auto e = ShortLinkEnvelope::from(data);
    out.write(short_envelope_lines(*e, o));
    linked = linked && (e->part() <= 1);
  }
  // The first part of a linked packet carries the inner packet's header.
  if (linked && data.size() >= head + PacketHeader::kSize) {
    PacketHeader inner;
    inner.raw.assign(data, static_cast<size_t>(head), PacketHeader::kSize);
    out.write(
        format("  inner packet%s:\n", inner.packet_size() > h.length() - head ? " (part)" : ""));
    out.write(header_lines(inner, "    "));
    // Moves head past the inner header and node list, so that the text begins with the inner
    // packet's data.
    head += PacketHeader::kSize + inner.node_list_size();
  }
  // An inner list_len can claim more than this packet holds. Then head passes the length and no
  // text is shown; without the test, length minus head would wrap to a huge number.
  if (o.text_bytes > 0 && h.length() > head) {
    const uint64_t start = std::min<uint64_t>(head, data.size());
    const uint64_t n = std::min<uint64_t>(o.text_bytes, data.size() - start);
    out.write(text_lines(
        std::string_view(data).substr(static_cast<size_t>(start), static_cast<size_t>(n)),
        h.length() - head, o));
  }
  // The dump covers the packet from its header on, not only the part read above.
  if (o.hex && !dump_hex(file, p.offset, p.end(), out)) return false;
  // Leaves the file where the next packet begins, whatever was read or dumped in between.
  return file.seek(p.end());
}

}  // namespace

// Lists packets until the walk reports the end or the first damage. It stops at damage because the
// start of the next packet can no longer be known, and still writes the closing summary line. The
// result is kDumpOk only when the walk reached the end.
int dump_packet_file(DosFs& fs, System& sys, std::string_view path, const DumpOptions& o,
                     Console& out, Console& err) {
  const std::string name(path);
  // DenyNone lets other programs keep the file open for reading and writing meanwhile.
  File file = File::open(fs, path, OpenMode::Read, Share::DenyNone);
  if (!file) {
    err.write(format("vorlix-dump: %s: cannot be opened\n", name.c_str()));
    return kDumpBadFile;
  }
  auto size = file.size();
  if (!size) {
    err.write(format("vorlix-dump: %s: cannot be read\n", name.c_str()));
    return kDumpBadFile;
  }
  out.write(format("== %s (%llu bytes)\n", quoted(name, o).c_str(), static_cast<u64>(*size)));

  PacketWalker walk(file, sys);
  Packet p;
  uint32_t count = 0, deleted = 0;
  int code = kDumpOk;
  for (;;) {
    // Skip leaves the data out of p; show_body reads what it needs from the file itself.
    const PacketRead r = walk.next(p, PacketBody::Skip);
    if (r == PacketRead::End) break;
    // Fewer than 24 bytes are left, so there is no header to show. If the last whole packet ends
    // at 120 in a file of 130 bytes, this reports 10 bytes into a header.
    if (r == PacketRead::CutShort) {
      const uint64_t left = *size - p.offset;
      out.write(format("#%u @%llu: DAMAGED: the file ends %llu bytes into a packet header (24)\n",
                       count + 1, static_cast<u64>(p.offset), static_cast<u64>(left)));
      if (o.hex) dump_hex(file, p.offset, *size, out);
      code = kDumpBadFile;
      break;
    }
    if (r == PacketRead::ReadError) {
      out.write(format("#%u @%llu: DAMAGED: read error\n", count + 1, static_cast<u64>(p.offset)));
      code = kDumpBadFile;
      break;
    }
    out.write(format("#%u @%llu (%llu bytes)%s\n", count + 1, static_cast<u64>(p.offset),
                     static_cast<u64>(p.header.packet_size()),
                     p.header.deleted() ? " deleted" : ""));
    out.write(header_lines(p.header, "  "));
    // Here the header is complete and has been shown; only the node list or data runs past the end
    // of the file. The header's end lies within the file, so the subtraction cannot wrap.
    if (r == PacketRead::Damaged) {
      const uint64_t left = *size - p.after_header();
      out.write(format("  DAMAGED: node list and data need %llu bytes, the file holds %llu more\n",
                       static_cast<u64>(p.header.body_size()), static_cast<u64>(left)));
      if (o.hex) dump_hex(file, p.offset, *size, out);
      code = kDumpBadFile;
      break;
    }
    // Reached only by packets that fit in the file: a damaged one is shown with its number but
    // left out of the total.
    ++count;
    if (p.header.deleted()) ++deleted;
    if (!show_body(file, p, o, out)) {
      out.write(format("  DAMAGED: read error\n"));
      code = kDumpBadFile;
      break;
    }
  }
  out.write(format("== %s: %u packets (%u deleted)%s\n", quoted(name, o).c_str(), count, deleted,
                   code == kDumpOk ? "" : ", DAMAGED"));
  return code;
}

// Reads all the options before opening any file, so a wrong option at the end of the line means
// that no file is shown. Help and version act as soon as they are met and ignore files already
// named.
int dump_main(const std::vector<std::string>& args, DosFs& fs, System& sys, Console& out,
              Console& err) {
  DumpOptions o;
  // Bytes 0x80..0x9F are controls to a terminal that does not speak UTF-8.
  o.escape_c1 = out.is_terminal() && out.encode("\x80") == "\x80";
  std::vector<std::string> files;
  bool options_done = false;
  // Starts at 1 because args[0] is the program's own name.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument and a lone "-" are taken as file names, as is everything after "--".
    if (options_done || a.empty() || a[0] != '-' || a == "-") {
      files.push_back(a);
    } else if (a == "--") {
      options_done = true;
    } else if (a == "-x" || a == "--hex") {
      o.hex = true;
    } else if (a == "-h" || a == "--help") {
      out.write(kUsage);
      return kDumpOk;
    } else if (a == "--version") {
      out.write(format("vorlix-dump (VORLIX Network Preprocessor %s), built %s\n", kVersionText,
                       build_stamp()));
      return kDumpOk;
    } else if (a == "-t" || a == "--text" || a.rfind("--text=", 0) == 0) {
      // Stays empty when -t is the last argument, which the check below refuses. A joined form
      // such as -t100 does not get here and is reported as an unknown option.
      std::string value;
      if (a.rfind("--text=", 0) == 0) {
        value = a.substr(7);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      }
      char* end = nullptr;
      const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      // strtoull takes a minus sign and wraps the number, hence the test for it; a number too
      // large for it comes back as the maximum and fails the limit. "12k" fails on the leftover k,
      // and 1073741824 is the largest size accepted.
      if (value.empty() || *end != '\0' || value[0] == '-' || n > (1ull << 30)) {
        err.write(format("vorlix-dump: bad text size %s\n%s", quoted(value, o).c_str(), kUsage));
        return kDumpUsage;
      }
      o.text_bytes = static_cast<size_t>(n);
    } else {
      err.write(format("vorlix-dump: unknown option %s\n%s", quoted(a, o).c_str(), kUsage));
      return kDumpUsage;
    }
  }
  if (files.empty()) {
    // Goes to the error console, unlike the same text asked for with --help.
    err.write(kUsage);
    return kDumpUsage;
  }
  int worst = kDumpOk;
  for (const std::string& f : files) {
    // The higher code is the worse one, so a single bad file decides the result while the rest are
    // still shown.
    worst = std::max(worst, dump_packet_file(fs, sys, f, o, out, err));
    out.flush();
  }
  return worst;
}

}  // namespace vorlix
