/*
 * Finds which draft the user's typing belongs to and moves drafts, transition ids and layout facts
 * about inside DomainState. A mode is first turned into a DraftDestination, and a destination is
 * then resolved to a pointer into the state, so a destination can be kept while the state changes
 * and may later resolve to null. The transition functions share one counter, which must not wrap.
 * The search scope and namespace functions swap the live draft with a stored one, so that each
 * context gets its own text back.
 */
#include "domain/state/domain_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvo::state {
namespace {

using Kind = DraftDestination::Kind;

// Gives null for a missing key and inserts nothing, so it also works on a const map.
template <typename Map>
auto* find_in(Map& map, const std::string& key) {
  auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

// One lookup for reading and writing: `State` is DomainState or const DomainState.
template <typename State>
auto* lookup(State& state, const DraftDestination& destination) {
  using DraftPtr = decltype(&state.search.query);
  // All branches must return the same pointer type, const or not, so a miss is written as
  // DraftPtr{nullptr} instead of a bare nullptr.
  switch (destination.kind) {
    case Kind::search: return &state.search.query;
    case Kind::terminal_entry: return &state.terminal.entry_draft;
    // A pane counts as pending only while it has no session. Once it has one, this destination
    // resolves to null and the draft is found through terminal_pane.
    case Kind::terminal_pending_pane: {
      if (!state.terminal.workspace) return DraftPtr{nullptr};
      for (auto& pane : state.terminal.workspace->panes)
        if (pane.id == destination.key && !pane.session) return &pane.draft;
      return DraftPtr{nullptr};
    }
    case Kind::terminal_pane: {
      auto* session = find_in(state.terminal.sessions, destination.session_id());
      if (!session) return DraftPtr{nullptr};
      auto* pane = find_in(session->panes, destination.pane_id);
      return pane ? &pane->draft : DraftPtr{nullptr};
    }
    case Kind::browser_entry: return &state.browser.entry_draft;
    case Kind::browser_tab: {
      auto* tab = find_in(state.browser.tabs, destination.key);
      return tab ? &tab->address : DraftPtr{nullptr};
    }
    case Kind::conversation_entry: return &state.conversations.entry_draft;
    // The current namespace keeps its draft in entry_draft, not in the map; switch_namespace
    // maintains that split, so the name must be compared before the map is searched.
    case Kind::conversation_entry_namespace:
      if (destination.key == state.conversations.namespace_name) return &state.conversations.entry_draft;
      return find_in(state.conversations.entry_drafts_by_namespace, destination.key);
    case Kind::conversation: {
      auto* conversation = find_in(state.conversations.conversations, destination.key);
      return conversation ? &conversation->draft : DraftPtr{nullptr};
    }
    case Kind::capture:
      if (destination.mode == WorkspaceMode::notes) return &state.capture.draft;
      if (destination.mode == WorkspaceMode::voice) return &state.voice_capture.draft;
      return DraftPtr{nullptr};
    case Kind::music_query: return &state.music.query_draft;
    case Kind::auxiliary: {
      auto found = state.auxiliary_drafts.find(destination.mode.id());
      return found == state.auxiliary_drafts.end() ? DraftPtr{nullptr} : &found->second;
    }
  }
  return DraftPtr{nullptr};
}

double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }

}  // namespace

const Draft* destination_draft(const DomainState& state, const DraftDestination& destination) {
  return lookup(state, destination);
}

// An auxiliary draft is created empty on first access, so this kind does not give null. For the
// other kinds the caller must still expect null when the tab, pane or conversation is gone.
Draft* destination_draft_mut(DomainState& state, const DraftDestination& destination) {
  if (destination.kind == Kind::auxiliary) return &state.auxiliary_drafts[destination.mode.id()];
  return lookup(state, destination);
}

