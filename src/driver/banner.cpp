/*
 * Builds the banner as one string and prints nothing itself: two text rows between borders, then
 * the option lines in a fixed order and an empty line.
 */
#include "driver/banner.h"

#include "console/version.h"
#include "platform/format.h"

namespace vorlix {

namespace {

constexpr char kNotice[] = "Links networks; serves file, sub and back issue requests for this BBS.";

// One corner, 77 bars and the other corner make 79 columns, the same width as a boxed row.
std::string border(char left, char right) {
  std::string line(1, left);
  line.append(77, '\xCD');
  line += right;
  line += '\n';
  return line;
}

// Pads short text to 74 columns and cuts longer text there, so a row is 3 + 74 + 2 = 79.
std::string boxed(const std::string& text) {
  return format("\xB3  %-74.74s \xB3\n", text.c_str());
}

}  // namespace

std::string banner_text(const Settings& settings) {
  std::string text = "\n";
  text += border('\xD5', '\xB8');
  text += boxed(format("VORLIX Network Preprocessor %s.", kVersionText));
  text += boxed(kNotice);
  text += border('\xD4', '\xBE');
  if (settings.disk_buffer != 0) text += " \xFE Speed buffering enabled\n";
  if (settings.back_issue_count != 0) text += " \xFE Back Issue Sub Sending enabled\n";
  if (!settings.packscan_log.empty()) text += " \xFE Verbose packscan log results enabled\n";
  if (settings.file_requests_enabled) text += " \xFE File requesting enabled\n";
  if (!settings.remnote_list.empty()) text += " \xFE Remnote node listing security enabled\n";
  if (settings.pretty) text += " \xFE Pretty output enabled\n";
  text += "\n";
  return text;
}

}  // namespace vorlix
