#pragma once
// The retained Web and Chat parts keep the domain's own records: the entry drafts, the tabs and
// conversations by key, the drafts kept for other namespaces. A destination among them is found
// by the domain's lookup, on a domain state that holds their collections for the step; the
// draft found is the retained one.

#include "domain/state/draft.h"
#include "domain/state/draft_destination.h"

namespace halvo::retained {
struct BrowserState;
struct ConversationsState;
}  // namespace halvo::retained

namespace halvo::workspace {

// The Web or Chat draft a destination names (kinds browser entry to conversation), or nothing
// when it no longer exists or names another part's draft.
Draft* web_or_chat_draft(retained::BrowserState& browser, retained::ConversationsState& chats,
                         const DraftDestination& destination);

}  // namespace halvo::workspace
