// The Ctrl-Break handler on Windows (SetConsoleCtrlHandler). Windows runs it
// on a thread of its own while the program goes on, so, as on POSIX, it only
// reads what the driver formed ahead of time: it writes its lines, closes
// every open file, moves local.net into BADLINK under a fresh packet name
// when the plan says so, appends the log line, gives the user's screen back
// and ends the process with the status of an interrupted program (130).
#include "platform/ctrl_break.h"

#include <cstdint>
#include <string>

#include "platform/keyboard.h"
#include "platform/open_fds.h"
#include "platform/unique_name.h"
#include "platform/win/console.h"
#include "platform/win/text.h"

namespace vorlix {

namespace {

constexpr UINT kExitStatus = 130;
constexpr int kNameTries = 1000;

// Console bytes as the console formed them: UTF-8 for a console (written as
// UTF-16), CP437 bytes for redirected output.
void write_out(const std::string& bytes) {
  if (bytes.empty()) return;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    std::wstring wide = to_wide(bytes);
    DWORD n = 0;
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &n, nullptr);
    return;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                   nullptr) ||
        n == 0)
      return;
    done += n;
  }
}

void close_open_files() {
  for (int slot = 0; slot < open_fd_slots(); ++slot) {
    int h = take_open_fd(slot);
    if (h >= 0) CloseHandle(LongToHandle(h));
  }
}

std::string packet_name(const std::string& dir, bool lower, NameSource& names) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
  out += lower ? 'p' : 'P';
  out += drawn_name(names, lower ? kDigitsAndLowerLetters : kDigitsAndLetters, 7);
  out += lower ? ".net" : ".NET";
  return out;
}

// Reserves a fresh name with CREATE_NEW and moves local.net over it.
void move_local_net(const BreakPlan& plan) {
  NameSource names(fresh_name_seed());
  const std::wstring from = host_wide(plan.local_net);
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    std::wstring target = host_wide(packet_name(plan.badlink_dir, plan.lower_case_names, names));
    HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return;
    }
    CloseHandle(h);
    if (!MoveFileExW(from.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
      DeleteFileW(target.c_str());
    return;
  }
}

void append_line(const std::string& path, const std::string& line) {
  HANDLE h = CreateFileW(host_wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
  CloseHandle(h);
}

BOOL WINAPI on_ctrl_break(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (const BreakPlan* published = published_break_plan()) {
    const BreakPlan& plan = *published;
    write_out(plan.console_first);
    close_open_files();
    if (!plan.local_net.empty()) move_local_net(plan);
    write_out(plan.console_second);
    if (!plan.log_path.empty()) append_line(plan.log_path, plan.log_line);
    write_out(plan.terminal_reset);
  } else {
    close_open_files();
  }
  leave_console_screen();
  restore_keyboard_settings();
  TerminateProcess(GetCurrentProcess(), kExitStatus);
  return TRUE;
}

}  // namespace

void install_break_handler() {
  SetConsoleCtrlHandler(on_ctrl_break, TRUE);
}

}  // namespace vorlix
