// config.json of a WWIV 5 tree, read with nlohmann/json from memory: the file
// comes through the platform layer like every other host file.
#include "hostdata/config_json.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>

#include "console/file_helpers.h"
#include "console/output.h"
#include "hostdata/host_data.h"
#include "platform/format.h"

namespace vorlix {

namespace {

using nlohmann::json;

struct TextKey {
  const char* name;
  size_t width;  // of the field in the image, its NUL included
  void (HostConfig::*set)(std::string_view);
};

struct WordKey {
  const char* name;
  void (HostConfig::*set)(uint16_t);
};

const TextKey kTextKeys[] = {
    {"msgsdir", HostConfig::kDirWidth, &HostConfig::set_messages_dir},
    {"gfilesdir", HostConfig::kDirWidth, &HostConfig::set_gfiles_dir},
    {"datadir", HostConfig::kDirWidth, &HostConfig::set_data_dir},
    {"systemname", HostConfig::kSystemNameWidth, &HostConfig::set_system_name},
    {"sysopname", HostConfig::kSysopNameWidth, &HostConfig::set_sysop_name},
};

const WordKey kWordKeys[] = {
    {"max_subs", &HostConfig::set_max_subs},
    {"max_dirs", &HostConfig::set_max_dirs},
};

ConfigJson failed(std::string message) {
  return ConfigJson{std::nullopt, "ERROR: config.json" + std::move(message) + "\n"};
}

// Where a parse stopped, as an editor counts: line and column from 1.
ConfigJson not_json(std::string_view text, size_t byte) {
  size_t before = std::min(byte == 0 ? 0 : byte - 1, text.size());
  std::string_view head = text.substr(0, before);
  size_t line = 1 + static_cast<size_t>(std::count(head.begin(), head.end(), '\n'));
  size_t last_line_end = head.rfind('\n');
  size_t column = before - (last_line_end == std::string_view::npos ? 0 : last_line_end + 1) + 1;
  return failed(format(" is not valid JSON (line %zu, column %zu).", line, column));
}

// A key of the config object, or an empty pointer with the message set.
const json* key_of(const json& config, const char* name, ConfigJson& result) {
  auto it = config.find(name);
  if (it == config.end()) {
    result = failed(format(": config.%s is missing.", name));
    return nullptr;
  }
  return &*it;
}

[[noreturn]] void unreadable(Run& run) {
  print(run.out, "ERROR: config.json cannot be read.\n");
  exit_program(run.out, 1);
}

}  // namespace

bool config_json_stands_in(DosFs& fs) {
  return !fs.exists("CONFIG.DAT") && fs.exists(kConfigJsonName);
}

ConfigJson parse_config_json(std::string_view text) {
  if (text.empty()) return failed(" is empty.");
  json doc;
  try {
    doc = json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    return not_json(text, e.byte);
  } catch (const json::out_of_range&) {
    // Valid JSON, but a number past what a double holds (1e400).
    return failed(" holds a number out of range.");
  } catch (const json::exception&) {
    return failed(" is not valid JSON.");
  }
  auto found = doc.is_object() ? doc.find("config") : doc.end();
  if (found == doc.end()) return failed(": config is missing.");
  const json& config = *found;
  if (!config.is_object()) return failed(": config must be an object.");

  ConfigJson result;
  HostConfig host;
  for (const TextKey& k : kTextKeys) {
    const json* v = key_of(config, k.name, result);
    if (!v) return result;
    if (!v->is_string()) return failed(format(": config.%s must be a string.", k.name));
    const std::string& s = v->get_ref<const std::string&>();
    // A cut directory would name another one: too long is an error, never cut.
    if (s.size() >= k.width) {
      return failed(format(": config.%s is longer than %zu characters.", k.name, k.width - 1));
    }
    (host.*k.set)(s);
  }
  for (const WordKey& k : kWordKeys) {
    const json* v = key_of(config, k.name, result);
    if (!v) return result;
    bool fits = v->is_number_integer() && v->get<int64_t>() >= 0 &&
                v->get<int64_t>() <= std::numeric_limits<uint16_t>::max();
    if (!fits) {
      return failed(format(": config.%s must be a whole number from 0 to 65535.", k.name));
    }
    (host.*k.set)(static_cast<uint16_t>(v->get<int64_t>()));
  }
  result.config = std::move(host);
  return result;
}

void load_config_json(Run& run) {
  File f = open_read_shared(run.fs, kConfigJsonName);
  std::optional<uint64_t> size = f ? f.size() : std::nullopt;
  if (!size || *size > std::numeric_limits<uint32_t>::max()) unreadable(run);
  const uint32_t bytes = static_cast<uint32_t>(*size);
  std::string text = allocate_or_exit(run, bytes, kConfigJsonName);
  bool whole = f.read(text.data(), text.size()) == text.size() && !f.error();
  f.close();
  if (!whole) unreadable(run);
  ConfigJson parsed;
  try {
    parsed = parse_config_json(text);
  } catch (const std::bad_alloc&) {
    // The parsed document needs more than the text; the text's size is what
    // the message can name.
    print(run.out, format("ERROR: Not enough memory for %s, %lld bytes needed.\n", kConfigJsonName,
                          static_cast<long long>(bytes)));
    exit_program(run.out, 0);
  }
  if (!parsed.config) {
    print(run.out, parsed.error);
    exit_program(run.out, 1);
  }
  run.config = std::move(*parsed.config);
}

}  // namespace vorlix
