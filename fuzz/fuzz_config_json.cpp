// Fuzz target: config.json of a WWIV 5 tree, parsed into the host
// configuration. Input: the file's bytes. Either the configuration comes out
// with no message, or a message naming config.json and nothing else; a
// configuration fills only its named fields (every other byte of the image
// is 0, the node field among them), each text ends in a NUL inside its field.
#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "hostdata/config_json.h"
#include "platform/format.h"

namespace vorlix::fuzz {

namespace {

struct Field {
  size_t offset, width;
};
constexpr Field kTexts[] = {{42, 81}, {123, 81}, {204, 81}, {772, 64}, {836, 118}};
constexpr Field kWords[] = {{5630, 2}, {5632, 2}};

bool in_a_field(size_t i) {
  auto holds = [i](const Field& f) { return i >= f.offset && i < f.offset + f.width; };
  return std::any_of(std::begin(kTexts), std::end(kTexts), holds) ||
         std::any_of(std::begin(kWords), std::end(kWords), holds);
}

}  // namespace

std::vector<Bytes> seeds() {
  HostTree tree(TreeFlavour::Wwiv5);
  const Bytes good = tree.config_json_text();
  return {
      good,
      good.substr(0, good.size() / 2),
      "{\"config\": {\"msgsdir\": \"m\", \"gfilesdir\": \"g\", \"datadir\": \"d\\u0000x\", "
      "\"systemname\": \"\\u00e9\", \"sysopname\": \"\", \"max_subs\": 65535, \"max_dirs\": 0}}",
      "{\"config\": {\"max_subs\": -1e400, \"datadir\": [{}]}}",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
      "",
  };
}

}  // namespace vorlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlix;
  using namespace vorlix::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ConfigJson got = parse_config_json(text);
  if (!got.config) {
    FUZZ_CHECK(got.error.starts_with("ERROR: config.json") && got.error.ends_with(".\n") &&
                   std::count(got.error.begin(), got.error.end(), '\n') == 1,
               "message: " + got.error);
    return 0;
  }
  FUZZ_CHECK(got.error.empty(), "a configuration and a message: " + got.error);
  const Bytes& raw = got.config->raw;
  FUZZ_CHECK(raw.size() == HostConfig::kSize, format("image of %zu bytes", raw.size()));
  for (size_t i = 0; i < raw.size(); ++i) {
    FUZZ_CHECK(raw[i] == '\0' || in_a_field(i), format("byte %zu set outside the fields", i));
  }
  for (const Field& f : kTexts) {
    FUZZ_CHECK(raw[f.offset + f.width - 1] == '\0', format("text at %zu not ended", f.offset));
  }
  return 0;
}
