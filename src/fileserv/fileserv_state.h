// What the file services took in during one run, so that a request that
// comes again in the same run (twenty copies of it in one local.net) gets
// one answer: the driver makes it for the run and hands it to every
// analysis. Never saved.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "hostdata/run.h"
#include "queue/host_queue.h"

namespace vorlix {

class FileServState {
 public:
  enum class Outcome {
    Answered,  // sent, refused or told why not: a repeat is marked deleted
    Waits,     // could not be served now: a repeat waits with it
  };
  // A request by the current network, the asking node and what it asks
  // for: "+" for the file list, "name <padded name>" for a file, and
  // "file <path>" for the file a request found, which every request that
  // finds it shares.
  using Key = std::tuple<int16_t, uint16_t, std::string>;

  // How the first request of the key went in this run; none for a first.
  std::optional<Outcome> earlier(const Key& key) const;
  // The request's outcome, under its own key and under the key of what it
  // found.
  void note(const Key& asked, const Key& answer, Outcome outcome);
  // True once for each answer: all the repeats of it get one log line.
  bool first_repeat(const Key& key);

 private:
  struct Answer {
    Outcome outcome = Outcome::Answered;
    bool repeat_logged = false;
  };
  std::map<Key, Key> keys_;
  std::map<Key, Answer> answers_;
};

// What a service made of a first request.
enum class Served {
  Answered,  // queued (the file, a refusal, a notice)
  Waits,     // cannot be served now (logged): the packet stays for a later run
  Repeat,    // it found what this run answered the node with already
};

// Serves the request once in the run: `serve` runs for the first request of
// `asked`, and may set `answer` to the key of what it found. A repeat is
// answered as the first was (marked deleted, or kept while the first
// waits), not served again; the first repeat of each answer given gets the
// log line "-* <what> requested by @<node> again in this run; only the first
// request is answered *-" with the commit. True when the packet is handled.
bool answer_once(Run& run, FileServState& state, HostQueue& queue, const FileServState::Key& asked,
                 std::string_view what,
                 const std::function<Served(FileServState::Key& answer)>& serve);

}  // namespace vorlix
