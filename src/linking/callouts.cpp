// The call-out upkeep of one network, streamed through its work file.
#include "linking/callouts.h"

#include <map>

#include "console/file_helpers.h"
#include "hostdata/contacts.h"
#include "linking/text_files.h"

namespace vorlix {

namespace {

constexpr size_t kStreamBuffer = 16383;
constexpr uint32_t kNoNode = 0x10000;  // a number too large for a node

// Where the walk stands between chunks.
struct CalloutWalk {
  bool seen_entry = false;  // an "@" came before
  bool in_number = false;   // reading the digits after it
  uint32_t node = 0;
};

// The lists do not change during the upkeep: each node is looked up once.
class LinkNodes {
 public:
  LinkNodes(Run& run, int network) : run_(run), network_(network) {}

  bool is_link_node(uint32_t node) {
    if (node >= kNoNode) return false;
    auto it = known_.find(node);
    if (it == known_.end())
      it = known_.emplace(node, node_link_marks(run_, network_, static_cast<uint16_t>(node)) != 0)
               .first;
    return it->second;
  }

 private:
  Run& run_;
  int network_;
  std::map<uint32_t, bool> known_;
};

// One chunk of the file, its ";" after the "@" of a link node blanked; true
// when one was.
bool blank_link_nodes(CalloutWalk& walk, LinkNodes& links, char* chunk, size_t got) {
  bool changed = false;
  for (size_t i = 0; i < got; ++i) {
    char c = chunk[i];
    if (walk.in_number) {
      if (c >= '0' && c <= '9') {
        if (walk.node < kNoNode) walk.node = walk.node * 10 + static_cast<uint32_t>(c - '0');
        continue;
      }
      walk.in_number = false;
    }
    if (c == '@') {
      walk.seen_entry = walk.in_number = true;
      walk.node = 0;
    } else if (c == ';' && walk.seen_entry && links.is_link_node(walk.node)) {
      chunk[i] = ' ';
      changed = true;
    }
  }
  return changed;
}

}  // namespace

void update_callouts(Run& run, int network) {
  if (network < 0 || network >= run.networks.count()) return;
  const std::string dir = run.networks.entries[static_cast<size_t>(network)].directory();
  const std::string path = dir + "CALLOUT.NET";
  const std::string work_path = dir + "TEMP$$$.NET";

  run.fs.remove(work_path);
  File in = open_read_shared(run.fs, path);
  if (!in) return;
  in.set_buffer(kStreamBuffer);
  File work = File::open(run.fs, work_path, OpenMode::Create, Share::DenyWrite);
  if (!work) return;
  work.set_buffer(kStreamBuffer);

  LinkNodes links(run, network);
  CalloutWalk walk;
  bool changed = false;
  bool ok = true;
  std::string chunk(kStreamBuffer, '\0');
  for (;;) {
    size_t got = in.read(chunk.data(), chunk.size());
    if (got == 0) break;
    if (blank_link_nodes(walk, links, chunk.data(), got)) changed = true;
    if (!work.write(std::string_view(chunk.data(), got))) {
      ok = false;
      break;
    }
  }
  ok = ok && !in.error();
  in.close();
  if (!ok || !changed) {
    // Unchanged: the file keeps its bytes and its date and time as they are.
    work.close();
    run.fs.remove(work_path);
    return;
  }
  commit_work_file(run, work, work_path, path);
}

}  // namespace vorlix
