/*
 * Makes the packet files that the benchmarks read, with random or uniform contents. A seeded Gen
 * supplies the random choices; make_packet and make_local_packet turn them into one Made, which
 * write_packet puts in the file, while wrap and file_parts append finished packets to a byte
 * buffer that is written in one go. One Gen runs through a whole file, so adding, dropping or
 * moving a draw changes everything after it. The headers are filled in a fixed order: addresses
 * and date first, then the body, then the length, and the deleted mark last.
 */
#include "bench/packet_gen.h"

#include <random>
#include <string_view>

#include "packets/envelope.h"
#include "packets/packet.h"
#include "platform/format.h"

namespace vorlix {

namespace {

// message draws its titles with below(32), so the table must keep at least 32 entries; text takes
// the size from the table itself.
constexpr std::string_view kWords[] = {
    "the",     "network", "packet",  "sysop",  "message", "board",        "callers", "modem",
    "file",    "upload",  "door",    "game",   "reply",   "thanks",       "anyone",  "know",
    "about",   "new",     "version", "BBS",    "node",    "hub",          "route",   "mail",
    "weekend", "night",   "baud",    "ZModem", "ANSI",    "\x8e\x84\x94", "caf\x82", "na\xa8ve",
};
constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

class Gen {
 public:
  // std::uniform_int_distribution is not specified to the bit, so a seed gives the same file again
  // only with the same standard library.
  explicit Gen(uint32_t seed) : rng_(seed) {}
  // Gives 0 to n - 1. n must be at least 1, since n - 1 wraps round for 0 and the draw would then
  // cover the whole 32-bit range.
  uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  uint32_t between(uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_);
  }
  uint16_t node() { return static_cast<uint16_t>(between(1, 20000)); }
  // Bytes that compress as badly as a zip file's.
  void noise(Bytes& out, size_t from) {
    // One draw fills four bytes, low byte first, and the second bound on k cuts the last group
    // when the length is no multiple of four. Bytes before `from`, such as an envelope, stay as
    // they are.
    for (size_t i = from; i < out.size(); i += 4) {
      auto v = static_cast<uint32_t>(rng_());
      for (size_t k = 0; k < 4 && i + k < out.size(); ++k, v >>= 8)
        out[i + k] = static_cast<char>(v & 0xFF);
    }
  }

  // Lines of words of about 70 characters, ended by CR LF, up to `size`.
  void text(Bytes& out, size_t size) {
    const size_t end = out.size() + size;
    size_t line = 0;
    while (out.size() < end) {
      std::string_view w = kWords[below(std::size(kWords))];
      out += w;
      line += w.size();
      // The longest word has 7 bytes, so a line ends with 66 to 73 characters.
      if (line > 65) {
        out += "\r\n";
        line = 0;
      } else {
        out += ' ';
        ++line;
      }
    }
    // The loop can run past the end by part of a word or its separator; the cut makes the text
    // exactly `size` bytes, even if it ends inside a word or between CR and LF.
    out.resize(end);
  }
  std::string date_line(uint32_t when) {
    // Month, day, time and year are drawn, not worked out from `when`. Days stop at 28, so the day
    // exists in every month.
    return format("%s %s %2u %02u:%02u:%02u %u", std::string(kDays[when / 86400 % 7]).c_str(),
                  std::string(kMonths[below(12)]).c_str(), between(1, 28), between(0, 23),
                  between(0, 59), between(0, 59), 1990 + below(10));
  }

