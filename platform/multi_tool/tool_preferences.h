#pragma once
// The checks of the multi tool's saved preferences (its saved API tools, called recipes, and
// the translation endpoint of "preferences.json") and of a saved capture's age. A failed check
// never changes what is stored: the caller keeps the stored bytes and shows the sentence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/records/saved_link_records.h"

namespace halvo::tools {

inline constexpr std::size_t kMaxRecipes = 100;
inline constexpr std::uint64_t kOneDaySeconds = 86'400;
inline constexpr std::string_view kToolPreferencesUnreadable =
    "Saved API tools could not be read. Their data has been preserved.";

struct ToolPreferences {
  std::vector<records::Recipe> recipes;
  std::string translation_endpoint;  // may be empty
};

// At most 100 recipes, each valid (multi_tool::recipe_is_valid), with distinct ids, and an empty or valid translation
// endpoint; the failure is the one sentence above.
std::optional<std::string> validate_tool_preferences(const ToolPreferences& preferences);

// Whether a time stamp (whole seconds since 1970) is not in the future and less than a day old,
// against the system clock (a clock before 1970 reads as 0) or against `now`.
bool is_within_one_day(std::uint64_t stamp);
bool is_within_one_day(std::uint64_t stamp, std::uint64_t now);

}  // namespace halvo::tools
