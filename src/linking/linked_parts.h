// What the two ends of a linked packet share on the receiving side: the
// sender's node number read from an envelope, the checks of what may be
// handed to the host, and the parts of split linked packets that wait for
// their other part.
//
// A wrapped packet too long for one packet travels as two (part 1 with the
// inner header, part 2 with the rest), with the same outer header values
// but the length. The host must never see half a packet, nor a packet made
// of the parts of two packets, so a part whose other part has not come yet
// waits in BADLINK\ as a file of its own:
//   BADLINK\H<7 hex digits>.HL1 or .HL2 (the hash of its bytes: a run
//   cut off and done again finds its file)
//     0  4  "VLS1"
//     4  1  'L' (standard envelope) or 'S' (short envelope)
//     5  1  1 when the outer header at 42 is the part's own, 0 when it was
//           not known (a DE512 file holds no outer header)
//     6  2  the part, 1 or 2
//     8  16 the network it arrived on, upper case, NUL-padded
//     24 16 the envelope's network name, upper case, NUL-padded
//     40 2  the sender's node on the envelope's network
//     42 24 the outer header
//     66 .. the payload, as it came
// A part joins a waiting part only when the two could be one packet's parts
// (could_pair) and no other waiting part could be its partner as well; a
// part that could be told from no other is set aside as
// BADLINK\O<7 hex digits>.OR1 (or .OR2), the payload alone, and logged,
// never dropped or joined.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/run.h"
#include "packets/packet.h"
#include "platform/bytes.h"
#include "queue/host_queue.h"

