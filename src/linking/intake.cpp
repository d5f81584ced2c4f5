/*
 * Takes the packet file that DE512 was started with, strips its envelope and queues the inner
 * packet for the network the envelope names. take_in_linked_packet reads the file and sends the
 * payload one of three ways: whole packets to queue_inner, one half of a split packet to
 * take_in_part, the rest to set_payload_aside. A half is joined with its waiting partner or waits
 * itself. Unless the payload is empty, the input file is removed only once its content has been
 * queued, held or saved, so a failure leaves it for another run.
 */
#include "linking/intake.h"

#include <cerrno>

#include "console/file_helpers.h"
#include "console/output.h"
#include "console/version.h"
#include "linking/link_table.h"
#include "linking/linked_parts.h"
#include "linking/text_files.h"
#include "packets/envelope.h"
#include "platform/format.h"
#include "platform/fs_handle.h"
#include "queue/host_queue.h"

namespace vorlix {

namespace {

void report(Run& run, const std::string& line) {
  print(run.out, line + "\n");
  append_log(run.out, run.fs, run.network_log, "!*!* " + line);
}

struct Input {
  Bytes bytes;
  // Empty when no time could be read; queue_inner then leaves the packet file with the time it got
  // when written.
  std::optional<DosFileTime> time;
};

// The input file's bytes and its date and time, or none (reported) when it
// cannot be read whole.
std::optional<Input> read_input(Run& run, const std::string& path) {
  File in = open_read_shared(run.fs, path);
  if (!in) {
    report(run, format("Cannot open linked packet %s; nothing taken in.",
                       path_and_reason(run.fs, path).c_str()));
    return std::nullopt;
  }
  auto size = in.size();
  if (!size) {
    report(run, format("Cannot read linked packet %s; nothing taken in.", path.c_str()));
    return std::nullopt;
  }
  // The caller cuts kSize bytes off the front and relies on this check. A file of exactly kSize
  // bytes passes and has an empty payload.
  if (*size < LinkEnvelope::kSize) {
    report(run, format("Linked packet %s holds no whole envelope (%llu bytes); it stays as it is.",
                       path.c_str(), static_cast<unsigned long long>(*size)));
    return std::nullopt;
  }
  std::optional<Bytes> bytes = try_allocate(run.sys, *size);
  // Cleared so that a read that only comes up short, without a system error, is not reported with
  // an older reason.
  errno = 0;
  if (!bytes || in.read(bytes->data(), bytes->size()) != bytes->size()) {
    const int error = bytes ? errno : 0;
    report(run, format("Cannot read linked packet %s%s; nothing taken in.",
                       run.fs.shown_path(path).c_str(),
                       error != 0 ? (" (" + system_error_text(error) + ")").c_str()
                       : bytes    ? ""
                                  : " (not enough memory)"));
    return std::nullopt;
  }
  return Input{std::move(*bytes), in.get_time()};
}

// Why no packet file could be made in a network's directory.
std::string why_not_written(Run& run, const std::string& dir) {
  return run.fs.exists(dir) ? "a file cannot be written there" : "the directory does not exist";
}

// The joined or whole inner packet, queued with the input's removal. The
// packet file carries the input file's date and time: the work file gets
// them before the commit, whose sync and rename keep them.
void queue_inner(Run& run, QueueState& queue_state, const std::string& dir, std::string_view inner,
                 const Input& input_file, const std::string& input, const std::string* held) {
  HostQueue queue(run, queue_state);
  bool ok = queue.add_raw(dir, inner);
  if (ok && input_file.time) {
    File* work = queue.work_file(dir);
    // Flushed first, because buffered bytes written out later would change the time again.
    ok = work && work->flush() && work->set_time(*input_file.time);
  }
  if (ok) {
    // Both removals are named before the commit so that they belong to it: if it fails, the
    // waiting part and the input are still there for the next run.
    if (held) queue.remove_after_commit(*held);
    queue.remove_after_commit(input);
    ok = static_cast<bool>(queue.commit());
  }
  if (!ok) {
    // Fetched before why_not_written asks the file system again, which may replace the last error.
    const std::string reason = run.fs.last_error();
    report(run,
           format("Cannot write a packet file in %s (%s%s); %s stays for the next run.",
                  run.fs.shown_path(dir).c_str(), why_not_written(run, dir).c_str(),
                  reason.empty() ? "" : (": " + reason).c_str(), run.fs.shown_path(input).c_str()));
  }
}

void remove_input(Run& run, const std::string& input) {
  if (run.fs.remove(input)) {
    // Makes the removal last through a crash; otherwise the input could turn up again and be taken
    // in twice.
    run.fs.sync_directory(directory_of(input));
  } else {
    report(run, format("Cannot remove %s.", path_and_reason(run.fs, input).c_str()));
  }
}

// A payload the host must not get: never a cut or damaged packet for it.
// Kept for the sysop in BADLINK\ (an empty one is only logged), then the
// input goes.
void set_payload_aside(Run& run, Payload kind, const std::string& net_name,
                       std::string_view payload, const std::string& input) {
  if (kind == Payload::Empty) {
    report(run, format("Linked packet %s carries no packet; nothing to keep.", input.c_str()));
    remove_input(run, input);
    return;
  }
  const char* what =
      kind == Payload::Damaged ? "holds a damaged packet header" : "is not whole packets";
  const std::string kept = unknown_network_path(net_name);
  // Appending keeps what earlier packets have left under the same name.
  File out = File::open(run.fs, kept, OpenMode::Append, Share::DenyWrite);
  bool ok = out && out.write(payload) && out.sync();
  // close() stands before ok in the condition so that an opened file is closed even after a failed
  // write, while that failure still counts.
  ok = out && out.close() && ok;
  if (ok) {
    report(run, format("Linked packet %s %s; saved to %s", input.c_str(), what, kept.c_str()));
    remove_input(run, input);
  } else {
    report(run, format("Linked packet %s %s and cannot be saved to %s; it stays as it is.",
                       input.c_str(), what, kept.c_str()));
  }
}

constexpr char kAmbiguous[] = "cannot be told from another part";

// A part of a split packet: joined with the one waiting part that could be
// its partner, else it waits itself. A DE512 file holds no outer header, so
// only the envelope's fields tell the parts apart here.
void take_in_part(Run& run, QueueState& queue_state, const SplitPart& me, const std::string& dir,
                  std::string_view payload, const Input& input_file, const std::string& input) {
  std::vector<HeldPart> held = find_held_parts(run);
  std::vector<const HeldPart*> partners;
  for (const HeldPart& h : held)
    if (could_pair(me, h.part)) partners.push_back(&h);

  // A join with the wrong half would give the host a broken packet, so none is tried: the
  // candidates are set aside and the new part is kept apart as well.
  if (partners.size() > 1) {
    for (const HeldPart* h : partners) set_part_aside(run, h->path, h->part.part, kAmbiguous);
    if (keep_orphan(run, me.part, payload, kAmbiguous)) remove_input(run, input);
    return;
  }
  if (partners.size() == 1) {
    const HeldPart& other = *partners.front();
    // If the partner cannot be read or the halves do not join, control runs on below and this part
    // waits too.
    if (std::optional<Bytes> waiting = read_held_payload(run, other)) {
      std::optional<Bytes> joined =
          me.part == 1 ? join_parts(payload, *waiting) : join_parts(*waiting, payload);
      if (joined) {
        const Payload kind = check_payload(*joined);
        if (kind == Payload::Packets) {
          queue_inner(run, queue_state, dir, *joined, input_file, input, &other.path);
        } else {
          set_payload_aside(run, kind, me.key.net_name, *joined, input);
          // set_payload_aside returns nothing, so the missing input is the sign that the joined
          // payload was dealt with. Until then the partner has to stay, as it is needed for
          // another try.
          if (!file_exists(run.fs, input)) run.fs.remove(other.path);
        }
        return;
      }
    }
  }
  // The very part waiting already: a run cut off after it had put it there.
  for (const HeldPart& h : held) {
    if (h.part.part != me.part || h.part.outer || !same_key(h.part.key, me.key)) continue;
    // A held part that cannot be read gives an empty optional, which equals no payload, so the
    // input is not removed on its account.
    if (read_held_payload(run, h) == Bytes(payload)) {
      remove_input(run, input);
      return;
    }
  }
  std::optional<std::string> path = hold_part(run, me, payload);
  if (!path) {
    report(run, format("Cannot write a waiting part in BADLINK\\; %s stays for the next run.",
                       run.fs.shown_path(input).c_str()));
    return;
  }
  append_log(run.out, run.fs, run.network_log,
             format("+Part %u of a split linked packet waits for its other part in %s",
                    unsigned{me.part}, path->c_str()));
  // Comes last: a run cut off before this leaves both copies, and the loop above then removes the
  // input in the next run.
  remove_input(run, input);
}

}  // namespace

void take_in_linked_packet(Run& run, QueueState& queue_state, std::string_view program_path,
                           std::string_view packet_path) {
  const std::string input(packet_path);
  // A file the queue still holds may already have been delivered, and taking it in again would
  // deliver it twice.
  if (queue_state.blocked || queue_state.holds(input)) {
    report(run, format("%s stays for the next run: a commit of an earlier run is not finished.",
                       input.c_str()));
    return;
  }
  if (input.empty()) {
    report(run, "DE512 was started without a packet file; nothing taken in.");
    return;
  }
  std::optional<Input> data = read_input(run, input);
  if (!data) return;
  const std::optional<LinkEnvelope> envelope = LinkEnvelope::from(data->bytes);
  const std::string net_name = envelope->net_name();
  int chosen = find_network(run, net_name);
  // A name that matches no known network falls back to the current one, so the packet is still
  // taken in.
  if (chosen < 0) chosen = run.networks.current;
  const NetworkEntry& target = run.networks.entries[static_cast<size_t>(chosen)];
  const uint16_t sender = node_from_envelope_text(envelope->text());

  append_log(run.out, run.fs, run.network_log,
             format("+Got Linked packet for %s [via Vorlix %s 512 Method], from @%u.%s",
                    run.current_network().name().c_str(), kVersionText, unsigned{sender},
                    target.name().c_str()));
  print(run.out, "Linked packet found useing DE512.EXE...\n");

  const std::string_view inner = std::string_view(data->bytes).substr(LinkEnvelope::kSize);
  const uint16_t part = envelope->part();
  // Other numbers, such as part 0 of 0, mean a payload that came whole; check_payload then judges
  // it.
  if (envelope->parts() == 2 && (part == 1 || part == 2)) {
    // The name is upper-cased so that the key does not depend on how an envelope spells it.
    SplitPart me{{false, run.current_network().name(), dos_upper(net_name), sender}, part, {}};
    take_in_part(run, queue_state, me, target.directory(), inner, *data, input);
  } else if (const Payload kind = check_payload(inner); kind == Payload::Packets) {
    queue_inner(run, queue_state, target.directory(), inner, *data, input, nullptr);
  } else {
    set_payload_aside(run, kind, net_name, inner, input);
  }

  // Reached whatever became of the payload, but not after the early returns above. A copy that
  // exists is left alone.
  if (!file_exists(run.fs, "VORLIX.EXE")) copy_file(run, program_path, "VORLIX.EXE", 0, false);
}

}  // namespace vorlix
