/*
 * Runs sequences of intents through route_captured_text and compares every effect they return, in
 * order, with the expected list. Most cases are rows of a table: each prepares a fresh fixture,
 * sends its intents and then inspects the final state. Ids in the expected effects come from
 * counters in the state, so adding or reordering intents in a script changes the numbers after
 * them. The tests at the end cover dictation that meets an edited draft and text whose destination
 * is gone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "domain/state/intent.h"

namespace halvo {
namespace {
namespace reducer_test {

using namespace intent;
using effect::TransitionOutcome;
using state::route_captured_text;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A workspace with one attached terminal session "s" holding pane "p", one browser tab
// "t", one conversation "c" and the state in the compact chat mode.
DomainState fixture() {
  DomainState s;
  s.mode = WorkspaceMode::chat;
  TerminalSessionState session;
  session.selected_pane = "p";
  session.panes["p"] = TerminalPaneState{};
  // A submission to a session that is not attached is refused, so the terminal scripts need this
  // flag.
  session.attached = true;
  s.terminal.sessions["s"] = session;
  s.browser.tabs["t"] = BrowserTabState{"Tab", {}, std::nullopt, {}};
  s.conversations.conversations["c"] = ConversationState{"Chat", {}, {}, {}, {}};
  return s;
}

// Builds an expected transition effect. One optional argument fills two fields: with a previous id
// the flag is true and the id is stored, and without one they are false and 0.
effect::Transition transition(TransitionOutcome outcome, std::uint64_t id, double w, double h, std::uint8_t p,
                              std::uint8_t m, std::optional<std::uint64_t> previous = std::nullopt) {
  return {outcome, previous.has_value(), previous.value_or(0), id, w, h, p, m};
}

// Builds the record that a CaptureEnded effect is expected to carry: the text before dictation,
// the destination, the request id, the draft revision and the transition id.
CaptureRecord capture(std::string snapshot, DraftDestination destination, std::uint64_t request,
                      std::uint64_t revision, std::uint64_t transition_id) {
  return {std::move(snapshot), std::move(destination), request, revision, transition_id};
}

// One row of the table. An empty setup or check is skipped by the runner, so a row may pass
// nullptr for either.
struct Script {
  const char* name;
  std::function<void(DomainState&)> setup;
  std::vector<DomainIntent> intents;
  DomainEffects expected;  // all effects of all intents, in order
  std::function<void(const DomainState&)> check;
};

std::vector<Script> scripts() {
  const auto pane = DraftDestination::terminal_pane("s", "p");
  const auto chat = DraftDestination::conversation("c");
  // In the first rows, activating the same mode twice reports the second call as unchanged, with
  // id 1 again and no second focus effect. A NaN or negative size is requested as 0. A request
  // that differs only in width, 510 instead of 500, replaces the active transition and takes id 2.
  return {
      {"ActivatingTheSameModeTwiceIsUnchanged",
       nullptr,
       {ActivateMode{WorkspaceMode::music}, ActivateMode{WorkspaceMode::music}},
       {effect::FocusChanged{kFocusNoPanelContent}, transition(TransitionOutcome::started, 1, 400, 64, 0, 4),
        transition(TransitionOutcome::unchanged, 1, 400, 64, 0, 4, 1)},
       [](const DomainState& s) { EXPECT_EQ(s.transition_counter, 1u); }},
      {"NaNWidthIsRequestedAsZero",
       nullptr,
       {RequestTransition{kNaN, -5, 2, 7}},
       {effect::FocusChanged{kFocusPanelContent}, transition(TransitionOutcome::started, 1, 0, 0, 2, 7)},
       nullptr},
      {"ANewTransitionReplacesTheActiveOne",
       nullptr,
       {RequestTransition{500, 600, 3, 3}, RequestTransition{510, 600, 3, 3}},
       {effect::FocusChanged{kFocusPanelContent}, transition(TransitionOutcome::started, 1, 500, 600, 3, 3),
        transition(TransitionOutcome::replaced, 2, 510, 600, 3, 3, 1)},
       nullptr},
      {"DeferredTransitionsAreRecordedNotActive",
       [](DomainState& s) { s.deferral = true; },
       {RequestTransition{500, 600, 0, 3}, RequestTransition{500, 600, 0, 3}},
       {transition(TransitionOutcome::deferred, 1, 500, 600, 0, 3),
        transition(TransitionOutcome::unchanged, 1, 500, 600, 0, 3)},
       [](const DomainState& s) {
         // While deferral is on, the request still takes an id but never becomes active. The
         // repeated request is reported as unchanged with id 1 and no previous transition, since
         // the comparison is made with the deferred one.
         EXPECT_FALSE(s.active_transition);
         EXPECT_EQ(s.deferred_transition, (DeferredTransition{500, 600, 0, 3}));
       }},
      {"ExhaustedTransitionIdsFail",
       [](DomainState& s) { s.transition_counter = std::numeric_limits<std::uint64_t>::max(); },
       {ActivateMode{WorkspaceMode::files}},
       {effect::Failure{"Transition identity space exhausted."}},
       [](const DomainState& s) { EXPECT_EQ(s.mode, WorkspaceMode::chat); }},
      {"SettingsAreLeftToTheModeTheyWereEnteredFrom",
       [](DomainState& s) { s.presentation = 2; },
       {ActivateMode{WorkspaceMode::settings}, LeaveSettings{450, 800}, LeaveSettings{450, 800}},
       {effect::FocusChanged{kFocusSettingsContent}, transition(TransitionOutcome::started, 1, 400, 700, 3, 13),
        effect::FocusChanged{kFocusPanelContent}, transition(TransitionOutcome::replaced, 2, 450, 800, 2, 3, 1)},
       [](const DomainState& s) {
         // Entering settings remembers the mode and presentation it came from, and leaving puts
         // them back, using the size given in the intent. The second LeaveSettings finds nothing
         // remembered and gives no effect.
         EXPECT_EQ(s.mode, WorkspaceMode::chat);
         EXPECT_EQ(s.presentation, 2);
         EXPECT_FALSE(s.settings_return);
       }},
      {"TallSystemPanelUsesTheSizeByte",
       [](DomainState& s) { s.layouts[WorkspaceMode::system].size = 1; },
       {ActivateMode{WorkspaceMode::system}},
       {effect::FocusChanged{kFocusPanelContent}, transition(TransitionOutcome::started, 1, 400, 1200, 3, 7)},
       nullptr},
      {"ChromeTogglesNeedAPanelAndNoLock",
       [](DomainState& s) { s.presentation = 1; },
       {ToggleSidebar{}, ToggleFooter{}},
       {},
       [](const DomainState& s) { EXPECT_TRUE(s.layouts.empty()); }},
      {"FooterCannotBeToggledInSettings",
       [](DomainState& s) {
         // Focus starts on the sidebar so that the script can show what happens to it when the
         // sidebar is tucked away.
         s.presentation = 3;
         s.mode = WorkspaceMode::settings;
         s.focus = kFocusSidebar;
       },
       {ToggleFooter{}, ToggleSidebar{}},
       {},
       [](const DomainState& s) {
         // Of the two toggles only the sidebar's took effect; the footer's was ignored in
         // settings. Focus moves to the panel content because its old target is now hidden, and
         // the empty effect list shows that this move is not reported.
         EXPECT_EQ(state::mode_layout(s, WorkspaceMode::settings), (ModeLayoutState{1, 0, 0}));
         EXPECT_EQ(s.focus, FocusTarget{kFocusPanelContent});
       }},
      // 1 is "tucked" in the stored layout: the chat sidebar starts tucked and a toggle shows it.
      {"ChatSidebarToggleStartsFromTucked",
       [](DomainState& s) { s.presentation = 2; },
       {ToggleSidebar{}},
       {},
       [](const DomainState& s) {
         // The toggle stores 0 for the sidebar, which shows it. Had an absent layout counted as
         // shown, the first toggle would have hidden the sidebar that the user asked for.
         EXPECT_EQ(s.layouts.at(WorkspaceMode::chat).sidebar, 0);
         EXPECT_FALSE(state::current_mode_sidebar_hidden(s));
         EXPECT_FALSE(state::current_mode_footer_hidden(s));
       }},
      {"ATuckedFooterIsHiddenOnlyInAPanel",
       [](DomainState& s) { s.presentation = 2; },
       {ToggleFooter{}, ToggleLayoutSize{}},
       {},
       [](const DomainState& s) {
         // The footer is hidden because it was toggled. The sidebar was not touched, but in chat
         // it starts tucked, so it is hidden too.
         EXPECT_TRUE(state::current_mode_footer_hidden(s));
         EXPECT_TRUE(state::current_mode_sidebar_hidden(s));
         EXPECT_EQ(state::current_mode_size_flag(s), 1);
         // The same stored layout is read again with another presentation. Outside a panel both
         // parts count as not hidden, whatever is stored, so callers should ask these functions
         // and not read the layout bytes.
         DomainState compact = s;
         compact.presentation = 1;
         EXPECT_FALSE(state::current_mode_footer_hidden(compact));
         EXPECT_FALSE(state::current_mode_sidebar_hidden(compact));
       }},
      {"EditingTheQueryCancelsALoadingSearch",
       nullptr,
       {StartSearch{}, ReplaceDraft{"cats", DraftDestination::search(), 4, 4}},
       {effect::StartSearch{1, {}, ""}, effect::CancelSearch{1}},
       [](const DomainState& s) {
         // The load goes back to its initial state together with the CancelSearch effect. A search
         // left loading here would wait for a result that belongs to the old query.
         EXPECT_EQ(s.search.load, LoadState{});
         EXPECT_EQ(s.search.query.text, "cats");
       }},
      {"ResultsOfAnOlderSearchAreDropped",
       nullptr,
       {StartSearch{}, StartSearch{}, FinishSearch{true, {"old"}, "", 1}, FinishSearch{true, {"new"}, "", 2}},
       {effect::StartSearch{1, {}, ""}, effect::CancelSearch{1}, effect::StartSearch{2, {}, ""}},
       [](const DomainState& s) {
         // The second StartSearch cancels request 1 and takes id 2. When the result for request 1
         // still arrives, its id no longer matches the running load, so "old" is dropped and only
         // "new" is stored.
         EXPECT_EQ(s.search.results, std::vector<std::string>{"new"});
         EXPECT_EQ(s.search.load, LoadState::ready());
       }},
      {"ReplacingAClosedConversationKeepsTheText",
       nullptr,
       {ReplaceDraft{"hello", DraftDestination::conversation("gone"), 5, 5}},
       {effect::Failure{state::kDestinationGoneMessage}},
       [](const DomainState& s) {
         // The recovery map is keyed by the JSON text of the destination, so the typed words can
         // be found again although the conversation does not exist.
         EXPECT_EQ(s.captured_draft_recovery.at(R"({"Conversation":"gone"})").text, "hello");
       }},
      {"ReplacingTheModeDraftOfAModeWithoutComposerKeepsTheText",
       nullptr,
       {ReplaceModeDraft{"notes for later", WorkspaceMode::settings}},
       {effect::Failure{state::kDestinationGoneMessage}},
       [](const DomainState& s) {
         // Settings has no composer and so no destination of its own. The text is kept under the
         // auxiliary key for that mode instead of being lost.
         EXPECT_EQ(s.captured_draft_recovery.at(R"({"Auxiliary":"settings"})").text, "notes for later");
       }},
      {"ReplacingTheModeDraftPutsTheCaretAtTheEnd",
       nullptr,
       {ReplaceModeDraft{"find me", WorkspaceMode::files}},
       {},
       [](const DomainState& s) {
         // The text is seven bytes long, so both ends of the selection are 7. One replacement
         // takes the revision from 0 to 1.
         EXPECT_EQ(s.search.query, (Draft{"find me", {7, 7}, 1}));
       }},
      {"RoutingOntoACommandNeedsReplace",
       [](DomainState& s) { s.terminal.sessions["s"].panes["p"].draft.text = "ls"; },
       {RouteTextToTerminal{"s", "p", "pwd", false}, RouteTextToTerminal{"s", "p", "pwd", true}},
       {effect::Failure{"Use Replace draft to replace the current command."}},
       [](const DomainState& s) { EXPECT_EQ(s.terminal.sessions.at("s").panes.at("p").draft.text, "pwd"); }},
      {"ReviewedSubmissionClearsTheUnchangedDraft",
       [](DomainState& s) { s.terminal.sessions["s"].panes["p"].draft = Draft{"make", {4, 4}, 3}; },
       {SubmitTerminalDraft{"s", "p"}, SubmitTerminalDraft{"s", "p"}, CompleteTerminalSubmission{1, true},
        CompleteTerminalSubmission{1, true}},
       {effect::TerminalSubmissionAwaitingReview{{"s", "p", "make", 1, 3}},
        effect::TerminalSubmissionAccepted{{"s", "p", "make", 1, 3}}},
       [](const DomainState& s) {
         // The first submission takes request id 1 and records revision 3. The second gives no
         // effect while that one is pending, and the repeated completion finds nothing left to
         // complete. Accepting clears the text and raises the revision to 4. A draft edited while
         // it waits is kept, as a later script shows with "ls -l".
         EXPECT_EQ(s.terminal.sessions.at("s").panes.at("p").draft, (Draft{"", {0, 0}, 4}));
         EXPECT_TRUE(s.pending_terminal_submissions.empty());
       }},
      {"AllowedSessionAcceptsAtOnceButKeepsAChangedDraft",
       [](DomainState& s) {
         // An allowed session skips the review: the submission is accepted within the same intent,
         // without a CompleteTerminalSubmission, and the unchanged draft is cleared at once.
         s.terminal.sessions["s"].authorization = TerminalAuthorization::allowed;
         s.terminal.sessions["s"].panes["p"].draft = Draft{"ls", {2, 2}, 1};
       },
       {SubmitTerminalDraft{"s", "p"}},
       {effect::TerminalSubmissionAccepted{{"s", "p", "ls", 1, 1}}},
       [](const DomainState& s) { EXPECT_EQ(s.terminal.sessions.at("s").panes.at("p").draft.text, ""); }},
      {"EditedDraftSurvivesItsAcceptance",
       [](DomainState& s) { s.terminal.sessions["s"].panes["p"].draft = Draft{"ls", {2, 2}, 1}; },
       {SubmitTerminalDraft{"s", "p"}, SetPaneDraft{"s", "p", "ls -l"}, CompleteTerminalSubmission{1, true}},
       {effect::TerminalSubmissionAwaitingReview{{"s", "p", "ls", 1, 1}},
        effect::TerminalSubmissionAccepted{{"s", "p", "ls", 1, 1}}},
       [](const DomainState& s) { EXPECT_EQ(s.terminal.sessions.at("s").panes.at("p").draft.text, "ls -l"); }},
      {"LockedOrDetachedSessionsRefuseSubmissions",
       [](DomainState& s) {
         // The text has to be set before the next line copies the session. Both sessions then hold
         // the same command and differ only in whether they are attached.
         s.terminal.sessions["s"].panes["p"].draft.text = "rm";
         s.terminal.sessions["d"] = s.terminal.sessions["s"];
         // The refused submission to "d" uses up no request id, so the one to "s" is still number
         // 1. Locking the session then drops that pending submission, the completion for id 2
         // matches nothing, and the last submission fails because of the lock.
         s.terminal.sessions["d"].attached = false;
       },
       {SubmitTerminalDraft{"d", "p"}, SubmitTerminalDraft{"s", "p"},
        SetSessionAuthorization{"s", TerminalAuthorization::locked}, CompleteTerminalSubmission{2, true},
        SubmitTerminalDraft{"s", "p"}},
       {effect::Failure{"The terminal server has not attached this session."},
        effect::TerminalSubmissionAwaitingReview{{"s", "p", "rm", 1, 0}},
        effect::Failure{"Terminal input is locked. Running processes continue."}},
       [](const DomainState& s) { EXPECT_TRUE(s.pending_terminal_submissions.empty()); }},
      {"BlankDraftIsNotSubmitted",
       [](DomainState& s) { s.terminal.sessions["s"].panes["p"].draft.text = " \t\n"; },
       {SubmitTerminalDraft{"s", "p"}},
       {},
       [](const DomainState& s) { EXPECT_EQ(s.request_counter, 0u); }},
      {"HistoryDraftIsSavedOnceAndRestored",
       [](DomainState& s) { s.terminal.sessions["s"].panes["p"].draft.text = "mine"; },
       {SaveHistoryDraft{"s", "p"}, SetPaneInputHidden{"s", "p", false}, SaveHistoryDraft{"s", "p"},
        RestoreHistoryDraft{"s", "p"}},
       {},
       [](const DomainState& s) {
         // Restoring puts the saved draft back into the pane and empties the slot, so a later
         // history visit can save a new one.
         const auto& p = s.terminal.sessions.at("s").panes.at("p");
         EXPECT_EQ(p.draft.text, "mine");
         EXPECT_FALSE(p.history_saved_draft);
       }},
      {"FocusingAPaneSelectsItsSession",
       [](DomainState& s) { s.terminal.sessions["s"].panes["q"] = TerminalPaneState{}; },
       {FocusTerminalPane{"s", "q"}, FocusTerminalPane{"s", "missing"}},
       {effect::FocusChanged{DraftDestination::terminal_pane("s", "q")}},
       [](const DomainState& s) {
         // Focusing a pane updates two levels, the selected session and the selected pane inside
         // it. The second intent names a pane that does not exist, so it gives no effect and
         // leaves both as they were.
         EXPECT_EQ(s.terminal.selected_session, "s");
         EXPECT_EQ(s.terminal.sessions.at("s").selected_pane, "q");
       }},
      {"PublishedDictationJoinsTheSnapshotWithOneSpace",
       [](DomainState& s) { s.conversations.conversations["c"].draft = Draft::with_text("Hello"); },
       {SelectConversation{"c"}, BeginCapture{chat}, PublishCapturedText{"world", 1},
        PublishCapturedText{"there", 1}},
       {effect::FocusChanged{chat}, effect::CaptureStarted{1, chat}},
       [](const DomainState& s) {
         // Each publication replaces the dictated part after the snapshot.
         EXPECT_EQ(s.conversations.conversations.at("c").draft.text, "Hello there");
         // Each publication raises the draft's revision, and the record has to follow it. If it
         // stayed behind, the next publication would take the reducer's own change for an edit by
         // the user and end the capture.
         EXPECT_EQ(s.capture_record->draft_revision, 2u);
       }},
      {"PublishingOntoASpaceOrAnEmptySnapshotAddsNoSpace",
       [](DomainState& s) {
         // The conversation is selected in advance because the composer of the chat mode needs one
         // before dictation into it can start.
         s.conversations.selected_conversation = "c";
         s.conversations.conversations["c"].draft = Draft::with_text("Hello ");
         // Dictation may start only in the destination of the current mode, so the script has to
         // begin in notes. Selecting the conversation then ends the notes capture, which is why
         // CaptureEnded comes before the focus effect, and the second capture gets request id 2.
         s.mode = WorkspaceMode::notes;
       },
       {BeginCapture{DraftDestination::capture(WorkspaceMode::notes)}, PublishCapturedText{"note", 1},
        SelectConversation{"c"}, ActivateMode{WorkspaceMode::chat}, BeginCapture{chat},
        PublishCapturedText{"world", 2}},
       {effect::CaptureStarted{1, DraftDestination::capture(WorkspaceMode::notes)},
        effect::CaptureEnded{capture("", DraftDestination::capture(WorkspaceMode::notes), 1, 1, 0)},
        effect::FocusChanged{chat}, effect::FocusChanged{kFocusNoPanelContent},
        transition(TransitionOutcome::started, 1, 400, 64, 0, 3), effect::CaptureStarted{2, chat}},
       [](const DomainState& s) {
         // An empty snapshot gets no space before the words, and neither does "Hello ", which
         // already ends in one. Only a snapshot such as "Hello" needs the extra space.
         EXPECT_EQ(s.capture.draft.text, "note");
         EXPECT_EQ(s.conversations.conversations.at("c").draft.text, "Hello world");
       }},
      {"ATransitionInTheSameModeKeepsTheCapture",
       [](DomainState& s) { s.conversations.selected_conversation = "c"; },
       {BeginCapture{chat}, RequestTransition{10, 10, 0, 3}, PublishCapturedText{"spoken", 1}},
       {effect::CaptureStarted{1, chat}, transition(TransitionOutcome::started, 1, 10, 10, 0, 3)},
       [](const DomainState& s) { EXPECT_EQ(s.conversations.conversations.at("c").draft.text, "spoken"); }},
      {"DictationNeedsTheCurrentDestinationAndUsableTerminalInput",
       [](DomainState& s) {
         // The mode is terminal, so the capture for the chat destination is ignored without any
         // effect. The one for the pane names the right destination but fails because its input is
         // hidden, which accounts for the single Failure.
         s.mode = WorkspaceMode::terminal;
         s.terminal.selected_session = "s";
         s.terminal.sessions["s"].panes["p"].input_visibility = InputVisibility::hidden;
       },
       {BeginCapture{chat}, BeginCapture{pane}},
       {effect::Failure{"Dictation is unavailable for locked or hidden terminal input."}},
       [](const DomainState& s) { EXPECT_FALSE(s.capture_record); }},
      {"LockingASessionEndsItsCapture",
       [](DomainState& s) {
         // The pane must be the current destination or the capture would never start. Locking then
         // ends it in the same intent, with an empty snapshot and revision 0 because nothing had
         // been published.
         s.mode = WorkspaceMode::terminal;
         s.terminal.selected_session = "s";
       },
       {BeginCapture{pane}, SetSessionAuthorization{"s", TerminalAuthorization::locked}},
       {effect::CaptureStarted{1, pane}, effect::CaptureEnded{capture("", pane, 1, 0, 0)}},
       nullptr},
      {"BrowserTabLoadsCancelTheirPredecessor",
       nullptr,
       {LoadBrowserTab{"t", "a.example"}, LoadBrowserTab{"t", "b.example"},
        FinishBrowserTab{true, "https://a.example/", "t", 1}, FinishBrowserTab{true, "https://b.example/", "t", 2},
        LoadBrowserTab{"gone", "x"}},
       {effect::StartTabLoad{1, "t", "a.example"}, effect::CancelTabLoad{1, "t"},
        effect::StartTabLoad{2, "t", "b.example"}},
       [](const DomainState& s) {
         // The result for request 1 is ignored because the second load replaced it. The address
         // keeps the text that was typed, while committed_url takes the address reported by the
         // finished load. Loading the unknown tab gives no effect.
         const auto& tab = s.browser.tabs.at("t");
         EXPECT_EQ(tab.committed_url, "https://b.example/");
         EXPECT_EQ(tab.address.text, "b.example");
         EXPECT_EQ(tab.load, LoadState::ready());
       }},
      {"MusicSearchesCancelAndClear",
       nullptr,
       {StartMusicSearch{"jazz", ""}, StartMusicSearch{"blues", ""}, ClearMusicResults{},
        FinishMusicSearch{true, {"x"}, "", 2}},
       {effect::StartMusicSearch{1, "jazz", ""}, effect::CancelMusicSearch{1},
        effect::StartMusicSearch{2, "blues", ""}, effect::CancelMusicSearch{2}},
       [](const DomainState& s) {
         // Clearing also cancels request 2, which was still running. Its result arrives afterwards
         // and is dropped, so "x" does not reappear in the emptied list.
         EXPECT_EQ(s.music.query, "");
         EXPECT_TRUE(s.music.results.empty());
         EXPECT_EQ(s.music.load, LoadState{});
       }},
      {"ConversationCreationRefusesDuplicatesAndRunningReplies",
       nullptr,
       {CreateConversation{"c", "Again", ""}, CreateConversation{"n", "New", "first words"}},
       {effect::Failure{"A conversation with this identity already exists."}, effect::FocusChanged{DraftDestination::conversation("n")}},
       [](const DomainState& s) {
         // The duplicate is refused before anything is selected, while the new conversation
         // becomes the selected one. Its first words are a fresh draft, with the caret at the end
         // and revision 0.
         EXPECT_EQ(s.conversations.selected_conversation, "n");
         EXPECT_EQ(s.conversations.conversations.at("n").draft, Draft::with_text("first words"));
       }},
      {"ConversationCreationReturnsToARunningReply",
       [](DomainState& s) { s.conversations.conversations["c"].reply = LoadState::loading(9); },
       {CreateConversation{"n", "New", ""}},
       {effect::Failure{"The reply is still running. Returned to its conversation."}},
       [](const DomainState& s) {
         // While a reply is running no new conversation is made. The one with the reply is
         // selected instead, and the Failure effect tells the user why the view moved.
         EXPECT_EQ(s.conversations.selected_conversation, "c");
         EXPECT_FALSE(s.conversations.conversations.contains("n"));
       }},
      {"ExhaustedRequestIdsStartNothing",
       [](DomainState& s) { s.request_counter = std::numeric_limits<std::uint64_t>::max(); },
       {StartSearch{}, LoadBrowserTab{"t", "x"}, StartMusicSearch{"q", ""}},
       {},
       [](const DomainState& s) { EXPECT_EQ(s.browser.tabs.at("t").load, LoadState{}); }},
  };
}

// Effects of all intents in a script are joined into one list, so a row checks the order across
// intents as well as within one.
TEST(StateReducer, ScriptedIntentSequencesGiveTheirEffects) {
  for (Script& script : scripts()) {
    SCOPED_TRACE(script.name);
    // Every script gets its own state, so its counters start from 0 and no row depends on the rows
    // before it.
    DomainState s = fixture();
    if (script.setup) script.setup(s);
    DomainEffects effects;
    for (DomainIntent& intent : script.intents) {
      // The intents can be moved from because the table is built anew for this loop and each one
      // is used once.
      DomainEffects produced = route_captured_text(s, std::move(intent));
      effects.insert(effects.end(), produced.begin(), produced.end());
    }
    // The lengths must agree before the loop reads both lists by the same index. A mismatch ends
    // the whole test, so the scripts after it are not run.
    ASSERT_EQ(effects.size(), script.expected.size());
    for (std::size_t i = 0; i < effects.size(); ++i)
      EXPECT_TRUE(effects[i] == script.expected[i]) << "effect " << i << " has tag " << effects[i].index();
    if (script.check) script.check(s);
  }
}

// A publication is accepted only while the draft is still at the revision the capture recorded.
// Here the record holds 0 and the direct edit raises the draft to 1, so the spoken words must not
// overwrite the typed ones.
TEST(StateReducer, DictationOntoAnEditedDraftEndsTheCaptureAndKeepsTheWords) {
  DomainState s = fixture();
  s.conversations.selected_conversation = "c";
  const auto chat = DraftDestination::conversation("c");
  route_captured_text(s, BeginCapture{chat});
  // The view edits the draft directly while the dictation is under way.
  s.conversations.conversations["c"].draft.replace_text_caret_at_end("typed");
  DomainEffects effects = route_captured_text(s, PublishCapturedText{"spoken", 1});
  // The capture is ended first, with the revision it knew, and the failure is reported second. The
  // draft keeps "typed", and "spoken" goes to the recovery map.
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_TRUE((effects[0] == DomainEffect{effect::CaptureEnded{{"", chat, 1, 0, 0}}}));
  EXPECT_TRUE(effects[1] == DomainEffect{effect::Failure{state::kCaptureMismatchMessage}});
  EXPECT_EQ(s.conversations.conversations.at("c").draft.text, "typed");
  EXPECT_EQ(s.captured_draft_recovery.at(R"({"Conversation":"c"})").text, "spoken");
  // No capture is left, so another publication with the same request id does nothing and the
  // retained words stay as they are.
  EXPECT_TRUE(route_captured_text(s, PublishCapturedText{"again", 1}).empty());
}

TEST(StateReducer, CapturedDraftForAGoneDestinationIsRetained) {
  DomainState s = fixture();
  // The selection 2 to 9 runs past the five bytes of "words", so it is stored as 2 to 5. The
  // revision is 1 because the text was put into a new draft.
  ASSERT_TRUE(state::retain_in_recovery(s, DraftDestination::browser_tab("closed"), "words", 2, 9).has_value());
  EXPECT_EQ(s.captured_draft_recovery.at(R"({"BrowserTab":"closed"})"), (Draft{"words", {2, 5}, 1}));

  // A mode's own draft always exists: the text replaces it.
  auto applied = state::apply_captured_draft(s, DraftDestination::auxiliary(WorkspaceMode::symbols), "x", 1, 1);
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
  EXPECT_EQ(s.auxiliary_drafts.at(WorkspaceMode::symbols).text, "x");

  // A gone one keeps the text privately and says so; an existing one is replaced.
  auto gone = state::apply_captured_draft(s, DraftDestination::browser_tab("gone"), "kept", 4, 4);
  // Failure here does not mean that the text is lost. A caller that tries again has to know that
  // the words are already in the recovery map.
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message, state::kDestinationGoneMessage);
  EXPECT_EQ(s.captured_draft_recovery.at(R"({"BrowserTab":"gone"})").text, "kept");
  ASSERT_TRUE(state::apply_captured_draft(s, DraftDestination::conversation("c"), "new", 3, 3).has_value());
  EXPECT_EQ(s.conversations.conversations.at("c").draft.text, "new");
}

}  // namespace reducer_test
}  // namespace
}  // namespace halvo