namespace vorlix {

// The sender's node number from an envelope's text, read as the host's C
// library reads a decimal number, its low 16 bits taken as a signed value; a
// value below 1 (no digits, 0, 32768 to 65535) gives 1.
uint16_t node_from_envelope_text(std::string_view text);

// A main type the host's software could have written: 1 to 255, or a
// deleted packet. Any other header is damaged.
bool plausible_main_type(uint16_t main_type);

// Whether the bytes are one or more whole packets back to back (each header's
// node list and data inside them, nothing left over). Empty bytes are not.
bool whole_packets(std::string_view bytes);

// What a linked packet's payload is, before it may go to the host.
enum class Payload {
  Packets,   // whole packets with plausible headers
  Empty,     // nothing at all
  NotWhole,  // a packet cut short or bytes left over
  Damaged,   // whole, but a header no host wrote (main type 0, or above 255)
};
Payload check_payload(std::string_view bytes);
// Whether the bytes are exactly one whole packet.
bool one_whole_packet(std::string_view bytes);

// Where the payloads of linked packets for an unknown network are kept:
// "BADLINK\D<NAME>.NET", the name in upper case (a WWIV 5 tree makes it in
// lower case, as every name there), every character that is not a letter, a
// digit or one of the host's other name characters replaced by "_", the base
// cut to 8 characters as the file system would. So no name from a packet
// reaches outside BADLINK\ or names a device.
std::string unknown_network_path(std::string_view net_name);

// The parts of one split linked packet.
struct SplitKey {
  bool short_form = false;
  std::string arrival_network;  // name of the network it arrived on
  std::string net_name;         // the envelope's network name, upper case
  uint16_t sender = 0;          // the sender's node on that network
};

// One part of a split linked packet, without its payload.
struct SplitPart {
  SplitKey key;
  uint16_t part = 0;                  // 1 or 2
  std::optional<PacketHeader> outer;  // none when it was not known
};

// The same key: form, networks (without regard to case) and sender.
bool same_key(const SplitKey& a, const SplitKey& b);
// Whether two parts could be the two parts of one packet: the same key, the
// other part number, and, where both outer headers are known, every outer
// field but the length the same (the date among them).
bool could_pair(const SplitPart& a, const SplitPart& b);

// A part waiting in BADLINK\.
struct HeldPart {
  std::string path;
  SplitPart part;
  bool this_run = false;  // put there by this run
  bool taken = false;     // joined or set aside by this run
};
// The waiting parts of this layout, in name order.
std::vector<HeldPart> find_held_parts(Run& run);
// The payload of a waiting part; none when it cannot be read.
std::optional<Bytes> read_held_payload(Run& run, const HeldPart& held);
// Puts a part to wait in a new file (written to a work file, synced and
// renamed, the directory synced). Its path; none when it is not on the
// disk (nothing is left behind then).
std::optional<std::string> hold_part(Run& run, const SplitPart& part, std::string_view payload);
// A waiting part set aside: its payload to BADLINK\O<hash>.OR<part>, and
// logged with "!*!*" and `why` ("never got its other part"). Gives the new
// name (none: it stays where it was).
std::optional<std::string> set_part_aside(Run& run, std::string_view path, uint16_t part,
                                          const char* why);
// A part that never waited set aside the same way, from its payload.
std::optional<std::string> keep_orphan(Run& run, uint16_t part, std::string_view payload,
                                       const char* why);

// The two parts as one inner packet, when together they are exactly one
// whole packet.
std::optional<Bytes> join_parts(std::string_view first, std::string_view second);

// --- The pairing of the parts a walk meets ---------------------------------------
//
// A part 1 waits for the next live packet: the forwarding writes a packet's
// two parts one after the other, so a part 2 right behind it is its
// partner, unless another part of this walk could be that too. Any other
// part joins the one waiting part (in memory or in BADLINK\) that could be
// its partner; with none it waits itself, and with more than one, none of
// them can be told apart and all are set aside.

// A part of a split linked packet met in a walk, not settled yet.
struct WalkedPart {
  SplitPart part;
  Bytes payload;
  uint64_t after_header = 0;
  PacketHeader header;  // as the walked file has it, for its mark
  int target = -1;      // the network it goes to
  Bytes head;           // the packet before its payload: header, node list, envelope
};

// What the walk does with what the pairing decides.
class PartWalk {
 public:
  virtual ~PartWalk() = default;
  // The joined inner packet of `x` and its partner (`partner` when this walk
  // met it too) handed on, or set aside when it is no whole packet. False
  // when it cannot be now: both parts then wait.
  virtual bool hand_on(std::string_view joined, const WalkedPart& x, const WalkedPart* partner) = 0;
  // The part's packet is marked deleted with the next commit.
  virtual void mark_later(const WalkedPart& x) = 0;
  // Marked deleted at once (its part is in BADLINK\ now); false, logged,
  // when it cannot be.
  virtual bool mark_now(const WalkedPart& x) = 0;
  // A part that cannot wait in BADLINK\ is kept for the next run another
  // way; it is never left live for the host.
  virtual void keep_unheld(const WalkedPart& x) = 0;
};

// What becomes of the packet of the part just met.
enum class PartFate {
  Keep,     // stays for a later run, as it is
  Mark,     // deleted with the next commit
  Waiting,  // held by the pairing: it marks it, or puts it to wait, itself
};

// The parts of one walk: a part 1 that may be followed by its part 2, the
// parts of this walk waiting in memory, and the parts waiting in
// BADLINK\ (read when first needed).
class SplitPairing {
 public:
  // What a joined packet takes with it (a held part's file removed) goes
  // with the walk's next commit through `queue`.
  SplitPairing(Run& run, HostQueue& queue, PartWalk& walk)
      : run_(run), queue_(queue), walk_(walk) {}
  SplitPairing(const SplitPairing&) = delete;
  SplitPairing& operator=(const SplitPairing&) = delete;

  PartFate add(WalkedPart part);
  // Every part still in memory goes to BADLINK\ and its packet is marked,
  // before a commit: how far the file is committed then never passes a
  // packet left live in it.
  void hold_all();
  // The part in memory that comes first in the walked file; none when none
  // waits there.
  const WalkedPart* earliest() const;

 private:
  PartFate resolve(WalkedPart x, bool current);
  PartFate set_all_aside(WalkedPart& x, bool current, const std::vector<size_t>& in_memory,
                         const std::vector<HeldPart*>& waiting);
  PartFate deliver_joined(std::string_view joined, WalkedPart& x, bool current,
                          std::optional<size_t> in_memory, HeldPart* held);
  PartFate finish(WalkedPart& x, bool current, PartFate fate);
  bool another_partner_in_this_walk(const SplitPart& part) const;
  bool already_waiting(const WalkedPart& x);
  bool copy_met_before(const WalkedPart& x);
  void settle_awaiting();
  void spill(WalkedPart& x);
  std::vector<HeldPart>& held();

  Run& run_;
  HostQueue& queue_;
  PartWalk& walk_;
  std::optional<WalkedPart> awaiting_;
  std::vector<WalkedPart> pending_;
  std::optional<std::vector<HeldPart>> held_;
};

}  // namespace vorlix
