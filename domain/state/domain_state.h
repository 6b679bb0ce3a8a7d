#pragma once
// The workspace's one DomainState: the retained interface parts that hold drafts, plus the
// transient fields that say what is shown, where focus is, which window transition is under
// way and which requests are outstanding. It changes only through the domain reducer.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/state/draft.h"
#include "domain/state/draft_destination.h"
#include "domain/state/load_state.h"
#include "domain/state/mode_layout.h"
#include "domain/state/workspace_mode.h"

namespace halvo {

struct SearchScope {
  enum class Kind : std::uint8_t { all = 0, applications = 1, files = 2, folder = 3, symbols = 4 };
  Kind kind = Kind::all;
  std::string path;  // folder only

  bool is_folder() const { return kind == Kind::folder; }
  friend bool operator==(const SearchScope&, const SearchScope&) = default;
};

struct SearchPart {
  Draft query;
  std::optional<Draft> saved_general_query;
  std::optional<Draft> saved_folder_query;
  std::string last_folder_query;
  SearchScope scope;
  LoadState load;
  std::vector<std::string> results;
};

enum class TerminalAuthorization : std::uint8_t { review_required = 0, allowed = 1, locked = 2 };
enum class InputVisibility : std::uint8_t { visible = 0, hidden = 1 };

struct TerminalPaneState {
  Draft draft;
  InputVisibility input_visibility = InputVisibility::visible;
  std::optional<Draft> history_saved_draft;
  std::optional<std::string> prediction;
};

struct TerminalSessionState {
  std::optional<std::string> selected_pane;
  std::map<std::string, TerminalPaneState> panes;
  TerminalAuthorization authorization = TerminalAuthorization::review_required;
  bool attached = false;  // the terminal server has attached this session
};

// A pane of the terminal workspace; one without a session keeps its own draft.
struct TerminalWorkspacePane {
  std::string id;
  std::optional<std::string> session;
  Draft draft;
};

struct TerminalWorkspace {
  std::vector<TerminalWorkspacePane> panes;
  std::optional<std::string> selected_pane;
};

struct TerminalPart {
  Draft entry_draft;
  std::optional<std::string> selected_session;
  std::optional<TerminalWorkspace> workspace;
  std::map<std::string, TerminalSessionState> sessions;
};

struct BrowserTabState {
  std::string title;
  Draft address;
  std::optional<std::string> committed_url;
  LoadState load;
  friend bool operator==(const BrowserTabState&, const BrowserTabState&) = default;
};

struct BrowserPart {
  Draft entry_draft;
  std::map<std::string, BrowserTabState> tabs;
  std::optional<std::string> selected_tab;
};

struct ConversationState {
  std::string title;
  Draft draft;
  LoadState retrieval;
  LoadState reply;
  std::vector<std::string> selected_context;
  friend bool operator==(const ConversationState&, const ConversationState&) = default;
};

struct ConversationsPart {
  Draft entry_draft;
  std::map<std::string, ConversationState> conversations;
  std::optional<std::string> selected_conversation;
  std::uint8_t view = 0;  // 0 is the view that selecting or creating a conversation shows
  std::string namespace_name;
  std::map<std::string, Draft> entry_drafts_by_namespace;
};

// A dictation that must be restored into its draft.
struct DictationRecoveryDraft {
  std::string owner;
  std::string token;
  std::uint32_t sequence = 0;
  std::uint64_t speech_revision = 0;  // 0: nothing was published yet
  std::uint64_t draft_revision = 0;
  std::string text;
  friend bool operator==(const DictationRecoveryDraft&, const DictationRecoveryDraft&) = default;
};

struct CapturePart {
  Draft draft;
  std::optional<std::string> recording_owner;
  std::optional<DictationRecoveryDraft> dictation_recovery;
};

struct MusicPart {
  Draft query_draft;
  std::string query;
  std::string query_options;  // opaque to the domain; handed to the search
  std::vector<std::string> results;
  LoadState load;
};

using FocusArea = std::uint8_t;
// Focus targets beside the composer destinations.
inline constexpr FocusArea kFocusNoPanelContent = 12;  // presentation below 2
inline constexpr FocusArea kFocusPanelContent = 13;
inline constexpr FocusArea kFocusSidebar = 14;
inline constexpr FocusArea kFocusFooter = 15;
inline constexpr FocusArea kFocusSettingsContent = 17;

// Either the composer of a destination has focus, or one of the areas above.
using FocusTarget = std::variant<DraftDestination, FocusArea>;

struct PresentationMode {
  std::uint8_t presentation = 0;
  std::uint8_t mode = 0;
  friend bool operator==(const PresentationMode&, const PresentationMode&) = default;
};

struct ActiveTransition {
  std::uint64_t id = 0;
  double width = 0;
  double height = 0;
  std::uint8_t presentation = 0;
  std::uint8_t mode = 0;
  friend bool operator==(const ActiveTransition&, const ActiveTransition&) = default;
};

struct DeferredTransition {
  double width = 0;
  double height = 0;
  std::uint8_t presentation = 0;
  std::uint8_t mode = 0;
  friend bool operator==(const DeferredTransition&, const DeferredTransition&) = default;
};

struct CaptureRecord {
  std::string snapshot;
  DraftDestination destination;
  std::uint64_t request_id = 0;
  std::uint64_t draft_revision = 0;
  std::uint64_t transition_id = 0;
  friend bool operator==(const CaptureRecord&, const CaptureRecord&) = default;
};

struct PendingTerminalSubmission {
  std::string session_id;
  std::string pane_id;
  std::string text;
  std::uint64_t request_id = 0;
  std::uint64_t draft_revision = 0;
  friend bool operator==(const PendingTerminalSubmission&, const PendingTerminalSubmission&) = default;
};

struct DomainState {
  // Retained parts.
  SearchPart search;
  TerminalPart terminal;
  BrowserPart browser;
  ConversationsPart conversations;
  CapturePart capture;        // notes
  CapturePart voice_capture;  // voice
  MusicPart music;
  std::map<std::uint8_t, Draft> auxiliary_drafts;           // by mode id
  std::map<std::string, Draft> captured_draft_recovery;     // by destination text form
  ModeLayouts layouts;

