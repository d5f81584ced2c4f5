// What the setup check asks of the operating system about the BBS's files
// without touching them: who owns a file, whether this user may read or
// write it, where the shell finds a command, and the text a small command
// (`crontab -l`) prints. Paths here are host paths (DosFs::resolve gives
// them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix {

// The owner of a file or directory: its user id and, when the user database
// knows it, the user name (else the number as text).
struct FileOwner {
  uint32_t uid = 0;
  std::string name;
};
std::optional<FileOwner> owner_of(const std::string& host_path);
// The user this process runs as.
FileOwner current_user();

// Why this user may not read (or, with `write`, write) the file or directory,
// as the system says it ("Permission denied"); none when it may.
std::optional<std::string> access_problem(const std::string& host_path, bool write);

// The program a shell runs for a command's first word: a word with a '/' is
// taken as a path (relative to `cwd`), any other word is looked up along
// `path_variable` as the shell does. None when nothing executable is there.
std::optional<std::string> find_command(std::string_view word, std::string_view path_variable,
                                        const std::string& cwd);

// What a program prints on its standard output (its standard input and error
// the null device), found along PATH, when it ends with exit code 0 within
// `timeout_ms`; none otherwise (not there, another code, too slow).
std::optional<std::string> command_output(const std::vector<std::string>& argv,
                                          unsigned timeout_ms);

// Whether a host path names something (a file, a directory, a link to one).
bool host_path_exists(const std::string& host_path);
// A directory's path with every link and "." or ".." resolved, so that two
// paths that reach one directory compare equal; none when it is not there.
std::optional<std::string> host_directory_id(const std::string& host_path);
// A small text file of the system's configuration, whole; none when it
// cannot be read.
std::optional<std::string> host_text_file(const std::string& host_path);
// A user's home directory, as the user database has it.
std::optional<std::string> home_of(const std::string& user);

// True where the periodic run is a scheduled task (Windows' Task Scheduler)
// rather than a systemd timer or a crontab line.
bool periodic_runs_are_scheduled_tasks();

}  // namespace vorlix
