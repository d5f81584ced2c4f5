// Split linked packets waiting for their other part, and the checks of what
// reaches the host.
#include "linking/linked_parts.h"

#include <algorithm>

#include "console/file_helpers.h"
#include "console/output.h"
#include "linking/text_files.h"
#include "packets/packet.h"
#include "platform/dos_rules.h"
#include "platform/format.h"
#include "queue/host_queue.h"

namespace vorlix {

namespace {

constexpr char kBadLinkDir[] = "BADLINK\\";
// Parts and orphans are both written under this one work name, one file at a time. It sits in the
// same directory as the finished files, so the rename never leaves that directory.
constexpr char kHoldWork[] = "BADLINK\\HOLDPART.$$$";

// Where the next packet starts, or none when the header's node list and
// data run past the end of the bytes.
std::optional<size_t> packet_end(std::string_view bytes, size_t at) {
  // `at` must not lie beyond the end of the bytes, as the subtraction is unsigned and would wrap.
  // A tail shorter than a header gives none before any field is read.
  if (bytes.size() - at < PacketHeader::kSize) return std::nullopt;
  // The node list takes two bytes a node. The sums are done in 64 bits, so a length field near 4
  // GB cannot wrap round to an end that looks valid: 3 nodes and a length of 100 put the end at
  // header + 6 + 100.
  const uint64_t list = 2u * uint64_t{le16(bytes, at + 12)};
  const uint64_t length = le32(bytes, at + 18);
  const uint64_t end = at + PacketHeader::kSize + list + length;
  if (end > bytes.size()) return std::nullopt;
  return static_cast<size_t>(end);
}

bool host_name_character(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_-$!#%&@^~{}()'`").find(c) != std::string_view::npos;
}

}  // namespace

// Builds a DOS 8.3 name, the letter D and up to seven characters. "my net!x" becomes "MY NET!X",
// then "MY_NET!X", and is cut to give BADLINK\DMY_NET!.NET; an empty name gives BADLINK\D_.NET.
std::string unknown_network_path(std::string_view net_name) {
  std::string name;
  for (char c : dos_upper(net_name)) name.push_back(host_name_character(c) ? c : '_');
  if (name.empty()) name.push_back('_');
  name.resize(std::min<size_t>(name.size(), 7));
  return format("%sD%s.NET", kBadLinkDir, name.c_str());
}

// Reads a number leniently: leading white space, one sign, then digits up to the first other
// character. Text without digits counts as 0, and the result is always from 1 to 32767.
uint16_t node_from_envelope_text(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');  // wraps, as 16 bits are kept
  }
  // The sign is applied before the cut to 16 bits, so "-40000" ends as 25536, while "-5" stays
  // negative and ends as node 1.
  if (negative) value = 0u - value;
  // The low 16 bits are read as a signed number: "70000" gives 4464, but "40000" gives -25536 and
  // so node 1.
  const auto low = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFFu));
  return low < 1 ? uint16_t{1} : static_cast<uint16_t>(low);
}

// True when packets fill the bytes exactly, with nothing left over. Each step moves on by at least
// a header, so the loop ends.
bool whole_packets(std::string_view bytes) {
  if (bytes.empty()) return false;
  size_t at = 0;
  while (at < bytes.size()) {
    std::optional<size_t> end = packet_end(bytes, at);
    if (!end) return false;
    at = *end;
  }
  return true;
}

bool plausible_main_type(uint16_t main_type) {
  return main_type == kDeletedMainType || (main_type >= 1 && main_type <= 255);
}

// Wholeness is tested before the types, so a cut-off payload is NotWhole even when one of its
// types is bad too.
Payload check_payload(std::string_view bytes) {
  if (bytes.empty()) return Payload::Empty;
  if (!whole_packets(bytes)) return Payload::NotWhole;
  // packet_end can be dereferenced without a test here, because whole_packets has just made the
  // same walk over the same bytes.
  for (size_t at = 0; at < bytes.size(); at = *packet_end(bytes, at)) {
    if (!plausible_main_type(le16(bytes, at + 8))) return Payload::Damaged;
  }
  return Payload::Packets;
}

// Stricter than whole_packets: a second packet, or one stray byte after the first, makes it false.
bool one_whole_packet(std::string_view bytes) {
  if (bytes.empty()) return false;
  std::optional<size_t> end = packet_end(bytes, 0);
  return end && *end == bytes.size();
}

