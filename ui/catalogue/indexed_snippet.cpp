/*
 * Carries a passage together with the outcome of reading its body, so that the selection check and
 * the clipboard decision both work from one value.
 */
#include "ui/catalogue/indexed_snippet.h"

#include <utility>

namespace halvo::catalogue {

IndexedSnippet read_indexed_snippet(catalogue_service::CatalogueService& service, Passage passage) {
  auto body = catalogue_service::read_cited_body(service, passage.object_id, passage.revision);
  return {std::move(passage), std::move(body)};
}

bool snippet_still_selected(const CataloguePanel& panel, const SearchTicket& ticket, const Passage& passage) {
  if (!panel.is_current(ticket) || panel.selected() >= panel.rows().size()) return false;
  const auto* shown = std::get_if<ContentHit>(&panel.rows()[panel.selected()]);
  // The whole passage has to match, so the same chunk listed again with another revision or score
  // no longer counts as selected.
  return shown && *shown == ContentHit{passage};
}

SnippetCopy snippet_copy(const IndexedSnippet& read) {
  if (!read.body) return {std::nullopt, read.body.error().message};
  if (read.body->truncated) return {std::nullopt, std::string(kSnippetTruncated)};
  return {read.body->body, std::string(kSnippetCopied)};
}

}  // namespace halvo::catalogue
