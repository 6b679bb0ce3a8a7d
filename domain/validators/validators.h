#pragma once
// Small rules several features share: the gateway account binding, bounded texts, a project
// task's outcome texts, saved API tools and their endpoints, the multi tool's choice of what to
// show of an answer, the retained REPL transcript, and target window sizes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/result.h"

namespace halvo {

namespace bounded_text {
// At most `limit_bytes`, not blank once trimmed, and no NUL.
bool is_valid(std::string_view text, std::size_t limit_bytes);
}  // namespace bounded_text

namespace gateway {

inline constexpr std::size_t kMaxOriginBytes = 4096;
inline constexpr std::size_t kMaxIdentityBytes = 256;
inline constexpr std::string_view kInvalidOrigin = "Choose a valid Cloud gateway origin.";
inline constexpr std::string_view kNonCanonicalBinding =
    "Use a canonical gateway origin and an authenticated account identity.";

struct AccountBinding {
  std::string origin;
  std::string identity;
};

Status check_account_binding(const AccountBinding& binding);

}  // namespace gateway

namespace projects {

inline constexpr std::size_t kMaxTaskResultBytes = 1'048'576;
inline constexpr std::size_t kMaxTaskErrorBytes = 65'536;

enum class OutcomeTexts : std::uint8_t { none, error_required, result_required };
bool task_texts_are_consistent(OutcomeTexts rule, const std::optional<std::string>& result,
                               const std::optional<std::string>& error);

// For the project records' TaskStatus: queued, running, awaiting_approval and cancelled carry no
// texts; interrupted and failed carry an error (a result is allowed); completed only a result.
template <class TaskStatus>
bool task_outcome_is_consistent(TaskStatus status, const std::optional<std::string>& result,
                                const std::optional<std::string>& error) {
  OutcomeTexts rule = OutcomeTexts::none;
  if (status == TaskStatus::interrupted || status == TaskStatus::failed) rule = OutcomeTexts::error_required;
  if (status == TaskStatus::completed) rule = OutcomeTexts::result_required;
  return task_texts_are_consistent(rule, result, error);
}

}  // namespace projects

namespace multi_tool {

inline constexpr std::size_t kMaxRecipeIdBytes = 64;
inline constexpr std::size_t kMaxRecipeTitleCharacters = 100;
inline constexpr std::size_t kMaxEndpointBytes = 8192;
inline constexpr std::string_view kApiRequestTool = "api_request";

bool is_safe_https_endpoint(std::string_view address);
bool recipe_fields_are_valid(std::string_view id, std::string_view title, std::string_view endpoint);

// For the saved API tool record (id, title, endpoint, post): the Multi Tool checks a tool
// before it saves it, and every saved tool when it reads or writes its preferences.
template <class Recipe>
bool recipe_is_valid(const Recipe& recipe) {
  return recipe_fields_are_valid(recipe.id, recipe.title, recipe.endpoint);
}

// The identifier when one of the known tools (records with an `id`) has it; else "api_request".
// The Multi Tool's selection goes through it when a saved tool is removed.
template <class Tool>
std::string tool_or_default(std::string_view tool, const std::vector<Tool>& known_tools) {
  for (const auto& known : known_tools)
    if (known.id == tool) return std::string(tool);
  return std::string(kApiRequestTool);
}

// What to show of a tools-library reply: the first present of value, text, formatted and url.
template <class Reply>
std::string_view reply_text(const Reply& reply) {
  for (const auto* member : {&reply.value, &reply.text, &reply.formatted, &reply.url})
    if (*member) return **member;
  return {};
}

// The suggestions when present, else the links when present, else nothing.
template <class Reply>
const auto& reply_links(const Reply& reply) {
  static const std::remove_cvref_t<decltype(*reply.links)> kNone;
  if (reply.suggestions) return *reply.suggestions;
  if (reply.links) return *reply.links;
  return kNone;
}

}  // namespace multi_tool

namespace window_size {
// Target width and height in pixels of size kinds 0 to 5 (kinds 2 and 3 from the content size);
// the window's minimum frames are kinds 0 to 3.
std::pair<double, double> for_kind(std::uint8_t kind, double width = 0, double height = 0);
}  // namespace window_size

}  // namespace halvo