namespace {

constexpr char kHeldMagic[] = "VLS1";
// A waiting file is this fixed prefix and then the payload. Bytes 0 to 3 hold the magic, 4 the
// form, 5 whether an outer header follows, 6 the part, 8 and 24 the two names, 40 the sender and
// 42 the outer header.
constexpr size_t kHeldPrefix = 66;

// Text longer than the field is cut and shorter text is padded with zeros. A name that fills the
// field has no zero at its end, which field() allows for.
void set_field(Bytes& raw, size_t off, size_t width, std::string_view text) {
  for (size_t i = 0; i < width; ++i) raw[off + i] = i < text.size() ? text[i] : '\0';
}
std::string field(std::string_view raw, size_t off, size_t width) {
  std::string_view f = raw.substr(off, width);
  return std::string(f.substr(0, std::min(f.find('\0'), f.size())));
}

// The names go in as upper case, so keys that differ only in case give the same bytes. name_for
// compares those bytes to find a file written before.
Bytes held_prefix(const SplitPart& p) {
  Bytes raw(kHeldPrefix, '\0');
  raw.replace(0, 4, kHeldMagic);
  raw[4] = p.key.short_form ? 'S' : 'L';
  raw[5] = p.outer ? 1 : 0;
  set_le16(raw, 6, p.part);
  set_field(raw, 8, 16, dos_upper(p.key.arrival_network));
  set_field(raw, 24, 16, dos_upper(p.key.net_name));
  set_le16(raw, 40, p.key.sender);
  // The outer header must be exactly PacketHeader::kSize bytes long. With any other length the
  // prefix would change size and the payload would no longer start at byte 66.
  if (p.outer) raw.replace(42, PacketHeader::kSize, p.outer->raw);
  return raw;
}

// Refuses whatever held_prefix could not have written for part 1 or 2, so a foreign file with a
// matching extension is passed over.
std::optional<SplitPart> parse_prefix(std::string_view raw) {
  if (raw.size() < kHeldPrefix || raw.substr(0, 4) != kHeldMagic) return std::nullopt;
  if ((raw[4] != 'S' && raw[4] != 'L') || (raw[5] != 0 && raw[5] != 1)) return std::nullopt;
  SplitPart p;
  p.key.short_form = raw[4] == 'S';
  p.part = le16(raw, 6);
  if (p.part != 1 && p.part != 2) return std::nullopt;
  p.key.arrival_network = field(raw, 8, 16);
  p.key.net_name = field(raw, 24, 16);
  p.key.sender = le16(raw, 40);
  if (raw[5] == 1) {
    PacketHeader h;
    h.raw = Bytes(raw.substr(42, PacketHeader::kSize));
    p.outer = h;
  }
  return p;
}

// 32-bit FNV-1a over `a` and `b` as one run of bytes. The border between them does not count: "ab"
// and "c" hash like "a" and "bc".
uint32_t fnv1a(std::string_view a, std::string_view b) {
  uint32_t h = 2166136261u;
  for (std::string_view text : {a, b}) {
    for (char c : text) {
      // The cast keeps bytes from 0x80 up from being sign-extended, which would alter the upper
      // bits of the hash.
      h ^= static_cast<unsigned char>(c);
      h *= 16777619u;
    }
  }
  return h;
}

// The name in BADLINK\ for these bytes: "<letter><7 hex digits of their
// hash>.<extension>", the next number where another file has the name. A
// run cut off and done again finds the same name: `there` tells that the
// file holds these bytes already. None when no name can be had.
std::optional<std::string> name_for(Run& run, char letter, std::string_view extension,
                                    std::string_view head, std::string_view payload, bool& there) {
  there = false;
  const uint32_t h = fnv1a(head, payload);
  for (uint32_t attempt = 0; attempt < 64; ++attempt) {
    // The mask keeps 28 bits, so letter and hash fill the eight characters of a DOS name: hash
    // 8123ABCD with letter H and extension HL1 gives H123ABCD.HL1. After FFFFFFF the numbers go on
    // at 0000000.
    const std::string path =
        format("%s%c%07X.%.*s", kBadLinkDir, letter, (h + attempt) & 0xFFFFFFFu,
               static_cast<int>(extension.size()), extension.data());
    if (!file_exists(run.fs, path)) return path;
    File in = open_read_shared(run.fs, path);
    std::optional<uint64_t> size;
    if (in) size = in.size();
    Bytes bytes;
    // The size is compared first, so a file of another length is never read. A file that cannot be
    // opened or read counts as a different one, and the next number is tried.
    if (size && *size == head.size() + payload.size() &&
        in.read_exact(bytes, static_cast<size_t>(*size)) &&
        std::string_view(bytes).substr(0, head.size()) == head &&
        std::string_view(bytes).substr(head.size()) == payload) {
      there = true;
      return path;
    }
  }
  return std::nullopt;
}

// Written whole to a work file, synced, and renamed to `path`.
bool write_held(Run& run, const std::string& path, std::string_view head,
                std::string_view payload) {
  // A work file left by a run that was cut off is cleared away first.
  run.fs.remove(kHoldWork);
  File work = File::open(run.fs, kHoldWork, OpenMode::Create, Share::DenyWrite);
  if (!work) return false;
  if (!work.write(head) || !work.write(payload)) {
    work.close();
    run.fs.remove(kHoldWork);
    return false;
  }
  return commit_work_file(run, work, kHoldWork, path);
}

}  // namespace

