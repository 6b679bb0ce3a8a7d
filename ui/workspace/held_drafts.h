#pragma once
// The retained Web and Chat parts keep the domain's own records: the entry drafts, the tabs and
// conversations by key, the drafts kept for other namespaces. A destination among them is found
// by the domain's lookup, on a domain state that holds their collections for the step; the
// draft found is the retained one. The terminal's drafts are kept in records of their own: the
// lookup runs on a domain state of the same shape, and the draft found is the retained one in
// that place. The parts holding one draft each (search, the captures, music) and the auxiliary
// drafts by mode are found the same way: the lookup names the member, or the map element.

#include "domain/state/domain_state.h"
#include "domain/state/draft.h"
#include "domain/state/draft_destination.h"

namespace halvo::retained {
struct BrowserState;
struct ConversationsState;
struct RetainedState;
struct TerminalState;
}  // namespace halvo::retained

namespace halvo::workspace {

// The Web or Chat draft a destination names (kinds browser entry to conversation), or nothing
// when it no longer exists or names another part's draft.
Draft* web_or_chat_draft(retained::BrowserState& browser, retained::ConversationsState& chats,
                         const DraftDestination& destination);

// The terminal draft a destination names: the entry draft, a pane without a session in the last
// snapshot, or a pane of a session's pane map; nothing when it is not there (yet) or names
// another part's draft.
Draft* terminal_draft(retained::TerminalState& terminal, const DraftDestination& destination);
const Draft* terminal_draft(const retained::TerminalState& terminal, const DraftDestination& destination);

// The search query, a notes or voice capture draft, the music query or a mode's auxiliary draft
// that a destination names; an auxiliary one missing is created, as the domain's writing lookup
// does. Nothing for a capture destination of another mode or for another part's destination.
Draft* fixed_or_auxiliary_draft(retained::RetainedState& kept, const DraftDestination& destination);

// The retained drafts as the domain state holds them, for its reading lookup.
DomainState drafts_view(const retained::RetainedState& kept);

}  // namespace halvo::workspace
