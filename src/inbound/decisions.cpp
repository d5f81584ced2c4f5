// What becomes of a packet, by its kind: linked packets unwrapped (split
// ones paired through linking/linked_parts.h), file parts received, file
// and information requests answered, upload notices dropped, sub requests
// and posts handed to their services.
#include "console/file_helpers.h"
#include "console/output.h"
#include "inbound/analysis_walk.h"
#include "inbound/file_part.h"
#include "platform/format.h"
#include "queue/outbound.h"

namespace vorlix {

namespace {

constexpr uint32_t kShortEnvelopeSize = ShortLinkEnvelope::kSize;

// A text from a packet as it may stand in a log line: control characters
// would end the line or change the console.
std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The cast matters where char is signed: a byte of 128 or more would be negative there, count
    // as below 32, and every accented letter would turn into '?'.
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  return out;
}

// Matches anywhere in the text and by exact case: "UPL" inside a longer word counts, while "Upload
// " or "upload" at the very end does not.
bool is_upload_notice(std::string_view data) {
  return data.find("UPL") != std::string_view::npos ||
         data.find("upload ") != std::string_view::npos ||
         data.find("U/L") != std::string_view::npos;
}

// Waiting is also the fallback after the switch, so a fate without a case of its own leaves the
// packet neither kept nor marked.
Outcome outcome_of(PartFate fate) {
  switch (fate) {
    case PartFate::Keep:
      return Outcome::Keep;
    case PartFate::Mark:
      return Outcome::MarkQueued;
    case PartFate::Waiting:
      break;
  }
  return Outcome::Waiting;
}

}  // namespace

// Linked, short-linked and other extra-data packets leave before the counters, so the local totals
// cover this network's own packets only. A deleted packet is still counted, but no service sees
// it.
Outcome Analysis::dispatch(Packet& p, const PacketKind& kind) {
  const PacketHeader& h = p.header;
  if (is_extra_data(kind.what)) return extra_data(p, kind.what);
  if (kind.what == PacketClass::ShortLinked) return short_envelope(p);
  ++local_count_;
  local_bytes_ += h.length();
  if (h.deleted()) return Outcome::Keep;
  switch (kind.what) {
    case PacketClass::Ssm:
      // Notices are dropped only while file requests are off; with them on, the same text is kept
      // like any other message.
      if (!run_.settings.file_requests_enabled && is_upload_notice(p.data))
        return Outcome::MarkQueued;
      break;
    case PacketClass::SubAddRequest:
      // The handler runs only if this run answers sub requests. When it returns false the request
      // goes to keep_sub_request; the outcome is Keep in each case.
      if (answers_sub_requests() &&
          !services_.handle_sub_request(run_, queue_, p, input_ == Input::Holding)) {
        keep_sub_request(p);
      }
      break;
    case PacketClass::Post:
      if (counts_posts())
        services_.count_post(run_, h.main_type(), h.minor_type(), h.length(), p.data);
      break;
    default:
      break;
  }
  return Outcome::Keep;
}

Outcome Analysis::extra_data(Packet& p, PacketClass what) {
  // An information reply is never read as an envelope, however long it is, because its data is the
  // reply text itself.
  const bool has_envelope =
      p.header.length() >= kEnvelopeSize && what != PacketClass::InformationReply;
  std::optional<LinkEnvelope> envelope;
  std::string_view payload;
  if (has_envelope) {
    // p.data must already hold the whole envelope here, even for a file part whose payload has not
    // been read: substr throws if the data is shorter than kEnvelopeSize.
    envelope = LinkEnvelope::from(p.data);
    payload = std::string_view(p.data).substr(kEnvelopeSize);
  }

  const bool part = what == PacketClass::FilePart;
  if ((what == PacketClass::Linked || part) && envelope) {
    const std::string net_name = envelope->net_name();
    const int target = find_network(run_, net_name);
    if (part && (target < 0 || envelope->file_name().empty())) {
      // Handled as a linked packet: its payload is needed after all.
      if (!read_rest(p)) return Outcome::Keep;
      // The view is taken anew because read_rest changes p.data, which can leave the earlier view
      // too short or pointing at freed memory.
      payload = std::string_view(p.data).substr(kEnvelopeSize);
    }
    // This comes before the file part test, so a part for a network not found is saved raw instead
    // of being joined into a file.
    if (target < 0) return unknown_network(net_name, payload);
    if (part && !envelope->file_name().empty()) return file_part(p, *envelope, payload);
    // The key must come out the same for both halves of a split packet, hence the upper-cased
    // name. The sender is read from the envelope's text here, while short_envelope takes it from a
    // field and sets the first member to true.
    SplitKey key{false, run_.current_network().name(), dos_upper(net_name),
                 node_from_envelope_text(envelope->text())};
    return linked(p, target, key, envelope->part(), envelope->parts(), payload);
  }
  if (what == PacketClass::FileRequest) return file_request(p, envelope);
  if (what == PacketClass::InformationReply) return information_reply(p);
  return Outcome::MarkQueued;  // 512 or 515 without an envelope: only deleted
}

