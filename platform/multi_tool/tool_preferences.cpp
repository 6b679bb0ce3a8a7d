#include "platform/multi_tool/tool_preferences.h"

#include <algorithm>
#include <chrono>

#include "domain/validators/validators.h"
#include "tools/network.h"

namespace halvo::tools {

std::optional<std::string> validate_tool_preferences(const ToolPreferences& preferences) {
  const auto refused = std::optional<std::string>(std::string(kToolPreferencesUnreadable));
  if (preferences.recipes.size() > kMaxRecipes) return refused;
  if (!std::all_of(preferences.recipes.begin(), preferences.recipes.end(),
                   [](const records::Recipe& recipe) { return multi_tool::recipe_is_valid(recipe); })) return refused;
  std::vector<std::string_view> ids;
  for (const auto& recipe : preferences.recipes) ids.push_back(recipe.id);
  std::sort(ids.begin(), ids.end());
  if (std::unique(ids.begin(), ids.end()) != ids.end()) return refused;
  if (!preferences.translation_endpoint.empty() && !multi_tool::is_safe_https_endpoint(preferences.translation_endpoint)) return refused;
  return std::nullopt;
}

bool is_within_one_day(std::uint64_t stamp, std::uint64_t now) { return stamp <= now && now - stamp < kOneDaySeconds; }

bool is_within_one_day(std::uint64_t stamp) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return is_within_one_day(stamp, since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch));
}

}  // namespace halvo::tools
