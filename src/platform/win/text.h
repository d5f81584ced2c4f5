// Windows only: the program's byte strings and the UTF-16 of Windows' wide
// calls. A host path is UTF-8 when its bytes are valid UTF-8, else CP437 (a
// DOS path text as the host's files hold it); what Windows gives back is
// UTF-8. Also the one place that includes <windows.h> for the layer's
// Windows files.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix {

std::wstring to_wide(std::string_view bytes);
std::string from_wide(std::wstring_view wide);
// CP437 bytes as UTF-16, for the console.
std::wstring cp437_to_wide(std::string_view cp437);

// "C:/wwiv/data" from whatever separators Windows gave.
std::string forward_slashes(std::string text);

// A file, not a directory, is there.
bool is_file(const std::wstring& path);
// The entries of a list such as PATH or PATHEXT, split at `separator`;
// empty entries left out.
std::vector<std::wstring> list_entries(std::wstring_view list, wchar_t separator);

// Milliseconds of a steady clock.
int64_t steady_ms();

// A rename (MoveFileExW with `flags`) that meets a sharing violation, or a
// target held open by another program, is tried again for up to about two
// seconds: WWIV 5 holds its files open only briefly. True when it was done.
// A Windows error in the words the POSIX layer uses, so that messages read
// the same.
std::string windows_error_text(DWORD err);
bool move_file_retrying(const std::wstring& from, const std::wstring& to, DWORD flags);

}  // namespace vorlix
