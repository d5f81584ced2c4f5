// Text conversions and the retried rename of the Windows layer.
#include "platform/win/text.h"

#include <algorithm>
#include <cstdio>

#include "platform/console.h"

namespace vorlix {

namespace {

// Checks the byte pattern only: each lead byte must be followed by as many continuation bytes as
// it announces. Empty text passes.
bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    if (c >= 0x80) {
      // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, one more byte; 0xE2 >> 4 is
      // 14, two more; 0xF0 >> 3 is 30, three more. A stray continuation byte such as 0x82 fits
      // none and fails.
      if ((c >> 5) == 6) {
        extra = 1;
      } else if ((c >> 4) == 14) {
        extra = 2;
      } else if ((c >> 3) == 30) {
        extra = 3;
      } else {
        return false;
      }
    }
    // A sequence cut off by the end of the text fails here, before the loop below could read past
    // it.
    if (i + extra >= s.size() && extra > 0) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::wstring utf8_to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures. As the length is passed in, no terminator is counted or written.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  }
  return out;
}

}  // namespace

// The choice is made for the whole text: one byte that breaks UTF-8, such as a lone 0x82, makes
// all of it code page 437. Plain ASCII reads the same either way.
std::wstring to_wide(std::string_view bytes) {
  return valid_utf8(bytes) ? utf8_to_wide(bytes) : utf8_to_wide(cp437_to_utf8(bytes));
}

// For text known to be code page 437: the bytes C3 A9 stay two characters here, where to_wide
// would read them as one.
std::wstring cp437_to_wide(std::string_view cp437) {
  return utf8_to_wide(cp437_to_utf8(cp437));
}

std::string from_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  }
  return out;
}

std::string forward_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::wstring long_path_form(std::wstring_view path) {
  std::wstring p(path);
  std::replace(p.begin(), p.end(), L'/', L'\\');
  // A path that already has a device prefix must not get a second one.
  if (p.starts_with(L"\\\\?\\") || p.starts_with(L"\\\\.\\")) return p;
  std::wstring prefix;
  size_t rest = 0;
  // "C:\a" becomes "\\?\C:\a" and "\\srv\x" becomes "\\?\UNC\srv\x". Relative paths, and "C:a"
  // without a backslash, have no such form and get only their slashes changed.
  if (p.size() >= 3 && p[1] == L':' && p[2] == L'\\' &&
      ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z'))) {
    prefix = L"\\\\?\\";
    rest = 0;
  } else if (p.size() > 2 && p[0] == L'\\' && p[1] == L'\\' && p[2] != L'\\') {
    prefix = L"\\\\?\\UNC\\";
    rest = 2;
  } else {
    return p;
  }
  std::wstring out = prefix;
  for (size_t i = rest; i < p.size(); ++i) {
    // Windows does not tidy a path behind "\\?\", so doubled backslashes are dropped here:
    // "C:\a\\b" ends in "a\b".
    if (p[i] == L'\\' && !out.empty() && out.back() == L'\\' && out.size() > prefix.size())
      continue;
    out += p[i];
  }
  return out;
}

std::wstring plain_path_form(std::wstring_view path) {
  // The UNC prefix also begins with "\\?\", so it has to be tested first.
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + std::wstring(path.substr(8));
  if (path.starts_with(L"\\\\?\\")) return std::wstring(path.substr(4));
  return std::wstring(path);
}

// The path is made absolute first because the long form allows no relative parts; if that fails,
// the plain text is used.
std::wstring host_wide(std::string_view host_path) {
  const std::wstring plain = to_wide(host_path);
  if (plain.empty()) return plain;
  DWORD n = GetFullPathNameW(plain.c_str(), 0, nullptr, nullptr);
  if (n == 0) return plain;
  std::wstring full(n, L'\0');
  DWORD got = GetFullPathNameW(plain.c_str(), n, full.data(), nullptr);
  // A success counts no terminator and so is below n; n or more means that the buffer was too
  // small.
  if (got == 0 || got >= n) return plain;
  full.resize(got);
  return long_path_form(full);
}

bool is_file(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Empty entries are skipped: "a;;b" gives "a" and "b", and an empty list gives none.
std::vector<std::wstring> list_entries(std::wstring_view list, wchar_t separator) {
  std::vector<std::wstring> out;
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(separator, at);
    if (end == std::wstring_view::npos) end = list.size();
    if (end > at) out.emplace_back(list.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Counts from system start, so setting the clock does not move deadlines; only differences between
// two calls mean anything.
int64_t steady_ms() {
  return static_cast<int64_t>(GetTickCount64());
}

// Tries at least once, then every 25 ms for about two seconds while the file is in use. The error
// is stored at each failure, so it may be set even when a later try succeeds.
bool move_file_retrying(const std::wstring& from, const std::wstring& to, DWORD flags,
                        DWORD* error) {
  constexpr int64_t kGiveUpMs = 2000;
  const int64_t deadline = steady_ms() + kGiveUpMs;
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
    DWORD err = GetLastError();
    if (error != nullptr) *error = err;
    // Access denied counts as busy only when replacing, where a target held open can cause it;
    // otherwise it ends the tries at once.
    bool busy = err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
                (err == ERROR_ACCESS_DENIED && (flags & MOVEFILE_REPLACE_EXISTING) != 0);
    if (!busy) return false;
    if (steady_ms() >= deadline) {
      // The caller reports the failed rename in its own words; this line says
      // why it failed, for the sysop who looks at what else holds the file.
      std::fprintf(stderr, "VORLIX: gave up renaming %s to %s: in use by another program\n",
                   from_wide(plain_path_form(from)).c_str(),
                   from_wide(plain_path_form(to)).c_str());
      return false;
    }
    Sleep(25);
  }
}

// The result is in code page 437, not the UTF-8 that from_wide gives.
std::string windows_error_text(DWORD err) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring said = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  // System messages end in a full stop and a line break; both go, so that the text fits inside a
  // caller's sentence.
  while (!said.empty() && (said.back() == L'\r' || said.back() == L'\n' || said.back() == L' ' ||
                           said.back() == L'.')) {
    said.pop_back();
  }
  std::string out;
  if (!said.empty()) {
    const int m = WideCharToMultiByte(437, 0, said.data(), static_cast<int>(said.size()), nullptr,
                                      0, nullptr, nullptr);
    out.assign(static_cast<size_t>(m > 0 ? m : 0), '\0');
    if (m > 0) {
      WideCharToMultiByte(437, 0, said.data(), static_cast<int>(said.size()), out.data(), m,
                          nullptr, nullptr);
    }
  }
  // An error without a message still gives text: 5 would become "Windows error 5".
  return out.empty() ? "Windows error " + std::to_string(err) : out;
}

}  // namespace vorlix
