// Fuzz target: a sequence of received file parts and the place that holds
// them between runs. Input: a byte choosing the state of the upload
// directory's list (good, missing, empty, without its header record, with a
// count larger than its records), then parts, each a flags byte (the name:
// one of a few, with two sharing a base and some built to escape, or a piece
// of the input; an envelope built from the fields or taken raw from a piece;
// a payload of 32000 bytes, empty, or a piece; the sender, node 5 or 6; the
// file's time, one of two), the part and part-count bytes and the payload
// piece. Every fourth part is committed with the one after it.
//
// Every part is taken (the file system does not fail here); nothing is
// written outside the upload directory, FILEPART\ and BADLINK\ but the
// list, the network log and the host's packet files; FILEPART\ holds
// exactly the transfers and parts a model of the rules says (one transfer
// per sender and name as sent, a part by its number, a second copy replacing
// the first, another part count or file time starting a new transfer and
// setting the old one aside, a file finished once every part is there, one
// larger than MAXFILE= refused into BADLINK\);
// every finished file's bytes stand in the upload directory, each listed
// once; what is set aside is all in BADLINK\.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "fuzz/fuzz_support.h"
#include "inbound/file_part.h"
#include "platform/format.h"
#include "queue/host_queue.h"
#include "tests/support/file_lists.h"
#include "tests/support/packet_files.h"

namespace vorlix::fuzz {

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kNames[] = {"FOO.ZIP", "FOO.TXT",    "..\\X.BIN",
                                  "CON",     "A B     .C", "LONG.TMP"};

Fixture& fixture() {
  static Fixture f(HostTreeOptions{}, [](HostTree& t) {
    t.network("TestNet", 1);
    file_directory(t, "Uploads", "UPLOADS", "FILES\\UPLOADS", {});
  });
  return f;
}

std::string uploads_dir(HostTree& t) {
  return t.name("FILES\\UPLOADS");
}

// Every file of the tree and its bytes.
std::map<std::string, Bytes> snapshot(HostTree& t) {
  std::map<std::string, Bytes> files;
  for (const auto& e : stdfs::recursive_directory_iterator(t.root())) {
    if (!e.is_regular_file()) continue;
    const std::string rel = stdfs::relative(e.path(), t.root()).string();
    files[rel] = t.read_file(rel);
  }
  return files;
}

bool may_change(HostTree& t, const std::string& rel) {
  const std::string up = uploads_dir(t) + "/";
  if (rel.compare(0, up.size(), up) == 0) return true;
  if (rel == file_list_file(t, "UPLOADS") || rel == t.gfiles_file("NETDAT0.LOG")) return true;
  for (const char* held : {"FILEPART", "BADLINK"}) {
    const std::string dir = t.name(held) + "/";
    if (rel.compare(0, dir.size(), dir) == 0) return true;
  }
  const std::string net = t.net_dir(0) + "/";
  if (rel.compare(0, net.size(), net) != 0) return false;
  const std::string name = dos_lower(rel.substr(net.size()));
  return name.size() > 5 && name[0] == 'p' && name.substr(name.size() - 4) == ".net";
}

Bytes payload_of(uint8_t kind, std::string_view piece, uint8_t seed) {
  if (kind == 1) {
    Bytes b(32000, '\0');
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(seed + i % 253);
    return b;
  }
  return kind == 2 ? Bytes() : Bytes(piece);
}

void reset(HostTree& t, uint8_t list_state) {
  std::error_code ec;
  stdfs::remove_all(t.path(uploads_dir(t)), ec);
  t.make_dir(uploads_dir(t));
  for (const std::string& f : host_packet_files(t, t.net_dir(0))) t.remove(f);
  t.remove(t.gfiles_file("NETDAT0.LOG"));
  for (const char* held : {"FILEPART", "BADLINK"}) {
    stdfs::remove_all(t.path(t.name(held)), ec);
  }
  const Bytes older = file_record({"OLD.TXT", "", "older"});
  switch (list_state) {
    case 0:
      write_file_list(t, "UPLOADS", file_list_header(1) + older);
      break;
    case 1:
      t.remove(file_list_file(t, "UPLOADS"));
      break;
    case 2:
      write_file_list(t, "UPLOADS", "");
      break;
    case 3:
      write_file_list(t, "UPLOADS", older);
      break;
    default:
      write_file_list(t, "UPLOADS", file_list_header(40) + older + "tail");
      break;
  }
}

}  // namespace

