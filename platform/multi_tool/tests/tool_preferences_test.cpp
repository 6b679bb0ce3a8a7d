// The saved API tools and translation endpoint checks, and the one-day freshness of a stamp.

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "platform/multi_tool/tool_preferences.h"

namespace halvo::tools {
namespace {
namespace tool_preferences_test {

records::Recipe recipe(std::string id, std::string title = "Weather", std::string endpoint = "https://api.example.org/v1") {
  return {std::move(id), std::move(title), std::move(endpoint), false};
}

std::vector<records::Recipe> recipes(std::size_t count) {
  std::vector<records::Recipe> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(recipe(fmt::format("tool-{}", i)));
  return out;
}

TEST(ToolPreferences, RecipesAndTheTranslationEndpointPassOrFailAsAWhole) {
  struct Case {
    const char* name;
    ToolPreferences preferences;
    bool passes;
  };
  auto with = [](records::Recipe r) { return ToolPreferences{{recipe("first"), std::move(r)}, ""}; };
  const Case cases[] = {
      {"nothing saved", {}, true},
      {"100 distinct recipes", {recipes(100), ""}, true},
      {"101 recipes", {recipes(101), ""}, false},
      {"two recipes sharing an id, differing in title", {{recipe("a", "One"), recipe("a", "Two")}, ""}, false},
      {"ids differing only in case", {{recipe("a"), recipe("A")}, ""}, true},
      {"an empty id", with(recipe("")), false},
      {"an id of 64 bytes", with(recipe(std::string(64, 'i'))), true},
      {"an id of 65 bytes", with(recipe(std::string(65, 'i'))), false},
      {"an id with a tab", with(recipe("a\tb")), false},
      {"an id with a C1 control", with(recipe("a\xc2\x85")), false},
      {"a blank title", with(recipe("b", "   ")), false},
      {"a title of ideographic and no-break spaces only", with(recipe("b", "\u3000\u00a0")), false},
      {"a title of 100 characters", with(recipe("b", std::string(50, 'x') + std::string(50, 'x'))), true},
      {"a title of 100 non-ASCII characters", with(recipe("b", [] {
         std::string t;
         for (int i = 0; i < 100; ++i) t += "\xc3\xa9";
         return t;
       }())),
       true},
      {"a title of 99 letters and two spaces around it", with(recipe("b", " " + std::string(99, 'x') + " ")), false},
      {"an http endpoint", with(recipe("b", "Weather", "http://api.example.org/v1")), false},
      {"a relative endpoint", with(recipe("b", "Weather", "/v1/weather")), false},
      {"an endpoint of 8,193 bytes",
       with(recipe("b", "Weather", "https://api.example.org/" + std::string(8193 - 24, 'p'))), false},
      {"an endpoint of 8,192 bytes",
       with(recipe("b", "Weather", "https://api.example.org/" + std::string(8192 - 24, 'p'))), true},
      {"an endpoint with a query", with(recipe("b", "Weather", "https://api.example.org/v1?key=1")), false},
      {"an endpoint with a fragment", with(recipe("b", "Weather", "https://api.example.org/v1#top")), false},
      {"an endpoint with a user name", with(recipe("b", "Weather", "https://me@api.example.org/v1")), false},
      {"an endpoint with a password", with(recipe("b", "Weather", "https://me:pw@api.example.org/v1")), false},
      {"an endpoint with a NUL", with(recipe("b", "Weather", std::string("https://api.example.org/v\0", 26))), false},
      {"an empty translation endpoint", {{recipe("a")}, ""}, true},
      {"an https translation endpoint", {{recipe("a")}, "https://translate.example.org/"}, true},
      {"an http translation endpoint", {{recipe("a")}, "http://translate.example.org/"}, false},
      {"a translation endpoint with a query", {{recipe("a")}, "https://translate.example.org/?auth=1"}, false},
  };
  for (const auto& c : cases) {
    const auto failure = validate_tool_preferences(c.preferences);
    EXPECT_EQ(!failure, c.passes) << c.name;
    if (failure) { EXPECT_EQ(*failure, kToolPreferencesUnreadable) << c.name; }
  }
}

TEST(ToolPreferences, AStampIsCurrentForLessThanADayAndNeverFromTheFuture) {
  const std::uint64_t now = 1'800'000'000;
  EXPECT_TRUE(is_within_one_day(now, now));
  EXPECT_TRUE(is_within_one_day(now - 86'399, now));
  EXPECT_FALSE(is_within_one_day(now - 86'400, now));
  EXPECT_FALSE(is_within_one_day(now + 1, now));
  EXPECT_TRUE(is_within_one_day(0, 0));
  EXPECT_FALSE(is_within_one_day(1, 0));
  // Against the system clock: a stamp of a minute ago is current, one of two days ago is not.
  const auto seconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  EXPECT_TRUE(is_within_one_day(seconds - 60));
  EXPECT_FALSE(is_within_one_day(seconds - 2 * 86'400));
  EXPECT_FALSE(is_within_one_day(seconds + 3600));
}

}  // namespace tool_preferences_test
}  // namespace
}  // namespace halvo::tools
