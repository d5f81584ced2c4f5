// The process services on Windows: the clock, a delay, the environment, the
// free memory, the run lock, the program's own file name, and the hand-over
// to another program. Windows cannot start a program in place of this one:
// the other program is started suspended, every file of ours and the run
// lock are closed (none of them is inheritable anyway), then it runs, and
// this process waits for it and ends with its exit code, as the host sees
// one program.
#include "platform/system.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/ctrl_break.h"
#include "platform/host_access.h"
#include "platform/keyboard.h"
#include "platform/open_fds.h"
#include "platform/win/text.h"

namespace vorlix {

namespace {

std::wstring join(const std::wstring& dir, const std::wstring& name) {
  if (dir.empty()) return name;
  wchar_t last = dir.back();
  return last == L'\\' || last == L'/' ? dir + name : dir + L"\\" + name;
}

// The program in one directory ("" is the working directory), by its name as
// given and, when it has no extension, with ".EXE" and ".COM" added. Names
// compare without regard to case here.
std::optional<std::wstring> find_in_directory(const std::wstring& dir, const std::wstring& name) {
  std::wstring base = join(dir, name);
  if (is_file(base)) return base;
  if (name.find(L'.') == std::wstring::npos) {
    for (const wchar_t* ext : {L".EXE", L".COM"}) {
      if (is_file(base + ext)) return base + ext;
    }
  }
  return std::nullopt;
}

std::optional<std::wstring> find_program(std::string_view program) {
  std::wstring name = to_wide(program);
  size_t slash = name.find_last_of(L"\\/:");
  if (slash != std::wstring::npos)
    return find_in_directory(name.substr(0, slash + 1), name.substr(slash + 1));
  if (auto here = find_in_directory(L"", name)) return here;
  DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring path(n, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), n));
  for (const std::wstring& dir : list_entries(path, L';')) {
    if (auto found = find_in_directory(dir, name)) return found;
  }
  return std::nullopt;
}

// One argument as the C runtime's command-line parser reads it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      line.append(backslashes * 2 + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

void close_every_open_file() {
  for (int slot = 0; slot < open_fd_slots(); ++slot) {
    int h = take_open_fd(slot);
    if (h >= 0) CloseHandle(LongToHandle(h));
  }
}

// Starts a program (suspended when asked), inheriting the standard handles
// and nothing else; `exe` empty: the first word of the line names it. Empty
// when it cannot be started.
std::optional<PROCESS_INFORMATION> start_with_std_handles(const std::wstring& exe,
                                                          std::wstring line, bool suspended) {
  HANDLE std_handles[3];
  DWORD count = 0;
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
    bool seen = false;
    for (DWORD i = 0; i < count; ++i) seen = seen || std_handles[i] == h;
    if (seen) continue;
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    std_handles[count++] = h;
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string storage(size, '\0');
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  bool listed = size > 0 && InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                (count == 0 ||
                 UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, std_handles,
                                           count * sizeof(HANDLE), nullptr, nullptr));
  DWORD flags = suspended ? CREATE_SUSPENDED : 0;
  if (listed) {
    si.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(exe.empty() ? nullptr : exe.c_str(), line.data(), nullptr, nullptr,
                           count > 0 ? TRUE : FALSE, flags, nullptr, nullptr, &si.StartupInfo, &pi);
  if (listed) DeleteProcThreadAttributeList(list);
  if (!ok) return std::nullopt;
  return pi;
}

class WindowsSystem : public System {
 public:
  int64_t now() override { return static_cast<int64_t>(time(nullptr)); }

  std::tm local_time() override {
    time_t t = time(nullptr);
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
  }

  void delay_ms(unsigned ms) override { Sleep(ms); }

  std::optional<std::string> env(std::string_view name) override {
    std::wstring wname = to_wide(name);
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(wname.c_str(), value.data(), n));
    return from_wide(value);
  }

  uint64_t free_memory() override {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullAvailPhys;
  }

  void exec_in_place(std::string_view program, const std::vector<std::string>& args) override {
    std::optional<std::wstring> exe = find_program(program);
    if (!exe) return;
    std::wstring line;
    if (args.empty()) append_quoted(line, to_wide(program));
    for (const std::string& a : args) append_quoted(line, to_wide(a));
    std::optional<PROCESS_INFORMATION> pi = start_with_std_handles(*exe, line, true);
    if (!pi) return;
    // From here on this process only waits: the tree is the other
    // program's, so that a run the host starts meanwhile does not wait for
    // our lock, and a Ctrl-Break is that program's to answer.
    restore_keyboard_settings();
    close_every_open_file();
    SetConsoleCtrlHandler(nullptr, TRUE);
    ResumeThread(pi->hThread);
    CloseHandle(pi->hThread);
    WaitForSingleObject(pi->hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi->hProcess, &code);
    CloseHandle(pi->hProcess);
    ExitProcess(code);
  }

  // The system's shell is cmd.exe (COMSPEC): "/s /c" takes the quoted line
  // as it stands, "/d" runs no AutoRun command of the user's.
  std::optional<int> run_and_wait(const std::string& command_line) override {
    restore_keyboard_settings();
    std::wstring shell = L"cmd.exe";
    if (std::optional<std::string> comspec = env("COMSPEC"); comspec && !comspec->empty())
      shell = to_wide(*comspec);
    std::wstring line;
    append_quoted(line, shell);
    line += L" /d /s /c \"" + to_wide(command_line) + L"\"";
    std::optional<PROCESS_INFORMATION> pi = start_with_std_handles(shell, line, false);
    if (!pi) return std::nullopt;
    CloseHandle(pi->hThread);
    WaitForSingleObject(pi->hProcess, INFINITE);
    DWORD code = 0;
    bool ok = GetExitCodeProcess(pi->hProcess, &code) != 0;
    CloseHandle(pi->hProcess);
    if (!ok) return std::nullopt;
    return static_cast<int>(code);
  }
};

}  // namespace

