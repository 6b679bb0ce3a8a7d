#pragma once
// Assistive technology acting on the workspace window: the mailbox its requests wait in (with
// the eleven counters the receipt shows), the accessibility step that decides each period
// whether requests may be drained or a new tree must be published first, the routing of an
// admitted request to the control it names, and the text-field actions.
//
// A request is never redirected: when the control the tool saw is gone or changed, it is
// refused with one sentence, shown as "Native action refused: {}".

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/app/future.h"
#include "glaze/app/task.h"
#include "ui/accessibility/atspi/platform_adapter.h"
#include "ui/input/text_input.h"
#include "ui/workspace_view/state_receipt.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace_view {

inline constexpr std::string_view kNativeActionRefused = "Native action refused: {}";
inline constexpr std::size_t kMaxMailboxRequests = 256;
inline constexpr std::size_t kMaxPeerTextBytes = 1048576;
inline constexpr std::uint32_t kStopStepping = 4294967295u;
inline constexpr std::uint32_t kIdleStepNanos = 250000000u;
inline constexpr std::uint32_t kTransitionStepNanos = 33000000u;
// The pause of a step that every frame wakes: what it watches changes only with a frame, so at
// rest it waits for one; the pause only bounds the wait, so that a publication that failed is
// tried again.
inline constexpr std::uint32_t kParkedStepNanos = 4000000000u;
// A step whose tree is out waits for a frame or the bridge's wake-up alone: an idle window then
// wakes nobody.
inline constexpr std::uint32_t kWaitForWake = 4294967294u;
// The input frame state that blocks publication requests (the fifth of its states).
inline constexpr std::uint8_t kBlockingInputFrameState = 4;

// One request as the bridge queued it: the captured generations travel with it.
struct MailboxRequest {
  accessibility::ActionRequest action;
  std::uint64_t scene_generation = 0;
  std::uint64_t node_generation = 0;
};

// What the drain asks of the adapter about a target.
enum class TargetState : std::uint8_t { Present, Gone, Busy };
struct TargetAnswer {
  TargetState state = TargetState::Present;
  std::uint64_t node_generation = 0;
};

struct DrainResult {
  std::vector<MailboxRequest> admitted;
  std::vector<std::uint8_t> refusal_codes;
  std::size_t taken = 0;
};

// Shared by the bridge thread (offer, counters) and the main thread (drain, publication).
class AccessibilityMailbox {
 public:
  // The bridge's side: counts what it received and queued, and refuses what it cannot queue.
  bool offer(MailboxRequest request);
  void count_activation() { activation_requests_.fetch_add(1, std::memory_order_relaxed); }
  void count_deactivation() { deactivation_requests_.fetch_add(1, std::memory_order_relaxed); }
  void disconnect();
  // Each call handles at most one request.
  DrainResult drain_action_mailbox(const std::function<TargetAnswer(const MailboxRequest&)>& target,
                    const std::function<std::optional<std::uint8_t>(const MailboxRequest&)>& deliver);
  MailboxCounters mailbox_counters() const;

  // The published tree: retracting it advances the generation so older requests are refused.
  void publish(std::uint64_t generation);
  // True marks the tree published; false retracts it and moves the generation on.
  void set_tree_published(bool published);
  bool published() const;
  std::uint64_t published_generation() const;
  void request_initial_tree() { initial_tree_requested_.store(true); }
  bool initial_tree_requested() const { return initial_tree_requested_.load(); }
  std::optional<std::uint8_t> last_adapter_code() const;  // kept for tests, which read the code the adapter last gave

 private:
  mutable std::mutex lock_;
  std::deque<MailboxRequest> queue_;
  bool disconnected_ = false;
  bool published_ = false;
  std::uint64_t published_generation_ = 0;
  std::optional<std::uint8_t> last_adapter_code_;
  std::atomic<std::uint64_t> received_{0}, enqueued_{0}, delivered_{0}, refused_invalid_{0}, refused_full_{0},
      refused_busy_{0}, refused_disconnected_{0}, refused_stale_{0}, refused_pending_{0}, activation_requests_{0},
      deactivation_requests_{0};
  std::atomic<bool> initial_tree_requested_{false};
};

// --- the accessibility step

// The step's wake-up channel. The bridge's thread wakes it each time it queues a request; the
// step's loop waits for its interval or a wake-up, whichever comes first, so a request is
// routed soon after it arrives. Wake-ups while nobody waits are kept as one. Copies share the
// channel; any thread may wake it.
class AccessibilityWake {
 public:
  void wake() const;
  // Completes when `interval` does or a wake-up is pending (which it takes).
  glaze::Future<void> wait(glaze::Task<void> interval) const;
  // Completes when a wake-up is pending (which it takes).
  glaze::Future<void> wait() const;