bool same_key(const SplitKey& a, const SplitKey& b) {
  return a.short_form == b.short_form && a.sender == b.sender &&
         dos_upper(a.net_name) == dos_upper(b.net_name) &&
         dos_upper(a.arrival_network) == dos_upper(b.arrival_network);
}

// The two must be different parts under the same key. Where either has no outer header, as a
// waiting file may lack it, the key alone decides.
bool could_pair(const SplitPart& a, const SplitPart& b) {
  if (a.part == b.part || !same_key(a.key, b.key)) return false;
  if (!a.outer || !b.outer) return true;
  // Every field but the length (bytes 18 to 21).
  const std::string_view x(a.outer->raw), y(b.outer->raw);
  // The length is left out because each part carries its own piece of the inner packet, and the
  // pieces may differ in size.
  return x.substr(0, 18) == y.substr(0, 18) && x.substr(22) == y.substr(22);
}

std::vector<HeldPart> find_held_parts(Run& run) {
  std::vector<HeldPart> held;
  for (const char* pattern : {"BADLINK\\*.HL1", "BADLINK\\*.HL2"}) {
    for (const DirEntry& e : run.fs.find(pattern, false)) {
      const std::string path = std::string(kBadLinkDir) + e.name;
      File in = open_read_shared(run.fs, path);
      Bytes raw;
      // Only the prefix is read here; the payload stays on disk until read_held_payload is asked
      // for it. A file shorter than the prefix is skipped.
      if (!in || !in.read_exact(raw, kHeldPrefix)) continue;
      if (std::optional<SplitPart> part = parse_prefix(raw)) held.push_back({path, *part});
    }
  }
  // Sorting by path makes the order independent of how the directory lists its files.
  std::sort(held.begin(), held.end(),
            [](const HeldPart& a, const HeldPart& b) { return a.path < b.path; });
  return held;
}

std::optional<Bytes> read_held_payload(Run& run, const HeldPart& held) {
  File in = open_read_shared(run.fs, held.path);
  if (!in) return std::nullopt;
  auto size = in.size();
  // A file of exactly the prefix size gives an empty payload, which differs from none, the answer
  // for a file that cannot be read.
  if (!size || *size < kHeldPrefix) return std::nullopt;
  Bytes bytes;
  if (!in.seek(kHeldPrefix) || !in.read_exact(bytes, static_cast<size_t>(*size - kHeldPrefix)))
    return std::nullopt;
  return bytes;
}

std::optional<std::string> hold_part(Run& run, const SplitPart& part, std::string_view payload) {
  const Bytes head = held_prefix(part);
  bool there = false;
  std::optional<std::string> path =
      name_for(run, 'H', format("HL%u", unsigned{part.part}), head, payload, there);
  // When the same bytes are already in a file, its path is returned and nothing is written, so
  // doing the step again makes no second copy.
  if (!path || (!there && !write_held(run, *path, head, payload))) return std::nullopt;
  return path;
}

namespace {

// The payload as it came in an orphan file of its own; none when it is not
// on the disk.
std::optional<std::string> write_orphan(Run& run, uint16_t part, std::string_view payload) {
  bool there = false;
  std::optional<std::string> name =
      name_for(run, 'O', format("OR%u", unsigned{part}), {}, payload, there);
  if (!name || (!there && !write_held(run, *name, {}, payload))) return std::nullopt;
  return name;
}

}  // namespace

