// The process services on POSIX: the clock, a delay, the environment, the
// free memory, and starting another program in place of this one. DOS found a
// program by its name without regard to case; so do we, in the working
// directory first and then along PATH, as COMMAND.COM searched.
#include "platform/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/keyboard.h"

namespace vorlix {

namespace {

char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return "./" + name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The program file in one directory ("" is the working directory): the name
// as written if it is there, else the first in name order of the entries
// that differ from it only in case.
std::optional<std::string> find_in_directory(const std::string& dir, std::string_view name) {
  std::string exact = join(dir, std::string(name));
  if (is_executable_file(exact)) return exact;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> matches;
  while (dirent* e = readdir(d)) {
    if (same_ignoring_case(e->d_name, name)) matches.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(matches.begin(), matches.end());
  for (const auto& m : matches) {
    std::string path = join(dir, m);
    if (is_executable_file(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> find_program(std::string_view program, const char* path_env) {
  std::string name(program);
  std::replace(name.begin(), name.end(), '\\', '/');
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    // A name with a directory is looked for there only.
    return find_in_directory(name.substr(0, slash + 1), std::string_view(name).substr(slash + 1));
  }
  if (auto here = find_in_directory("", name)) return here;
  if (path_env == nullptr) return std::nullopt;
  std::string_view rest(path_env);
  while (true) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (auto found = find_in_directory(dir, name)) return found;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// MemAvailable of /proc/meminfo, in bytes.
std::optional<uint64_t> mem_available() {
  int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  static constexpr std::string_view kKey = "MemAvailable:";
  size_t at = text.find(kKey);
  if (at == std::string::npos) return std::nullopt;
  size_t i = at + kKey.size();
  while (i < text.size() && text[i] == ' ') ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  uint64_t kb = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    kb = kb * 10 + static_cast<uint64_t>(text[i] - '0');
    ++i;
  }
  return kb * 1024;
}

class PosixSystem : public System {
 public:
  int64_t now() override { return static_cast<int64_t>(time(nullptr)); }

  std::optional<std::string> boot_id() override {
#ifdef __linux__
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[64];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    std::string id(text, n > 0 ? static_cast<size_t>(n) : 0);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    // A uuid: letters, digits and dashes only, as it goes into a record line.
    if (id.size() < 16 || id.find_first_not_of("0123456789abcdef-") != std::string::npos)
      return std::nullopt;
    return id;
#else
    return std::nullopt;
#endif
  }

  std::tm local_time() override {
    time_t t = time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
  }

  void delay_ms(unsigned ms) override {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  std::optional<std::string> env(std::string_view name) override {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }

  uint64_t free_memory() override {
    if (auto avail = mem_available()) return *avail;
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  }

  void exec_in_place(std::string_view program, const std::vector<std::string>& args) override {
    std::optional<std::string> path = find_program(program, std::getenv("PATH"));
    if (!path) return;
    std::vector<char*> argv;
    std::string arg0(program);
    if (args.empty()) argv.push_back(arg0.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The program we start must find the terminal as the user left it.
    restore_keyboard_settings();
    // An ignored signal stays ignored across exec: the host's program
    // expects the ordinary end on a closed pipe.
    signal(SIGPIPE, SIG_DFL);
    execv(path->c_str(), argv.data());
    ignore_broken_pipe();
  }

  std::optional<int> run_and_wait(const std::string& command_line) override {
    restore_keyboard_settings();
    const pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
      signal(SIGPIPE, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      execl("/bin/sh", "sh", "-c", command_line.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }
};

}  // namespace

std::optional<std::string> System::find_on_path(std::string_view command) {
  if (command.empty() || command.find('/') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> path_env = env("PATH");
  if (!path_env) return std::nullopt;
  std::string_view rest(*path_env);
  for (;;) {
    const size_t colon = rest.find(':');
    std::string candidate = join(std::string(rest.substr(0, colon)), std::string(command));
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> System::absolute_path(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::string p(path);
  if (p.front() != '/') {
    char buf[4096];
    if (getcwd(buf, sizeof buf) == nullptr) return std::nullopt;
    std::string cwd(buf);
    p = (cwd.ends_with('/') ? cwd : cwd + "/") + p;
  }
  // "." and ".." taken out by name, as the shell would not resolve links.
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= p.size()) {
    size_t slash = p.find('/', at);
    if (slash == std::string::npos) slash = p.size();
    std::string part = p.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? std::string("/") : out;
}

std::optional<std::string> System::running_program_file() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

std::string native_separators(std::string host_path) {
  return host_path;
}

std::string quote_for_shell(std::string_view word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void ignore_broken_pipe() {
  signal(SIGPIPE, SIG_IGN);
}

std::unique_ptr<System> make_posix_system() {
  return std::make_unique<PosixSystem>();
}

}  // namespace vorlix