  // Transient fields. Presentations 2 and above are the panel presentations.
  std::uint8_t presentation = 0;
  std::uint8_t mode = 0;
  std::optional<PresentationMode> settings_return;
  FocusTarget focus = kFocusNoPanelContent;
  bool layout_lock = false;
  bool deferral = false;
  std::optional<ActiveTransition> active_transition;
  std::optional<DeferredTransition> deferred_transition;
  std::uint64_t transition_counter = 0;
  bool native_transition = false;
  std::uint64_t request_counter = 0;
  std::optional<CaptureRecord> capture_record;
  std::map<std::uint64_t, PendingTerminalSubmission> pending_terminal_submissions;
};

namespace state {

// The addressed draft, or nothing when the destination no longer exists.
const Draft* destination_draft(const DomainState& state, const DraftDestination& destination);
// The same for writing; an auxiliary destination always resolves (created empty on demand).
Draft* destination_draft_mut(DomainState& state, const DraftDestination& destination);

// Where the composer of a mode writes, or nothing (plugins, settings, no current pane): the one
// mode table. The workspace asks it with a view of its panels' selections.
std::optional<DraftDestination> destination_for_mode(const DomainState& state, WorkspaceMode mode);
std::optional<DraftDestination> current_destination(const DomainState& state);
inline std::optional<DraftDestination> mode_destination(const DomainState& state, WorkspaceMode mode) {
  return destination_for_mode(state, mode);
}

// The session pane a destination names (kind terminal_pane), or nothing.
const TerminalPaneState* terminal_pane_for(const DomainState& state, const DraftDestination& destination);
TerminalPaneState* terminal_pane_for(DomainState& state, const DraftDestination& destination);

ModeLayoutState mode_layout(const DomainState& state, WorkspaceMode mode);
// Whether the current mode's chrome is tucked away (its layout flag is 1, "tucked"): only in
// panel presentations, and never the footer of settings. The workspace draws its chrome by these.
bool current_mode_footer_hidden(const DomainState& state);
bool current_mode_sidebar_hidden(const DomainState& state);
std::uint8_t current_mode_size_flag(const DomainState& state);

struct NativeTransitionStart {
  bool had_active = false;
  std::uint64_t previous_id = 0;
};
// A transition the native window started itself; fails with "exhausted" and changes nothing
// when the transition counter is spent.
Result<NativeTransitionStart> begin_native_transition(DomainState& state);
void restore_history_drafts(DomainState& state);
// A viewport the native window reports becomes the deferred transition.
void adopt_observed_viewport(DomainState& state, double width, double height);
bool update_deferred_size(DomainState& state, std::uint8_t presentation, std::uint8_t mode,
                          double width, double height);

struct WindowSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
// The window size of a panel presentation for a work area (tall: the mode's size byte).
WindowSize panel_size(bool tall, std::optional<WindowSize> work_area);
inline WindowSize base_window_size(bool wide, std::optional<WindowSize> work_area) {
  return panel_size(wide, work_area);
}

// One query per kind of Search scope; the workspace runs these on its retained search state. The
// Chat entry switches namespace through `switch_namespace`.
void enter_folder_scope(SearchPart& search, SearchScope scope);
void leave_folder_scope(SearchPart& search);
void switch_namespace(ConversationsPart& conversations, const std::string& namespace_name);

}  // namespace state

namespace layout {
// The same rule as `state::panel_size`, under the name the window start uses.
inline state::WindowSize compact_window_size(bool tall, std::optional<state::WindowSize> display) {
  return state::panel_size(tall, display);
}
}  // namespace layout

}  // namespace halvo
