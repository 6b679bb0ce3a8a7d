#pragma once
// Passages leave the Sources panel for Chat as the selected source of the active conversation:
// the catalogue reads them once more first, and the conversation keeps them as evidence that
// Chat checks again, through the same catalogue, before each send.
//
//   auto passages = sources::revalidate_for_chat(*service, event.passages);
//   auto source = sources::chat_attachment(*passages, event.origin);  // "sources:…"
//   chat_panel.sources_owner = sources::chat_sources_owner(service);

#include <memory>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "ui/chat/chat_records.h"
#include "ui/chat/sources_attachment.h"
#include "ui/sources/sources_panel.h"

namespace halvo::sources {

inline constexpr std::string_view kPassageNoLongerApproved = "The source passage is no longer approved.";

// Chat's view of the catalogue behind the Sources panel: fresh citations for stored passages.
std::shared_ptr<ui::chat::SourcesOwner> chat_sources_owner(Service service);

// The passages still approved, as the catalogue holds them now; a refusal when none is.
Result<std::vector<Passage>> revalidate_for_chat(catalogue_service::CatalogueService& service,
                                                 const std::vector<Passage>& passages);

// The passages as one Chat attachment: a "sources:" identifier and the passages' JSON array as
// its content, in the form Chat's send check writes them again.
Result<ui::chat::SelectedChatSource> chat_attachment(const std::vector<Passage>& passages, PassageOrigin origin);

}  // namespace halvo::sources
