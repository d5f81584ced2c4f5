// Requests answered once a run.
#include "fileserv/fileserv_state.h"

#include "fileserv/send_parts.h"
#include "platform/format.h"

namespace vorlix {

std::optional<FileServState::Outcome> FileServState::earlier(const Key& key) const {
  const auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  return answers_.at(it->second).outcome;
}

void FileServState::note(const Key& asked, const Key& answer, Outcome outcome) {
  keys_[asked] = answer;
  keys_[answer] = answer;
  answers_[answer].outcome = outcome;
}

bool FileServState::first_repeat(const Key& key) {
  Answer& a = answers_.at(keys_.at(key));
  if (a.repeat_logged) return false;
  a.repeat_logged = true;
  return true;
}

bool answer_once(Run& run, FileServState& state, HostQueue& queue, const FileServState::Key& asked,
                 std::string_view what,
                 const std::function<Served(FileServState::Key& answer)>& serve) {
  std::optional<FileServState::Outcome> outcome = state.earlier(asked);
  if (!outcome) {
    FileServState::Key answer = asked;
    const Served served = serve(answer);
    if (served != Served::Repeat) {
      const auto first = served == Served::Answered ? FileServState::Outcome::Answered
                                                    : FileServState::Outcome::Waits;
      state.note(asked, answer, first);
      return served == Served::Answered;
    }
    outcome = state.earlier(answer);
    state.note(asked, answer, *outcome);
  }
  // A repeat of one that waits stays silent: it is logged in the run that
  // answers the first.
  if (*outcome == FileServState::Outcome::Answered && state.first_repeat(asked)) {
    // With the commit that marks it, as the answer's own lines go.
    log_after_commit(
        run, queue,
        format("-* %.*s requested by @%u again in this run; only the first request "
               "is answered *-",
               static_cast<int>(what.size()), what.data(), unsigned{std::get<1>(asked)}));
  }
  return *outcome == FileServState::Outcome::Answered;
}

}  // namespace vorlix