// Turns a waiting file into an orphan file. On none the waiting file is still the part's place,
// and the caller must go on counting it.
std::optional<std::string> set_part_aside(Run& run, std::string_view path, uint16_t part,
                                          const char* why) {
  const std::string from(path);
  // The payload alone, as it came: the waiting file's own fields go.
  std::optional<std::string> name;
  // read_held_payload uses only the path, so an empty SplitPart is enough.
  if (std::optional<Bytes> payload = read_held_payload(run, HeldPart{from, SplitPart{}}))
    name = write_orphan(run, part, *payload);
  // The orphan is written before the waiting file is removed, so the payload is on disk at every
  // moment. If the removal fails, a later try finds the orphan already written by its hash name.
  if (!name || !run.fs.remove(from)) {
    append_log(run.out, run.fs, run.network_log,
               format("!*!* Part %u of a split linked packet %s; it stays in %s", unsigned{part},
                      why, from.c_str()));
    return std::nullopt;
  }
  run.fs.sync_directory(kBadLinkDir);
  append_log(run.out, run.fs, run.network_log,
             format("!*!* Part %u of a split linked packet %s; saved to %s", unsigned{part}, why,
                    name->c_str()));
  return name;
}

// For a payload still in memory. The callers turn a name into PartFate::Mark and none into
// PartFate::Keep, so a packet is not marked before its bytes are saved.
std::optional<std::string> keep_orphan(Run& run, uint16_t part, std::string_view payload,
                                       const char* why) {
  std::optional<std::string> name = write_orphan(run, part, payload);
  if (!name) {
    append_log(run.out, run.fs, run.network_log,
               format("!*!* Part %u of a split linked packet %s and cannot be saved",
                      unsigned{part}, why));
    return std::nullopt;
  }
  append_log(run.out, run.fs, run.network_log,
             format("!*!* Part %u of a split linked packet %s; saved to %s", unsigned{part}, why,
                    name->c_str()));
  return name;
}

std::optional<Bytes> join_parts(std::string_view first, std::string_view second) {
  Bytes joined;
  joined.reserve(first.size() + second.size());
  joined.append(first);
  joined.append(second);
  // The inner header at the start of the first part gives the full length, so a wrong partner
  // usually shows as an end that does not match. A first part of 60 bytes whose packet is 100 long
  // joins only with a second of 40.
  if (!one_whole_packet(joined)) return std::nullopt;
  return joined;
}

// --- The pairing of the parts a walk meets ---------------------------------------

namespace {

// Parts of split packets waiting in memory for their other part; more are
// put in their waiting files at once.
constexpr size_t kMaxPartsInMemory = 16;
// These phrases complete the log line "Part %u of a split linked packet %s", so they must read on
// from it.
constexpr char kAmbiguous[] = "cannot be told from another part";
constexpr char kDuplicate[] = "is a copy of another part";

bool same_part(const WalkedPart& a, const WalkedPart& b) {
  return a.part.part == b.part.part && same_key(a.part.key, b.part.key) &&
         a.header.raw == b.header.raw && a.payload == b.payload;
}

}  // namespace

std::vector<HeldPart>& SplitPairing::held() {
  if (!held_) held_ = find_held_parts(run_);
  return *held_;
}

// Tells whether a part other than the awaiting one could also be the partner. Files from earlier
// runs are not asked, so two parts that follow each other in this walk are joined ahead of them.
bool SplitPairing::another_partner_in_this_walk(const SplitPart& part) const {
  for (const WalkedPart& w : pending_)
    if (could_pair(w.part, part)) return true;
  // The list is not loaded just for this: entries with `this_run` set are added by spill, so a
  // list not yet loaded has none.
  if (held_) {
    for (const HeldPart& h : *held_)
      if (h.this_run && !h.taken && could_pair(h.part, part)) return true;
  }
  return false;
}

// A resend of a part this walk met already, byte for byte: it is the same
// part, not a second candidate, so it joins nothing and the first one
// still pairs.
bool SplitPairing::copy_met_before(const WalkedPart& x) {
  if (awaiting_ && same_part(*awaiting_, x)) return true;
  for (const WalkedPart& w : pending_)
    if (same_part(w, x)) return true;
  if (held_) {
    for (const HeldPart& h : *held_) {
      // The cheap tests on part, header and key come first, so the payload is read from disk only
      // for a likely copy.
      if (!h.this_run || h.taken || h.part.part != x.part.part || !h.part.outer ||
          h.part.outer->raw != x.header.raw || !same_key(h.part.key, x.part.key))
        continue;
      if (read_held_payload(run_, h) == x.payload) return true;
    }
  }
  return false;
}

