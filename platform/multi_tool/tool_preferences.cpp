#include "platform/multi_tool/tool_preferences.h"

#include <algorithm>
#include <chrono>

#include "foundation/url/url.h"
#include "foundation/utf8.h"
#include "tools/network.h"

namespace halvo::tools {

namespace {

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

bool valid_endpoint(std::string_view text) {
  if (text.size() > kMaxEndpointBytes || text.find('\0') != std::string_view::npos) return false;
  auto url = Url::parse(text);
  // A saved tool keeps no secret and no per-request part: credentials, a query or a fragment
  // in the address would be stored in clear and sent with every run.
  return url && url->scheme == "https" && url->host && !url->host->empty() && url->username.empty() &&
         url->password.empty() && !url->query && !url->fragment;
}

bool valid_recipe(const records::Recipe& recipe) {
  if (recipe.id.empty() || recipe.id.size() > kMaxRecipeIdBytes || has_control_character(recipe.id)) return false;
  // Counted before trimming: white space around a title counts against its length.
  if (blank(recipe.title) || !is_valid_utf8(recipe.title) || utf8_char_count(recipe.title) > kMaxRecipeTitleCharacters)
    return false;
  return valid_endpoint(recipe.endpoint);
}

std::optional<std::string> validate_tool_preferences(const ToolPreferences& preferences) {
  const auto refused = std::optional<std::string>(std::string(kToolPreferencesUnreadable));
  if (preferences.recipes.size() > kMaxRecipes) return refused;
  if (!std::all_of(preferences.recipes.begin(), preferences.recipes.end(), valid_recipe)) return refused;
  std::vector<std::string_view> ids;
  for (const auto& recipe : preferences.recipes) ids.push_back(recipe.id);
  std::sort(ids.begin(), ids.end());
  if (std::unique(ids.begin(), ids.end()) != ids.end()) return refused;
  if (!preferences.translation_endpoint.empty() && !valid_endpoint(preferences.translation_endpoint)) return refused;
  return std::nullopt;
}

bool is_within_one_day(std::uint64_t stamp, std::uint64_t now) { return stamp <= now && now - stamp < kOneDaySeconds; }

bool is_within_one_day(std::uint64_t stamp) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return is_within_one_day(stamp, since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch));
}

}  // namespace halvo::tools
