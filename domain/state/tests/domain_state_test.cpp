/*
 * Checks how a DomainState finds drafts and keeps its window and entry state consistent. One group
 * of tests asks which draft a destination names, through a reading lookup and a writing one, and
 * which destination each mode's composer writes to. The others cover panel sizes, transition
 * numbering, and the text set aside when the search scope or the conversation namespace changes.
 * Each test builds its own state, but its steps run in order, so later expectations depend on the
 * edits above them.
 */
#include "domain/state/domain_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "domain/state/intent.h"

namespace halvo::state {
namespace {
namespace domain_state_test {

// Gives each draft in the state a different text, so that a lookup which lands in the wrong place
// shows up as a wrong string and not just as a missing one.
TEST(StateDestinations, LookupFindsOnlyLiveDrafts) {
  DomainState s;
  s.conversations.conversations["c"].draft.text = "chat";
  // The active namespace keeps its draft in entry_draft and the others keep theirs in the map. A
  // lookup for "home" must therefore read entry_draft, while "work" is found in the map and "play"
  // in neither.
  s.conversations.namespace_name = "home";
  s.conversations.entry_drafts_by_namespace["work"].text = "work entry";
  s.conversations.entry_draft.text = "home entry";
  // Both panes have the id "p", but the first belongs to session "s" and the second has no session
  // yet. The id alone does not tell them apart, so the lookup has to check for the missing session
  // too.
  s.terminal.workspace = TerminalWorkspace{{{"p", "s", {}}, {"p", std::nullopt, {"pending", {}, 0}}}, "p"};
  s.browser.tabs["t"].address.text = "addr";

  // Turns a null pointer into nullopt, which keeps "no such draft" apart from "a draft that exists
  // and is empty".
  auto text_of = [&](const DraftDestination& d) -> std::optional<std::string> {
    const Draft* draft = destination_draft(s, d);
    return draft ? std::optional(draft->text) : std::nullopt;
  };
  EXPECT_EQ(text_of(DraftDestination::conversation("c")), "chat");
  EXPECT_EQ(text_of(DraftDestination::conversation("closed")), std::nullopt);
  EXPECT_EQ(text_of(DraftDestination::browser_tab("t")), "addr");
  EXPECT_EQ(text_of(DraftDestination::browser_tab("removed")), std::nullopt);
  // The pane with a session is skipped; the pending one with the same id is found.
  EXPECT_EQ(text_of(DraftDestination::terminal_pending_pane("p")), "pending");
  EXPECT_EQ(text_of(DraftDestination::terminal_pane("s", "p")), std::nullopt);
  EXPECT_EQ(text_of(DraftDestination::conversation_entry_namespace("home")), "home entry");
  EXPECT_EQ(text_of(DraftDestination::conversation_entry_namespace("work")), "work entry");
  EXPECT_EQ(text_of(DraftDestination::conversation_entry_namespace("play")), std::nullopt);
  // The voice capture draft is part of the state from the start, so the answer is an empty text.
  // Chat has no capture draft, so there the answer is nullopt.
  EXPECT_EQ(text_of(DraftDestination::capture(WorkspaceMode::voice)), "");
  EXPECT_EQ(text_of(DraftDestination::capture(WorkspaceMode::chat)), std::nullopt);

  // Reading must not create anything: the auxiliary draft is still missing after this call, and
  // only the writing lookup on the next line adds it to the map.
  EXPECT_EQ(destination_draft(s, DraftDestination::auxiliary(WorkspaceMode::symbols)), nullptr);
  Draft* created = destination_draft_mut(s, DraftDestination::auxiliary(WorkspaceMode::symbols));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(*created, Draft{});
  EXPECT_TRUE(s.auxiliary_drafts.contains(WorkspaceMode::symbols));
}

// The parts with one draft and the auxiliary map: a wrong answer would route words into another
// mode's draft, or report a gone draft as there.
TEST(StateDestinations, FixedAndAuxiliaryDraftsByKind) {
  DomainState s;
  s.search.query.text = "files";
  s.capture.draft.text = "note";
  s.voice_capture.draft.text = "spoken";
  s.music.query_draft.text = "song";
  s.auxiliary_drafts[WorkspaceMode::system].text = "uptime";
  const struct {
    DraftDestination destination;
    std::optional<std::string> text;
  } cases[] = {
      {DraftDestination::search(), "files"},
      {DraftDestination::capture(WorkspaceMode::notes), "note"},
      {DraftDestination::capture(WorkspaceMode::voice), "spoken"},
      {DraftDestination::capture(WorkspaceMode::files), std::nullopt},
      {DraftDestination::capture(WorkspaceMode::paper), std::nullopt},
      {DraftDestination::music_query(), "song"},
      {DraftDestination::auxiliary(WorkspaceMode::system), "uptime"},
      {DraftDestination::auxiliary(WorkspaceMode::projects), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.destination.kind) << " mode "
                                    << static_cast<int>(c.destination.mode.id()));
    const Draft* read = destination_draft(s, c.destination);
    EXPECT_EQ(read ? std::optional(read->text) : std::nullopt, c.text);
    // The writing form finds the same draft, except that it creates a missing auxiliary one.
    Draft* written = destination_draft_mut(s, c.destination);
    // Compares addresses, not texts: an edit made through the writing form has to land in the very
    // draft that the reading form returns.
    if (read) EXPECT_EQ(written, read);
    else if (c.destination.kind != DraftDestination::Kind::auxiliary) EXPECT_EQ(written, nullptr);
    else {
      ASSERT_NE(written, nullptr);
      EXPECT_EQ(*written, Draft{});
    }
  }
  // One entry was set up for system, and the writing lookup added the one for projects. A larger
  // count would mean that some other kind of destination had leaked into the auxiliary map.
  EXPECT_EQ(s.auxiliary_drafts.size(), 2u);
}

TEST(StateDestinations, ComposerDestinationOfEachMode) {
  DomainState s;
  // The bare operator[] calls matter: they insert a default tab and a default conversation, so the
  // ids "t" and "c" exist while "closed" does not.
  s.browser.tabs["t"];
  s.conversations.conversations["c"];
  s.terminal.sessions["s"].selected_pane = "p";

  EXPECT_EQ(destination_for_mode(s, WorkspaceMode::files), DraftDestination::search());
  EXPECT_EQ(destination_for_mode(s, WorkspaceMode::terminal), DraftDestination::terminal_entry());
  // With no workspace, the terminal destination comes from the selected session and that session's
  // own selected pane, here "p".
  s.terminal.selected_session = "s";
  EXPECT_EQ(destination_for_mode(s, WorkspaceMode::terminal), DraftDestination::terminal_pane("s", "p"));
  // Once there is a workspace, its selected pane decides: "r" is chosen although session "s" still
  // has "p" selected. A selected pane without a session, such as "q" below, gives a pending
  // destination instead.
  s.terminal.workspace = TerminalWorkspace{{{"q", std::nullopt, {}}, {"r", "s", {}}}, "r"};
  EXPECT_EQ(destination_for_mode(s, WorkspaceMode::terminal), DraftDestination::terminal_pane("s", "r"));
  s.terminal.workspace->selected_pane = "q";
  EXPECT_EQ(destination_for_mode(s, WorkspaceMode::terminal), DraftDestination::terminal_pending_pane("q"));
  // A selected id that no workspace pane has gives no destination. There is no fallback to the
  // session's pane "p", which would send the text to a pane the workspace has not selected.
  s.terminal.workspace->selected_pane = "gone";
  EXPECT_EQ(destination_for_mode(s, WorkspaceMode::terminal), std::nullopt);

  EXPECT_EQ(destination_for_mode(s, WorkspaceMode::web), DraftDestination::browser_entry());
  // Unlike the terminal, the browser does fall back: a selected tab that no longer exists gives
  // the entry draft.
  s.browser.selected_tab = "closed";
  EXPECT_EQ(destination_for_mode(s, WorkspaceMode::web), DraftDestination::browser_entry());
  s.browser.selected_tab = "t";
  EXPECT_EQ(destination_for_mode(s, WorkspaceMode::web), DraftDestination::browser_tab("t"));
  s.conversations.selected_conversation = "c";
  EXPECT_EQ(destination_for_mode(s, WorkspaceMode::chat), DraftDestination::conversation("c"));
  EXPECT_EQ(destination_for_mode(s, WorkspaceMode::music), DraftDestination::music_query());
  EXPECT_EQ(destination_for_mode(s, WorkspaceMode::voice), DraftDestination::capture(WorkspaceMode::voice));
  EXPECT_EQ(destination_for_mode(s, WorkspaceMode::paper), DraftDestination::auxiliary(WorkspaceMode::paper));
  EXPECT_EQ(destination_for_mode(s, WorkspaceMode::plugins), std::nullopt);
  EXPECT_EQ(destination_for_mode(s, WorkspaceMode::settings), std::nullopt);
}

// The first row shows the proportional size: 691.2 is 0.36 of 1920 and 777.6 is 0.72 of 1080. A
// tall panel on the same area is 1040 high, 40 less than the area. On 3000 by 2000 the width stops
// at 880, though 0.36 of it would be 1080. On 420 by 380 both sides end 40 below the area. A
// missing, NaN or negative area gives the fixed sizes 400 by 700, or 400 by 1200 when tall.
TEST(StatePanelSize, FollowsTheWorkArea) {
  const struct {
    bool tall;
    std::optional<WindowSize> area;
    WindowSize expected;
  } cases[] = {
      {false, WindowSize{1920, 1080}, {691.2, 777.6}},
      {true, WindowSize{1920, 1080}, {691.2, 1040}},
      {false, WindowSize{3000, 2000}, {880, 1440}},
      {false, WindowSize{420, 380}, {380, 340}},
      {false, std::nullopt, {400, 700}},
      {true, WindowSize{NAN, 1080}, {400, 1200}},
      {true, WindowSize{-5, 1080}, {400, 1200}},
  };
  for (const auto& c : cases) {
    WindowSize size = panel_size(c.tall, c.area);
    EXPECT_NEAR(size.width, c.expected.width, 1e-9);
    EXPECT_NEAR(size.height, c.expected.height, 1e-9);
  }
}

// Follows one counter through every way of starting a transition: the request takes id 1, the
// native transition 2, the repeated request 3, and the observed viewport moves the counter to 4.
TEST(StateTransitions, NativeTransitionsAndObservedViewports) {
  DomainState s;
  // The capture record is there so that the test can see it take over the id of the native
  // transition.
  s.capture_record = CaptureRecord{};
  route_captured_text(s, intent::RequestTransition{500, 500, 0, 0});
  auto native = begin_native_transition(s);
  ASSERT_TRUE(native.has_value());
  EXPECT_TRUE(native->had_active);
  EXPECT_EQ(native->previous_id, 1u);
  EXPECT_EQ(s.capture_record->transition_id, 2u);
  // With the native flag set, the same request is not "unchanged" any more.
  auto effects = route_captured_text(s, intent::RequestTransition{500, 500, 0, 0});
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(std::get<effect::Transition>(effects[0]).outcome, effect::TransitionOutcome::replaced);
  EXPECT_EQ(std::get<effect::Transition>(effects[0]).transition_id, 3u);
  EXPECT_FALSE(s.native_transition);

  // A size seen from outside ends the active transition and is kept as the deferred one, with the
  // last two values of the request carried over.
  adopt_observed_viewport(s, 640, 480);
  EXPECT_FALSE(s.active_transition);
  EXPECT_EQ(s.deferred_transition, (DeferredTransition{640, 480, 0, 0}));
  EXPECT_EQ(s.transition_counter, 4u);
  EXPECT_TRUE(update_deferred_size(s, 0, 0, 800, 600));
  EXPECT_EQ(s.deferred_transition, (DeferredTransition{800, 600, 0, 0}));
  // The size is updated only when the two leading numbers match the deferred transition. Here the
  // second is 1 instead of 0, so the call reports false.
  EXPECT_FALSE(update_deferred_size(s, 0, 1, 1, 1));

  // With no id left, a native transition is refused and an observed viewport changes nothing, so
  // the deferred size stays 800 by 600 and the counter never wraps.
  s.transition_counter = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(begin_native_transition(s).has_value());
  adopt_observed_viewport(s, 1, 1);
  EXPECT_EQ(s.deferred_transition, (DeferredTransition{800, 600, 0, 0}));
}

// The general query and the folder query swap places as the scope is entered and left, each kept
// while the other is in use.
TEST(StateSearchScope, FolderScopeKeepsItsOwnQuery) {
  SearchPart search;
  search.query = Draft::with_text("general");
  search.last_folder_query = "old folder";
  enter_folder_scope(search, {SearchScope::Kind::folder, "/home/u/docs"});
  EXPECT_EQ(search.query, Draft::with_text("old folder"));
  EXPECT_EQ(search.saved_general_query, Draft::with_text("general"));
  search.query.replace_text_caret_at_end("in folder");
  enter_folder_scope(search, {SearchScope::Kind::folder, "/tmp"});  // already a folder: only the scope moves
  EXPECT_EQ(search.query.text, "in folder");
  EXPECT_EQ(search.scope.path, "/tmp");

  leave_folder_scope(search);
  // Compares the whole draft, so the caret and the revision have to come back along with the text.
  EXPECT_EQ(search.query, Draft::with_text("general"));
  EXPECT_EQ(search.last_folder_query, "in folder");
  EXPECT_EQ(search.scope, SearchScope{});
  enter_folder_scope(search, {SearchScope::Kind::folder, "/tmp"});
  EXPECT_EQ(search.query.text, "in folder");  // the saved folder draft comes back
}

// A switch stores the current entry draft under the namespace being left, loads the one for the
// namespace being entered, and clears the selected conversation.
TEST(StateNamespaces, EachNamespaceKeepsItsEntryDraft) {
  ConversationsPart conversations;
  conversations.entry_draft = Draft::with_text("home text");
  conversations.selected_conversation = "c";
  switch_namespace(conversations, "work");
  EXPECT_EQ(conversations.entry_draft, Draft{});
  EXPECT_FALSE(conversations.selected_conversation);
  conversations.entry_draft = Draft::with_text("work text");
  switch_namespace(conversations, "");
  EXPECT_EQ(conversations.entry_draft.text, "home text");
  EXPECT_EQ(conversations.entry_drafts_by_namespace.at("work").text, "work text");
  // The active namespace must have no entry in the map, or there would be two copies of its draft
  // that could drift apart.
  EXPECT_FALSE(conversations.entry_drafts_by_namespace.contains(""));
  conversations.selected_conversation = "c";
  // Switching to the namespace that is already active does nothing. If it ran the normal steps,
  // the selection would be lost.
  switch_namespace(conversations, "");
  EXPECT_EQ(conversations.selected_conversation, "c");
}

}  // namespace domain_state_test
}  // namespace
}  // namespace halvo::state