  struct Shared {
    std::mutex lock;
    bool pending = false;
    glaze::Waker waiter;
  };

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

struct PublicationState {
  enum class Kind : std::uint8_t { Published = 0, ActionRouted = 1, AwaitingPublication = 2, Incomplete = 3, Failed = 4 };
  Kind kind = Kind::AwaitingPublication;
  std::string message;  // Incomplete and Failed only
  friend bool operator==(const PublicationState& a, const PublicationState& b) {
    if (a.kind != b.kind) return false;
    return (a.kind != Kind::Incomplete && a.kind != Kind::Failed) || a.message == b.message;
  }
};

struct ContourPreparation {
  enum class Kind : std::uint8_t { Ready, Pending, Failed };
  Kind kind = Kind::Ready;
  std::string message;
  friend bool operator==(const ContourPreparation&, const ContourPreparation&) = default;
};

struct WindowRecord {
  bool input_frame_ready = false;
  ContourPreparation contour;
  std::uint8_t input_frame_state = 0;
  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

struct StepInputs {
  bool active = false;
  bool quitting = false;
  WindowRecord window;
  bool size_transition_pending = false;
  // Each frame of the window wakes the step (the publication inputs change only with a frame).
  bool woken_by_frames = false;
};

struct StepPlan {
  bool drain = false;
  bool request_publication = false;
  bool refresh_receipt = true;
  std::uint32_t interval = kIdleStepNanos;
};

// The publication record the step shares with the publisher.
class AccessibilityStep {
 public:
  // One step's decision; retracts the mailbox's tree where the step says so.
  StepPlan plan(const StepInputs& in, AccessibilityMailbox& mailbox);
  // An admitted request is about to be routed: nothing more is admitted until a new tree is out.
  void action_routed(AccessibilityMailbox& mailbox);
  // The publisher's outcomes.
  void published(AccessibilityMailbox& mailbox, std::uint64_t generation);
  void incomplete(std::string message) { state_ = {PublicationState::Kind::Incomplete, "Native semantics are incomplete: " + message}; }
  void failed(std::string message) { state_ = {PublicationState::Kind::Failed, "Native semantics could not be published: " + message}; }

  const PublicationState& state() const { return state_; }
  bool requested() const { return requested_; }

