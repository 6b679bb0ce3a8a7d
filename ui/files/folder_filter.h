#pragma once
// The filter's pure pass: which rows of a column match a folded query, and in which order.
// A whole-substring match scores its position, a scattered one 1000 plus the gaps.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/folder_listing.h"

namespace halvo::ui::files {

inline constexpr std::uint64_t kSubsequenceScore = 1000;

// Both already folded; none when the query's characters are not all found in order.
std::optional<std::uint64_t> match_score(std::string_view key, std::string_view query);

struct FilterResult {
  std::vector<std::size_t> rows;             // row positions in result order
  std::map<std::size_t, std::size_t> index;  // row position -> index in `rows`
};

FilterResult filter_rows(const std::vector<std::string>& search_keys, std::string_view query,
                         halvo::files::SortKey sort_key);

// The query without white space at both ends.
std::string_view trim_query(std::string_view text);

}  // namespace halvo::ui::files
