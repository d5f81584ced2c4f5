// hostdata/: the host's own data as the program reads and writes it: its
// records (configuration, status, network table, directories, subs), the
// contact and system lists, the file lists, the settings file and the JSON
// configuration, loaded once a run (host_data.h), and Run (this header). It
// may use console and platform.
//
// Run is the context every phase shares, and only that: the platform
// handles, the host data and settings loaded once, the current network, the
// log paths and what the command line chose. What a subsystem keeps over a
// run is not in it: the driver makes SubsState (subs/subs_state.h),
// QueueState (queue/queue_state.h) and TakenLocalNet (inbound/taken_local.h)
// and hands each to the phases that use it. A test builds a Run for a tree
// in a temporary directory.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "console/output.h"
#include "hostdata/records.h"
#include "hostdata/settings.h"
#include "platform/console.h"
#include "platform/dos_fs.h"
#include "platform/system.h"

namespace vorlix {

struct Run {
  Run(DosFs& f, System& s, Console& c, Keyboard& k) : fs(f), sys(s), keyboard(k) {
    out.console = &c;
  }

  // Platform handles.
  DosFs& fs;
  System& sys;
  Keyboard& keyboard;
  Output out;

  // Host data, loaded once (hostdata/host_data.h).
  std::tm today{};
  HostConfig config;
  HostStatus status;
  NetworkTable networks;
  std::vector<DirectoryRecord> dirs;
  std::vector<SubboardRecord> subs;

  // Settings (hostdata/settings_file.h).
  Settings settings;
  std::vector<RemnoteEntry> remnote;
  std::optional<PackscanCounters> packscan;

  // The loaded system list (BBSDATA.NET) of one network (hostdata/contacts.h).
  std::vector<SystemRecord> system_list;
  int system_list_network = -1;

  // Chosen by the driver.
  std::string net_dir;         // the current network's directory text
  std::string local_net_path;  // net_dir + "local.net"
  std::string network_log;
  std::string packscan_log_path;
  std::string program_path;             // argv[0]
  std::vector<std::string> args;        // argv, each cut to 81 characters
  std::vector<std::string> given_args;  // argv as it was given (for NET2.EXE)
  // Warnings found at start-up (a settings line, an unknown switch), shown
  // and logged once the start line is in the log.
  std::vector<std::string> start_warnings;
  bool incoming_only = false;
  bool outgoing_only = false;
  // --periodic: the work of "O" after what runs before left, then the host's
  // own processing for each network a packet was committed into.
  bool periodic = false;
  // The "B" switch as given; empty when there was none.
  std::string back_issue_switch;
  // --dry-run: the file system is an overlay (platform/overlay_fs.h), log
  // lines go to the console, no other program is started.
  bool dry_run = false;

  NetworkEntry& current_network() {
    return networks.entries[static_cast<size_t>(networks.current)];
  }
};

}  // namespace vorlix
