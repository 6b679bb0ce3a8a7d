#pragma once
// What a result row shows beside its title: the path with the home folder written "~", and the
// part of the title that the query matched, which the row draws in bold.
//
//   home_relative("/home/ann/notes/a.md", "/home/ann")  // "~/notes/a.md"
//   title_match("Read Me", "me")                         // bytes 5..7

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace halvo::catalogue
