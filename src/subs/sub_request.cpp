#include "subs/sub_request.h"

#include "console/output.h"
#include "platform/format.h"
#include "queue/outbound.h"
#include "subs/back_issues.h"
#include "subs/rules.h"
#include "subs/sub_tables.h"

namespace vorlix {

namespace {

constexpr size_t kMaxKey = 80;  // the request key's buffer holds 81 bytes

bool already_served(const SubsState& subs, std::string_view key, uint16_t node) {
  for (const ServedRequest& r : subs.served_requests) {
    if (r.node == node && equal_ignoring_case(r.type_text, key)) return true;
  }
  return false;
}

// The refusal, queued with the other answers.
void refuse(Run& run, HostQueue& queue, uint16_t node, SubAnswer* answer) {
  NetworkEntry& net = run.current_network();
  const bool queued =
      send_ssm(run, queue,
               format("Sorry you are not allowed to subscribe to any sub hosted by @%u.%s.",
                      unsigned{net.node()}, net.name().c_str()),
               node);
  if (!queued && answer) answer->failed = true;
}

// A node list file: whether a line starts with the node's number; a
// missing file lists nobody, one that is there but cannot be read is noted
// in `failure`.
bool listed(Run& run, std::string_view path, uint16_t node, std::optional<ReadFailure>& failure) {
  const uint64_t listings_before = run.fs.listing_failures().count;
  TextStream in = TextStream::open(run.fs, path, "r");
  if (!in) {
    failure = open_failure(run, path, listings_before);
    return false;
  }
  std::string line;
  while (in.gets(line, 160)) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] >= '0' && line[i] <= '9' && leading_digits(line) == node) {
      return true;
    }
  }
  if (in.error()) failure = read_failure(run, path, in.file());
  return false;
}

// The host's subscriber list of a sub: on a WWIV 5 tree it is named as each
// request spelled the sub type (nTNCHAT.net, ntnchat.net), so a node listed
// in any spelling of the name subscribes.
bool subscribed(Run& run, const std::string& dir, const std::string& key, uint16_t node,
                std::optional<ReadFailure>& failure) {
  const std::string name = "N" + key + ".NET";
  if (name.find_first_of("*?") != std::string::npos) return listed(run, dir + name, node, failure);
  const uint64_t listings_before = run.fs.listing_failures().count;
  const std::vector<DirEntry> lists = run.fs.find(dir + name, false);
  if (const ListingFailures l = run.fs.listing_failures(); l.count != listings_before) {
    failure = ReadFailure{run.fs.shown_path(dir), l.reason};
    return false;
  }
  for (const DirEntry& e : lists) {
    if (listed(run, dir + e.name, node, failure)) return true;
    if (failure) return false;
  }
  return false;
}

// An answer that cannot be made now: said on the console and in the log,
// with the file and the reason.
void report_not_answered(Run& run, uint16_t node, const std::string& key,
                         const ReadFailure& failure, bool on_demand) {
  const std::string why = failure.text();
  print(run.out, format("\nCannot read %s; the sub request of @%u for %s is not answered.\n",
                        why.c_str(), unsigned{node}, key.c_str()));
  append_log(
      run.out, run.fs, run.network_log,
      format("!*!* Cannot read %s; the sub request of @%u for %s is not answered%s.", why.c_str(),
             unsigned{node}, key.c_str(), on_demand ? "" : "; it waits for the next run"));
}

}  // namespace

bool node_listed(Run& run, std::string_view path, uint16_t node) {
  std::optional<ReadFailure> ignored;
  return listed(run, path, node, ignored);
}

bool handle_sub_request(Run& run, SubsState& subs, HostQueue& queue, uint16_t node,
                        uint16_t sub_type, std::string_view sub_name, bool on_demand,
                        SubAnswer* answer, bool kept_request) {
  std::string key = sub_type != 0 ? std::to_string(sub_type) : std::string(sub_name);
  if (key.empty() || key.size() > kMaxKey) return true;
  std::optional<SubMatch> match = find_sub_by_type(run, subs, run.networks.current, key);
  if (!match) return true;
  const SubNetEntry& entry = subs.sub_tables.sub_nets[match->entry];
  if (!on_demand && entry.flags != 1 && entry.flags != 3) return true;
  const std::string dir = run.current_network().directory();
  // The answer's log lines wait until it is whole; from local.net they are
  // written then, for /B once it is committed.
  SubAnswer own;
  SubAnswer& a = answer ? *answer : own;
  auto not_answered = [&](const std::string& shown_key) {
    a.failed = true;
    report_not_answered(run, node, shown_key, *a.read_failure, on_demand);
    return false;
  };
  // A barred node is not told no, nor sent the sub, while its list cannot
  // be read.
  const bool barred = listed(run, dir + "DISALLOW.NET", node, a.read_failure);
  if (a.read_failure) return not_answered(key);
  if (barred) {
    refuse(run, queue, node, answer);
    return true;
  }
  key = entry.key();
  if (!on_demand) {
    // A request kept from an earlier run went to the host then, which has
    // added the node by now.
    if (!kept_request) {
      const bool listed_already = subscribed(run, dir, key, node, a.read_failure);
      if (a.read_failure) return not_answered(key);
      if (listed_already) return true;
    }
    if (already_served(subs, key, node)) return true;
    if (!run.sys.may_allocate((subs.served_requests.size() + 1) * ServedRequest::kRecordBytes)) {
      print(run.out, "\nERROR: reallocating memory aborting...");
      append_log(run.out, run.fs, run.network_log,
                 format("!*!* Not enough memory to note the sub request of @%u; not answered.",
                        unsigned{node}));
      return true;
    }
    subs.served_requests.push_back({key, node});
  }
  const size_t lines_before = a.log_lines.size();
  const HostQueue::Savepoint before = queue.savepoint();
  if (!send_back_issues(run, queue, match->sub, node, sub_type, sub_name, key, &a)) {
    send_sub_rules(run, subs, queue, match->sub, node, &a);
  }
  if (a.read_failure) {
    // Nothing of it goes out: a subscriber who got half the back issues, or
    // posts without their text, would never be sent the rest.
    queue.roll_back(before);
    a.log_lines.resize(lines_before);
    if (!on_demand) subs.served_requests.pop_back();
    return not_answered(key);
  }
  if (!answer) {
    for (const std::string& line : own.log_lines)
      append_log(run.out, run.fs, run.network_log, line);
  }
  return true;
}

bool handle_sub_request(Run& run, SubsState& subs, HostQueue& queue, const Packet& packet,
                        bool kept_request) {
  std::string_view data = packet.data;
  return handle_sub_request(run, subs, queue, packet.header.from_node(), packet.header.minor_type(),
                            data.substr(0, data.find('\0')), false, nullptr, kept_request);
}

}  // namespace vorlix
