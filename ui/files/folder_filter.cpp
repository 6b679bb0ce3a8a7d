/*
 * Turns a column's search keys and a typed query into the row positions to show, with a reverse
 * lookup from position to place. filter_rows trims and folds the query once, then runs match_score
 * on each key; match_score folds nothing itself, so the keys must arrive already folded. A blank
 * query keeps the whole listing in its own order. Nothing is kept between calls.
 */
#include "ui/files/folder_filter.h"

#include <algorithm>
#include <tuple>

#include "platform/files/search_folding.h"

namespace halvo::ui::files {

std::string_view trim_query(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> match_score(std::string_view key, std::string_view query) {
  using halvo::files::grapheme_clusters;
  using halvo::files::is_ascii;
  if (query.empty()) return 0;
  if (const auto at = key.find(query); at != std::string_view::npos) {
    const std::string_view before = key.substr(0, at);
    // Clusters, not bytes, are counted before the match: behind a two-byte "é" the score is 1, not
    // 2.
    return is_ascii(before) ? at : grapheme_clusters(before).size();
  }
  // Scattered: each query character after the previous one found, the skipped ones counted.
  std::uint64_t score = kSubsequenceScore;
  if (is_ascii(key) && is_ascii(query)) {
    std::size_t from = 0;
    bool first = true;
    for (char c : query) {
      const auto found = key.find(c, from);
      if (found == std::string_view::npos) return std::nullopt;
      // The lead before the first hit is free. For "bd" in "abcd", b is found at 1, from becomes
      // 2, d is found at 3: one skipped, so 1001.
      if (!first) score += found - from;
      first = false;
      from = found + 1;
    }
    return score;
  }
  // Same walk over whole clusters, so a step never lands inside a multi-byte character.
  const auto keys = grapheme_clusters(key);
  const auto wanted = grapheme_clusters(query);
  std::size_t from = 0;
  bool first = true;
  for (auto c : wanted) {
    std::size_t found = from;
    while (found < keys.size() && keys[found] != c) ++found;
    if (found == keys.size()) return std::nullopt;
    if (!first) score += found - from;
    first = false;
    from = found + 1;
  }
  return score;
}

FilterResult filter_rows(const std::vector<std::string>& search_keys, std::string_view query,
                         halvo::files::SortKey sort_key) {
  FilterResult result;
  const std::string_view trimmed = trim_query(query);
  if (trimmed.empty()) {
    result.rows.resize(search_keys.size());
    for (std::size_t i = 0; i < search_keys.size(); ++i) result.rows[i] = i;
  } else {
    const std::string folded = halvo::files::fold_search_key(trimmed);
    // Only the name order ranks by score; under other sort keys the score just decides membership
    // and the listing order stays.
    if (sort_key == halvo::files::kSortByName) {
      std::vector<std::tuple<std::uint64_t, const std::string*, std::size_t>> hits;
      for (std::size_t i = 0; i < search_keys.size(); ++i)
        if (auto s = match_score(search_keys[i], folded)) hits.emplace_back(*s, &search_keys[i], i);
      std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
        if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
        // Equal scores fall back to the key, then the position. std::sort is not stable, so
        // without the last step duplicate keys could swap places.
        if (int c = std::get<1>(a)->compare(*std::get<1>(b)); c != 0) return c < 0;
        return std::get<2>(a) < std::get<2>(b);
      });
      result.rows.reserve(hits.size());
      for (const auto& h : hits) result.rows.push_back(std::get<2>(h));
    } else {
      for (std::size_t i = 0; i < search_keys.size(); ++i)
        if (match_score(search_keys[i], folded)) result.rows.push_back(i);
    }
  }
  // Rows {5, 2} give index {5: 0, 2: 1}; a filtered-out position has no entry.
  for (std::size_t i = 0; i < result.rows.size(); ++i) result.index.emplace(result.rows[i], i);
  return result;
}

}  // namespace halvo::ui::files
