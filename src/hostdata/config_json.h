// The host configuration of a WWIV 5 tree that has no CONFIG.DAT: its
// config.json in the BBS main directory, a JSON object whose "config" object
// holds, among others,
//   "msgsdir", "gfilesdir", "datadir"   relative directories, no trailing separator
//   "systemname", "sysopname"           texts
//   "max_subs", "max_dirs"              whole numbers
// They fill the same HostConfig image CONFIG.DAT would; the node field has no
// counterpart there and stays 0, as in the CONFIG.DAT WWIV 5 converts to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hostdata/run.h"
#include "platform/dos_fs.h"

namespace vorlix {

inline constexpr char kConfigJsonName[] = "config.json";

// The configuration is to come from config.json: there is no CONFIG.DAT in
// any case, and there is a config.json.
bool config_json_stands_in(DosFs& fs);

struct ConfigJson {
  std::optional<HostConfig> config;  // empty when the text does not hold one
  std::string error;                 // then the console message that says why
};

// The configuration from the bytes of a config.json.
ConfigJson parse_config_json(std::string_view text);

// Reads config.json into run.config. A file that cannot be read or does not
// hold the configuration: its message and exit_program with code 1; memory
// that cannot be had: the allocation message and code 0.
void load_config_json(Run& run);

}  // namespace vorlix
