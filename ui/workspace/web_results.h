#pragma once
// The results of a web search submitted from the web composer: the record of one result, the
// reading of the provider's answer, and the sentences that replace the list when the answer is
// unusable or the search settings changed while it ran.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tools/json_tree.h"

namespace halvo::workspace {

inline constexpr std::string_view kUnreadableResults = "The search provider returned unreadable results.";
inline constexpr std::string_view kSearchSettingsChanged = "Search settings changed. Submit the query again.";

struct WebResult {
  std::string title;
  std::string url;
  friend bool operator==(const WebResult&, const WebResult&) = default;
};

// The answer's "suggestions", in order: every element must carry a string "title" and "url"
// (other members are ignored), or none of them is taken.
std::expected<std::vector<WebResult>, std::string> decode_web_results(const tools::Tree& answer);

}  // namespace halvo::workspace