// A first part is set in awaiting_ for one step, as its second part may come next. Anything else
// is tried against it, then goes through resolve. The result is the fate of the packet at hand;
// other parts' packets are dealt with inside.
PartFate SplitPairing::add(WalkedPart me) {
  if (copy_met_before(me)) {
    return keep_orphan(run_, me.part.part, me.payload, kDuplicate) ? PartFate::Mark
                                                                   : PartFate::Keep;
  }
  if (me.part.part == 1) {
    settle_awaiting();
    awaiting_ = std::move(me);
    return PartFate::Waiting;
  }
  if (awaiting_ && could_pair(awaiting_->part, me.part) && !another_partner_in_this_walk(me.part)) {
    WalkedPart first = std::move(*awaiting_);
    awaiting_.reset();
    if (std::optional<Bytes> joined = join_parts(first.payload, me.payload)) {
      // deliver_joined finds a partner by its index in pending_, so the first part is put there
      // for the call and taken out again whether or not the delivery works.
      pending_.push_back(std::move(first));
      return deliver_joined(*joined, me, true, pending_.size() - 1, nullptr);
    }
    resolve(std::move(first), false);
  }
  // The awaiting part goes into the general pairing before this one. If both it and a pending part
  // could be the partner, resolve then sees two candidates and sets them all aside.
  settle_awaiting();
  return resolve(std::move(me), true);
}

void SplitPairing::settle_awaiting() {
  if (!awaiting_) return;
  WalkedPart x = std::move(*awaiting_);
  awaiting_.reset();
  resolve(std::move(x), false);
}

// What becomes of a part; the walk applies it to the packet at hand, any
// other part's packet is marked (or its part put to wait) here.
PartFate SplitPairing::finish(WalkedPart& x, bool current, PartFate outcome) {
  // The walk itself acts on the packet at hand, so its outcome is only returned. For an earlier
  // part, Waiting tells the walk that nothing is left to do.
  if (current) return outcome;
  if (outcome == PartFate::Mark) {
    walk_.mark_later(x);
  } else if (outcome == PartFate::Keep) {
    spill(x);
  }
  return PartFate::Waiting;
}

// The same part waiting in BADLINK\ already: a run cut off after it had put
// it there, before its packet was marked.
bool SplitPairing::already_waiting(const WalkedPart& x) {
  // Unlike copy_met_before, this also counts files from earlier runs. A waiting file without an
  // outer header never matches, as it cannot be shown to be the same part.
  for (const HeldPart& h : held()) {
    if (h.taken || h.part.part != x.part.part || !h.part.outer ||
        h.part.outer->raw != x.header.raw || !same_key(h.part.key, x.part.key))
      continue;
    if (read_held_payload(run_, h) == x.payload) return true;
  }
  return false;
}

// More than one part could be the partner of x: none of them can be told
// apart, so all are set aside, x among them.
PartFate SplitPairing::set_all_aside(WalkedPart& x, bool current,
                                     const std::vector<size_t>& in_memory,
                                     const std::vector<HeldPart*>& waiting) {
  // The files come first because `waiting` points into held_, and a spill further down may add to
  // that vector and move its entries. A file that could not be set aside stays untaken and remains
  // a candidate.
  for (HeldPart* h : waiting) {
    if (set_part_aside(run_, h->path, h->part.part, kAmbiguous)) h->taken = true;
  }
  std::vector<WalkedPart> orphans;
  // From the highest index down, so an erase does not shift those still to come: with 1 and 4,
  // erasing 4 leaves 1 in place.
  for (size_t i = in_memory.size(); i-- > 0;) {
    orphans.push_back(std::move(pending_[in_memory[i]]));
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(in_memory[i]));
  }
  for (WalkedPart& o : orphans) {
    finish(o, false,
           keep_orphan(run_, o.part.part, o.payload, kAmbiguous) ? PartFate::Mark : PartFate::Keep);
  }
  return finish(
      x, current,
      keep_orphan(run_, x.part.part, x.payload, kAmbiguous) ? PartFate::Mark : PartFate::Keep);
}

