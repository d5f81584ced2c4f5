// What FILEPART\ holds, read once: every transfer by id and by network,
// sender and name, and the parts each holds, so that a part costs the same
// however many transfers wait. Kept up to date by the reassembly as it
// stores parts and begins transfers; a transfer whose end is queued (its
// file finished, or set aside for a newer version) is looked at again once
// the batch is past: gone when its index is, back in play when the batch
// was dropped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "hostdata/file_list.h"
#include "inbound/transfer_store.h"
#include "queue/host_queue.h"

namespace vorlix {

struct StoredPart {
  uint64_t size = 0;  // of the part file, its 24-byte header included
  DosFileTime time;
  // Written in this batch under its work name, which becomes its name with
  // the commit that marks its packet: a part counts for later runs only
  // once its packet is handled.
  bool pending = false;
  uint64_t batch = 0;
};

// The work name of a part, <id><nnnnn>.VL$.
std::string part_work_path(std::string_view id, uint16_t part);

struct CatalogueEntry {
  Transfer transfer;
  std::map<uint16_t, StoredPart> parts;
  std::optional<DosFileTime> index_time;
  // Where the batch that ends the transfer puts its index ("" to remove
  // it); none while the transfer is in play.
  std::optional<std::string> leaving_to;
  uint64_t leaving_batch = 0;
};

class TransferCatalogue {
 public:
  explicit TransferCatalogue(Run& run) : run_(run) {}

  // Reads FILEPART\ the first time; false when it cannot be listed or an
  // index in it cannot be read (no transfer may then be begun: it might be
  // one held already). A catalogue made for one part of a batch already
  // under way (`queue`) takes what that batch queued for FILEPART\ from it.
  bool load(const HostQueue* queue = nullptr);

  // The transfers in play for a network, sender and name, the one begun
  // first first.
  std::vector<CatalogueEntry*> in_play(HostQueue& queue, const std::string& network, uint16_t node,
                                       const std::string& name);
  CatalogueEntry& add(const Transfer& t);
  // Whether an id has any file in FILEPART\ (or is taken in this run).
  bool id_in_use(const std::string& id) const { return used_ids_.contains(id); }
  void use_id(const std::string& id) { used_ids_.insert(id); }
  void leaving(CatalogueEntry& e, std::string to) {
    e.leaving_to = std::move(to);
    e.leaving_batch = batch_;
  }
  uint64_t batch() const { return batch_; }
  // Every transfer read or begun, in id order.
  std::vector<CatalogueEntry*> all();

  // The names of finished files this batch puts in place.
  std::set<std::string>& targets() { return targets_; }

  // A record for the upload directory's list, entered with the batch.
  struct ListEntry {
    FileRecord record;
    std::string padded;
  };
  void list_entry(const std::string& list_path, ListEntry e) {
    lists_[list_path].push_back(std::move(e));
  }
  // Writes the list records of the batch into one replacement per list,
  // queued with it: due before each commit of the queue.
  bool before_commit(HostQueue& queue);

  // Whether a packet with this header brought this part into a file that an
  // earlier run finished: the packet comes again because its mark was not
  // committed. Within a run a second copy is a second delivery.
  bool finished_before(const Transfer& t, uint16_t part, const std::string& header) const;

  // The transfers refused in this run, logged once each.
  std::set<std::tuple<std::string, uint16_t, std::string>>& refused() { return refused_; }

 private:
  using Key = std::tuple<std::string, uint16_t, std::string>;
  static Key key_of(const std::string& network, uint16_t node, const std::string& name);

  Run& run_;
  bool loaded_ = false, ok_ = false;
  uint64_t batch_ = 0;  // counts the commits
  std::map<std::string, CatalogueEntry> by_id_;
  std::map<Key, std::vector<std::string>> by_key_;  // ids, in the order begun
  std::set<std::string> used_ids_;
  std::set<std::string> targets_;
  std::map<std::string, std::vector<ListEntry>> lists_;
  std::set<Key> refused_;
  std::set<std::tuple<Key, uint16_t, uint16_t, uint16_t, uint16_t, std::string>> finished_;
};

}  // namespace vorlix