Outcome Analysis::file_part(Packet& p, const LinkEnvelope& envelope, std::string_view payload) {
  // Counted before the part is tried, so one that stays for a later run is in the totals too.
  ++file_part_count_;
  file_part_bytes_ += p.header.length();
  // A part not received stays for a later run rather than being dropped.
  if (!receives_file_parts_ ||
      !receive_file_part(run_, queue_, transfers_, p.header, envelope, payload))
    return Outcome::Keep;
  return Outcome::MarkQueued;
}

// A request answered (or refused for good) is marked; one that cannot be
// served now stays for the next run.
Outcome Analysis::file_request(const Packet& p, const std::optional<LinkEnvelope>& envelope) {
  const uint16_t from = p.header.from_node();
  if (!envelope) {
    answer_queued_or_logged(send_info_reply(run_, queue_, from));
  } else if (run_.settings.file_requests_enabled) {
    const std::string name = envelope->file_name();
    // With a name, that file is served; without one, text starting with "+" asks for the list. Any
    // other nameless request gets no answer and is marked. A service that is not set counts as
    // done.
    if (!name.empty()) {
      if (services_.serve_file_request &&
          !services_.serve_file_request(run_, queue_, from, dos_upper(name)))
        return Outcome::Keep;
    } else if (envelope->text().starts_with("+")) {
      if (services_.serve_file_list && !services_.serve_file_list(run_, queue_, from))
        return Outcome::Keep;
    }
  } else {
    const std::string text =
        format("The node @%u.%s does not accept file requests at this time.",
               unsigned{run_.current_network().node()}, run_.current_network().name().c_str());
    answer_queued_or_logged(send_ssm(run_, queue_, text, from));
  }
  return Outcome::MarkQueued;
}

// A failed answer is only logged. file_request marks the request all the same, so it is not
// answered again in the next run.
void Analysis::answer_queued_or_logged(bool queued) {
  if (queued) return;
  report_file_error(
      run_.out, run_.fs, run_.network_log,
      format("ERROR: Cannot open %s.", run_.fs.shown_path(outbound_path(run_)).c_str()),
      "Cannot queue an answer in ", outbound_path(run_), ".", true);
}

Outcome Analysis::short_envelope(Packet& p) {
  std::optional<ShortLinkEnvelope> envelope = ShortLinkEnvelope::from(p.data);
  if (!envelope) return Outcome::MarkQueued;  // no envelope: nothing to unwrap
  const std::string_view payload = std::string_view(p.data).substr(kShortEnvelopeSize);
  const std::string net_name = envelope->net_name();
  const int target = find_network(run_, net_name);
  if (target < 0) return unknown_network(net_name, payload);
  SplitKey key{true, run_.current_network().name(), dos_upper(net_name),
               envelope->sender_net_node()};
  return linked(p, target, key, envelope->part(), envelope->parts(), payload);
}

// The packet is marked even when the write fails, unlike in unknown_network, where a failed write
// keeps it.
Outcome Analysis::information_reply(const Packet& p) {
  const std::string path = run_.current_network().directory() + "VORLIX.INF";
  if (!side_write(path, p.data))
    report_file_error(run_.out, run_.fs, run_.network_log,
                      format("ERROR: Cannot open %s.", run_.fs.shown_path(path).c_str()),
                      "Cannot write ", path, "; the information reply is not kept.", true);
  return Outcome::MarkQueued;
}

Outcome Analysis::unknown_network(std::string_view name, std::string_view payload) {
  const std::string path = unknown_network_path(name);
  const std::string shown = printable(name);
  // The packet may be marked only once its payload is on disk; on failure Keep leaves the original
  // as the one copy.
  if (!side_write(path, payload)) {
    show_status(run_.out, format("ERROR: Cannot open %s.", path.c_str()));
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* Unknown linked packet to %s could not be saved to %s; it stays in %s",
                      shown.c_str(), path.c_str(), path_.c_str()));
    return Outcome::Keep;
  }
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* Unknown linked packet to %s saved to %s", shown.c_str(), path.c_str()));
  return Outcome::MarkQueued;
}

