// The queue listing.
#include "driver/queue_listing.h"

#include <optional>
#include <vector>

#include "console/output.h"
#include "driver/read_only_load.h"
#include "driver/transfers_in_progress.h"
#include "inbound/taken_local.h"
#include "linking/link_check.h"
#include "platform/console.h"
#include "platform/format.h"
#include "platform/fs_resolve.h"
#include "queue/host_queue.h"
#include "queue/record.h"
#include "subs/subs_state.h"

namespace vorlix {

namespace {

// One row of the listing, filled while the directories are scanned and turned into text or JSON
// later. An optional field that stays unset leaves its part out of the output.
struct Waiting {
  std::string network;  // empty for BADLINK\ and the main directory
  std::string file;
  std::string kind;  // the JSON key
  std::string what;  // the text's words for it
  std::optional<uint16_t> node;
  std::optional<PacketFileSummary> packets;
  uint64_t bytes = 0;
  std::string link;  // "LinkNet @9" for a link node
};

// "S5.NET" -> 5; none for a name that is not S<digits>.<ext>.
std::optional<uint16_t> outbound_node(std::string_view name) {
  // The extension itself is not compared, because the callers have already matched it with their
  // search pattern.
  if (name.size() < 2 || (name[0] != 'S' && name[0] != 's')) return std::nullopt;
  size_t i = 1;
  uint32_t node = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
    node = node * 10 + static_cast<uint32_t>(name[i] - '0');
    // Checked after each digit, so `node` is at most 65535 before the next multiplication and
    // cannot overflow 32 bits. "S65535.NET" gives 65535, and "S65536.NET" gives none.
    if (node > 65535) return std::nullopt;
    ++i;
  }
  // Refuses a name without digits ("S.NET"), one that ends after them ("S12") and one with
  // something else before the point ("S5A.NET").
  if (i == 1 || i >= name.size() || name[i] != '.') return std::nullopt;
  return static_cast<uint16_t>(node);
}

// Collects first and prints afterwards: the scanning methods add rows to items_, transfers_ and
// cut_off_, and text() or json() only reads them. Rows come out in the order in which the scanning
// methods were called.
class Listing {
 public:
  // The link table is read once here, and add_packets looks up its nodes in this copy. The
  // networks must therefore be loaded before a Listing is made.
  explicit Listing(Run& run) : run_(run), links_(check_link_table(run).links) {}

  void network(int index) {
    const NetworkEntry& net = run_.networks.entries[static_cast<size_t>(index)];
    const std::string dir = net.directory();
    // The pattern also matches names such as "SUBS.NET"; outbound_node sorts out those that carry
    // no node number, and they are not listed.
    for (const DirEntry& e : run_.fs.find(dir + "S*.NET", false)) {
      if (std::optional<uint16_t> node = outbound_node(e.name)) {
        add_packets(index, dir, e, "outbound", format("outbound for @%u", *node), node);
      }
    }
    for (const DirEntry& e : run_.fs.find(dir + "P*.NET", false)) {
      add_packets(index, dir, e, "for_host", "for the host to route", std::nullopt);
    }
    for (const DirEntry& e : run_.fs.find(dir + "local.net", false)) {
      add_packets(index, dir, e, "local_net", "received, for the host", std::nullopt);
    }
    for (const DirEntry& e : run_.fs.find(dir + kTakenLocal, false)) {
      add_packets(index, dir, e, "taken_local_net",
                  "local.net held by a run (a cut-off run is resumed by the next)", std::nullopt);
    }
    for (const DirEntry& e : run_.fs.find(dir + kArrivalPattern, false)) {
      add_packets(index, dir, e, "absorbed_local_net", "local.net that came while one was held",
                  std::nullopt);
    }
    for (const DirEntry& e : run_.fs.find(dir + kHeldPattern, false)) {
      add_packets(index, dir, e, "held_packets", "packets held for the next run", std::nullopt);
    }
    for (const DirEntry& e : run_.fs.find(dir + kTakenOutbound, false)) {
      // Unlike the S*.NET files above, a taken file is listed even when its name gives no node;
      // its row then has neither a node nor a link.
      std::optional<uint16_t> node = outbound_node(e.name);
      add_packets(index, dir, e, "taken_outbound",
                  node ? format("outbound for @%u taken by the forwarding", *node)
                       : std::string("outbound taken by the forwarding"),
                  node);
    }
    waiting_tails(index);
  }