// As cmd.exe finds a command: the working directory first, then PATH, each
// with the name as given and, when it has no extension, PATHEXT's.
std::optional<std::string> System::find_on_path(std::string_view command) {
  if (command.empty() || command.find_first_of("/\\:") != std::string_view::npos)
    return std::nullopt;
  const std::wstring name = to_wide(command);
  std::vector<std::wstring> dirs{L"."};
  if (std::optional<std::string> path_env = env("PATH")) {
    for (std::wstring& dir : list_entries(to_wide(*path_env), L';')) dirs.push_back(std::move(dir));
  }
  std::vector<std::wstring> extensions{L""};
  if (name.find(L'.') == std::wstring::npos) {
    const std::string pathext = env("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
    for (std::wstring& ext : list_entries(to_wide(pathext), L';'))
      extensions.push_back(std::move(ext));
  }
  for (const std::wstring& dir : dirs) {
    for (const std::wstring& ext : extensions) {
      const std::wstring candidate = join(dir, name + ext);
      if (is_file(candidate)) return forward_slashes(from_wide(candidate));
    }
  }
  return std::nullopt;
}

std::optional<std::string> System::absolute_path(std::string_view path) {
  if (path.empty()) return std::nullopt;
  const std::wstring wide = to_wide(path);
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::nullopt;
  std::wstring out(n, L'\0');
  DWORD got = GetFullPathNameW(wide.c_str(), n, out.data(), nullptr);
  if (got == 0 || got >= n) return std::nullopt;
  out.resize(got);
  return forward_slashes(from_wide(out));
}

std::optional<std::string> System::running_program_file() {
  std::string self = own_program_path("");
  if (self.empty()) return std::nullopt;
  return forward_slashes(self);
}

std::string native_separators(std::string host_path) {
  std::replace(host_path.begin(), host_path.end(), '/', '\\');
  return host_path;
}

std::string quote_for_shell(std::string_view word) {
  return "\"" + std::string(word) + "\"";
}

void ignore_broken_pipe() {
  // A write to a pipe whose reader is gone fails (ERROR_NO_DATA); Windows
  // sends no signal for it.
}

std::unique_ptr<System> make_windows_system() {
  return std::make_unique<WindowsSystem>();
}

std::string own_program_path(std::string_view argv0) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string(argv0);
    if (n < buf.size()) {
      buf.resize(n);
      return from_wide(buf);
    }
    if (buf.size() > 32768) return std::string(argv0);
    buf.resize(buf.size() * 2);
  }
}

bool path_mentions(std::string_view path, std::string_view name) {
  if (name.size() > path.size()) return false;
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (size_t i = 0; i + name.size() <= path.size(); ++i) {
    size_t k = 0;
    while (k < name.size() && up(path[i + k]) == up(name[k])) ++k;
    if (k == name.size()) return true;
  }
  return false;
}

// The run lock: an exclusive LockFileEx on the first byte of the lock file,
// through a handle that is not inheritable. It is listed with the open files,
// so that the hand-over to another program gives it up first.
std::optional<RunLock> RunLock::acquire(const std::string& host_path, unsigned timeout_ms,
                                        LockFailure* why) {
  HANDLE h = CreateFileW(host_wide(host_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (why != nullptr) *why = LockFailure{false, windows_error_text(GetLastError())};
    return std::nullopt;
  }
  const int64_t deadline = steady_ms() + timeout_ms;
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      int id = static_cast<int>(HandleToLong(h));
      register_open_fd(id);
      return RunLock(id);
    }
    int64_t left = deadline - steady_ms();
    if (left <= 0) break;
    Sleep(static_cast<DWORD>(left < 100 ? left : 100));
  }
  CloseHandle(h);
  if (why != nullptr) *why = LockFailure{true, {}};
  return std::nullopt;
}

std::optional<std::string> owner_name(const std::string& host_path) {
  if (std::optional<FileOwner> owner = owner_of(host_path)) return owner->name;
  return std::nullopt;
}

bool owned_by_this_user(const std::string& host_path) {
  std::optional<FileOwner> owner = owner_of(host_path);
  return owner && owner->name == current_user().name;
}

// Windows has no superuser whose files another user could not rewrite in
// the way root's are: an elevated run is not refused.
bool runs_as_superuser() {
  return false;
}

RunLock::RunLock(RunLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

namespace {
void release_lock(int id) {
  if (id < 0) return;
  unregister_open_fd(id);
  CloseHandle(LongToHandle(id));
}
}  // namespace

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    release_lock(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RunLock::~RunLock() {
  release_lock(fd_);
}

}  // namespace vorlix
