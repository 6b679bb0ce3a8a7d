#include "ui/workspace/held_drafts.h"

#include "domain/state/domain_state.h"
#include "ui/retained_state/retained_state.h"

namespace halvo::workspace {
namespace {

using Kind = DraftDestination::Kind;

bool web_or_chat(Kind kind) {
  switch (kind) {
    case Kind::browser_entry:
    case Kind::browser_tab:
    case Kind::conversation_entry:
    case Kind::conversation_entry_namespace:
    case Kind::conversation: return true;
    default: return false;
  }
}

// Swapping maps moves no element, so a draft found in the held maps is the retained one.
void swap_collections(DomainState& held, retained::BrowserState& browser, retained::ConversationsState& chats) {
  held.browser.tabs.swap(browser.tabs);
  held.conversations.conversations.swap(chats.conversations);
  held.conversations.entry_drafts_by_namespace.swap(chats.entry_drafts_by_namespace);
}

}  // namespace

Draft* web_or_chat_draft(retained::BrowserState& browser, retained::ConversationsState& chats,
                         const DraftDestination& destination) {
  if (!web_or_chat(destination.kind)) return nullptr;
  DomainState held;
  held.conversations.namespace_name = chats.namespace_name;
  swap_collections(held, browser, chats);
  Draft* found = state::destination_draft_mut(held, destination);
  swap_collections(held, browser, chats);
  // The entry drafts are members of their parts, not elements: each answers for itself.
  if (found == &held.browser.entry_draft) return &browser.entry_draft;
  if (found == &held.conversations.entry_draft) return &chats.entry_draft;
  return found;
}

}  // namespace halvo::workspace
