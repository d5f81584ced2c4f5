// The small text-file helpers of the link upkeep and the registration: a
// search that reads a file in 159-character pieces as the host's own tools
// do, a rewrite that drops every line holding a text, and an untranslated
// copy that carries the source's date and time. A file that is rewritten is
// written whole into a work file beside it, synced, and renamed over the old
// name, so a crash leaves either the old file or the new one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hostdata/run.h"

namespace vorlix {

// Lines are read in pieces of at most this many characters (fgets of 160).
inline constexpr size_t kTextPiece = 159;

// True when an upper-cased piece of the text file holds the upper-cased
// text. A missing file holds nothing.
bool file_contains(Run& run, std::string_view path, std::string_view text);

// Writes every piece of the file that does not hold `text` (given in upper
// case) to the work file, in upper case, and puts the work file in the file's
// place. 0 on success; 1 when a file cannot be opened or written (the file is
// then as it was).
int remove_lines_containing(Run& run, std::string_view path, std::string_view work_path,
                            std::string_view text);

// Copies the source from byte `offset` on, untranslated, to the destination:
// appended to it (created when missing) and the source then removed, or in
// place of it. The destination takes the source's date and time. A missing
// source does nothing. False when the copy did not complete; the source is
// then kept.
bool copy_file(Run& run, std::string_view source, std::string_view destination, uint32_t offset,
               bool append);

// The directory part of a DOS path ("NET\WWIVNET\" of "NET\WWIVNET\P1.NET";
// "." for a bare name), for syncing a directory after a rename or removal.
std::string directory_of(std::string_view path);

// The last step of a rewrite: the work file (still open) is synced and
// closed, given the mode and, where allowed, the owner of the file at `path`
// (when there is one), then renamed over `path`, and the directory synced. False (and the
// work file removed) when any of it failed; `path` is then untouched.
bool commit_work_file(Run& run, File& work, std::string_view work_path, std::string_view path);
bool commit_work_file(Run& run, TextStream& work, std::string_view work_path,
                      std::string_view path);

// Appends one line (a line end is added) to a text file, creating it. When
// the file's last line has no line end, or the file ends in a Ctrl-Z, the
// line would be joined to it or hidden behind it: a line end is put first,
// in place of a trailing Ctrl-Z. False when the line was not written whole.
bool append_text_line(Run& run, std::string_view path, std::string_view line);

}  // namespace vorlix
