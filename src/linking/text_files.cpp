// The text-file helpers shared by the link upkeep and the registration.
#include "linking/text_files.h"

#include "console/file_helpers.h"
#include "platform/dos_rules.h"

namespace vorlix {

namespace {

constexpr size_t kSearchBuffer = 32767;
constexpr size_t kCopyBuffer = 8300;
constexpr size_t kCopyChunk = 8192;
constexpr char kCtrlZ = 26;

// Where the file's text ends for appending: before any trailing Ctrl-Z
// bytes. Gives whether a line end is needed before new text.
struct TextEnd {
  uint64_t size = 0;       // bytes to keep
  bool needs_eol = false;  // the kept text does not end in a line feed
};

std::optional<TextEnd> text_end(File& file) {
  auto size = file.size();
  if (!size) return std::nullopt;
  TextEnd end{*size, false};
  // A Ctrl-Z ends what a text reader sees, so text after it would be lost to
  // every reader; the few a DOS editor leaves are taken off first.
  while (end.size > 0) {
    if (!file.seek(end.size - 1)) return std::nullopt;
    int c = file.read_byte();
    if (c < 0) return std::nullopt;
    if (c != kCtrlZ) {
      end.needs_eol = c != '\n';
      break;
    }
    --end.size;
  }
  return end;
}

}  // namespace

bool file_contains(Run& run, std::string_view path, std::string_view text) {
  TextStream in = open_stream_shared(run.fs, path, "rt");
  if (!in) return false;
  in.set_buffer(kSearchBuffer);
  const std::string wanted = dos_upper(text);
  std::string piece;
  while (in.gets(piece, kTextPiece + 1)) {
    if (dos_upper(piece).find(wanted) != std::string::npos) return true;
  }
  return false;
}

int remove_lines_containing(Run& run, std::string_view path, std::string_view work_path,
                            std::string_view text) {
  TextStream in = open_stream_shared(run.fs, path, "rt");
  if (!in) return 1;
  run.fs.remove(work_path);
  TextStream work = open_stream_shared(run.fs, work_path, "wt");
  if (!work) return 1;
  bool ok = true;
  std::string piece;
  while (in.gets(piece, kTextPiece + 1)) {
    std::string upper = dos_upper(piece);
    if (upper.find(text) == std::string::npos) ok = work.write(upper) && ok;
  }
  in.close();
  if (!ok || in.error()) {
    work.close();
    run.fs.remove(work_path);
    return 1;
  }
  return commit_work_file(run, work, work_path, path) ? 0 : 1;
}

bool copy_file(Run& run, std::string_view source, std::string_view destination, uint32_t offset,
               bool append) {
  if (!file_exists(run.fs, source)) return true;
  if (!append) run.fs.remove(destination);
  std::optional<std::string> buffer = try_allocate(run.sys, kCopyBuffer);
  if (!buffer) return false;

  File in = open_read_shared(run.fs, source);
  if (!in || !in.seek(offset)) return false;
  std::optional<DosFileTime> time = in.get_time();
  File out = File::open(run.fs, destination, append ? OpenMode::Append : OpenMode::Create,
                        Share::DenyWrite);
  if (!out) return false;

  bool ok = true;
  for (;;) {
    size_t got = in.read(buffer->data(), kCopyChunk);
    if (got == 0) break;
    if (!out.write(std::string_view(buffer->data(), got))) {
      ok = false;
      break;
    }
  }
  ok = ok && !in.error();
  in.close();
  // The source goes only once its bytes are on the disk.
  ok = out.sync() && ok;
  if (time) out.set_time(*time);
  ok = out.close() && ok;
  if (ok && append) ok = run.fs.remove(source);
  return ok;
}

std::string directory_of(std::string_view path) {
  const std::string_view dir = dos_directory_part(path);
  return dir.empty() ? "." : std::string(dir);
}

bool commit_work_file(Run& run, File& work, std::string_view work_path, std::string_view path) {
  bool ok = work.sync();
  ok = work.close() && ok;
  // The rewritten file keeps the mode (and, where allowed, the owner) the
  // sysop gave the old one; a new file keeps the system's default.
  if (ok && run.fs.exists(path)) run.fs.keep_mode_of(path, work_path);
  ok = ok && run.fs.rename(work_path, path);
  if (!ok) {
    run.fs.remove(work_path);
    return false;
  }
  run.fs.sync_directory(directory_of(path));
  return true;
}

bool commit_work_file(Run& run, TextStream& work, std::string_view work_path,
                      std::string_view path) {
  return commit_work_file(run, work.file(), work_path, path);
}

bool append_text_line(Run& run, std::string_view path, std::string_view line) {
  File file = File::open(run.fs, path, OpenMode::Update, Share::DenyWrite);
  if (!file) return false;
  std::optional<TextEnd> end = text_end(file);
  if (!end) return false;
  bool ok = true;
  auto size = file.size();
  if (!size) return false;
  if (end->size != *size) ok = file.resize(end->size);
  std::string text;
  if (end->needs_eol && end->size > 0) text += "\r\n";
  text += line;
  text += "\r\n";
  ok = ok && file.seek(end->size) && file.write(text) && file.flush();
  if (!ok) file.resize(end->size);  // no half line is left behind
  ok = file.sync() && ok;
  return file.close() && ok;
}

}  // namespace vorlix
