#include "driver/queue_listing.h"

#include <gtest/gtest.h>

namespace vorlix {
namespace {

// Names and texts from the host's files are code page 437 bytes: the JSON
// string is ASCII whatever they hold.
TEST(JsonString, EscapesWhatJsonCannotHoldAndSpellsCodePage437) {
  const std::pair<std::string, std::string> cases[] = {
      {"NET\\WWIVNET\\S5.NET", R"("NET\\WWIVNET\\S5.NET")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {std::string("a\0b\r\n\x1b\x7f", 7), R"("a\u0000b\u000d\u000a\u001b\u007f")"},
      {"Stra\xE1"
       "e \xB3 \xFE",
       R"("Stra\u00dfe \u2502 \u25a0")"},
      {"", R"("")"},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(json_string(text), json) << text;
}

}  // namespace
}  // namespace vorlix
