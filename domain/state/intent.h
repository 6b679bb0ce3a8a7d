/*
 * Defines the two message vocabularies around the domain reducer: a DomainIntent goes into
 * route_captured_text, which changes the DomainState and returns DomainEffects. Work that takes
 * time is split across the two: an effect such as StartTabLoad hands the owner a request_id, and
 * the outcome comes back as an intent that carries one. That number ties an answer to its request,
 * so the owner has to return it unchanged. The failure texts at the end sit beside the functions
 * that put captured text into a draft or into private recovery.
 */
#pragma once
// The changes views ask of the domain state, and the effects the reducer hands back for
// its owner to carry out. The reducer itself never performs input or output.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "domain/state/domain_state.h"

namespace halvo {

namespace intent {
struct ActivateMode { WorkspaceMode mode; };
// These intents have no member defaults, so build them with braces: a plain local
// RequestTransition would leave its numbers indeterminate. The mode here is a raw byte like
// DomainState::mode, while ActivateMode takes a WorkspaceMode.
struct RequestTransition { double width; double height; std::uint8_t presentation; std::uint8_t mode; };
// Names a mode, not a destination. A mode can be without a composer, in which case
// destination_for_mode yields nothing.
struct ReplaceModeDraft { std::string text; WorkspaceMode mode; };
struct ToggleSidebar {};
struct ToggleFooter {};
struct ToggleLayoutSize {};
struct LeaveSettings { double width; double height; };
struct SetLayoutSize { std::uint8_t size; };
// anchor and head are byte offsets as in TextSelection and may come in either order. They share
// one type, so swapping them compiles and moves the caret to the other end. Draft::replace_text
// clamps such offsets to the new text.
struct ReplaceDraft { std::string text; DraftDestination destination; std::uint64_t anchor; std::uint64_t head; };
struct FocusTerminalPane { std::string session_id; std::string pane_id; };
struct SetSessionAuthorization { std::string session_id; TerminalAuthorization authorization; };
struct SetPaneInputHidden { std::string session_id; std::string pane_id; bool hidden; };
struct SubmitTerminalDraft { std::string session_id; std::string pane_id; };
// request_id is the one in the PendingTerminalSubmission that the review effect carries; the state
// keeps its pending submissions in a map with 64-bit keys, so several can wait at once.
struct CompleteTerminalSubmission { std::uint64_t request_id; bool accepted; };
struct SaveHistoryDraft { std::string session_id; std::string pane_id; };
struct SetPaneDraft { std::string session_id; std::string pane_id; std::string text; };
struct RestoreHistoryDraft { std::string session_id; std::string pane_id; };
struct RouteTextToTerminal { std::string session_id; std::string pane_id; std::string text; bool replace; };
struct BeginCapture { DraftDestination destination; };
// Carries no destination: request_id refers to the capture announced by effect::CaptureStarted,
// and the destination is held in the state's CaptureRecord.
struct PublishCapturedText { std::string text; std::uint64_t request_id; };
struct DiscardCapture {};
// Empty because the scope and the query already live in SearchPart; effect::StartSearch, of the
// same name in the other namespace, is the one that carries them out.
struct StartSearch {};
// On success `results` become the listed results; on failure `message` is kept.
struct FinishSearch { bool success; std::vector<std::string> results; std::string message; std::uint64_t request_id; };
// The tab id travels with the request number through the start, cancel and finish messages, since
// each tab has a LoadState of its own.
struct LoadBrowserTab { std::string tab_id; std::string text; };
// On success `result` is the address the tab committed to; on failure its message.
struct FinishBrowserTab { bool success; std::string result; std::string tab_id; std::uint64_t request_id; };
// Unlike the file search, this intent brings its own query and options, and
// effect::StartMusicSearch has fields for both.
struct StartMusicSearch { std::string query; std::string options; };
struct ClearMusicResults {};
struct FinishMusicSearch { bool success; std::vector<std::string> results; std::string message; std::uint64_t request_id; };
struct CreateConversation { std::string conversation_id; std::string title; std::string text; };
struct SelectConversation { std::string conversation_id; };
struct SetConversationView { std::uint8_t view; };
}  // namespace intent

// Alternatives in intent number order (0 to 30).
using DomainIntent = std::variant<
    intent::ActivateMode, intent::RequestTransition, intent::ReplaceModeDraft, intent::ToggleSidebar,
    intent::ToggleFooter, intent::ToggleLayoutSize, intent::LeaveSettings, intent::SetLayoutSize,
    intent::ReplaceDraft, intent::FocusTerminalPane, intent::SetSessionAuthorization,
    intent::SetPaneInputHidden, intent::SubmitTerminalDraft, intent::CompleteTerminalSubmission,
    intent::SaveHistoryDraft, intent::SetPaneDraft, intent::RestoreHistoryDraft,
    intent::RouteTextToTerminal, intent::BeginCapture, intent::PublishCapturedText,
    intent::DiscardCapture, intent::StartSearch, intent::FinishSearch, intent::LoadBrowserTab,
    intent::FinishBrowserTab, intent::StartMusicSearch, intent::ClearMusicResults,
    intent::FinishMusicSearch, intent::CreateConversation, intent::SelectConversation,
    intent::SetConversationView>;

namespace effect {
// The valid values are 0, 1, 2 and 4. Since 3 has no name, a check for "at most 4" is not enough
// when converting from a number.
enum class TransitionOutcome : std::uint8_t { started = 0, replaced = 1, unchanged = 2, deferred = 4 };
// had_previous says whether previous_id means anything, so no id has to stand for "none". Equality
// compares width and height exactly, without a tolerance.
struct Transition {
  TransitionOutcome outcome;
  bool had_previous;
  std::uint64_t previous_id;
  std::uint64_t transition_id;
  double width;
  double height;
  std::uint8_t presentation;
  std::uint8_t mode;
  friend bool operator==(const Transition&, const Transition&) = default;
};
// The target is either a composer's destination or a FocusArea number, so a receiver has to handle
// both alternatives.
struct FocusChanged { FocusTarget target; friend bool operator==(const FocusChanged&, const FocusChanged&) = default; };
struct CaptureStarted { std::uint64_t request_id; DraftDestination destination; friend bool operator==(const CaptureStarted&, const CaptureStarted&) = default; };
// Holds the whole record by value, so it stays usable after the state's capture_record is cleared
// or replaced.
struct CaptureEnded { CaptureRecord capture; friend bool operator==(const CaptureEnded&, const CaptureEnded&) = default; };
// Scope and query are copies, so typing on after the search has started does not alter the request
// being carried out.
struct StartSearch { std::uint64_t request_id; SearchScope scope; std::string query; friend bool operator==(const StartSearch&, const StartSearch&) = default; };
struct CancelSearch { std::uint64_t request_id; friend bool operator==(const CancelSearch&, const CancelSearch&) = default; };
struct StartTabLoad { std::uint64_t request_id; std::string tab_id; std::string text; friend bool operator==(const StartTabLoad&, const StartTabLoad&) = default; };
struct CancelTabLoad { std::uint64_t request_id; std::string tab_id; friend bool operator==(const CancelTabLoad&, const CancelTabLoad&) = default; };
struct StartMusicSearch { std::uint64_t request_id; std::string query; std::string options; friend bool operator==(const StartMusicSearch&, const StartMusicSearch&) = default; };
struct CancelMusicSearch { std::uint64_t request_id; friend bool operator==(const CancelMusicSearch&, const CancelMusicSearch&) = default; };
// Carries the text and draft revision along with the ids, so the receiver can show what was
// submitted without reading the draft, which may have changed since.
struct TerminalSubmissionAwaitingReview { PendingTerminalSubmission submission; friend bool operator==(const TerminalSubmissionAwaitingReview&, const TerminalSubmissionAwaitingReview&) = default; };
struct TerminalSubmissionAccepted { PendingTerminalSubmission submission; friend bool operator==(const TerminalSubmissionAccepted&, const TerminalSubmissionAccepted&) = default; };
// Has no request_id or destination: the message is all a receiver learns from it. Like the other
// effects it defines equality, which std::variant needs from each alternative before two
// DomainEffect values can be compared.
struct Failure { std::string message; friend bool operator==(const Failure&, const Failure&) = default; };
}  // namespace effect

// Alternatives in tag order (0 to 12).
using DomainEffect = std::variant<
    effect::Transition, effect::FocusChanged, effect::CaptureStarted, effect::CaptureEnded,
    effect::StartSearch, effect::CancelSearch, effect::StartTabLoad, effect::CancelTabLoad,
    effect::StartMusicSearch, effect::CancelMusicSearch, effect::TerminalSubmissionAwaitingReview,
    effect::TerminalSubmissionAccepted, effect::Failure>;

using DomainEffects = std::vector<DomainEffect>;

namespace state {

// These constants are pointers, so compare a message by its text, for instance as
// std::string_view; == between two const char* values compares addresses.
inline constexpr const char* kDestinationGoneMessage =
    "The captured draft destination no longer exists. Its text was retained in private recovery.";
// Recovery entries are keyed by DraftDestination::to_json, which fails when an identifier is not
// valid UTF-8 and then leaves no key to store the text under.
inline constexpr const char* kRecoveryIdentityMessage =
    "The captured draft recovery identity could not be encoded.";
inline constexpr const char* kTransitionExhaustedMessage = "Transition identity space exhausted.";
// Locked and not attached are separate conditions in TerminalSessionState: authorization holds the
// first, the attached flag the second.
inline constexpr const char* kTerminalLockedMessage = "Terminal input is locked. Running processes continue.";
inline constexpr const char* kTerminalNotAttachedMessage = "The terminal server has not attached this session.";
inline constexpr const char* kUseReplaceDraftMessage = "Use Replace draft to replace the current command.";
// Locking belongs to the session and hidden input to a single pane, so one pane can refuse
// dictation while its neighbour accepts it.
inline constexpr const char* kDictationUnavailableMessage =
    "Dictation is unavailable for locked or hidden terminal input.";
inline constexpr const char* kReplyRunningMessage = "The reply is still running. Returned to its conversation.";
inline constexpr const char* kConversationExistsMessage = "A conversation with this identity already exists.";
inline constexpr const char* kCaptureMismatchMessage =
    "The dictation destination changed. Its text was retained in private recovery.";

// The domain reducer: applies one intent and returns the effects in the order produced.
DomainEffects route_captured_text(DomainState& state, DomainIntent intent);

// A captured draft for its destination: the draft's replacement when the destination still
// exists (an auxiliary one always does), else the text is kept in private recovery and the
// failure says so.
Result<DomainEffects> apply_captured_draft(DomainState& state, const DraftDestination& destination, std::string text,
                                           std::uint64_t anchor, std::uint64_t head);

// Keeps text in the captured-draft recovery map under the destination's text form.
Status retain_in_recovery(DomainState& state, const DraftDestination& destination, std::string text,
                          std::uint64_t anchor, std::uint64_t head);

// Keeps a whole routed draft (text and selection) in private recovery instead of inserting it.
Status retain_routed_draft(DomainState& state, const DraftDestination& destination, const Draft& draft);

}  // namespace state
}  // namespace halvo