std::vector<Bytes> seeds() {
  // Pieces before the payload: the name (flags & 7 == 6), the raw envelope
  // (flags & 8).
  auto part = [](uint8_t flags, uint8_t number, uint8_t parts, std::string_view payload = {},
                 const Bytes& before = {}) {
    return byte(flags) + byte(number) + byte(parts) + before + piece(payload);
  };
  return {
      byte(0) + part(0, 1, 1, "hello"),
      byte(1) + part(0x10, 1, 3) + part(0x10, 2, 3) + part(0, 3, 3, "end"),
      byte(0) + part(0x11, 1, 2) + part(0x11, 1, 2) + part(0x01, 2, 2, "x") + part(0, 2, 2, "y"),
      byte(2) + part(0x12, 2, 3) + part(0x02, 1, 1, "") + part(0x03, 0, 0, "zero"),
      byte(3) + part(0x04, 1, 1, "odd name") + part(0x05, 1, 1, "tmp"),
      byte(4) + part(0x06, 1, 1, "", piece("..\\..\\ESCAPE")) +
          part(0x08, 0, 0, "raw",
               piece(Bytes(16, 'N') + "RAW.TXT" + Bytes(65, '\0') + word(1) + word(1))),
      byte(0) + part(0, 1, 1, "same") + part(0, 1, 1, "same"),
      byte(0) + part(0x10, 3, 3) + part(0x50, 1, 3) + part(0x10, 1, 3) + part(0, 2, 3, "two") +
          part(0x40, 2, 3, "6") + part(0x50, 3, 3),
      byte(0x80) +
          piece("VORLIX transfer 1\nnetwork=TestNet\nnode=9\nname=41\nparts=1\n"
                "time=0000,0000\nend\n") +
          piece("x") + part(0, 1, 1, "after a foreign index"),
      byte(0x81) + piece("VORLIX transfer 1\nnetwork=\n") + piece("") + part(0x10, 2, 2),
      byte(0) + part(0x10, 1, 2) + part(0x90, 1, 2) + part(0x80, 2, 2, "new") +
          part(0x30, 1, 1, Bytes(32001, 'x')),
  };
}

}  // namespace vorlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlix;
  using namespace vorlix::fuzz;
  Fixture& fx = fixture();
  HostTree& tree = fx.tree;
  Pieces in(std::string_view(reinterpret_cast<const char*>(data), size));
  const uint8_t first = in.byte();
  const uint8_t list_state = first % 5;
  reset(tree, list_state);
  // A damaged index and a part of it, as another program might leave them:
  // read past, never taken for a transfer of the senders here (node 9).
  if (first & 0x80) {
    tree.write_file(tree.name("FILEPART") + "/" + tree.name("ZZZ.VLT"), in.piece());
    tree.write_file(tree.name("FILEPART") + "/" + tree.name("ZZZ00001.VLP"), in.piece());
  }
  const std::map<std::string, Bytes> before = snapshot(tree);

  TestRun test(tree);
  load_for_services(test);
  Run& run = test.run();
  run.settings.verbose = false;

  struct Held {
    uint16_t parts = 0;
    DosFileTime time;
    std::map<uint16_t, Bytes> parts_held;
  };
  std::map<std::pair<uint16_t, std::string>, Held> model;
  std::vector<Bytes> finished;
  size_t set_aside_files = 0;
  QueueState run_queue;
  std::optional<HostQueue> queue;
  for (int n = 0; n < 12 && !in.done(); ++n) {
    const uint8_t flags = in.byte();
    const uint8_t number = in.byte(), count = in.byte();
    std::string name = (flags & 7) < 6 ? kNames[flags & 7] : std::string(in.piece());
    const uint16_t from = (flags & 0x40) ? 6 : 5;
    const DosFileTime time =
        (flags & 0x80) ? DosFileTime{0x1234, 0x5A97} : DosFileTime{0x6C21, 0x5A96};
    LinkEnvelope envelope;
    if (flags & 8) {
      Bytes raw(in.piece());
      raw.resize(LinkEnvelope::kSize, '\0');
      envelope.raw = raw;
    } else {
      envelope.set_net_name("TESTNET");
      envelope.set_file_name(name);
      envelope.set_text("fuzzed");
      envelope.set_part(number);
      envelope.set_parts(count);
      envelope.set_file_time(time);
    }
    const Bytes payload = payload_of((flags >> 4) & 3, in.piece(), static_cast<uint8_t>(n));
    PacketHeader header;
    header.set_from_node(from);
    header.set_from_user(7);
    header.set_date(static_cast<uint32_t>(n + 1));  // every packet a packet of its own
    header.set_main_type(10);
    header.set_minor_type(515);
    header.set_length(static_cast<uint32_t>(LinkEnvelope::kSize + payload.size()));

    // The model of what is held.
    const uint16_t part = envelope.part(), parts = envelope.parts();
    if (part != 0 && part <= parts && payload.size() <= 32000) {
      const auto key = std::make_pair(from, envelope.file_name());
      auto it = model.find(key);
      if (it != model.end() &&
          (it->second.parts != parts || !(it->second.time == envelope.file_time()))) {
        set_aside_files += 1 + it->second.parts_held.size();
        model.erase(it);
        it = model.end();
      }
      // A transfer larger than MAXFILE= (64 MiB unless set) is refused, its
      // part put in BADLINK\ whole.
      const bool refused = it == model.end() && uint64_t{parts} * 32000 > (uint64_t{65536} << 10);
      if (refused) ++set_aside_files;
      if (refused) {
      } else if (it == model.end()) {
        it = model.emplace(key, Held{parts, envelope.file_time(), {}}).first;
      }
      if (!refused) it->second.parts_held[part] = payload;
      if (!refused && it->second.parts_held.size() == parts) {
        Bytes whole;
        for (const auto& [k, bytes] : it->second.parts_held) whole += bytes;
        finished.push_back(whole);
        model.erase(it);
      }
    }

    if (!queue) queue.emplace(run, run_queue);
    FUZZ_CHECK(receive_file_part(run, *queue, header, envelope, payload),
               "part " + std::to_string(n) + " of " + hex(name) + " not taken");
    if (n % 4 != 3) {
      FUZZ_CHECK(queue->commit(), std::string("commit"));
      queue.reset();
    }

    size_t indexes = 0, part_files = 0, want_parts = 0;
    for (const std::string& f : tree.list_dir(tree.name("FILEPART"))) {
      // The foreign files, where they were put; else ZZZ is an id like any.
      if ((first & 0x80) && dos_upper(f).starts_with("ZZZ")) continue;
      if (dos_upper(f).ends_with(".VLT")) ++indexes;
      if (dos_upper(f).ends_with(".VLP")) ++part_files;
    }
    for (const auto& [k, h] : model) want_parts += h.parts_held.size();
    if (!queue) {
      FUZZ_CHECK(indexes == model.size() && part_files == want_parts,
                 format("FILEPART holds %zu transfers and %zu parts, not %zu and %zu", indexes,
                        part_files, model.size(), want_parts));
    }
  }
  if (queue) FUZZ_CHECK(queue->commit(), std::string("commit"));
  FUZZ_CHECK(tree.list_dir(tree.name("BADLINK")).size() == set_aside_files,
             format("%zu files set aside, not %zu", tree.list_dir(tree.name("BADLINK")).size(),
                    set_aside_files));
  // Every finished file's bytes stand in the upload directory.
  std::vector<Bytes> present;
  for (const std::string& f : tree.list_dir(uploads_dir(tree)))
    present.push_back(tree.read_file(uploads_dir(tree) + "/" + f));
  for (const Bytes& f : finished)
    FUZZ_CHECK(std::find(present.begin(), present.end(), f) != present.end(),
               format("a finished file of %zu bytes is missing", f.size()));

  const Bytes list = tree.read_file(file_list_file(tree, "UPLOADS"));
  if (list_state != 3 && list_state != 4 && !(list.empty() && finished.empty())) {
    FUZZ_CHECK(
        list.size() % 144 == 0 && list.size() >= 144 && le32(list, 140) == list.size() / 144 - 1,
        format("count %u in a list of %zu bytes", le32(list, 140), list.size()));
    const size_t older = list_state == 0 ? 1 : 0;
    FUZZ_CHECK(le32(list, 140) == finished.size() + older,
               format("%u files listed, %zu finished", le32(list, 140), finished.size()));
  }
  if (first & 0x80) {
    const std::string zzz = tree.name("FILEPART") + "/" + tree.name("ZZZ.VLT");
    FUZZ_CHECK(tree.read_file(zzz) == before.at(zzz), std::string("a foreign index was changed"));
  }
  for (const auto& [rel, bytes] : snapshot(tree)) {
    const auto it = before.find(rel);
    if (it != before.end() && it->second == bytes) continue;
    FUZZ_CHECK(may_change(tree, rel), "written outside the upload directory: " + rel);
  }
  for (const auto& [rel, bytes] : before) {
    if (!tree.exists(rel)) FUZZ_CHECK(may_change(tree, rel), "removed: " + rel);
  }
  return 0;
}
