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

// The form of an absolute path that Windows' wide calls take at any length
// (up to 32767 characters, where a plain path stops at MAX_PATH): "C:\x" as
// "\\?\C:\x", "\\server\share\x" as "\\?\UNC\server\share\x", with
// '/' made '\' and repeated separators made one first, because the system
// takes a prefixed path as it stands. A path already prefixed ("\\?\",
// "\\.\" for a device) and one that is not absolute stay as they are.
// "." and ".." must be resolved already (see host_wide).
std::wstring long_path_form(std::wstring_view path);
// The path without the prefix, for a message.
std::wstring plain_path_form(std::wstring_view path);
// The wide path of a host path for the file calls: made absolute by the
// system's own rules (GetFullPathNameW, as a plain call would read it:
// relative to the working directory, "." and "..", the trailing dots and
// blanks of the name dropped, a device name left a device), then in
// long_path_form. Every path gets the prefix, not only long ones, so that
// a path means the same at any length and every test walks the same way.
std::wstring host_wide(std::string_view host_path);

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
// The system's own text (FormatMessageW, in the system's language, as
// CP437 bytes like every line we write), without its final full stop.
std::string windows_error_text(DWORD err);
// `error`, when given, gets the system's error of a rename that failed.
bool move_file_retrying(const std::wstring& from, const std::wstring& to, DWORD flags,
                        DWORD* error = nullptr);

}  // namespace vorlix
