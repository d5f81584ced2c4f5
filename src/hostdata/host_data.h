// Loading the host's data files at start-up: CONFIG.DAT, NETWORKS.DAT, the
// STATUS.DAT check, DIRS.DAT, the settings, SUBS.DAT, the packscan counters
// and the panel set-up; and the current-network file WWIV_NET.DAT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hostdata/run.h"

namespace vorlix {

// The start-up load, in its order; ends the program (exit_program) on failure.
// A NETWORKS.DAT that is there but cannot be read gives the default network
// with run.networks.unreadable set; the driver then does no work.
void load_host_data(Run& run);
// The same load in its steps, for a start-up that does more between them:
// CONFIG.DAT and the network table (the driver takes local.net right
// after it), then every other file up to SUBS.DAT (load_host_files does
// both), then what the settings set up (the packscan counters, the colours,
// the panel); the network sub tables (subs/sub_tables.h) are built before
// that last step.
void load_network_table(Run& run);
void load_host_files_after_network_table(Run& run);
void load_host_files(Run& run);
void finish_host_data(Run& run);
// True when the load reads SUBS.DAT: sub sending or the packscan log is on.
bool reads_subboards(const Run& run);
// The first 151 bytes of STATUS.DAT into run.status.
void read_host_status(Run& run);
// Sets run.networks.current from WWIV_NET.DAT (0 when it is missing).
void read_network_number_file(Run& run);
// "!*!* <what>" in the network log of the gfiles directory CONFIG.DAT names,
// for an error found while the host's files are loaded.
void log_start_up_error(Run& run, const std::string& what);
// True when the working directory holds CONFIG.DAT or config.json.
bool in_bbs_main_directory(DosFs& fs);
// A zero-filled block; when the memory cannot be had: "ERROR: Not enough
// memory for %s, %ld bytes needed.\n" and exit_program with code 0.
std::string allocate_or_exit(Run& run, uint32_t size, const char* purpose);

}  // namespace vorlix
