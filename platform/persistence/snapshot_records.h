#pragma once
// The two records whose encoders belong to the snapshot writer: the system panel's project
// assignments and the symbols panel's saved preferences.

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>

#include "domain/symbols/symbols.h"
#include "foundation/json/record.h"
#include "foundation/result.h"

namespace halvo::symbols {

constexpr auto json_table(std::type_identity<SymbolsPreferences>) {
  using namespace json;
  using P = SymbolsPreferences;
  // A file without a category shows "all"; a key of no known meaning makes the file corrupt.
  return record<P>("SymbolsPreferences", strict, defaulted("category", &P::category), required("tone", &P::tone),
                   required("recent", &P::recent));
}

}  // namespace halvo::symbols

namespace halvo::persistence {

inline constexpr std::string_view kAssignmentsEntry = "assignments.v1.json";
inline constexpr std::uint64_t kAssignmentsLimitBytes = 1'048'576;
inline constexpr std::string_view kSymbolsStoreName = "Symbols";
inline constexpr std::string_view kSymbolsPreferencesEntry = "preferences.json";
inline constexpr std::uint64_t kSymbolsPreferencesLimitBytes = 65'536;
inline constexpr std::uint32_t kSymbolsSchemaVersion = 1;

struct Assignment {
  std::string owner;
  std::string project;
  friend bool operator==(const Assignment&, const Assignment&) = default;
};
constexpr auto json_table(std::type_identity<Assignment>) {
  using namespace json;
  return record<Assignment>("Assignment", lenient, required("owner", &Assignment::owner),
                            required("project", &Assignment::project));
}
// Keys in ascending byte order.
using AssignmentMap = std::map<std::string, Assignment>;

struct SavedPreferences {
  std::uint32_t schema_version = kSymbolsSchemaVersion;
  symbols::SymbolsPreferences preferences;
};
constexpr auto json_table(std::type_identity<SavedPreferences>) {
  using namespace json;
  using S = SavedPreferences;
  return record<S>("SavedPreferences", strict, required("schema_version", &S::schema_version),
                   required("preferences", &S::preferences));
}

Result<std::string> encode_assignments(const AssignmentMap& assignments);
Result<std::string> encode_saved_preferences(const SavedPreferences& saved);

}  // namespace halvo::persistence