  // These rows are built without add_packets, since the file is no whole packet and a packet
  // summary would say nothing useful. The link stays empty as well, so the JSON shows "link": null
  // when the node is known.
  void waiting_tails(int index) {
    const NetworkEntry& net = run_.networks.entries[static_cast<size_t>(index)];
    const std::string dir = net.directory();
    for (const DirEntry& e : run_.fs.find(dir + kWaitingTail, false)) {
      std::optional<uint16_t> node = outbound_node(e.name);
      Waiting w;
      w.network = net.name();
      w.file = shown_path(dir, e.name);
      w.kind = "waiting_tail";
      w.what = format(
          "end of the outbound file%s that is not a whole packet; set aside in "
          "BADLINK once no program has written it for %u minutes",
          node ? format(" for @%u", *node).c_str() : "", unsigned{run_.settings.tail_wait_minutes});
      w.node = node;
      w.bytes = e.size;
      items_.push_back(std::move(w));
    }
  }

  // Rows from here have no network, which drops the network prefix in the text and the "network"
  // key in the JSON.
  void bad_link() {
    for (const DirEntry& e : run_.fs.find("BADLINK\\*.*", true)) {
      const BadLinkKind kind = bad_link_kind(e.name);
      Waiting w;
      w.file = shown_path(bad_link_dir(), e.name);
      w.kind = bad_link_kind_key(kind);
      w.what = bad_link_kind_text(kind);
      w.bytes = e.size;
      // Only these two kinds are read as packet files; the others are listed by name and size
      // alone.
      if (kind == BadLinkKind::DamagedFile || kind == BadLinkKind::UnknownNetwork) {
        w.packets = summarize_packet_file(run_, "BADLINK\\" + e.name);
      }
      items_.push_back(std::move(w));
    }
  }

  void cut_off_commit() {
    for (const std::string& record : records_on_disk(run_)) {
      cut_off_ = true;
      Waiting w;
      // The record is looked up again for its name as it is on disk and its size. If it is not
      // found, the row keeps the record's own name and a size of 0.
      std::vector<DirEntry> found = run_.fs.find(record, true);
      w.file = found.empty() ? record : found.front().name;
      w.kind = "cut_off_commit";
      w.what = "a commit that was cut off; the next run finishes it";
      w.bytes = found.empty() ? 0 : found.front().size;
      items_.push_back(std::move(w));
    }
  }

  void transfers() { transfers_ = transfers_in_progress(run_); }

  std::string text() const {
    std::string out;
    for (const Waiting& w : items_) out += text_line(w);
    for (const TransferInProgress& t : transfers_) {
      const std::string missing = ranges_text(t.missing);
      out += format(
          "%s from @%u.%s: file transfer in progress: %u of %u %s held, %llu bytes; "
          "missing %s\n",
          t.file.c_str(), unsigned{t.node}, t.network.c_str(), t.parts_held, t.parts,
          t.parts == 1 ? "part" : "parts", static_cast<unsigned long long>(t.bytes),
          missing.c_str());
    }
    // Tested after both loops, so the line appears only when there is neither a row nor a
    // transfer.
    if (out.empty()) out = "Nothing waits.\n";
    return out;
  }

  // Part numbers as ranges ("3-5, 9"), so that a transfer of thousands of
  // parts is still a line: after kShownRanges ranges, how many more.
  static std::string ranges_text(const std::vector<uint16_t>& numbers) {
    // The numbers must be in ascending order, or neighbours are not joined: 3, 4, 5, 9 gives "3-5,
    // 9", while 5, 4, 3 gives three ranges.
    constexpr size_t kShownRanges = 8;
    std::string out;
    size_t ranges = 0, i = 0;
    while (i < numbers.size()) {
      // `j` moves to the last number of the run that begins at `i`. The sum is computed as an int,
      // so 65535 + 1 does not wrap to 0 and match a part 0.
      size_t j = i;
      while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
      if (ranges == kShownRanges) {
        // `rest` counts the part numbers not shown and `more` the ranges they form. For the ten
        // odd numbers 1 to 19, eight are shown and the text ends with " and 2 more in 2 ranges".
        size_t rest = 0, more = 0;
        for (size_t k = i; k < numbers.size(); ++k) {
          ++rest;
          if (k == i || numbers[k] != numbers[k - 1] + 1) ++more;
        }
        out += format(" and %zu more in %zu ranges", rest, more);
        break;
      }
      out += ranges == 0 ? "" : ", ";
      out += j == i ? std::to_string(numbers[i])
                    : std::to_string(numbers[i]) + "-" + std::to_string(numbers[j]);
      ++ranges;
      i = j + 1;
    }
    return out;
  }