// A payload the host must never get (no packet, a cut one, a damaged
// header): kept for the sysop, and not delivered, so nothing is learned
// from it.
Outcome Analysis::set_payload_aside(std::string_view name, std::string_view payload, Payload kind) {
  const std::string shown = printable(name);
  // An empty payload leaves nothing to lose, so the packet is marked without a file being written.
  if (kind == Payload::Empty) {
    append_log(
        run_.out, run_.fs, run_.network_log,
        format("!*!* Linked packet to %s carries no packet; nothing to keep.", shown.c_str()));
    return Outcome::MarkQueued;
  }
  // Callers must not pass Payload::Packets: it would be logged as "is not whole packets".
  const char* what =
      kind == Payload::Damaged ? "holds a damaged packet header" : "is not whole packets";
  const std::string path = unknown_network_path(name);
  if (!side_write(path, payload)) {
    show_status(run_.out, format("ERROR: Cannot open %s.", path.c_str()));
    append_log(run_.out, run_.fs, run_.network_log,
               format("!*!* Linked packet to %s %s and could not be saved to %s; it stays in %s",
                      shown.c_str(), what, path.c_str(), path_.c_str()));
    return Outcome::Keep;
  }
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* Linked packet to %s %s; saved to %s", shown.c_str(), what, path.c_str()));
  return Outcome::MarkQueued;
}

// --- Linked packets -------------------------------------------------------------

Outcome Analysis::linked(Packet& p, int target, const SplitKey& key, uint16_t part, uint16_t parts,
                         std::string_view payload) {
  // Only parts 1 and 2 of exactly 2 are paired. Part 1 of 1, 1 of 3 or 3 of 2 is taken as complete
  // and must pass check_payload by itself. A half skips that check, since it need not hold whole
  // packets; hand_on checks the joined payload.
  if (parts == 2 && (part == 1 || part == 2)) {
    return split_part(p, target, key, part, payload);
  }
  // The host must never see a cut or damaged packet.
  if (const Payload kind = check_payload(payload); kind != Payload::Packets)
    return set_payload_aside(key.net_name, payload, kind);
  // Queued first, so a packet that could not be queued is neither shown nor counted and stays for
  // another run.
  if (!queue_for(target, payload)) return Outcome::Keep;
  show_linked_to(target);
  count_for(target, p.header.length());
  delivered(target, p.header.from_node(), key.sender);
  return Outcome::MarkQueued;
}

Outcome Analysis::split_part(Packet& p, int target, const SplitKey& key, uint16_t part,
                             std::string_view payload) {
  // The payload is copied, as the view points into p.data and the half may have to wait for its
  // partner. The last member is everything before the payload: with 1000 bytes of data and a
  // 900-byte payload, the header, the node list and the first 100 bytes. This holds only while the
  // payload is the tail of p.data.
  return outcome_of(pairing_.add(
      {SplitPart{key, part, p.header}, Bytes(payload), p.after_header(), p.header, target,
       p.header.raw + p.node_list + p.data.substr(0, p.data.size() - payload.size())}));
}

// True means the halves are dealt with, either queued for the target or set aside for the sysop;
// false means neither worked and they must not be marked.
bool Analysis::hand_on(std::string_view joined, const WalkedPart& x, const WalkedPart* partner) {
  const Payload kind = check_payload(joined);
  if (kind != Payload::Packets)
    return set_payload_aside(x.part.key.net_name, joined, kind) == Outcome::MarkQueued;
  if (!queue_for(x.target, joined)) return false;
  show_linked_to(x.target);
  count_for(x.target, x.header.length());
  // Both halves count with their own header lengths, but the pair is one delivery, so delivered is
  // called once. partner may be null.
  if (partner) count_for(x.target, partner->header.length());
  delivered(x.target, x.header.from_node(), x.part.key.sender);
  return true;
}

void Analysis::mark_later(const WalkedPart& x) {
  queue_.mark_after_commit(local_, path_, x.after_header, x.header);
  ++marks_queued_;
}

// Marks at once instead of with the commit as mark_later does; the caller has to act on false,
// because the packet is then still live.
bool Analysis::mark_now(const WalkedPart& x) {
  if (mark_now(x.after_header, x.header)) return true;
  append_log(run_.out, run_.fs, run_.network_log,
             format("!*!* Cannot mark a packet deleted in %s", path_.c_str()));
  return false;
}

// Never live for the host: the packet goes to a holding file of ours, or
// stays in the one it came from.
void Analysis::keep_unheld(const WalkedPart& x) {
  // A packet already in a holding file needs no second copy, so it is only counted as staying.
  if (input_ == Input::Holding) {
    ++kept_in_file_;
  } else if (queue_.hold(net_dir_, x.head + x.payload)) {
    // The original is marked only after its copy, rebuilt from head and payload, was accepted for
    // holding; otherwise the packet could be lost.
    mark_later(x);
  } else {
    taken_.keep_whole();
  }
}

}  // namespace vorlix
