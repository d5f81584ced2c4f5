#include "linking/intake.h"

#include "console/file_helpers.h"
#include "console/output.h"
#include "console/version.h"
#include "linking/link_table.h"
#include "linking/linked_parts.h"
#include "linking/text_files.h"
#include "packets/envelope.h"
#include "packets/host_queue.h"
#include "platform/format.h"

namespace vorlix {

namespace {

void report(Run& run, const std::string& line) {
  print(run.out, line + "\n");
  append_log(run.out, run.fs, run.network_log, "!*!* " + line);
}

// The input file's bytes, or none (reported) when it cannot be read whole.
std::optional<Bytes> read_input(Run& run, const std::string& path) {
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
  if (*size < LinkEnvelope::kSize) {
    report(run, format("Linked packet %s holds no whole envelope (%llu bytes); it stays as it is.",
                       path.c_str(), static_cast<unsigned long long>(*size)));
    return std::nullopt;
  }
  std::optional<Bytes> bytes = try_allocate(run.sys, *size);
  if (!bytes || in.read(bytes->data(), bytes->size()) != bytes->size()) {
    report(run, format("Cannot read linked packet %s; nothing taken in.", path.c_str()));
    return std::nullopt;
  }
  return bytes;
}

// The joined or whole inner packet, queued with the input's removal.
void queue_inner(Run& run, const std::string& dir, std::string_view inner, const std::string& input,
                 const std::string* held) {
  HostQueue queue(run);
  bool ok = queue.add_raw(dir, inner);
  if (ok) {
    if (held) queue.remove_after_commit(*held);
    queue.remove_after_commit(input);
    ok = queue.commit();
  }
  if (!ok) {
    report(run, format("Cannot write a packet file in %s; %s stays for the next run.", dir.c_str(),
                       input.c_str()));
  }
}

void remove_input(Run& run, const std::string& input) {
  if (run.fs.remove(input)) {
    run.fs.sync_directory(directory_of(input));
  } else {
    report(run, format("Cannot remove %s.", path_and_reason(run.fs, input).c_str()));
  }
}

void take_in_part(Run& run, const SplitKey& key, uint16_t part, const std::string& dir,
                  std::string_view payload, const std::string& input) {
  const uint16_t other = part == 1 ? 2 : 1;
  const std::string self_path = held_part_path(key, part);
  const std::string other_path = held_part_path(key, other);
  if (std::optional<Bytes> held = read_held_part(run, other_path)) {
    std::optional<Bytes> joined =
        part == 1 ? join_parts(payload, *held) : join_parts(*held, payload);
    if (joined) {
      queue_inner(run, dir, *joined, input, &other_path);
      return;
    }
    set_part_aside(run, other_path, other);
  }
  if (std::optional<Bytes> same = read_held_part(run, self_path); same && *same != payload) {
    set_part_aside(run, self_path, part);
  }
  if (!hold_part(run, self_path, payload)) {
    report(run,
           format("Cannot write %s; %s stays for the next run.",
                  path_and_reason(run.fs, self_path).c_str(), run.fs.shown_path(input).c_str()));
    return;
  }
  append_log(run.out, run.fs, run.network_log,
             format("+Part %u of a split linked packet waits for its other part in %s",
                    unsigned{part}, self_path.c_str()));
  remove_input(run, input);
}

}  // namespace

void take_in_linked_packet(Run& run, std::string_view program_path, std::string_view packet_path) {
  const std::string input(packet_path);
  if (run.host_queue_blocked) {
    report(run, format("%s stays for the next run: a commit of an earlier run is not finished.",
                       input.c_str()));
    return;
  }
  if (input.empty()) {
    report(run, "DE512 was started without a packet file; nothing taken in.");
    return;
  }
  std::optional<Bytes> data = read_input(run, input);
  if (!data) return;
  const std::optional<LinkEnvelope> envelope = LinkEnvelope::from(*data);
  const std::string net_name = envelope->net_name();
  int chosen = find_network(run, net_name);
  if (chosen < 0) chosen = run.networks.current;
  const NetworkEntry& target = run.networks.entries[static_cast<size_t>(chosen)];
  const uint16_t sender = node_from_envelope_text(envelope->text());

  append_log(run.out, run.fs, run.network_log,
             format("+Got Linked packet for %s [via Vorlix %s 512 Method], from @%u.%s",
                    run.current_network().name().c_str(), kVersionText, unsigned{sender},
                    target.name().c_str()));
  print(run.out, "Linked packet found useing DE512.EXE...\n");

  const std::string_view inner = std::string_view(*data).substr(LinkEnvelope::kSize);
  const uint16_t part = envelope->part();
  if (envelope->parts() == 2 && (part == 1 || part == 2)) {
    SplitKey key{false, run.current_network().name(), dos_upper(net_name), sender};
    take_in_part(run, key, part, target.directory(), inner, input);
  } else if (!whole_packets(inner)) {
    // Never a cut packet for the host: the payload is kept for the sysop.
    const std::string kept = unknown_network_path(net_name);
    File out = File::open(run.fs, kept, OpenMode::Append, Share::DenyWrite);
    bool ok = out && out.write(inner) && out.sync();
    ok = out && out.close() && ok;
    if (ok) {
      report(run, format("Linked packet %s is not whole packets; saved to %s", input.c_str(),
                         kept.c_str()));
      remove_input(run, input);
    } else {
      report(run, format("Linked packet %s is not whole packets and cannot be saved to %s; it "
                         "stays as it is.",
                         input.c_str(), kept.c_str()));
    }
  } else {
    queue_inner(run, target.directory(), inner, input, nullptr);
  }

  if (!file_exists(run.fs, "VORLIX.EXE")) copy_file(run, program_path, "VORLIX.EXE", 0, false);
}

}  // namespace vorlix
