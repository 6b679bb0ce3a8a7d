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

namespace {

// The terminal part's shape as the domain holds it: every session's panes and the panes of the
// last snapshot, each with an empty draft. The lookup decides which of them a destination names.
DomainState terminal_shape(const retained::TerminalState& terminal) {
  DomainState shape;
  for (const auto& [id, session] : terminal.sessions) {
    auto& held = shape.terminal.sessions[id];
    for (const auto& entry : session.panes) held.panes.try_emplace(entry.first);
  }
  if (terminal.workspace) {
    ::halvo::TerminalWorkspace panes;
    for (const auto& pane : terminal.workspace->panes) panes.panes.push_back({pane.id, pane.session, {}});
    shape.terminal.workspace = std::move(panes);
  }
  return shape;
}

// The retained draft standing where the domain's lookup found `found` in `shape`.
template <typename Terminal>
auto* retained_at(Terminal& terminal, const DomainState& shape, const Draft* found, const DraftDestination& destination) {
  using DraftPtr = decltype(&terminal.entry_draft);
  if (!found) return DraftPtr{nullptr};
  if (found == &shape.terminal.entry_draft) return &terminal.entry_draft;
  if (destination.kind == Kind::terminal_pane)
    return &terminal.sessions.find(destination.session_id())->second.panes.find(destination.pane_id)->second.draft;
  const auto& panes = shape.terminal.workspace->panes;
  for (std::size_t i = 0; i < panes.size(); ++i)
    if (found == &panes[i].draft) return &terminal.workspace->panes[i].draft;
  return DraftPtr{nullptr};
}

bool terminal_kind(Kind kind) {
  return kind == Kind::terminal_entry || kind == Kind::terminal_pending_pane || kind == Kind::terminal_pane;
}

}  // namespace

Draft* terminal_draft(retained::TerminalState& terminal, const DraftDestination& destination) {
  if (!terminal_kind(destination.kind)) return nullptr;
  DomainState shape = terminal_shape(terminal);
  return retained_at(terminal, shape, state::destination_draft_mut(shape, destination), destination);
}

const Draft* terminal_draft(const retained::TerminalState& terminal, const DraftDestination& destination) {
  if (!terminal_kind(destination.kind)) return nullptr;
  const DomainState shape = terminal_shape(terminal);
  return retained_at(terminal, shape, state::destination_draft(shape, destination), destination);
}

namespace {

bool fixed_or_auxiliary(Kind kind) {
  return kind == Kind::search || kind == Kind::capture || kind == Kind::music_query || kind == Kind::auxiliary;
}

}  // namespace

Draft* fixed_or_auxiliary_draft(retained::RetainedState& kept, const DraftDestination& destination) {
  if (!fixed_or_auxiliary(destination.kind)) return nullptr;
  DomainState held;
  // Swapping the map moves no element: an auxiliary draft found, or created, is the retained one.
  held.auxiliary_drafts.swap(kept.auxiliary_drafts);
  Draft* found = state::destination_draft_mut(held, destination);
  held.auxiliary_drafts.swap(kept.auxiliary_drafts);
  // The fixed drafts are members of their parts: each answers for itself.
  if (found == &held.search.query) return &kept.search.query;
  if (found == &held.capture.draft) return &kept.capture.draft;
  if (found == &held.voice_capture.draft) return &kept.voice_capture.draft;
  if (found == &held.music.query_draft) return &kept.music.query;
  return found;
}

DomainState drafts_view(const retained::RetainedState& kept) {
  DomainState view = terminal_shape(kept.terminal);
  view.terminal.entry_draft = kept.terminal.entry_draft;
  view.terminal.selected_session = kept.terminal.selected_session;
  view.search.query = kept.search.query;
  view.browser.entry_draft = kept.browser.entry_draft;
  view.browser.tabs = kept.browser.tabs;
  view.browser.selected_tab = kept.browser.selected_tab;
  view.conversations.namespace_name = kept.conversations.namespace_name;
  view.conversations.entry_draft = kept.conversations.entry_draft;
  view.conversations.conversations = kept.conversations.conversations;
  view.conversations.entry_drafts_by_namespace = kept.conversations.entry_drafts_by_namespace;
  view.capture.draft = kept.capture.draft;
  view.voice_capture.draft = kept.voice_capture.draft;
  view.music.query_draft = kept.music.query;
  view.auxiliary_drafts = kept.auxiliary_drafts;
  return view;
}

}  // namespace halvo::workspace