  // Builds the object by hand, so every string from outside has to go through json_string. The
  // separator is written before an element, not after it, which leaves no comma at the end of an
  // array; an empty array closes on the same line as "[]".
  std::string json() const {
    std::string out = "{\"files\": [";
    for (size_t i = 0; i < items_.size(); ++i) {
      out += i == 0 ? "\n  " : ",\n  ";
      out += json_item(items_[i]);
    }
    out += items_.empty() ? "],\n" : "\n],\n";
    out += "\"transfers\": [";
    for (size_t i = 0; i < transfers_.size(); ++i) {
      const TransferInProgress& t = transfers_[i];
      out += i == 0 ? "\n  " : ",\n  ";
      std::string missing;
      // Every missing part is listed by its number here, without the shortening that ranges_text
      // does for the text.
      for (uint16_t n : t.missing) missing += (missing.empty() ? "" : ", ") + std::to_string(n);
      out += format(
          "{\"file\": %s, \"network\": %s, \"node\": %u, \"parts\": %u, \"parts_held\": %u, "
          "\"missing\": [%s], \"bytes\": %llu}",
          json_string(t.file).c_str(), json_string(t.network).c_str(), unsigned{t.node}, t.parts,
          t.parts_held, missing.c_str(), static_cast<unsigned long long>(t.bytes));
    }
    out += transfers_.empty() ? "],\n" : "\n],\n";
    // Repeats as one flag what the "cut_off_commit" rows say, so that a reader need not search the
    // files for it.
    out += format("\"cut_off_commit\": %s}\n", cut_off_ ? "true" : "false");
    return out;
  }

 private:
  // BADLINK as it is on disk ("BADLINK" or "badlink"), with the separator
  // the tree's paths are shown with.
  std::string bad_link_dir() {
    std::string host = run_.fs.resolve("BADLINK");
    while (!host.empty() && host.back() == '/') host.pop_back();
    // Keeps the last component only: "/bbs/badlink/" loses its slash above and becomes "badlink".
    // Without any slash, find_last_of gives npos, npos + 1 is 0, and the whole name stays.
    return host.substr(host.find_last_of('/') + 1) + (lower_case_tree() ? "/" : "\\");
  }

  // Matches on the queue's network and node together, because the same node number can occur in
  // several networks. The first matching link wins; an empty result means that the node belongs to
  // no link.
  std::string link_of(int network, uint16_t node) const {
    for (const LinkEntry& e : links_) {
      if (e.queue_index == network && e.queue_node == node) {
        return format("%s @%u", e.carrier_network.c_str(), e.carrier_node);
      }
    }
    return {};
  }

  void add_packets(int network, const std::string& dir, const DirEntry& e, const char* kind,
                   std::string what, std::optional<uint16_t> node) {
    Waiting w;
    w.network = run_.networks.entries[static_cast<size_t>(network)].name();
    w.file = shown_path(dir, e.name);
    w.kind = kind;
    w.what = std::move(what);
    w.node = node;
    w.bytes = e.size;
    // The summary is stored even when the file could not be opened; its `opened` field carries
    // that to the output.
    w.packets = summarize_packet_file(run_, dir + e.name);
    if (node) w.link = link_of(network, *node);
    items_.push_back(std::move(w));
  }

