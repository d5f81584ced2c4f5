// Starting, feeding and reaping child processes on Windows, through the C
// runtime only (_wspawnve, _pipe, _cwait): the end-to-end tests run there
// under the same names as on POSIX. A "symbolic link" is a copy (the program
// takes its mode from its own file name), output is read without a timeout
// (a pipe cannot be polled through the runtime), and signals are not sent:
// the tests that need them are listed in tests/README.md.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/e2e/program_run.h"
#include "tests/support/host_files.h"

namespace vorlix {

namespace {

std::wstring wide(std::string_view utf8) {
  return fs_path(utf8).wstring();
}

bool is_program_variable(std::wstring_view entry) {
  auto starts = [&](std::wstring_view p) {
    if (entry.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
      if (std::towupper(entry[i]) != std::towupper(p[i])) return false;
    }
    return true;
  };
  return starts(L"WWIV_NET=") || starts(L"VORLIX_") || starts(L"LC_") || starts(L"LANG=") ||
         starts(L"LANGUAGE=");
}

std::vector<std::wstring> child_environment(const ProgramLaunch& launch) {
  std::vector<std::wstring> env;
  for (wchar_t** e = _wenviron; e != nullptr && *e != nullptr; ++e) {
    if (!is_program_variable(*e)) env.emplace_back(*e);
  }
  for (const auto& [name, value] : launch.env) env.push_back(wide(name) + L"=" + wide(value));
  return env;
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Puts `fd` in the place of standard descriptor `target` until destroyed.
class Redirect {
 public:
  Redirect(int fd, int target) : target_(target), saved_(_dup(target)) { _dup2(fd, target); }
  ~Redirect() {
    if (saved_ >= 0) {
      _dup2(saved_, target_);
      _close(saved_);
    }
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int target_;
  int saved_;
};

}  // namespace

RunningProgram::RunningProgram(const ProgramLaunch& launch) {
  int pipe_fds[2];
  if (_pipe(pipe_fds, 65536, _O_BINARY | _O_NOINHERIT) != 0) throw std::runtime_error("pipe");
  if (launch.output_closed) {
    _close(pipe_fds[0]);
    pipe_fds[0] = -1;
  }
  std::vector<std::wstring> args;
  for (const std::string& a : launch.argv) args.push_back(quoted(wide(a)));
  std::vector<const wchar_t*> argp;
  for (const std::wstring& a : args) argp.push_back(a.c_str());
  argp.push_back(nullptr);
  std::vector<std::wstring> env = child_environment(launch);
  std::vector<const wchar_t*> envp;
  for (const std::wstring& e : env) envp.push_back(e.c_str());
  envp.push_back(nullptr);

  std::fflush(nullptr);
  int in = -1;
  _sopen_s(&in, "NUL", _O_RDONLY | _O_BINARY, _SH_DENYNO, _S_IREAD);
  std::error_code ec;
  const std::filesystem::path old_cwd = std::filesystem::current_path(ec);
  {
    Redirect input(in, 0);
    Redirect output(pipe_fds[1], 1);
    if (!launch.cwd.empty()) std::filesystem::current_path(fs_path(launch.cwd), ec);
    // Under a loaded wine a start now and then fails for no reason of ours.
    for (int attempt = 0; attempt < 5 && pid_ == -1; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      pid_ = static_cast<int>(
          _wspawnve(_P_NOWAIT, wide(launch.executable).c_str(), argp.data(), envp.data()));
    }
    std::filesystem::current_path(old_cwd, ec);
  }
  if (in >= 0) _close(in);
  _close(pipe_fds[1]);
  out_fd_ = pipe_fds[0];
  if (pid_ == -1) throw std::runtime_error("cannot start " + launch.executable);
}

RunningProgram::~RunningProgram() {
  if (out_fd_ >= 0) _close(out_fd_);
  if (pid_ != -1) {
    int status = 0;
    _cwait(&status, pid_, _WAIT_CHILD);
  }
}

bool RunningProgram::read_some(int) {
  if (out_fd_ < 0) return false;
  char buf[4096];
  int n = _read(out_fd_, buf, sizeof buf);
  if (n <= 0) {
    _close(out_fd_);
    out_fd_ = -1;
    return false;
  }
  out_.append(buf, static_cast<size_t>(n));
  return true;
}

bool RunningProgram::read_until(std::string_view text, int timeout_ms) {
  while (out_.find(text) == std::string::npos) {
    if (!read_some(timeout_ms)) return out_.find(text) != std::string::npos;
  }
  return true;
}

void RunningProgram::send_signal(int) {
  throw std::runtime_error("signals are not sent to a program on Windows");
}

ProgramResult RunningProgram::wait() {
  while (read_some(-1)) {
  }
  int status = 0;
  _cwait(&status, pid_, _WAIT_CHILD);
  pid_ = -1;
  ProgramResult r;
  r.exit_code = status;
  r.out = out_;
  return r;
}

ProgramResult run_to_end(const ProgramLaunch& launch) {
  RunningProgram program(launch);
  return program.wait();
}

std::string vorlix_binary() {
  const char* dir = std::getenv("VORLIX_BINARY_DIR");
  if (dir == nullptr) throw std::runtime_error("VORLIX_BINARY_DIR is not set");
  return path_text(std::filesystem::absolute(fs_path(std::string(dir) + "/src/VORLIX.EXE")));
}

void make_symlink(const std::string& target, const std::string& link) {
  std::error_code ec;
  std::filesystem::copy_file(fs_path(target), fs_path(link),
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) throw std::runtime_error("copy " + target + " to " + link);
}

void write_script(const std::string&, std::string_view) {
  throw std::runtime_error("shell scripts do not run on Windows");
}

void write_net2_stand_in(const std::string& path) {
  const char* dir = std::getenv("VORLIX_BINARY_DIR");
  if (dir == nullptr) throw std::runtime_error("VORLIX_BINARY_DIR is not set");
  make_symlink(std::string(dir) + "/tests/net2-stand-in.exe", path);
}

// The C runtime's own deny-write sharing: what WWIV 5's runtime gives a file
// it has open for writing.
HeldFile::HeldFile(const std::string& host_path) {
  held_ = _wsopen_s(&fd_, wide(host_path).c_str(), _O_RDWR | _O_BINARY, _SH_DENYWR, 0) == 0;
  if (!held_) fd_ = -1;
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) _close(fd_);
}

ProgramResult run_forked(const std::string&, int (*)(void*), void*) {
  throw std::runtime_error("fork does not exist on Windows");
}

}  // namespace vorlix

#endif  // _WIN32
