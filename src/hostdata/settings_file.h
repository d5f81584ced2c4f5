// The settings file: VORLIX.DAT in the BBS main directory, or the [VORLIX]
// section of WWIV.INI; the REMNOTE list; the packscan counters; the panel.
#pragma once

#include <string>
#include <vector>

#include "hostdata/run.h"

namespace vorlix {

// Defaults, the settings file and the REMNOTE list (run after DIRS.DAT).
void load_settings(Run& run);
// The packscan counters and the panel set-up (run after SUBS.DAT).
void finish_settings(Run& run);

// One thing the setup check says about a line of the settings: a key the
// program does not know, a number that is none, a directory DIRS.DAT does
// not have, a DIRS block without its end. An error is a line that does not
// work as written; line 0 is the file as a whole.
struct SettingsNote {
  int line = 0;
  bool error = false;
  std::string text;
};
struct SettingsCheck {
  std::string file;     // the settings file's name as it is on disk
  bool read = false;    // there was one to read
  int upload_line = 0;  // the line of the UPDIR= that counts; 0 when none
  std::vector<SettingsNote> notes;
};
// Reads the settings file as load_settings does (after DIRS.DAT), leaving
// run.settings as they were, and gives what the check says about its lines.
SettingsCheck check_settings_file(Run& run);

}  // namespace vorlix
