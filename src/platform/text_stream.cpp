// DOS text mode over a buffered File, byte for byte as the DOS C runtime
// reads and writes the host's text files.
#include "platform/dos_fs.h"

namespace vorlix {

namespace {

constexpr int kCtrlZ = 26;

// `valid` stays false until the whole mode text is accepted; the other fields mean nothing before
// that.
struct ModeText {
  bool valid = false;
  OpenMode mode = OpenMode::Read;
  Share share = Share::DenyNone;
  bool binary = false;
};

ModeText parse_mode(std::string_view text) {
  ModeText m;
  if (text.empty()) return m;
  bool plus = false;
  // The order after the first letter is free, so "r+t" and "rt+" are the same mode.
  for (char c : text.substr(1)) {
    if (c == '+') {
      plus = true;
    } else if (c == 'b') {
      m.binary = true;
    } else if (c != 't') {
      return m;
    }
  }
  switch (text.front()) {
    case 'r':
      m.mode = plus ? OpenMode::ReadWrite : OpenMode::Read;
      break;
    case 'w':
      m.mode = OpenMode::Create;
      break;
    case 'a':
      m.mode = OpenMode::Append;
      break;
    default:
      return m;
  }
  // "rt" shares with everyone, while "r+t", "w" and "a" keep other writers out.
  bool writes = text.find_first_of("wa+") != std::string_view::npos;
  m.share = writes ? Share::DenyWrite : Share::DenyNone;
  m.valid = true;
  return m;
}

}  // namespace

TextStream TextStream::open(DosFs& fs, std::string_view dos_path, std::string_view mode) {
  TextStream ts;
  ModeText m = parse_mode(mode);
  if (!m.valid) return ts;
  ts.file_ = File::open(fs, dos_path, m.mode, m.share);
  ts.binary_ = m.binary;
  return ts;
}

int TextStream::raw_getc() {
  if (ahead_ >= 0) {
    int c = ahead_;
    ahead_ = -1;
    return c;
  }
  return file_.read_byte();
}

int TextStream::getc() {
  // Comes before the checks for binary and for the end, so a pushed-back character is returned
  // untranslated, even after Ctrl-Z.
  if (pushed_ >= 0) {
    int c = pushed_;
    pushed_ = -1;
    return c;
  }
  if (binary_) return file_.read_byte();
  if (eof_) return -1;
  int c = raw_getc();
  if (c == kCtrlZ) {
    eof_ = true;
    return -1;
  }
  if (c == '\r') {
    int next = raw_getc();
    if (next == '\n') return '\n';
    // A lone CR is returned as it is and the byte after it waits. In "\r\r\n" the second CR waits
    // here and pairs with the LF on the next call, giving '\r' then '\n'. At the end of the file
    // `next` is -1, which leaves nothing waiting.
    ahead_ = next;
  }
  return c;
}

void TextStream::ungetc(int c) {
  if (c != -1) pushed_ = c & 0xFF;  // as C's ungetc: only EOF is refused
}

// `n` counts the terminator, as in fgets: with 4, "abcdefg\r\n" comes out as "abc", "def" and
// "g\n".
bool TextStream::gets(std::string& out, size_t n) {
  out.clear();
  if (n == 0) return false;
  if (n == 1) return true;  // room for the terminator only, as fgets gives
  while (out.size() + 1 < n) {
    int c = getc();
    if (c < 0) break;
    out += static_cast<char>(c);
    if (c == '\n') break;
  }
  return !out.empty();
}

bool TextStream::write(std::string_view text) {
  if (!file_) return false;
  pushed_ = -1;
  if (ahead_ >= 0) {
    // The byte read past a CR belongs after the write position.
    ahead_ = -1;
    // After the CR of "ab\rcd" is read, the c has been read too and the position is 4; one step
    // back to 3 lets a written X replace the c.
    if (!file_.seek(file_.tell() - 1)) return false;
  }
  if (binary_) return file_.write(text);
  bool ok = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      ok = file_.write(text.substr(start)) && ok;
      break;
    }
    // The write stands left of &&, so the later pieces are still tried after a failure. A CR
    // already in the text is kept: "two\r\n" becomes "two\r\r\n".
    ok = file_.write(text.substr(start, nl - start)) && ok;
    ok = file_.write("\r\n") && ok;
    start = nl + 1;
  }
  return ok;
}

}  // namespace vorlix
