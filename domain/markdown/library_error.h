#pragma once
// The failures the Markdown library (scan, link index, search) reports, each with its one text.

#include <cstdint>
#include <string_view>

namespace halvo::markdown {

inline constexpr std::size_t kMaxLibraryDocuments = 5000;

enum class MarkdownLibraryError : std::uint8_t {
  superseded = 0,
  invalid_snapshot = 1,
  too_many_documents = 2,
  link_index_too_large = 3,
  search_too_large = 4,
};

std::string_view message(MarkdownLibraryError error);

}  // namespace halvo::markdown
