// For the tests of this folder and the ones above it: a run on a host tree
// started up as the driver does it (host data with the sub tables in `subs`,
// the host status, the log paths, the current network), and the usual tree of
// one BBS on WWIVnet with a few subs.
#pragma once

#include "console/file_helpers.h"
#include "hostdata/host_data.h"
#include "subs/sub_tables.h"
#include "tests/support/test_run.h"

namespace vorlix {

inline void start_sub_run(Run& run, SubsState& subs, int16_t network = 0) {
  load_host_data_with_sub_tables(run, subs);
  read_host_status(run);
  run.networks.current = network;
  run.net_dir = run.current_network().directory();
  LogPaths logs = set_log_paths(run.fs, run.config.gfiles_dir(), run.settings.packscan_log);
  run.network_log = logs.network_log;
  run.packscan_log_path = logs.packscan_log;
}

}  // namespace vorlix
