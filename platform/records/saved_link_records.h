#pragma once
// Saved links (bookmarks.json: one array of Bookmark) and the multi tool's saved API tools.
// Saved links are strict; a saved API tool skips members it does not know.

#include <string>
#include <type_traits>

#include "foundation/json/record.h"

namespace halvo::records {

struct Bookmark {
  std::string title;
  std::string url;
  friend bool operator==(const Bookmark&, const Bookmark&) = default;
};
constexpr auto json_table(std::type_identity<Bookmark>) {
  using namespace json;
  return record<Bookmark>("Bookmark", strict, required("title", &Bookmark::title), required("url", &Bookmark::url));
}

struct Recipe {
  std::string id;
  std::string title;
  std::string endpoint;
  bool post = false;
  friend bool operator==(const Recipe&, const Recipe&) = default;
};
constexpr auto json_table(std::type_identity<Recipe>) {
  using namespace json;
  // Members a later version adds are skipped, so its file still loads here.
  return record<Recipe>("Recipe", lenient, required("id", &Recipe::id), required("title", &Recipe::title),
                        required("endpoint", &Recipe::endpoint), required("post", &Recipe::post));
}

// The saved-links file is json::decode<std::vector<Bookmark>>(text); recipes likewise.

}  // namespace halvo::records