 private:
  std::mt19937 rng_;
};

// A packet while it is being built. `nodes` holds two bytes for each node the header's list_len
// counts, and the header's length covers `data` alone.
struct Made {
  PacketHeader header;
  Bytes nodes;
  Bytes data;
};

// Sender and date must already be in the header, as the text quotes both. `body` counts only the
// random words, so `data` comes out longer by the title, sender and date lines; the caller sets
// the length afterwards.
void message(Gen& g, Made& m, uint16_t main_type, size_t body) {
  m.header.set_main_type(main_type);
  m.data = format("Re: %s and %s", std::string(kWords[g.below(32)]).c_str(),
                  std::string(kWords[g.below(32)]).c_str());
  // Added as a char, because a string literal would end at the zero byte and add nothing.
  m.data += '\0';
  m.data += format("Sysop #%u @%u", g.between(1, 400), unsigned{m.header.from_node()});
  m.data += "\r\n";
  m.data += g.date_line(m.header.date());
  m.data += "\r\n";
  g.text(m.data, body);
}

// `size` is the noise alone; the envelope comes on top of it. The part number is drawn afresh for
// each packet, so nothing ensures that all nine parts of a file name turn up.
void extra_data(Gen& g, Made& m, size_t size) {
  m.header.set_main_type(10);
  LinkEnvelope e;
  if (g.below(2) == 0) {
    m.header.set_minor_type(515);  // a file part
    e.set_net_name("WWIVNET");
    e.set_file_name(format("FILE%04u.ZIP", g.below(10000)));
    e.set_text("A file sent in parts");
    e.set_part(static_cast<uint16_t>(g.between(1, 9)));
    e.set_parts(9);
  } else {
    m.header.set_minor_type(512);  // a linked packet
    m.header.set_method(512);
    e.set_net_name("ICENET");
    e.set_text(format("%u", g.between(1, 9999)));
  }
  m.data = e.raw;
  const size_t start = m.data.size();
  m.data.resize(start + size);
  g.noise(m.data, start);
}

void make_packet(Gen& g, Made& m, uint32_t when) {
  // The caller reuses `m`, so header and node list start afresh here. `data` needs no clearing at
  // this point, as each branch below assigns or clears it.
  m.header = PacketHeader();
  m.nodes.clear();
  m.header.set_to_node(g.node());
  m.header.set_to_user(static_cast<uint16_t>(g.between(0, 50)));
  m.header.set_from_node(g.node());
  m.header.set_from_user(static_cast<uint16_t>(g.between(1, 50)));
  m.header.set_date(when);
  // A draw in thousandths, so the bounds are shares: 45% posts, 10% posts by node list, 20%
  // messages to a user, 15% short texts, 9.5% noise of 4,000 to 32,000 bytes and 0.5% noise of 256
  // KiB to 1 MiB. Those last 5 in 1,000 average 640 KiB and make up about half of the file's
  // bytes.
  const uint32_t kind = g.below(1000);
  if (kind < 450) {
    m.header.set_to_user(0);
    m.header.set_minor_type(static_cast<uint16_t>(g.between(1, 3000)));
    message(g, m, g.below(10) == 0 ? 5 : 3, g.between(200, 4000));
  } else if (kind < 550) {  // a post addressed by node list
    m.header.set_to_node(0);
    m.header.set_to_user(0);
    m.header.set_minor_type(static_cast<uint16_t>(g.between(1, 3000)));
    const uint32_t n = g.between(2, 60);
    for (uint32_t i = 0; i < n; ++i) {
      const uint16_t node = g.node();
      // Low byte first: node 300 (0x012C) is stored as 2C 01.
      m.nodes += static_cast<char>(node & 0xFF);
      m.nodes += static_cast<char>(node >> 8);
    }
    m.header.set_list_len(static_cast<uint16_t>(n));
    message(g, m, 3, g.between(200, 4000));
  } else if (kind < 750) {
    message(g, m, g.below(4) == 0 ? 7 : 2, g.between(100, 3000));
  } else if (kind < 900) {
    m.header.set_main_type(15);
    m.data.clear();
    g.text(m.data, g.between(20, 120));
  } else if (kind < 995) {
    extra_data(g, m, g.between(4000, 32000));
  } else {
    extra_data(g, m, g.between(256 * 1024, 1024 * 1024));
  }
  m.header.set_length(static_cast<uint32_t>(m.data.size()));
  // Marked last, since the branches above set the main type and would overwrite the mark. The
  // length stays true for a deleted packet.
  if (g.below(20) == 0) m.header.set_main_type(kDeletedMainType);
}

// The wrapped packet (one or two) of an inner packet, as the forwarding
// writes it.
int wrap(Gen& g, const Made& inner, const std::string& net, uint16_t from_node, Bytes& out) {
  const bool standard = g.below(3) != 0;
  const size_t envelope_size = standard ? LinkEnvelope::kSize : ShortLinkEnvelope::kSize;
  // The limit for envelope and payload together, without the outer header.
  const uint32_t split = standard ? 32600 : 30000;
  Bytes body = inner.header.raw + inner.nodes + inner.data;
  auto envelope = [&](uint16_t part, uint16_t parts) {
    if (standard) {
      LinkEnvelope e;
      e.set_net_name(net);
      e.set_text("1");
      e.set_part(part);
      e.set_parts(parts);
      return e.raw;
    }
    ShortLinkEnvelope e;
    e.set_sender_net_node(1);
    e.set_sender_carrier_node(2);
    // An unsplit packet arrives here as part 0 of 0. The long form keeps both zeros, while the
    // short form gets part 1 with a count of 0.
    e.set_part(part == 0 ? 1 : part);
    e.set_parts(parts);
    e.set_carrier_name("LINKNET");
    e.set_net_name(net);
    return e.raw;
  };
  auto outer = [&](std::string_view env, std::string_view payload) {
    PacketHeader h;
    h.set_to_node(2);
    h.set_from_node(from_node);
    h.set_from_user(1);
    h.set_main_type(standard ? 10 : 15);
    h.set_minor_type(standard ? 512 : 0);
    h.set_method(standard ? 512 : 555);
    h.set_date(inner.header.date());
    h.set_length(static_cast<uint32_t>(env.size() + payload.size()));
    out += h.raw;
    out += env;
    out += payload;
  };
  if (envelope_size + body.size() <= split) {
    outer(envelope(0, 0), body);
    return 1;
  }
  // The first packet is filled to exactly `split` bytes and the second takes the whole rest, so a
  // body one byte too long leaves a single byte for it. The second stays within `split` only if
  // the body is no longer than twice `first`.
  const size_t first = split - envelope_size;
  outer(envelope(1, 2), std::string_view(body).substr(0, first));
  outer(envelope(2, 2), std::string_view(body).substr(first));
  return 2;
}

}  // namespace

