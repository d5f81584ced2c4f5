// The post tally: one file "L<key>.$$$" in the BBS main directory per sub
// type that posts passed through, two text lines, the number of posts and the
// sum of their packet lengths ("%u\n%ld"). The key is the sub type number in
// decimal (main types 3 and 5) or the sub type name that leads the data of
// main type 26; it is upper-cased, cut at the first character a DOS name
// cannot hold and to 7 characters, so that the name never leaves the main
// directory and stays 8.3. The extended post log reads and deletes the files,
// with the tallies commits keep for it in one file of ours (kCommittedTallies).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/run.h"
#include "queue/host_queue.h"
#include "subs/subs_state.h"

namespace vorlix {

// Counts a post (main type 3, 5 or 26) for its tally file. The counts are
// kept for the run (subs.pending_tallies) and added to the files by
// flush_post_tallies, or once more than kPendingTallies sub types are held.
void count_post(Run& run, SubsState& subs, uint16_t main_type, uint16_t minor_type, uint32_t length,
                std::string_view data);
// Adds what was counted to the tally files (created when missing; one that
// cannot be read is started afresh, one that cannot be written loses the
// count) and forgets it. The analysis calls it at its end on every way out;
// write_extended_logs calls it first.
void flush_post_tallies(Run& run, SubsState& subs);
inline constexpr size_t kPendingTallies = 1024;
// The same through a commit: what was counted goes, with the commit that
// covers the packets it was counted from, into a file of that commit's own
// ("<unique>.VLY" in the BBS main directory, kCommittedTallyExt), so that
// a run cut off and resumed counts each post once, and a commit whose
// record stays holds no other commit's tallies. The post log takes these
// files with the tally files, in one commit with its rows.
void queue_post_tallies(Run& run, SubsState& subs, HostQueue& queue);
// A commit's tallies: a line "<tally file name> <posts> <bytes>" per sub
// type. VORLIX.TAL, which the versions before rewrote whole with every
// commit, holds the same lines and is read too.
inline constexpr char kCommittedTallyExt[] = ".VLY";
inline constexpr char kCommittedTallyPattern[] = "*.VLY";
inline constexpr char kCommittedTallies[] = "VORLIX.TAL";
// What those files hold, by tally file name; lines that do not name a
// tally file are passed over. A file a commit record still names is not
// read (its commit is not done: it is written again when it is). `files`,
// when given, takes the names of the files read.
std::map<std::string, Tally> read_committed_tallies(Run& run,
                                                    std::vector<std::string>* files = nullptr);

// The tally file's name for a key, or none when nothing of the key can name
// a file.
std::optional<std::string> tally_file_name(std::string_view key);
inline constexpr char kTallyPattern[] = "L*.$$$";

// The tally with that many posts and bytes more (the count stops at 65535).
Tally added(Tally t, uint16_t count, uint32_t bytes);
// The figures of a tally file; none when it cannot be read.
std::optional<Tally> read_tally(Run& run, std::string_view path);

}  // namespace vorlix
