/*
 * Converts a search scope between the domain's kind-and-path struct and the variant whose
 * alternatives the JSON table tags.
 */
#include "ui/retained_state/search_records.h"

namespace halvo::retained {

SearchScope scope_from_wire(ScopeWire&& wire) {
  SearchScope scope;
  // Relies on the variant's order: ScopeFolder is alternative 3, so Kind::folder must be 3 too.
  scope.kind = static_cast<SearchScope::Kind>(wire.index());
  if (auto* folder = std::get_if<ScopeFolder>(&wire)) scope.path = std::move(folder->path);
  return scope;
}

ScopeWire scope_to_wire(const SearchScope& scope) {
  switch (scope.kind) {
    case SearchScope::Kind::applications: return ScopeApplications{};
    case SearchScope::Kind::files: return ScopeFiles{};
    case SearchScope::Kind::folder: return ScopeFolder{scope.path};
    case SearchScope::Kind::symbols: return ScopeSymbols{};
    case SearchScope::Kind::all: break;
  }
  return ScopeAll{};
}

}  // namespace halvo::retained