namespace {

// A packet as a BBS finds it in its own local.net: posts of the subs it
// carries, e-mail, SSMs; what goes to other systems is not in it.
void make_local_packet(Gen& g, Made& m, uint32_t when, uint16_t own_node) {
  m.header = PacketHeader();
  m.nodes.clear();
  m.header.set_to_node(own_node);
  m.header.set_to_user(static_cast<uint16_t>(g.between(1, 200)));
  m.header.set_from_node(g.node());
  m.header.set_from_user(static_cast<uint16_t>(g.between(1, 50)));
  m.header.set_date(when);
  const uint32_t kind = g.below(1000);
  if (kind < 600) {
    m.header.set_to_user(0);
    // A BBS carries a few hundred subs, some far busier than the rest.
    const uint32_t sub = g.below(4) == 0 ? g.between(1, 300) : g.between(1, 30);
    // Three draws in four fall on subs 1 to 30, and so does a tenth of the others: 75% + 2.5%, so
    // these 30 get about 77.5% of the posts.
    m.header.set_minor_type(static_cast<uint16_t>(sub));
    message(g, m, g.below(10) == 0 ? 5 : 3, g.between(200, 1400));
  } else if (kind < 850) {
    message(g, m, g.below(4) == 0 ? 7 : 2, g.between(100, 1400));
  } else {
    m.header.set_main_type(15);
    m.data.clear();
    g.text(m.data, g.between(20, 120));
  }
  m.header.set_length(static_cast<uint32_t>(m.data.size()));
  if (g.below(20) == 0) m.header.set_main_type(kDeletedMainType);
}

// Every part of one file sent to this BBS, in order, as the file service of
// another system sends them.
uint32_t file_parts(Gen& g, uint32_t number, uint32_t when, uint16_t own_node, Bytes& out) {
  const uint32_t parts = g.between(2, 4);
  for (uint32_t part = 1; part <= parts; ++part) {
    Made m;
    m.header.set_to_node(own_node);
    m.header.set_from_node(77);
    m.header.set_from_user(1);
    m.header.set_date(when);
    m.header.set_main_type(10);
    m.header.set_minor_type(515);
    LinkEnvelope e;
    e.set_net_name("WWIVNET");
    // The remainder keeps the number at four digits and the name within 8.3; names repeat after
    // 10,000 files.
    e.set_file_name(format("FILE%04u.ZIP", number % 10000));
    e.set_text("A file sent in parts");
    e.set_part(static_cast<uint16_t>(part));
    e.set_parts(static_cast<uint16_t>(parts));
    m.data = e.raw;
    const size_t start = m.data.size();
    // Only the last part varies in size, so a file in three parts has 65,000 to 96,000 bytes.
    m.data.resize(start + (part < parts ? 32000 : g.between(1000, 32000)));
    g.noise(m.data, start);
    m.header.set_length(static_cast<uint32_t>(m.data.size()));
    out += m.header.raw;
    out += m.data;
  }
  return parts;
}

}  // namespace

