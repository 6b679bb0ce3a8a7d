/*
 * Declares the search records with the JSON tables that read and write them. A scope takes a
 * detour: its table converts SearchScope to ScopeWire, a variant with one struct per kind, so that
 * a path is stored for a folder alone. SearchState gathers the scope, the file preferences and the
 * scroll point, and is in turn the `search` member of RetainedState. Paths go through PathText
 * rather than the plain text rule, in single members and in lists alike.
 */
#pragma once
// The search mode's share of the retained state: its queries, scope, folder filter, result list
// with selection and scroll position, load state, and the file finder's preferences.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "domain/state/domain_state.h"
#include "platform/records/shared_records.h"

namespace halvo::retained {

// Four of the kinds carry no data, so their structs are empty and serve to pick a tag. ScopeWire
// must list the structs in the order of SearchScope::Kind, because scope_from_wire casts the
// variant's index to that enum.
struct ScopeAll {};
struct ScopeApplications {};
struct ScopeFiles {};
struct ScopeFolder {
  std::string path;
};
struct ScopeSymbols {};
using ScopeWire = std::variant<ScopeAll, ScopeApplications, ScopeFiles, ScopeFolder, ScopeSymbols>;

constexpr auto json_table(std::type_identity<ScopeAll>) {
  return json::record<ScopeAll>("variant SearchScope::All", json::lenient);
}
constexpr auto json_table(std::type_identity<ScopeApplications>) {
  return json::record<ScopeApplications>("variant SearchScope::Applications", json::lenient);
}
constexpr auto json_table(std::type_identity<ScopeFiles>) {
  return json::record<ScopeFiles>("variant SearchScope::Files", json::lenient);
}
constexpr auto json_table(std::type_identity<ScopeFolder>) {
  using namespace json;
  return record<ScopeFolder>("variant SearchScope::Folder", lenient, required<PathText>("path", &ScopeFolder::path));
}
constexpr auto json_table(std::type_identity<ScopeSymbols>) {
  return json::record<ScopeSymbols>("variant SearchScope::Symbols", json::lenient);
}
constexpr auto json_table(std::type_identity<ScopeWire>) {
  using namespace json;
  // The `kind` member picks the alternative, so a files scope is written as {"kind":"files"}.
  return tagged<ScopeWire>("SearchScope", "kind", alternative<ScopeAll>("all"),
                           alternative<ScopeApplications>("applications"), alternative<ScopeFiles>("files"),
                           alternative<ScopeFolder>("folder"), alternative<ScopeSymbols>("symbols"));
}

SearchScope scope_from_wire(ScopeWire&& wire);
ScopeWire scope_to_wire(const SearchScope& scope);

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
constexpr auto json_table(std::type_identity<Point>) {
  using namespace json;
  // FiniteF64 on both axes keeps NaN and infinity, which JSON cannot express, out of the document.
  return record<Point>("Point", lenient, required<FiniteF64>("x", &Point::x), required<FiniteF64>("y", &Point::y));
}

struct FilesPreferences {
  std::optional<std::string> location;
  std::vector<std::string> favorites;
  bool favorites_curated = false;
  // 0 columns, 1 list, 2 gallery: the view the panel shows again at the next start.
  std::uint8_t view_mode = 0;
  friend bool operator==(const FilesPreferences&, const FilesPreferences&) = default;
};
constexpr auto json_table(std::type_identity<FilesPreferences>) {
  using namespace json;
  using F = FilesPreferences;
  // `view_mode` is the one `defaulted` member: without it a document still decodes and the view
  // stays 0, columns.
  return record<F>("FilesPreferences", lenient, optional<PathText>("location", &F::location),
                   required<List<PathText>>("favorites", &F::favorites), required("favorites_curated", &F::favorites_curated),
                   defaulted("view_mode", &F::view_mode));
}

struct SearchState {
  Draft query;
  std::optional<Draft> catalogue_query;
  std::optional<Draft> folder_query;
  SearchScope scope;
  std::optional<std::string> folder_filter;
  std::optional<std::string> selected_result;
  std::uint64_t selected_index = 0;
  Point scroll_offset;
  std::vector<std::string> results;
  LoadState load;
  FilesPreferences files;
  friend bool operator==(const SearchState&, const SearchState&) = default;
};

}  // namespace halvo::retained

namespace halvo {
// Reading runs scope_from_wire and writing runs scope_to_wire. This stands before the SearchState
// table because a function with a deduced return type can be used only after its body has been
// seen.
constexpr auto json_table(std::type_identity<SearchScope>) {
  using namespace retained;
  return Converted<SearchScope, ScopeWire, &scope_from_wire, &scope_to_wire>{};
}
}  // namespace halvo

namespace halvo::retained {
constexpr auto json_table(std::type_identity<SearchState>) {
  using namespace json;
  using S = SearchState;
  // `files` is `defaulted`, so a document without it still decodes, with no location and no
  // favorites.
  return record<S>("SearchState", lenient, required("query", &S::query),
                   optional("catalogue_query", &S::catalogue_query), optional("folder_query", &S::folder_query),
                   required("scope", &S::scope), optional<PathText>("folder_filter", &S::folder_filter),
                   optional<PathText>("selected_result", &S::selected_result), required("selected_index", &S::selected_index),
                   required("scroll_offset", &S::scroll_offset), required<List<PathText>>("results", &S::results),
                   required("load", &S::load), defaulted("files", &S::files));
}
}  // namespace halvo::retained