// An empty result means the mode has no place to type right now. Selected tabs and conversations
// are checked for existence first, so a stale id falls back to the entry draft.
std::optional<DraftDestination> destination_for_mode(const DomainState& state, WorkspaceMode mode) {
  switch (mode) {
    case WorkspaceMode::files: return DraftDestination::search();
    case WorkspaceMode::terminal: {
      const TerminalPart& terminal = state.terminal;
      // When a workspace exists it alone decides. With no selected pane, or one that is not in its
      // list, the result is empty, and the session selection below is not consulted.
      if (terminal.workspace) {
        const auto& selected = terminal.workspace->selected_pane;
        if (!selected) return std::nullopt;
        for (const auto& pane : terminal.workspace->panes) {
          if (pane.id != *selected) continue;
          if (pane.session) return DraftDestination::terminal_pane(*pane.session, pane.id);
          return DraftDestination::terminal_pending_pane(pane.id);
        }
        return std::nullopt;
      }
      if (terminal.selected_session) {
        auto found = terminal.sessions.find(*terminal.selected_session);
        if (found != terminal.sessions.end() && found->second.selected_pane)
          return DraftDestination::terminal_pane(found->first, *found->second.selected_pane);
      }
      return DraftDestination::terminal_entry();
    }
    case WorkspaceMode::web: {
      const auto& selected = state.browser.selected_tab;
      if (selected && state.browser.tabs.contains(*selected)) return DraftDestination::browser_tab(*selected);
      return DraftDestination::browser_entry();
    }
    case WorkspaceMode::chat: {
      const auto& selected = state.conversations.selected_conversation;
      if (selected && state.conversations.conversations.contains(*selected))
        return DraftDestination::conversation(*selected);
      return DraftDestination::conversation_entry();
    }
    case WorkspaceMode::music: return DraftDestination::music_query();
    case WorkspaceMode::notes:
    // Both modes share the capture kind, so the mode is passed along for lookup to pick the right
    // draft.
    case WorkspaceMode::voice: return DraftDestination::capture(mode);
    case WorkspaceMode::system:
    case WorkspaceMode::symbols:
    case WorkspaceMode::sources:
    case WorkspaceMode::projects:
    case WorkspaceMode::paper: return DraftDestination::auxiliary(mode);
    case WorkspaceMode::plugins:
    case WorkspaceMode::settings: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<DraftDestination> current_destination(const DomainState& state) {
  auto mode = WorkspaceMode::from_id(state.mode);
  if (!mode) return std::nullopt;
  return destination_for_mode(state, *mode);
}

namespace {
// The pointer type comes from an unevaluated decltype, so begin() is not called and empty maps do
// no harm. Destinations of another kind give null.
template <typename State>
auto* session_pane(State& state, const DraftDestination& destination) {
  using PanePtr = decltype(&state.terminal.sessions.begin()->second.panes.begin()->second);
  if (destination.kind != Kind::terminal_pane) return PanePtr{nullptr};
  auto* session = find_in(state.terminal.sessions, destination.session_id());
  return session ? find_in(session->panes, destination.pane_id) : PanePtr{nullptr};
}
}  // namespace

const TerminalPaneState* terminal_pane_for(const DomainState& state, const DraftDestination& destination) {
  return session_pane(state, destination);
}

TerminalPaneState* terminal_pane_for(DomainState& state, const DraftDestination& destination) {
  return session_pane(state, destination);
}

ModeLayoutState mode_layout(const DomainState& state, WorkspaceMode mode) {
  return mode_layout(state.layouts, mode);
}

namespace {
// An unknown mode number gets the default layout instead of an error.
ModeLayoutState current_layout(const DomainState& state) {
  auto mode = WorkspaceMode::from_id(state.mode);
  return mode ? mode_layout(state.layouts, *mode) : ModeLayoutState{};
}
}  // namespace

// A flag of 1 is "tucked", the stored value set of the layout record (0 "visible", 1 "tucked"),
// which is also what the chat sidebar's tucked default means.
bool current_mode_footer_hidden(const DomainState& state) {
  // Below presentation 2 the footer is never reported as hidden, and neither is it in settings
  // mode, whatever the layout says. The sidebar test below has no such exception for settings.
  return state.presentation >= 2 && state.mode != WorkspaceMode::settings && current_layout(state).footer == 1;
}

bool current_mode_sidebar_hidden(const DomainState& state) {
  return state.presentation >= 2 && current_layout(state).sidebar == 1;
}

std::uint8_t current_mode_size_flag(const DomainState& state) { return current_layout(state).size; }

// The check comes before any change, so a failure leaves the state as it was and ids cannot wrap
// and repeat. The active transition is reported but stays in place: with the counter at 7 and
// transition 5 active, the counter and the capture record become 8 and previous_id is 5.
Result<NativeTransitionStart> begin_native_transition(DomainState& state) {
  if (state.transition_counter == std::numeric_limits<std::uint64_t>::max())
    return fail("Transition identity space exhausted.");
  ++state.transition_counter;
  state.native_transition = true;
  if (state.capture_record) state.capture_record->transition_id = state.transition_counter;
  NativeTransitionStart start;
  if (state.active_transition) {
    start.had_active = true;
    start.previous_id = state.active_transition->id;
  }
  return start;
}

// Puts back the drafts that were set aside in terminal panes. A moved-from optional still holds a
// value, so it has to be reset; otherwise a second call would overwrite the draft with the
// moved-from remains.
void restore_history_drafts(DomainState& state) {
  for (auto& [session_id, session] : state.terminal.sessions) {
    for (auto& [pane_id, pane] : session.panes) {
      if (!pane.history_saved_draft) continue;
      pane.draft = std::move(*pane.history_saved_draft);
      pane.history_saved_draft.reset();
    }
  }
}

// Drops running transitions and keeps the observed size as a deferred one, tagged with the current
// presentation and mode. Taking a new id leaves the dropped transition with an outdated one. At
// the counter's maximum the observation is ignored.
void adopt_observed_viewport(DomainState& state, double width, double height) {
  if (state.transition_counter == std::numeric_limits<std::uint64_t>::max()) return;
  ++state.transition_counter;
  state.active_transition.reset();
  state.native_transition = false;
  state.deferred_transition = DeferredTransition{width, height, state.presentation, state.mode};
  if (state.capture_record) state.capture_record->transition_id = state.transition_counter;
}

// Changes the size only while no transition runs and the deferred one was made for the same
// presentation and mode. It takes no new id, and false means nothing changed.
bool update_deferred_size(DomainState& state, std::uint8_t presentation, std::uint8_t mode, double width,
                          double height) {
  if (state.active_transition || state.native_transition || !state.deferred_transition) return false;
  DeferredTransition& deferred = *state.deferred_transition;
  if (deferred.presentation != presentation || deferred.mode != mode) return false;
  deferred.width = width;
  deferred.height = height;
  return true;
}

// For a work area of 1920 by 1080 the width is 0.36 * 1920 = 691.2 and the height 0.72 * 1080 =
// 777.6, or 1040 when tall. The 40-unit margin beats the minimum: a 420-wide area gives 380, not
// 400. A missing, non-finite or non-positive work area gives the fixed sizes at the end.
WindowSize panel_size(bool tall, std::optional<WindowSize> work_area) {
  if (work_area) {
    double w = finite_or_zero(work_area->width);
    double h = finite_or_zero(work_area->height);
    if (w > 0 && h > 0) {
      double width = std::min({880.0, std::max(400.0, 0.36 * w), std::max(w - 40.0, 0.0)});
      double height = tall ? std::max(h - 40.0, 0.0) : std::min(std::max(350.0, 0.72 * h), std::max(h - 40.0, 0.0));
      return {width, height};
    }
  }
  return {400.0, tall ? 1200.0 : 700.0};
}

// The queries are swapped only when coming from a scope that is not a folder. Going from folder to
// folder keeps the typed query, and saving here would replace the general query with a folder one.
// The full saved draft is preferred; the last text is used when there is none.
void enter_folder_scope(SearchPart& search, SearchScope scope) {
  if (!search.scope.is_folder()) {
    search.saved_general_query = search.query;
    search.query = search.saved_folder_query ? *search.saved_folder_query : Draft::with_text(search.last_folder_query);
  }
  search.scope = std::move(scope);
}

// Reverses enter_folder_scope. With "tax" typed in general and "2023" in a folder, leaving brings
// back "tax" and entering again brings back "2023". The early return keeps a general query from
// being stored as the folder one.
void leave_folder_scope(SearchPart& search) {
  if (!search.scope.is_folder()) return;
  search.last_folder_query = search.query.text;
  search.saved_folder_query = search.query;
  search.query = search.saved_general_query ? *search.saved_general_query : Draft{};
  search.scope = SearchScope{};
}

// Stores the live entry draft under the old name, then takes out the one stored for the new name,
// or an empty draft if there is none. Erasing the entry keeps the current namespace's draft in one
// place, as lookup expects. The early return matters too: selecting the same namespace again must
// not clear the selected conversation.
void switch_namespace(ConversationsPart& conversations, const std::string& namespace_name) {
  if (namespace_name == conversations.namespace_name) return;
  conversations.entry_drafts_by_namespace[conversations.namespace_name] = std::move(conversations.entry_draft);
  Draft next;
  auto found = conversations.entry_drafts_by_namespace.find(namespace_name);
  if (found != conversations.entry_drafts_by_namespace.end()) {
    next = std::move(found->second);
    conversations.entry_drafts_by_namespace.erase(found);
  }
  conversations.entry_draft = std::move(next);
  conversations.namespace_name = namespace_name;
  // Without a selection, chat mode leads to the entry draft just restored and not to a
  // conversation picked under the previous namespace.
  conversations.selected_conversation.reset();
}

}  // namespace halvo::state