bool generate_local_net(DosFs& fs, std::string_view path, const LocalNetMix& mix, uint32_t seed,
                        PacketGenStats& stats) {
  File file = File::open(fs, path, OpenMode::Create, Share::DenyWrite);
  if (!file) return false;
  file.set_buffer(1 << 20);
  Gen g(seed);
  Made m;
  stats = PacketGenStats();
  uint32_t when = 880000000;
  uint32_t files = 0;
  Bytes wrapped;
  // The count is a minimum. Parts of a file are added together, so a four-part file begun at
  // 99,999 of 100,000 packets ends at 100,003.
  while (stats.packets < mix.packets) {
    when += g.below(60);
    // About one file in parts for every 5,000 packets that are not linked.
    if (mix.linked_percent < 100 && g.below(5000) == 0) {
      wrapped.clear();
      stats.packets += file_parts(g, ++files, when, mix.own_node, wrapped);
      if (!file.write(wrapped)) return false;
      stats.bytes += wrapped.size();
      continue;
    }
    make_local_packet(g, m, when, mix.own_node);
    if (!mix.linked_networks.empty() && g.below(100) < mix.linked_percent) {
      // The deleted mark has replaced the original type, so a live one is put in before wrapping.
      // Packets inside envelopes are thus never marked deleted, and stats.deleted counts only
      // those written plainly.
      if (m.header.deleted()) m.header.set_main_type(2);
      wrapped.clear();
      const std::string& net =
          mix.linked_networks[g.below(static_cast<uint32_t>(mix.linked_networks.size()))];
      stats.packets += static_cast<uint64_t>(wrap(g, m, net, mix.from_node, wrapped));
      if (!file.write(wrapped)) return false;
      stats.bytes += wrapped.size();
      continue;
    }
    if (!write_packet(file, m.header, {std::string_view(m.nodes), std::string_view(m.data)}))
      return false;
    stats.bytes += m.header.packet_size();
    ++stats.packets;
    if (m.header.deleted()) ++stats.deleted;
  }
  // The result of the close counts too, so a failure there is reported like a failed write.
  return file.close();
}

// Draws nothing at random, so equal arguments give equal files. `transfers` must divide `parts`:
// 10,000 parts in 1,000 transfers make 10 each. A refused call returns before the file is opened
// and leaves `stats` alone.
bool generate_file_parts(DosFs& fs, std::string_view path, uint32_t parts, uint32_t transfers,
                         uint16_t to_node, PacketGenStats& stats) {
  if (transfers == 0 || parts % transfers != 0) return false;
  const uint32_t per_file = parts / transfers;
  // Part number and count are cast to 16 bits below, so a larger value would wrap.
  if (per_file > 65535) return false;
  File file = File::open(fs, path, OpenMode::Create, Share::DenyWrite);
  if (!file) return false;
  file.set_buffer(1 << 20);
  stats = PacketGenStats();
  const std::string payload(1000, 'p');
  for (uint32_t f = 0; f < transfers; ++f) {
    for (uint32_t part = 1; part <= per_file; ++part) {
      PacketHeader h;
      h.set_to_node(to_node);
      h.set_to_user(1);
      h.set_from_node(77);
      h.set_from_user(1);
      h.set_main_type(10);
      h.set_minor_type(515);
      // All parts of one transfer share a date, and each transfer's is one second later than the
      // last.
      h.set_date(880000000 + f);
      LinkEnvelope e;
      e.set_net_name("WWIVNET");
      e.set_file_name(format("F%07u.ZIP", f));
      e.set_part(static_cast<uint16_t>(part));
      e.set_parts(static_cast<uint16_t>(per_file));
      const std::string data = e.raw + payload;
      h.set_length(static_cast<uint32_t>(data.size()));
      if (!write_packet(file, h, {std::string_view(data)})) return false;
      stats.bytes += h.packet_size();
      ++stats.packets;
    }
  }
  return file.close();
}

bool generate_packet_file(DosFs& fs, std::string_view path, uint64_t bytes, uint32_t seed,
                          PacketGenStats& stats) {
  File file = File::open(fs, path, OpenMode::Create, Share::DenyWrite);
  if (!file) return false;
  file.set_buffer(1 << 20);
  Gen g(seed);
  Made m;
  stats = PacketGenStats();
  uint32_t when = 880000000;
  // `bytes` is a minimum as well: the packet that crosses it is written whole, so the file can end
  // up to a packet longer. With 0 it stays empty.
  while (stats.bytes < bytes) {
    when += g.below(600);
    make_packet(g, m, when);
    if (!write_packet(file, m.header, {std::string_view(m.nodes), std::string_view(m.data)}))
      return false;
    const uint64_t size = m.header.packet_size();
    stats.bytes += size;
    ++stats.packets;
    if (m.header.deleted()) ++stats.deleted;
    if (m.header.list_len() > 0) ++stats.with_node_list;
    if (size > stats.largest_packet) stats.largest_packet = size;
  }
  return file.close();
}

}  // namespace vorlix
