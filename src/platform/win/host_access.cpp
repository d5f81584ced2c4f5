// Owners, access and commands on Windows: the owner is the account the
// file's security descriptor names, access is what an open with that access
// is granted, and commands are found as cmd.exe finds them (the working
// directory first, then PATH, with PATHEXT's extensions).
#include "platform/host_access.h"

#include <aclapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/text.h"

namespace vorlix {

namespace {

// Windows has no user ids: the ids here only tell apart what the names do.
uint32_t id_of(const std::string& name) {
  // An FNV-1a hash of the name's bytes: equal names give equal ids in every run, but two names may
  // share one, so ownership is compared by name.
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

std::optional<std::string> account_of(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  // The domain has to be fetched along with the name but is not returned: GetUserNameW gives none
  // either, and the two names are compared.
  if (!LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
    return std::nullopt;
  return from_wide(std::wstring_view(name, name_size));
}

std::vector<std::wstring> path_extensions() {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(L"PATHEXT", buf, 1024);
  // The call gives 0 for an unset variable and the size needed for one that does not fit; both
  // take the default list.
  return list_entries(n > 0 && n < 1024 ? std::wstring(buf, n) : L".COM;.EXE;.BAT;.CMD", L';');
}

std::optional<std::string> program_in(const std::wstring& dir, const std::wstring& word) {
  // An empty directory leaves the word as it is, which find_command uses for absolute words.
  // "C:\bin" gets a backslash before the word, "C:\" no second one.
  std::wstring base =
      dir.empty() ? word : dir + (dir.back() == L'\\' || dir.back() == L'/' ? L"" : L"\\") + word;
  const bool has_extension = word.find(L'.') != std::wstring::npos;
  // Only a word with a dot is tried as it stands; "run.v2" may still become "run.v2.EXE" below,
  // while a plain "run" matches only with an extension added.
  if (has_extension && is_file(base)) return forward_slashes(from_wide(base));
  for (const std::wstring& ext : path_extensions()) {
    if (is_file(base + ext)) return forward_slashes(from_wide(base + ext));
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileOwner> owner_of(const std::string& host_path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring path = to_wide(host_path);
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return std::nullopt;
  // The owner SID points into the security descriptor, so the name must be looked up before the
  // descriptor is freed.
  std::optional<std::string> name = account_of(owner);
  LocalFree(sd);
  if (!name) return std::nullopt;
  return FileOwner{id_of(*name), *name};
}

FileOwner current_user() {
  wchar_t name[257];
  DWORD size = 257;
  // The size GetUserNameW sets counts the terminating null, hence the one taken off.
  std::string user = GetUserNameW(name, &size) && size > 0
                         ? from_wide(std::wstring_view(name, size - 1))
                         : std::string("unknown");
  return FileOwner{id_of(user), user};
}

// An empty result means that access is granted; otherwise it is the system's error text.
std::optional<std::string> access_problem(const std::string& host_path, bool write) {
  const std::wstring path = host_wide(host_path);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return windows_error_text(GetLastError());
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Writing to a directory means adding a file to it, and reading it means listing it, so those
  // rights are asked for in place of the generic ones.
  DWORD access = write ? (directory ? FILE_ADD_FILE : GENERIC_WRITE)
                       : (directory ? FILE_LIST_DIRECTORY : GENERIC_READ);
  // OPEN_EXISTING keeps the test from creating anything, and a directory can be opened only with
  // FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE h =
      CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, directory ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // Held by another program is no matter of rights.
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return std::nullopt;
    return windows_error_text(err);
  }
  CloseHandle(h);
  return std::nullopt;
}

std::optional<std::string> find_command(std::string_view word, std::string_view path_variable,
                                        const std::string& cwd) {
  if (word.empty()) return std::nullopt;
  const std::wstring w = to_wide(word);
  // A word with a separator or colon is never looked up in PATH: "tools\x" is joined to cwd, while
  // "C:\x" and "\x" are taken as given.
  if (w.find_first_of(L"\\/:") != std::wstring::npos) {
    const bool absolute = w.size() > 1 && (w[1] == L':' || w[0] == L'\\' || w[0] == L'/');
    if (absolute) return program_in(L"", w);
    return program_in(to_wide(cwd), w);
  }
  if (auto here = program_in(to_wide(cwd), w)) return here;
  for (const std::wstring& dir : list_entries(to_wide(path_variable), L';')) {
    if (auto found = program_in(dir, w)) return found;
  }
  return std::nullopt;
}

// Gives what the command wrote to standard output, or nothing when it cannot be started, runs out
// of time or ends with a code other than 0.
std::optional<std::string> command_output(const std::vector<std::string>& argv,
                                          unsigned timeout_ms) {
  if (argv.empty()) return std::nullopt;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return std::nullopt;
  // The pipe was made with both ends inheritable; the child is to get the write end only.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_in =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  std::wstring line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += L' ';
    std::wstring w = to_wide(a);
    line += w.find_first_of(L" \t\"") == std::wstring::npos && !w.empty() ? w : L"\"" + w + L"\"";
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_in;
  si.hStdOutput = write_end;
  // Errors go to NUL, so they never mix with the output that is returned.
  si.hStdError = null_in;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  // The pipe reports its end only when every write handle is closed; with ours still open, the
  // loop below would run until the deadline.
  CloseHandle(write_end);
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  if (!started) {
    CloseHandle(read_end);
    return std::nullopt;
  }
  CloseHandle(pi.hThread);
  std::string out;
  const int64_t deadline = steady_ms() + timeout_ms;
  bool timed_out = false;
  for (;;) {
    DWORD waiting = 0;
    // ReadFile would block on an empty pipe and the deadline would go unchecked, so it is called
    // only when bytes are waiting.
    if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr)) break;  // it is done
    if (waiting > 0) {
      char buf[4096];
      DWORD n = 0;
      if (!ReadFile(read_end, buf, sizeof buf, &n, nullptr) || n == 0) break;
      // Long output comes in pieces: 10000 waiting bytes are taken as 4096, 4096 and 1808.
      out.append(buf, n);
      continue;
    }
    if (steady_ms() >= deadline) {
      timed_out = true;
      break;
    }
    Sleep(10);
  }
  CloseHandle(read_end);
  if (timed_out) TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, timed_out ? 1000 : INFINITE);
  // Starting from 1 makes an exit code that cannot be read count as a failure.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (timed_out || code != 0) return std::nullopt;
  return out;
}

// Windows' periodic runs are scheduled tasks, which name their directory.
std::optional<std::string> home_of(const std::string&) {
  return std::nullopt;
}

bool periodic_runs_are_scheduled_tasks() {
  return true;
}

}  // namespace vorlix