  static std::string packets_text(const PacketFileSummary& s) {
    std::string t = format("%u live %s", s.live, s.live == 1 ? "packet" : "packets");
    if (s.deleted != 0) t += format(", %u marked", s.deleted);
    if (s.oldest) t += ", oldest " + utc_date_text(*s.oldest);
    // Replaces the text built so far, because counts from a file that was not opened mean nothing.
    // The damage note below is for files that were opened but whose reading stopped before a
    // proper end.
    if (!s.opened) t = "cannot be read";
    if (s.opened && s.end != PacketRead::End) {
      t += format(", damaged at byte %llu (%s)", static_cast<unsigned long long>(s.damaged_at),
                  packet_read_text(s.end));
    }
    return t;
  }

  static std::string text_line(const Waiting& w) {
    std::string line = w.network.empty() ? std::string() : w.network + ": ";
    line += w.file + ": " + w.what + ", ";
    if (w.packets) line += packets_text(*w.packets) + ", ";
    line += format("%llu bytes", static_cast<unsigned long long>(w.bytes));
    if (!w.link.empty()) line += ", link node: sent on over " + w.link;
    return line + "\n";
  }

  // Keys without a value are left out, except "link": it is present whenever "node" is, with null
  // for a node that is no link.
  static std::string json_item(const Waiting& w) {
    std::string o = "{";
    if (!w.network.empty()) o += "\"network\": " + json_string(w.network) + ", ";
    o += "\"file\": " + json_string(w.file) + ", \"kind\": " + json_string(w.kind);
    if (w.node) o += format(", \"node\": %u", *w.node);
    o += format(", \"bytes\": %llu", static_cast<unsigned long long>(w.bytes));
    if (w.packets) {
      const PacketFileSummary& s = *w.packets;
      o += format(", \"readable\": %s, \"live\": %u, \"marked\": %u", s.opened ? "true" : "false",
                  s.live, s.deleted);
      if (s.oldest) o += format(", \"oldest\": %lu", static_cast<unsigned long>(*s.oldest));
      // An unreadable file is reported as "damaged": false, so "readable" has to be looked at
      // first.
      o += format(", \"damaged\": %s", s.opened && s.end != PacketRead::End ? "true" : "false");
    }
    if (w.node) {
      o += ", \"link\": ";
      o += w.link.empty() ? "null" : json_string(w.link);
    }
    return o + "}";
  }

  Run& run_;
  std::vector<LinkEntry> links_;
  std::vector<Waiting> items_;
  std::vector<TransferInProgress> transfers_;
  bool cut_off_ = false;
};

}  // namespace

// Every character beyond ASCII as its \u escape, so that the text is the
// same JSON whatever the locale makes of the console.
std::string json_string(std::string_view cp437) {
  // Converted to UTF-8 first, so the loop below decodes sequences of bytes, not single CP437
  // characters.
  const std::string text = cp437_to_utf8(cp437);
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u == '"' || u == '\\') {
      out += '\\';
      out += text[i];
    } else if (u < 0x20 || u == 0x7F) {
      out += format("\\u%04x", u);
    } else if (u < 0x80) {
      out += text[i];
    } else {
      // CP437 gives two- and three-byte sequences only.
      unsigned code = 0;
      if ((u & 0xE0) == 0xC0 && i + 1 < text.size()) {
        code = ((u & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
        i += 1;
      } else if ((u & 0xF0) == 0xE0 && i + 2 < text.size()) {
        code = ((u & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
               (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
        i += 2;
      } else {
        // A stray or cut-off sequence becomes the replacement character, and the loop goes on with
        // the next byte.
        code = 0xFFFD;
      }
      out += format("\\u%04x", code);
    }
  }
  return out + "\"";
}

int run_queue_listing(Run& run, bool json) {
  SubsState subs;
  // Must come before the Listing, which uses the loaded networks and settings. A failure is
  // printed as plain text in JSON mode too, so a program reading the output has to check for exit
  // code 1 first.
  if (std::optional<std::string> failure = load_host_data_quietly(run, subs)) {
    print(run.out, *failure + "\n");
    return 1;
  }
  Listing listing(run);
  // The order of these calls is the order of the rows: the networks by index, then BADLINK, then a
  // cut-off commit. Transfers are kept in a list of their own and come after the rows wherever
  // they are collected.
  for (int i = 0; i < run.networks.count(); ++i) listing.network(i);
  listing.bad_link();
  listing.transfers();
  listing.cut_off_commit();
  print(run.out, json ? listing.json() : listing.text());
  return 0;
}

}  // namespace vorlix
