#pragma once
// An indexed snippet opened from the Search results goes to the clipboard only as its complete
// body, read once more from the catalogue off the main thread, and only while the results still
// show it selected. This decides the read and what the user is told; the workspace writes the
// clipboard and its notice line.
//
//   auto read = read_indexed_snippet(*service, passage);          // background
//   if (snippet_still_selected(panel, ticket, read.passage)) {     // main thread
//     auto copy = snippet_copy(read);  // clipboard text (when any) and the notice
//   }

#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "platform/catalogue_query/records.h"
#include "platform/catalogue_service/source_operations.h"
#include "ui/catalogue/catalogue_panel.h"

namespace halvo::catalogue {

inline constexpr std::string_view kSnippetCopied = "Copied snippet.";
inline constexpr std::string_view kSnippetTruncated =
    "The indexed snippet is truncated; open its source to copy the complete text.";
inline constexpr std::string_view kNoSourceCatalogue = "Source catalogue is unavailable.";

struct IndexedSnippet {
  Passage passage;
  Result<catalogue_service::SourceBody> body;
};
// The passage's object at the revision it was found in, with no search policy check: the
// snippet was on screen a moment ago.
IndexedSnippet read_indexed_snippet(catalogue_service::CatalogueService& service, Passage passage);

// Whether the results still answer the query of `ticket` with `passage` as the selected row.
bool snippet_still_selected(const CataloguePanel& panel, const SearchTicket& ticket, const Passage& passage);

struct SnippetCopy {
  std::optional<std::string> clipboard;  // the complete body; none when nothing is copied
  std::string notice;
};
// A failed read tells why; a truncated body is never copied in part.
SnippetCopy snippet_copy(const IndexedSnippet& read);

}  // namespace halvo::catalogue
