// The walk of one analysis, inside inbound/: the class the analysis's files
// share. analysis.cpp runs the walks and gives the taken file back; walk.cpp
// reads each packet and keeps what stays for a later run; decisions.cpp
// decides what becomes of a packet by its kind (packets/packet_kinds.h);
// outputs.cpp writes what a packet leaves (packets for the host, side files,
// the link table, the statistics); commits.cpp commits them with the marks.
#pragma once

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "hostdata/run.h"
#include "inbound/services.h"
#include "inbound/taken_local.h"
#include "inbound/transfer_catalogue.h"
#include "linking/link_table.h"
#include "linking/linked_parts.h"
#include "packets/packet_kinds.h"
#include "packets/panel.h"
#include "queue/host_queue.h"

namespace vorlix {

inline constexpr uint32_t kEnvelopeSize = LinkEnvelope::kSize;
// The system writes a work or side file out every so many bytes while the
// walk goes on, so that the commit's sync finds little left to do.
inline constexpr uint64_t kWritebackBytes = 4u << 20;

// What became of a packet.
enum class Outcome {
  Keep,        // stays live for the host
  MarkQueued,  // deleted once what it caused is committed
  Waiting,     // a part of a split packet held in memory; marked later
};

class Analysis : PartWalk {
 public:
  // `receives_file_parts`: false for a run that only gives local.net back.
  Analysis(Run& run, QueueState& queue_state, const InboundServices& services,
           bool receives_file_parts)
      : run_(run),
        services_(services),
        receives_file_parts_(receives_file_parts),
        queue_state_(queue_state),
        queue_(run, queue_state),
        pairing_(run, queue_, *this),
        net_dir_(run.current_network().directory()),
        taken_(run, queue_state, net_dir_),
        began_ms_(run.sys.monotonic_ms()),
        transfers_(run) {}

  int run_all();
  // A run that stops before its analysis: the packets of ours in the taken
  // file go to a holding file, the rest back to the host.
  int set_aside_and_give_back();

 private:
  // Which file a walk is on, and what it does with it.
  enum class Input { Taken, Holding };        // LOCAL.VLN, or a holding file of ours
  enum class Mode { Analyse, SetAsideOnly };  // only what is ours is kept apart

  // analysis.cpp
  bool gather(bool take_new = true);
  int set_aside_walk(bool after_failed_commit = false);
  bool give_back();
  bool hand_back_leaving_arrivals();
  // dead_net.cpp
  int sweep_dead_net();
  void log_blocked();
  bool taken_is_held() const;

  // walk.cpp
  int walk_file(const std::string& path, uint64_t from, Input input);
  bool open_walked(const std::string& path, uint64_t from);
  int walk_packets();
  void stop_at_bad_packet(const Packet& p);
  void log_unreadable(PacketRead r, const Packet& p);
  bool handle(Packet& p, const PacketKind& kind);
  PacketRead read_what_is_needed(Packet& p, const PacketKind& kind);
  bool read_envelope_only(Packet& p);
  bool read_rest(Packet& p);
  void progress(const Packet& p);
  void poll_keyboard();
  void keep_for_next_run(const Packet& p);
  void keep_sub_request(const Packet& p);
  bool hold_copy(const Packet& p);
  void note_progress(const Packet& p);

  // decisions.cpp
  bool answers_sub_requests() const {
    return run_.settings.back_issue_count != 0 && services_.handle_sub_request;
  }
  bool counts_posts() const { return !run_.settings.packscan_log.empty() && services_.count_post; }
  Outcome dispatch(Packet& p, const PacketKind& kind);
  Outcome extra_data(Packet& p, PacketClass what);
  Outcome file_part(Packet& p, const LinkEnvelope& envelope, std::string_view payload);
  Outcome file_request(const Packet& p, const std::optional<LinkEnvelope>& envelope);
  void answer_queued_or_logged(bool queued);
  Outcome short_envelope(Packet& p);
  Outcome linked(Packet& p, int target, const SplitKey& key, uint16_t part, uint16_t parts,
                 std::string_view payload);
  Outcome split_part(Packet& p, int target, const SplitKey& key, uint16_t part,
                     std::string_view payload);
  bool hand_on(std::string_view joined, const WalkedPart& x, const WalkedPart* partner) override;
  void mark_later(const WalkedPart& x) override;
  bool mark_now(const WalkedPart& x) override;
  void keep_unheld(const WalkedPart& x) override;
  Outcome unknown_network(std::string_view name, std::string_view payload);
  Outcome set_payload_aside(std::string_view name, std::string_view payload, Payload kind);
  Outcome information_reply(const Packet& p);

  // outputs.cpp
  void show_linked_to(int target);
  void delivered(int target, uint16_t from_node, uint16_t node);
  void write_last_system(int target, uint16_t node);
  void note_link(int target, uint16_t from_node, uint16_t node);
  bool queue_for(int target, std::string_view packets);
  void count_for(int target, uint32_t length);
  bool mark_now(uint64_t after_header, const PacketHeader& header);
  void note_mark(const Packet& p);
  bool side_write(const std::string& path, std::string_view bytes);
  void sync_side_files();
  void statistics();

  // commits.cpp
  // `handing_over`: the last commit of the taken file, which goes back to
  // the host as local.net (its marks need not wait for the disk).
  bool commit(bool final_commit, bool handing_over = false);
  bool commit_now(HostQueue::Settle when = HostQueue::Settle::Now);
  bool queue_taken_record();
  bool fail_commit();

  Run& run_;
  const InboundServices& services_;
  const bool receives_file_parts_;
  QueueState& queue_state_;
  HostQueue queue_;
  SplitPairing pairing_;
  std::string net_dir_;
  TakenFile taken_;
  int64_t began_ms_;             // the give-back's rounds are counted from here
  TransferCatalogue transfers_;  // FILEPART\, read once for the walk
  std::string path_;             // the file being walked
  // A walk of the taken file ends where the file ended when it began: a
  // writer that opened local.net before it was taken may go on adding.
  uint64_t walk_limit_ = UINT64_MAX;
  File local_;
  Input input_ = Input::Taken;
  Mode mode_ = Mode::Analyse;
  // In the set-aside walk after a failed commit: it stops before a live sub
  // add request (set_aside_walk), and the walk ends there.
  bool stop_at_sub_requests_ = false;
  bool walk_stopped_ = false;
  uint32_t kept_in_file_ = 0;  // live packets of ours a holding file keeps
  uint64_t walked_to_ = 0;     // the end of the last packet handled
  uint64_t last_at_ = 0;
  std::string last_header_;
  ProgressPace pace_;

  uint32_t live_total_ = 0, live_index_ = 0;
  uint32_t local_count_ = 0, file_part_count_ = 0;
  uint64_t local_bytes_ = 0, file_part_bytes_ = 0;
  std::vector<uint32_t> net_count_;
  std::vector<uint64_t> net_bytes_;
  unsigned delay_factor_ = 0;
  uint32_t marks_queued_ = 0;

  // Links learned in this run: LINKNETS.NET is searched once for each.
  std::set<std::tuple<int, uint16_t, uint16_t>> links_noted_;
  // Lines learned since the last commit, written once it is done.
  std::vector<std::pair<std::string, LinkEntry>> learned_;
  std::set<int> last_system_checked_;
  std::set<std::string> unwritable_;  // directories already reported
  std::map<std::string, File> side_files_;
  std::map<std::string, uint64_t> unwritten_;  // bytes since the last writeback, by file
  bool envelope_only_ = false;                 // the packet's data holds only its envelope so far
};

}  // namespace vorlix
