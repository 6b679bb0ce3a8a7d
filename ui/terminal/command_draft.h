#pragma once
// A command draft and the line it is run as: the line is the draft without the white space around
// it, and a draft whose line the service took has left its field (a completion leaves a space at
// the end, so the field rarely holds the line exactly).

#include <string_view>

namespace halvo::terminal {

inline std::string_view command_line_of(std::string_view draft) {
  constexpr std::string_view kWhite = " \t\n\r\f\v";
  const auto first = draft.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  return draft.substr(first, draft.find_last_not_of(kWhite) - first + 1);
}

// Whether a field holding `draft` holds the line `accepted` that was run: then the field empties.
// A draft edited since it was sent is another line and stays.
inline bool draft_was_run(std::string_view draft, std::string_view accepted) {
  return !accepted.empty() && command_line_of(draft) == accepted;
}

}  // namespace halvo::terminal
