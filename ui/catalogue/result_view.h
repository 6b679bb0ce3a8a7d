#pragma once
// What the result list shows: one row per hit with its kind and its path (the home folder
// written "~"), the part of the title the query matched in bold, and, while there are no rows,
// a status line with a retry control after a failed search. The element ids and action texts
// are the ones assistive technology and the shell router address the rows and controls by.
//
//   home_relative("/home/ann/notes/a.md", "/home/ann")  // "~/notes/a.md"
//   title_match("Read Me", "me")                         // bytes 5..7
//   result_action(4, 2, 9)                               // "open:4:2:9"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/catalogue/catalogue_panel.h"

namespace halvo::catalogue {

// "~" for the home folder itself, "~/" and the rest for a path under it, else the path as stored.
// An empty home abbreviates nothing.
std::string home_relative(std::string_view path, std::string_view home);

// The byte range of the first place in `title` where the query's characters follow one another,
// each compared by its full lower-case form; none for a blank query or no such place.
struct TitleMatch {
  std::size_t begin = 0, end = 0;
  friend bool operator==(const TitleMatch&, const TitleMatch&) = default;
};
std::optional<TitleMatch> title_match(std::string_view title, std::string_view query);

// "Command", "Quicklink", "Snippet", "Note", "Source", "Application", "Folder" or "File".
std::string_view hit_kind_label(const CatalogueRow& row);

// The kind and path lines of a row: on the panel, or on the selected row's terracotta tint.
glaze::Hsla row_detail_colour(bool dark, std::uint8_t palette, bool selected);

// The line shown while the list is empty.
struct ResultStatus {
  std::optional<std::string> error;  // a failed search's text
  bool loading = false;              // the file catalogue is not open yet
  SearchState state = SearchState::Idle;
  std::optional<std::size_t> count;  // hits known so far
};
std::string result_status_text(const ResultStatus& status);
// In the compact form an idle or searching panel with nothing to say shows no line at all.
bool result_status_shown(const ResultStatus& status, bool compact);
// A failed search offers "Retry" (kept public for the tests; the result view itself asks it).
inline bool result_retry_offered(const ResultStatus& status) { return status.error.has_value(); }

inline constexpr std::string_view kRetryAction = "retry";
// What a screen reader hears and presses for it: the press runs through the shell router.
inline constexpr std::string_view kRetryLabel = "Retry file search";
inline constexpr std::string_view kRetryCommand = "catalogue:retry";
std::string result_element_id(std::uint64_t query, std::size_t row);
std::string hit_element_id(std::uint64_t query, std::size_t row);
// "open:{query}:{row}:{publication}": the row of one published list of one query.
std::string result_action(std::uint64_t query, std::size_t row, std::uint64_t publication);
// "{title}, {kind}, {path}": what a screen reader reads for a row.
std::string result_label(std::string_view title, std::string_view kind, std::string_view path);

}  // namespace halvo::catalogue
