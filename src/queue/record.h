// The intent record: what a commit must do once its packet files are in the
// host's queue, written before the first of its steps so that a run cut off
// in the middle is finished by the next start. This file owns the record's
// text (the codec, every version still read) and its files: written under
// the work name VORLIX.JN$, synced with what it names, renamed to a name of
// its own, "<n>.VLC" (n in 8 digits, counting up in the order the commits
// are made), dropped once every step is on the disk. A record is never
// replaced: a commit whose record stays (a step failed) keeps it while
// later commits write records of their own. The versions before kept one
// record, VORLIX.JNL, which a later commit could write over; one left by
// them is rolled forward before every numbered one.
//
//   VORLIX commit 5
//   rename=<work file>            each work file, then where it goes
//   to=<P<unique>.NET>
//   marks=<file>                  runs of packets to mark deleted that
//   then=<name>                   follow each other (the name the file may
//   run=<first> <count> <sum>     have become), their headers' sum (16 hex)
//   remove=<file>
//   place=<file>                  put under a name only while that name is
//   as=<name>                     free, else set aside in BADLINK
//   replace=<work file>           a host file rewritten whole through its
//   over=<file>                   work file
//   patch=<file>                  bytes written at an offset of a file (read
//   at=<offset>                   and done; no commit writes them now)
//   bytes=<hex>
//   append=<file>                 bytes appended once after the size the
//   size=<size before>            file had (a learned line)
//   bytes=<hex>
//   write=<file>                  a small file written whole (a tally, how
//   bytes=<hex>                   far a taken local.net is committed)
//   absorb=<file>                 a file's bytes put after the size another
//   into=<file>                   had, then the file removed (a local.net
//   at=<size before>              that came while one was taken)
//   end
//
// Versions 2 to 4 are read too: the same steps, fewer kinds of them (no
// "then=" name; version 2 and 3 hold a mark for each packet,
//   mark=<file>  at=<offset after its header>  header=<48 hex digits>
// on three lines, not runs). The record of marks left to the cache,
// VORLIX.JNM, has the same lines and "boot=<id>" (see sync_policy.h).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostdata/run.h"

namespace vorlix {

// What a commit must do, as the intent record holds it.
struct Intent {
  std::vector<std::pair<std::string, std::string>> renames;  // work file, P<unique>.NET
  struct Mark {
    std::string path;
    uint64_t after_header = 0;
    std::string header;  // 24 bytes
  };
  std::vector<Mark> marks;
  // Packets that follow each other from `first` (an offset after a header),
  // `count` of them, whose headers make `sum` (header_run_sum).
  struct MarkRun {
    std::string path;
    std::string then;  // the name the file may have become; none when empty
    uint64_t first = 0, count = 0, sum = 0;
  };
  std::vector<MarkRun> mark_runs;
  std::vector<std::string> removes;
  std::vector<std::pair<std::string, std::string>> places;
  std::vector<std::pair<std::string, std::string>> replaces;  // work file, the file it replaces
  struct Patch {
    std::string path;
    uint64_t at = 0;
    std::string bytes;
  };
  std::vector<Patch> patches;  // bytes at an offset
  std::vector<Patch> appends;  // bytes after the size the file had (at)
  std::vector<std::pair<std::string, std::string>> writes;  // a small file written whole
  struct Absorb {
    std::string from, into;
    uint64_t at = 0;
  };
  std::vector<Absorb> absorbs;
  // In a record of marks left to reach the disk: the start of the system
  // they were written in ("boot=<id>").
  std::string boot;

  // Whether any step but the marks is to be done (a commit of marks alone
  // writes no record).
  bool has_steps() const;
};

inline constexpr char kIntentHeading[] = "VORLIX commit 5";

// Runs of marks as the record holds them: the file they are in (and the
// name it may become), then a line for each run.
void append_marks_of_file(std::string& text, std::string_view path, std::string_view then);
void append_mark_run(std::string& text, uint64_t first, uint64_t count, uint64_t sum);

// The record's text; its marks as `marks` already holds them (a commit
// builds them as runs, straight from the marks it holds).
std::string intent_text(const Intent& in, std::string_view marks);
// None unless the text is a whole record of a version still read (it is
// renamed into place only once written and synced, so a torn one means
// another program wrote it).
std::optional<Intent> parse_intent(std::string_view text);

// The files a record's steps read or change (its work files, marked files
// and the names they may become, files removed, placed, replaced, written,
// appended to, absorbed), upper case: while the record stays, no other
// commit may change them and no sweep may take them.
std::set<std::string> files_covered(const Intent& in);
// Of those, the ones the record only appends lines to. Appends of two
// commits to one file need not wait for each other: each line goes where
// its record put it, or, where another stands there, at the end.
std::set<std::string> files_only_appended(const Intent& in);

// The record files on the disk in the order their commits were made: a
// VORLIX.JNL of the versions before first, then by number.
std::vector<std::string> records_on_disk(Run& run);
// The number after the highest of the records on the disk.
uint32_t next_record_number(Run& run);
// The files covered by every record on the disk, upper case; one that
// cannot be read counts as covering nothing here (the start-up stops the
// queue for it).
std::set<std::string> files_named_by_records(Run& run);

// The record under its work name, not yet synced: it reaches the disk with
// what it names, through the handle `kept` gets, and takes its own name
// only after that (publish_intent, which gives the name it took, the first
// free one from `number` on, and counts `number` past it).
bool stage_intent(Run& run, const Intent& in, std::string_view marks, PendingSync* kept);
std::optional<std::string> publish_intent(Run& run, uint32_t& number);
void drop_intent(Run& run, const std::string& name);
// The text of a record file; none when it is not there or cannot be read.
std::optional<std::string> read_record_text(Run& run, const char* name);

}  // namespace vorlix
