// Fuzz target: a sequence of received file parts. Input: a byte choosing the
// state of the upload directory's list (good, missing, empty, without its
// header record, with a count larger than its records), then parts, each a
// flags byte (the name: one of a few, with two sharing a base and some built
// to escape, or a piece of the input; an envelope built from the fields or
// taken raw from a piece; a payload of 32000 bytes, empty, or a piece), the
// part and part-count bytes and the payload piece.
//
// Every part is taken (the file system does not fail here); nothing is
// written outside the upload directory but its list, the network log and the
// host's packet files; a part file holds exactly what a model of the rules
// says (a part goes on only at (part - 1) x 32000 bytes, a part 1 starts
// over, a part already there is not added again); a finished file's bytes
// stand in the upload directory; the list stays whole records, its count no
// more than it holds.
#include <algorithm>
#include <filesystem>
#include <map>

#include "fuzz/fuzz_support.h"
#include "inbound/file_part.h"
#include "packets/host_queue.h"
#include "platform/format.h"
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
  };
}

}  // namespace vorlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlix;
  using namespace vorlix::fuzz;
  Fixture& fx = fixture();
  HostTree& tree = fx.tree;
  Pieces in(std::string_view(reinterpret_cast<const char*>(data), size));
  const uint8_t list_state = in.byte() % 5;
  reset(tree, list_state);
  const std::map<std::string, Bytes> before = snapshot(tree);

  TestRun test(tree);
  load_for_services(test);
  Run& run = test.run();
  run.settings.verbose = false;

  std::map<std::string, Bytes> model;  // what each part file must hold
  std::vector<Bytes> finished;
  for (int n = 0; n < 12 && !in.done(); ++n) {
    const uint8_t flags = in.byte();
    const uint8_t number = in.byte(), count = in.byte();
    std::string name = (flags & 7) < 6 ? kNames[flags & 7] : std::string(in.piece());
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
      envelope.set_file_time({0x6C21, 0x5A96});
    }
    const Bytes payload = payload_of((flags >> 4) & 3, in.piece(), static_cast<uint8_t>(n));
    PacketHeader header;
    header.set_from_node(5);
    header.set_from_user(7);
    header.set_main_type(10);
    header.set_minor_type(515);
    header.set_length(static_cast<uint32_t>(LinkEnvelope::kSize + payload.size()));

    // The model of the part file.
    const std::string local = upload_file_name(envelope.file_name());
    const std::string base = local.substr(0, local.find('.'));
    const uint16_t part = envelope.part(), parts = envelope.parts();
    bool takes = false;
    if (part != 0 && part <= parts) {
      Bytes& held = model[base];
      const uint64_t at = uint64_t{part - 1u} * 32000;
      if (part == 1) {
        held = payload;
        takes = true;
      } else if (held.size() == at) {
        held += payload;
        takes = true;
      } else if (held.size() == at + payload.size() &&
                 held.compare(held.size() - payload.size(), payload.size(), payload) == 0) {
        takes = true;
      }
      if (takes && part == parts) {
        finished.push_back(held);
        model.erase(base);
      }
    }

    HostQueue queue(run);
    FUZZ_CHECK(receive_file_part(run, queue, header, envelope, payload),
               "part " + std::to_string(n) + " of " + hex(name) + " not taken");
    FUZZ_CHECK(queue.commit(), std::string("commit"));

    for (const auto& [b, held] : model) {
      const Bytes got = tree.read_file(uploads_dir(tree) + "/" + b + ".TMP");
      FUZZ_CHECK(got == held, format("part file %s holds %zu bytes, not %zu", hex(b).c_str(),
                                     got.size(), held.size()));
    }
  }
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