PartFate SplitPairing::resolve(WalkedPart x, bool current) {
  std::vector<size_t> in_memory;
  std::vector<HeldPart*> waiting;
  for (size_t i = 0; i < pending_.size(); ++i)
    if (could_pair(pending_[i].part, x.part)) in_memory.push_back(i);
  for (HeldPart& h : held())
    if (!h.taken && could_pair(h.part, x.part)) waiting.push_back(&h);

  if (in_memory.size() + waiting.size() > 1) return set_all_aside(x, current, in_memory, waiting);
  if (in_memory.size() == 1) {
    const WalkedPart& other = pending_[in_memory.front()];
    // Part 1 goes in front whichever of the two arrived first.
    std::optional<Bytes> joined = x.part.part == 1 ? join_parts(x.payload, other.payload)
                                                   : join_parts(other.payload, x.payload);
    if (joined) return deliver_joined(*joined, x, current, in_memory.front(), nullptr);
  } else if (waiting.size() == 1) {
    if (std::optional<Bytes> other = read_held_payload(run_, *waiting.front())) {
      std::optional<Bytes> joined =
          x.part.part == 1 ? join_parts(x.payload, *other) : join_parts(*other, x.payload);
      if (joined) return deliver_joined(*joined, x, current, std::nullopt, waiting.front());
    }
  }
  // No partner yet: it waits.
  if (already_waiting(x)) return finish(x, current, PartFate::Mark);
  // A part whose bytes already wait in a file has returned above, so only parts with no file yet
  // take up memory. The seventeenth sends the oldest to its file.
  pending_.push_back(std::move(x));
  if (pending_.size() > kMaxPartsInMemory) {
    WalkedPart oldest = std::move(pending_.front());
    pending_.erase(pending_.begin());
    spill(oldest);
  }
  return PartFate::Waiting;
}

// The joined inner packet of x and its partner (in memory at `in_memory`,
// or waiting in `held`).
PartFate SplitPairing::deliver_joined(std::string_view joined, WalkedPart& x, bool current,
                                      std::optional<size_t> in_memory, HeldPart* held_part) {
  // hand_on gets a pointer into pending_, so the partner is moved out only after the call. Callers
  // name one partner, either the index or the held file.
  const bool ok = walk_.hand_on(joined, x, in_memory ? &pending_[*in_memory] : nullptr);
  std::optional<WalkedPart> partner;
  if (in_memory) {
    partner = std::move(pending_[*in_memory]);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(*in_memory));
  }
  if (!ok) {
    // Neither is handed on now; the partner of this walk waits in
    // BADLINK\, where the other part finds it again.
    if (partner) spill(*partner);
    // A partner that came from a waiting file is left untouched, neither taken nor removed, so it
    // can still pair later.
    return finish(x, current, PartFate::Keep);
  }
  if (partner) finish(*partner, false, PartFate::Mark);
  if (held_part) {
    // The file is not deleted here but left to the queue until after its commit. `taken` keeps it
    // out of further pairing while it is still on disk.
    queue_.remove_after_commit(held_part->path);
    held_part->taken = true;
  }
  return finish(x, current, PartFate::Mark);
}

// A part of this walk put to wait in BADLINK\, then its packet marked.
void SplitPairing::spill(WalkedPart& x) {
  // This call also loads the held list before hold_part writes the new file. Loaded afterwards,
  // the list would find that file itself and the push below would enter it twice.
  if (already_waiting(x)) {
    walk_.mark_now(x);
    return;
  }
  std::optional<std::string> path = hold_part(run_, x.part, x.payload);
  if (!path) {
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* Cannot write BADLINK\\; part %u of a split linked packet is kept for "
                      "the next run",
                      unsigned{x.part.part}));
    walk_.keep_unheld(x);
    return;
  }
  // Entered as a file of this run and not taken, so later parts of the same walk can pair with it
  // or be known as its copy.
  held().push_back({*path, x.part, true, false});
  // The packet is marked only once its file exists. A run cut off between the two meets the part
  // again, and already_waiting finds the file.
  if (walk_.mark_now(x)) {
    append_log(run_.out, run_.fs, run_.network_log,
               format("+Part %u of a split linked packet waits for its other part in %s",
                      unsigned{x.part.part}, path->c_str()));
  }
}

void SplitPairing::hold_all() {
  // Settling comes first, since it may deliver the awaiting part or add it to pending_, which the
  // loop then empties, oldest first.
  settle_awaiting();
  while (!pending_.empty()) {
    WalkedPart x = std::move(pending_.front());
    pending_.erase(pending_.begin());
    spill(x);
  }
}

// The part in memory with the lowest after_header, or null when none is there; parts already
// spilled do not count. The pointer goes into pending_ or awaiting_ and holds only until they
// change.
const WalkedPart* SplitPairing::earliest() const {
  const WalkedPart* first = nullptr;
  for (const WalkedPart& w : pending_)
    if (!first || w.after_header < first->after_header) first = &w;
  if (awaiting_ && (!first || awaiting_->after_header < first->after_header)) first = &*awaiting_;
  return first;
}

}  // namespace vorlix
