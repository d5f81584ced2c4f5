// The Ctrl-Break hook (SIGINT). Everything the handler needs is formed ahead
// of time and published with a signal-safe store; the handler itself only
// writes, closes, renames, appends with open/write/close, and ends the
// process with the status of an interrupted program (130).
#pragma once

#include <string>

namespace vorlix {

// What the handler does, formed by the driver. Strings are host paths, and
// console bytes written to standard output as they stand (form them with
// Console::encode and Console::reset_bytes, so that they match what the
// console writes). Publish a new plan whenever a piece becomes known.
struct BreakPlan {
  std::string console_first;  // "Control-Break pressed.\n"
  // "Cannot continue with LOCAL.NET analyzation renaming to BADLINK\\\n"
  std::string console_second;
  std::string local_net;          // host path of local.net; empty: nothing is moved
  std::string badlink_dir;        // host path of BADLINK, where the new name is made
  bool lower_case_names = false;  // the tree's own names are lower case: pNNNNNNN.net
  std::string log_path;           // host path of the network log; empty: no log line
  std::string log_line;           // the whole line with its CR LF
  std::string terminal_reset;     // bytes that give the terminal back (cursor, colours)
};

void install_break_handler();
void publish_break_plan(const BreakPlan& plan);  // not from the handler

// Registry of open file descriptors, so that the handler can close every open
// stream before it moves local.net. File registers and unregisters its own.
void register_open_fd(int fd);
void unregister_open_fd(int fd);

}  // namespace vorlix
