#pragma once
// A terminal pane's command history (newest last, at most 1000 entries) and the live search of
// it with the text the user is typing: full Unicode lower-casing of the root locale on both
// sides, newest first, at most 50 matches.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::terminal {

inline constexpr std::size_t kPaneHistoryLimit = 1000;
inline constexpr std::size_t kHistoryMatchLimit = 50;

class PaneHistory {
 public:
  void push(std::string entry);
  // Keeps the newest 1000 of `entries`, in their order.
  void replace(const std::vector<std::string>& entries);
  const std::deque<std::string>& entries() const { return entries_; }

 private:
  std::deque<std::string> entries_;
};

// Lower-cased with ICU's root locale (İ becomes "i̇", ß stays "ß").
std::string lower_case(std::string_view text);

// Indexes from the oldest entry (0-based) of the entries that contain the query, newest first.
std::vector<std::size_t> search_history(const PaneHistory& history, std::string_view query);

}  // namespace halvo::terminal
