#pragma once
// Which folders the catalogue covers; the "sourceConfiguration" of the preferences. Lenient.

#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/json/record.h"

namespace halvo::records {

enum class SourceKind { note, snippet, document, journal };
constexpr auto json_table(std::type_identity<SourceKind>) {
  using enum SourceKind;
  return json::enumeration<SourceKind>(
      "SourceKind", {{note, "note"}, {snippet, "snippet"}, {document, "document"}, {journal, "journal"}});
}

struct SourceRoot {
  std::filesystem::path path;
  SourceKind kind = SourceKind::note;
  friend bool operator==(const SourceRoot&, const SourceRoot&) = default;
};
constexpr auto json_table(std::type_identity<SourceRoot>) {
  using namespace json;
  return record<SourceRoot>("SourceRoot", lenient, required("path", &SourceRoot::path),
                            required("kind", &SourceRoot::kind));
}

struct SourceConfiguration {
  std::vector<std::filesystem::path> file_roots;
  std::vector<SourceRoot> content_roots;
  std::vector<std::string> ignored_patterns;
  std::vector<std::filesystem::path> excluded_directories;
  friend bool operator==(const SourceConfiguration&, const SourceConfiguration&) = default;
};
constexpr auto json_table(std::type_identity<SourceConfiguration>) {
  using namespace json;
  return record<SourceConfiguration>("SourceConfiguration", lenient,
                                     required("file_roots", &SourceConfiguration::file_roots),
                                     required("content_roots", &SourceConfiguration::content_roots),
                                     required("ignored_patterns", &SourceConfiguration::ignored_patterns),
                                     required("excluded_directories", &SourceConfiguration::excluded_directories));
}

}  // namespace halvo::records