 private:
  PublicationState state_;
  bool requested_ = false;
  std::optional<WindowRecord> last_window_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> last_counters_;
};

// --- routing

enum class SemanticRoute : std::uint8_t {
  Focus, Command, FinderRow, TerminalControl, UnconnectedSurface, ChatControl, EditorControl, SettingsControl,
  SymbolsControl, MusicControl, TextField, DisabledControl,
};

struct CapturedTarget {
  std::string semantic_id;
  std::optional<glaze::FocusHandle> focus;
  SemanticRoute route = SemanticRoute::Focus;
  // The captured action of the node (its payload names the control's owner); none when the
  // node had no binding for the request.
  std::optional<semantic::PaintedAction> action;
};

// The three owners of a Settings control's id.
enum class SettingsControl : std::uint8_t { Catalogue, AccountSignIn, Surface };

inline constexpr std::string_view kSurfaceNotConnected = "This surface controller has not connected its native action yet.";
inline constexpr std::string_view kControlDisabled = "This control is unavailable right now.";
inline constexpr std::string_view kFinderInactive = "Finder is no longer the active surface.";
inline constexpr std::string_view kCatalogueInactive = "The catalogue manager is no longer active.";
inline constexpr std::string_view kAccountSettingsInactive = "Account settings are no longer active.";
inline constexpr std::string_view kSurfaceControlsInactive = "Settings surface controls are no longer active.";

inline constexpr std::string_view kInputNotConnected = "This input controller is not connected to native actions yet.";

// Whether a text field's request may reach the field the id names, from what is shown: a
// refusal, or a request left to no field (the field's panel is not in front), or the field with
// the sentence for an id its panel has no field for.
struct FieldGate {
  std::optional<std::string_view> refusal;
  bool falls_through = false;
  std::string_view missing = kInputNotConnected;
};
FieldGate text_field_gate(std::string_view id, const ViewState* view);

// The terminal's input now, against the route the terminal composer captured.
struct TerminalInputOwner {
  bool terminal_mode = false;
  // The captured route's session is still the focused terminal session.
  bool session_current = false;
  // The pane and session captured with the route's text are still the ones focused.
  bool selection_current = false;
  // The focus identity of the focused pane's input; none while that pane has none.
  std::optional<glaze::FocusId> focus;
};
// The terminal input still belongs to the captured route and carries the focus identity the
// request captured; two absent identities are the same (neither names an input).
bool terminal_input_focused(const TerminalInputOwner& now, const std::optional<glaze::FocusHandle>& identity);

// What routing reaches of the workspace; an absent handler refuses as unconnected.
struct RoutingContext {
  const ViewState* view = nullptr;
  bool quitting = false;
  std::function<std::optional<std::string>(const std::string& verb)> run_shell_action;
  std::function<void(const glaze::FocusHandle&)> focus;
  // Any other text field of the window, found by its semantic id, with the request applied to
  // it; `missing` is the refusal when no field has that id.
  std::function<std::optional<std::string>(const std::string& id, const accessibility::ActionRequest&,
                                           std::string_view missing)>
      text_field;
  // The field input of a mode ("halvo.field.{key}") with the request applied to it.
  std::function<std::optional<std::string>(WorkspaceMode mode, const accessibility::ActionRequest&)> mode_field;
  // The terminal's input and whether the terminal composer's captured route still holds.
  std::function<TerminalInputOwner()> terminal_input_owner;
  std::function<std::optional<std::string>(const CapturedTarget&, const accessibility::ActionRequest&)> native_page;
  // The terminal workspace's control of the target, while the terminal workspace is shown.
  std::function<std::optional<std::string>(const CapturedTarget&, const accessibility::ActionRequest&)> terminal_control;
  // The terminal pane input the key ("terminal.input.…") names, with the request applied to it,
  // while the terminal workspace is shown.
  std::function<std::optional<std::string>(const std::string& key, const accessibility::ActionRequest&)> terminal_input;
  // The chat panel's conversation search or Vey response field the id names, with the request
  // applied to it; refused with the chat panel's sentence when that field is not shown.
  std::function<std::optional<std::string>(const std::string& id, const accessibility::ActionRequest&)> chat_field;
  // The spoken-replies panel's voice or key field the id ("halvo-voice.…") names, with the
  // request applied to it, while that panel is the surface shown.
  std::function<std::optional<std::string>(const std::string& id, const accessibility::ActionRequest&)> voice_field;
  // The editor the key ("halvo.notes.editor", "halvo.voice.editor", "halvo.document.editor")
  // names, with the request applied to it; refused with its sentence when none is shown.
  std::function<std::optional<std::string>(const std::string& key, const accessibility::ActionRequest&)> editor;
  // The files panel's row the target names, selected (and the panel focused) while the finder
  // is the surface shown; refused with the panel's sentence when the row changed.
  std::function<std::optional<std::string>(const CapturedTarget&, const accessibility::ActionRequest&)> finder_row;
  // The chat panel's control the id names, with the request applied to it.
  std::function<std::optional<std::string>(const CapturedTarget&, const accessibility::ActionRequest&)> chat_control;
  // A Settings control while Settings is shown: the catalogue manager (the whole "catalogue:"
  // id), the account sign-in, or the surface control named after "surface:".
  std::function<std::optional<std::string>(SettingsControl which, const std::string& name,
                                           const accessibility::ActionRequest&)>
      settings_control;
  // The symbols panel's search field ("symbols.search") or the music panel's ("music.query"),
  // with the request applied to it; refused with that panel's sentence while it closes.
  std::function<std::optional<std::string>(const std::string& id, const accessibility::ActionRequest&)> search_field;
  // The symbols and music panels' controls the id names, with the request applied to them.
  std::function<std::optional<std::string>(const CapturedTarget&, const accessibility::ActionRequest&)> symbols_control;
  std::function<std::optional<std::string>(const CapturedTarget&, const accessibility::ActionRequest&)> music_control;
};

std::optional<std::string> route_native_action(const CapturedTarget& target, const accessibility::ActionRequest& request,
                                               const RoutingContext& context);

// One request applied to a text field, only while its text and selection are those of its last
// paint (the one the published tree describes): set value and replace selected text take peer
// text of at most a mebibyte and no control characters (a terminal-bound field would pass them
// on as typed input); press and focus move focus to the field.
std::optional<std::string> perform_accessibility_action(input::TextInput& field, const accessibility::ActionRequest& request,
                                                     glaze::Window* window, glaze::Context<input::TextInput>& cx);

}  // namespace halvo::workspace_view
