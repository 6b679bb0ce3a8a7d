/*
 * Both sides of a search are lower-cased afresh on each call, so the history holds only the
 * original text and returned indexes go stale once a push evicts the oldest entry.
 */
#include "platform/terminal/history_search.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace halvo::terminal {

void PaneHistory::push(std::string entry) {
  entries_.push_back(std::move(entry));
  // Each push adds one entry, so a single pop restores the limit.
  if (entries_.size() > kPaneHistoryLimit) entries_.pop_front();
}

void PaneHistory::replace(const std::vector<std::string>& entries) {
  entries_.clear();
  for (const auto& entry : entries) push(entry);
}

std::string lower_case(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::vector<std::size_t> search_history(const PaneHistory& history, std::string_view query) {
  const std::string needle = lower_case(query);
  std::vector<std::size_t> matches;
  const auto& entries = history.entries();
  // Testing i before decrementing lets the unsigned index reach 0 without wrapping: three entries
  // give 2, 1, 0. An empty query matches every entry.
  for (std::size_t i = entries.size(); i-- > 0 && matches.size() < kHistoryMatchLimit;)
    if (lower_case(entries[i]).find(needle) != std::string::npos) matches.push_back(i);
  return matches;
}

}  // namespace halvo::terminal
