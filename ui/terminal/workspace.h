#pragma once
// The terminal of the main window: tabs of split panes gathered into groups, one focused pane
// per tab, an optional zoomed pane, four small menus and the rename flow. Every control of its
// view carries the identity captured when it was drawn; an action whose identity is no longer
// current is refused and never applied to whatever is current now.

#include <deque>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/state/draft.h"
#include "domain/state/pane_tree.h"
#include "foundation/result.h"
#include "glaze/app/context.h"
#include "glaze/app/subscription.h"
#include "glaze/elements/div.h"
#include "glaze/window/element.h"
#include "glaze/window/geometry.h"
#include "platform/records/terminal_records.h"
#include "platform/terminal/history_search.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "ui/terminal/history_drafts.h"
#include "ui/terminal/terminal_panel.h"

namespace glaze {
class Window;
}

namespace halvo::terminal::workspace {

inline constexpr std::size_t kMaxTabs = 16;
inline constexpr std::size_t kMaxGroups = 8;
inline constexpr std::size_t kMaxPanesPerTab = 8;
inline constexpr float kMinColumnSplitWidth = 326.0f;
inline constexpr float kMinRowSplitHeight = 166.0f;
inline constexpr std::size_t kMaxTitleChars = 32;
// A tab or group title as one is stored: trimmed of white space and cut to its first 32
// Unicode scalar values.
std::string title_text(std::string_view text);
inline constexpr std::size_t kMaxSubmittedCommands = 1000;
inline constexpr std::size_t kMaxCommandMatches = 50;

// The placeholders of the history menu's filter and of the rename form's field.
inline constexpr std::string_view kHistoryFilterPlaceholder = "Filter submitted commands";
inline constexpr std::string_view kNamePlaceholder = "Name";
// What assistive technology calls a pane's command draft.
inline constexpr std::string_view kCommandDraftLabel = "Command draft";
// Printed once for each identity a field is refused, followed by the reason.
inline constexpr std::string_view kBindingFailed = "Terminal accessibility binding failed: ";
inline constexpr std::string_view kInvalidOwner = "Invalid Terminal action owner.";
inline constexpr std::string_view kStaleOwner =
    "The captured Terminal tab/pane/session has retired; the action was not redirected.";
inline constexpr std::string_view kRetiredControl = "This Terminal control has retired.";
inline constexpr std::string_view kFinishComposition = "Finish the current command composition first.";
inline constexpr std::string_view kRetiredTab = "This Terminal tab has retired.";
inline constexpr std::string_view kTabCannotClose = "This Terminal tab cannot be closed.";
inline constexpr std::string_view kRetiredGroup = "This Terminal group has retired.";
inline constexpr std::string_view kGroupCannotRemove = "This Terminal group cannot be removed.";
inline constexpr std::string_view kRetiredSession = "This retained Terminal session has retired.";
inline constexpr std::string_view kUnsupportedControlAction = "Unsupported Terminal control action.";
inline constexpr std::string_view kFocusOwnerChanged = "The captured Terminal focus owner changed.";
inline constexpr std::string_view kInvalidGridOwner = "Invalid Terminal grid owner.";
inline constexpr std::string_view kPaneRetired = "The captured Terminal pane has retired.";
inline constexpr std::string_view kSessionOwnerChanged = "The captured Terminal session owner changed.";
inline constexpr std::string_view kFinishBeforeFocus =
    "Finish the current Terminal composition before focusing another pane.";
inline constexpr std::string_view kGridSessionRetired = "The captured Terminal grid/session has retired.";
inline constexpr std::string_view kInputsHidden = "The Terminal workspace is no longer visible.";
inline constexpr std::string_view kInputRetired = "The captured Terminal input pane/session has retired.";
inline constexpr std::string_view kInputFocusChanged = "The captured Terminal input focus owner changed.";
inline constexpr std::string_view kInputLocked = "Terminal input is locked.";
inline constexpr std::string_view kForegroundOwnsInput =
    "The foreground terminal owns input; draft replacement/selection is unavailable.";

inline constexpr std::string_view kRestoreBounds = "Terminal workspace tab/group bounds are invalid";
inline constexpr std::string_view kRestoreGroups = "Terminal workspace groups are invalid";
inline constexpr std::string_view kRestorePanes = "Terminal workspace pane identities/history are invalid";
inline constexpr std::string_view kRestoreLayout = "Terminal workspace layout references invalid panes/groups";
inline constexpr std::string_view kRestoreOrphans = "Terminal workspace contains orphaned state";

// A refusal with one of the sentences above.
Status refuse(std::string_view sentence);

// The first fault of a retained snapshot, in the order the sentences above are listed.
Status validate_snapshot(const retained::WorkspaceSnapshot& snapshot);
// "Terminal workspace restore failed: <error>. Using a temporary new workspace; saved bytes are unchanged."
std::string restore_failure(std::string_view error);

// The two split axes of a pane layout.
enum class Axis : PaneTree::Direction { columns = 0, rows = 1 };

struct TerminalTab {
  std::string id;
  std::string title;
  std::string group;
  std::string focused;
  std::optional<std::string> zoomed;
  PaneLayout layout = PaneLayout::leaf("");
};

struct TerminalGroup {
  std::string id;
  std::string title;
  bool collapsed = false;
};

struct TerminalPane {
  std::optional<std::size_t> history_cursor;
  PaneHistory submitted;  // oldest first, at most 1000
  std::optional<Draft> history_saved_draft;  // the input's draft before its history was walked
  glaze::Entity<TerminalPanel> panel;
  glaze::Entity<input::TextInput> command_input;
  bool live_input = false;
  glaze::Subscription subscription;
  glaze::Subscription submissions;  // the command input's submitted lines
  glaze::Subscription draft_changes;  // the command input's edits
  glaze::Subscription redraw;     // the panel's notifications redraw the workspace
  // The input holds a line the service handed back unrun: it stays a command line, in sight,
  // until it is run or emptied, even while a program in front would take live keys.
  bool holds_returned_line = false;
  // Further lines handed back meanwhile, oldest first: each comes into the input once the one
  // before it left.
  std::deque<std::string> returned_lines;
};
// Lines handed back beyond this many wait nowhere (the notice names them).
inline constexpr std::size_t kMaxReturnedLines = 64;

// A split's place in a tab's layout: 0 for the first side, 1 for the second, from the root.
using SplitPath = std::vector<std::uint8_t>;
// "[]", "[0, 1]": the path as the divider's element id writes it.
std::string split_path_text(const SplitPath& path);

struct DividerDrag {
  SplitPath path;
  glaze::Point<float> origin;
  glaze::Size<float> size;
  Axis axis = Axis::columns;
};

inline constexpr float kDividerThickness = 6.0f;

enum class RenameKind : std::uint8_t { tab, group };
struct RenameTarget {
  RenameKind kind;
  std::string id;
};

namespace event {
struct FocusChanged {
  std::string pane;
  std::optional<std::string> session;
};
struct PaneEvent {
  std::string pane;
  TerminalPanelEvent event;
};
struct Changed {};
}  // namespace event
using TerminalWorkspaceEvent = std::variant<event::FocusChanged, event::PaneEvent, event::Changed>;

// A request from assistive technology on a workspace control or a pane target.
namespace control_request {
struct Press {
  bool has_argument = false;
};
struct Focus {
  bool has_argument = false;
};
struct Text {
  std::uint32_t sub_kind = 0;
  std::string text;
};
struct Other {};
}  // namespace control_request
using ControlRequest =
    std::variant<control_request::Press, control_request::Focus, control_request::Text, control_request::Other>;

// The identity a control carries: [tab, pane, generation, session or null, control id].
std::string control_owner(const std::string& tab, const std::string& pane, std::uint64_t generation,
                          const std::optional<std::string>& session, std::string_view control);
// "panel:" and [pane, generation, session or null, target].
std::string pane_owner(const std::string& pane, std::uint64_t generation, const std::optional<std::string>& session,
                       std::string_view target);
// The control ids whose tail names a tab or a group.
inline constexpr std::string_view kTabPrefix = "terminal.tab.";
inline constexpr std::string_view kClosePrefix = "terminal.close.";
inline constexpr std::string_view kGroupPrefix = "terminal.group.";
inline constexpr std::string_view kRemoveGroupPrefix = "terminal.remove-group.";
// The rest of `id` after `prefix`; none when `id` does not start with it.
std::optional<std::string_view> after(std::string_view id, std::string_view prefix);

// The request an assistive action of `kind` makes; `text` is the action's text argument.
ControlRequest control_request_for(semantic::ActionKind kind, std::optional<std::string> text);

class TerminalWorkspace {
 public:
  static constexpr std::string_view kTypeName = "halvo_ui::terminal::TerminalWorkspace";
  using Cx = glaze::Context<TerminalWorkspace>;

  struct Options {
    std::filesystem::path default_directory;
    bool dark = false;
    PaneClient::Spawner spawn;  // empty: the real service client
    // The terminal font that passed the start's font checks, for the panes' command drafts;
    // none when it did not: the drafts keep the field's own font.
    std::optional<std::pair<std::string, float>> draft_font;
  };
  // A workspace with one group and one tab of one pane.
  static TerminalWorkspace create(Options options, glaze::Window* window, Cx& cx);
  // The workspace a retained snapshot describes, every pane re-attaching its session. A snapshot
  // that does not validate gives a new workspace and `notice` says so; the stored bytes stay.
  static TerminalWorkspace restore(Options options, const retained::WorkspaceSnapshot& snapshot, glaze::Window* window,
                                   Cx& cx, std::optional<std::string>& notice);
  // What the retained state keeps of the workspace now.
  retained::WorkspaceSnapshot snapshot(const glaze::App& app) const;

  // --- reading
  const std::vector<TerminalTab>& tabs() const { return tabs_; }
  const std::vector<TerminalGroup>& groups() const { return groups_; }
  const std::string& selected_tab_id() const { return selected_tab_; }
  const TerminalTab& selected_tab() const;
  const std::string& focused_pane_id() const { return selected_tab().focused; }
  const TerminalPane& focused_pane() const;
  glaze::Entity<TerminalPanel> focused_terminal_panel() const { return focused_pane().panel; }
  glaze::Entity<input::TextInput> focused_terminal() const { return focused_pane().command_input; }
  const std::map<std::string, TerminalPane>& panes() const { return panes_; }
  const TerminalPane* pane(const std::string& id) const;
  const std::optional<RenameTarget>& rename() const { return rename_; }
  const glaze::Entity<input::TextInput>& rename_field() const { return *rename_field_; }
  const glaze::Entity<input::TextInput>& command_filter() const { return *command_filter_; }
  const std::vector<std::size_t>& command_matches() const { return command_matches_; }
  bool visible() const { return visible_; }
  bool shown_in_command_bar() const { return in_command_bar_; }
  bool input_locked() const { return input_locked_; }
  bool actions_menu_open() const { return actions_menu_; }
  // Up (-1) or Down (+1) while the actions menu is open and its button or one of its entries has
  // the keyboard focus (`focused`): the entry before or after (from the button, the last or the
  // first), round the ends, to move the focus to. None otherwise.
  std::optional<glaze::FocusId> actions_menu_step(int step, std::optional<glaze::FocusId> focused, const glaze::App& app) const;
  bool history_menu_open() const { return history_menu_; }
  bool sessions_menu_open() const { return sessions_menu_; }
  bool move_tab_menu_open() const { return move_tab_menu_; }
  // The panes on screen: the zoomed pane alone, else every pane of the selected tab.
  std::vector<std::string> visible_pane_ids() const;
  // The owner a control drawn now carries.
  // Kept for tests: the program keeps the owner it drew.
  std::string owner_for(std::string_view control, const glaze::App& app) const;
  std::map<std::string, glaze::FocusHandle>& control_registry() { return control_registry_; }
  const std::map<std::string, glaze::FocusHandle>& control_registry() const { return control_registry_; }

  // --- the view
  glaze::AnyElement render(glaze::Window& window, Cx& cx);
  // One control drawn from its look: a stable focus identity, the owner captured now, and
  // click, Enter, Space and Tab handling, given to the look itself (no element around it).
  glaze::AnyElement control(const std::string& id, const std::string& label, glaze::Div look, glaze::Window& window,
                            Cx& cx);
  glaze::AnyElement labelled_control(const std::string& id, const std::string& label, glaze::Window& window, Cx& cx);
  // The "×" of group `group`: its click removes the group.
  glaze::AnyElement terminal_remove_group_button(const std::string& group, glaze::Window& window, Cx& cx);
  glaze::AnyElement render_layout(const PaneLayout& node, const SplitPath& path, glaze::Window& window, Cx& cx);
  // The row of groups and tabs with the new-tab and actions controls.
  glaze::AnyElement tab_strip(glaze::Window& window, Cx& cx);
  // The labels of the fourteen workspace actions, in menu order.
  std::vector<std::pair<std::string, std::string>> action_entries(const glaze::App& app) const;
  // Divider drag: a press on a divider drawn in the last frame, moves, and its end.
  bool begin_divider_drag(const SplitPath& path);
  void drag_divider_to(glaze::Point<float> at, bool left_held, Cx& cx);
  void end_divider_drag(Cx& cx);
  // Kept for tests: the owner reads the member itself.
  const std::optional<DividerDrag>& divider_drag() const { return divider_drag_; }
  const std::map<SplitPath, glaze::Bounds<float>>& divider_bounds() const { return frame_->dividers; }
  // Kept for tests (drawn frames without drawing):
  void record_split_bounds(const SplitPath& path, glaze::Bounds<float> bounds) { frame_->splits[path] = bounds; }
  void record_divider_bounds(const SplitPath& path, glaze::Bounds<float> bounds) { frame_->dividers[path] = bounds; }
  void set_theme(bool dark, std::uint8_t palette, Cx& cx);
  void set_show_tab_strip(bool show) { show_tab_strip_ = show; }
  // A tab drag released over the tab of another group: the group, where its tab was drawn and
  // the side it was dropped on. At most one at a time.
  struct PendingDrop {
    std::string group;
    glaze::Bounds<float> bounds;
    bool after = false;
  };
  // Kept for tests: the owner reads the member itself.
  const std::optional<PendingDrop>& pending_drop() const { return pending_drop_; }
  // Where each group's tab was drawn in the last tab strip, by group key.
  // Kept for tests: the owner reads the member itself.
  const std::unordered_map<std::string, glaze::Bounds<float>>& tab_bounds() const { return frame_->tabs; }
  // The tracked button released over `group`'s tab: the pending drop becomes that tab, or none
  // when the tab was not drawn in this strip.
  void release_over_tab(const std::string& group, bool after);
  // A group's tab dragged onto another group's tab moves that group before it (or after it,
  // when dropped on its second half): the press names the dragged group, the release over a
  // tab makes the pending drop, and this takes it. True when the groups' order changed.
  void begin_group_drag(const std::string& group) { dragged_group_ = group; }
  void end_group_drag() { dragged_group_.reset(); }
  bool take_group_drop(Cx& cx);
  // While set, every control drawn is also a node of this window's semantic capture.
  void set_semantic_scene(semantic::SemanticSceneHandle scene) { semantic_scene_ = std::move(scene); }
  const semantic::SemanticSceneHandle& semantic_scene() const { return semantic_scene_; }
  // The semantic id of the field `key` ("composer", "history" or "name") for the focused pane now.
  std::string input_semantic_id(std::string_view key, const glaze::App& app) const;
  // Gives the three text fields the identity of the focused pane, unless one composes text; a
  // refused identity stops the binding and is the capture's failure.
  void bind_text_fields(Cx& cx);
  // Kept for tests: the owner reads the member itself.
  const std::map<std::string, std::string>& field_identities() const { return field_identities_; }
  // The latest refusal of a field identity; cleared by a binding that succeeds.
  const std::optional<semantic::SceneError>& binding_failure() const { return binding_failure_; }
  // The text field an assistive request on the node `key` ("terminal.input.…") may act on now:
  // the focused pane's composer, the history filter while history is open, or the rename field
  // while a rename runs, with the key each carries now. The field must hold keyboard focus, a
  // locked composer takes nothing, and while the foreground program owns the terminal only
  // press, focus and typed text pass. The caller applies the request to the field.
  Result<glaze::Entity<input::TextInput>> accessible_input(std::string_view key, semantic::ActionKind action,
                                                           const glaze::Window* window, const glaze::App& app) const;
  // The accessible name of the control `id` whose visible label is `label`.
  std::string accessible_name(const std::string& id, const std::string& label) const;

  // --- writing
  Status handle_action(std::string_view owner, glaze::Window* window, Cx& cx);
  Result<std::string> check_action_owner(std::string_view owner, const glaze::App& app) const;
  Status handle_control_request(std::string_view owner, std::optional<glaze::FocusId> captured,
                                const ControlRequest& request, glaze::Window* window, Cx& cx);
  // An assistive action on one of the workspace's nodes: the node's action payload is the owner
  // text captured when it was drawn; `captured` is the node's focus identity.
  Status handle_semantic_action(const semantic::PaintedAction& action, std::optional<glaze::FocusId> captured,
                                std::optional<std::string> text, glaze::Window* window, Cx& cx);
  std::optional<std::string> new_tab(std::optional<std::string> group, glaze::Window* window, Cx& cx);
  std::optional<std::string> split_focused_pane(Axis axis, glaze::Window* window, Cx& cx);
  bool select_tab(const std::string& id, glaze::Window* window, Cx& cx);
  bool set_focused_pane(const std::string& pane, Cx& cx);
  bool focus_pane(const std::string& pane, glaze::Window* window, Cx& cx);
  void sync_live_input(const std::string& pane, Cx& cx);
  void begin_rename(RenameKind kind, glaze::Window* window, Cx& cx);
  void save_rename(Cx& cx);
  void close_actions_menu(Cx& cx);
  // Where the terminal mode is current: shown in full (a full mode view) or in the command bar;
  // at most one holds, neither in any other mode. Leaving the full view closes the actions menu.
  void set_presentation(bool shown_in_full, bool shown_in_command_bar, Cx& cx);
  // Brings every pane's shown and focused flags up to date (all tabs): the selected tab's panes,
  // or its zoomed pane alone, are shown while the terminal is; the shown ones get their sessions.
  void sync_pane_activity(Cx& cx);
  void refresh_command_matches(Cx& cx);
  void set_input_locked(bool locked, Cx& cx);
  // The submission handling: appends a submitted command to the pane's history.
  void record_submission(const std::string& pane, std::string command);
  // The service took a command line of the pane: into its history, out of its field.
  void take_accepted_command(const std::string& pane, const std::string& text, Cx& cx);
  // A re-attached pane gets its retained commands back: the newest 1000 of `entries`, in order;
  // an unknown pane only refreshes the shown matches.
  void replace_pane_history(const std::string& pane, const std::vector<std::string>& entries, Cx& cx);
  void set_live_input(const std::string& pane, bool live) { panes_.at(pane).live_input = live; }

 private:
  glaze::Entity<TerminalPanel> create_pane_panel(const std::string& pane_id, Cx& cx,
                                                 const retained::RetainedPane* retained = nullptr);
  void attach_pane(const std::string& pane_id, Cx& cx, const retained::RetainedPane* retained = nullptr);
  // Gives a joining panel its command draft field and the registrations between the two.
  void terminal_command_draft(const std::string& pane_id, glaze::Entity<TerminalPanel> panel, Cx& cx);
  void on_terminal_panel_event(const std::string& pane, const TerminalPanelEvent& event, Cx& cx);
  void on_command_draft_submitted(const std::string& pane_id, const input::InputSubmitted& event, Cx& cx);
  void on_command_draft_changed(const std::string& pane_id, Cx& cx);
  // A line queued for the pane's shell came back unrun: into the pane's empty command line.
  void take_returned_line(TerminalPane& pane, const std::string& line, Cx& cx);
  TerminalTab& selected_tab_mut();
  TerminalPane& focused_pane_mut();
  void focus_command_input(glaze::Window* window, Cx& cx);
  bool composing(const TerminalPane& pane, const glaze::App& app) const;
  void history_step(bool older, Cx& cx);
  // Every pane walking its command history gets the draft it had before back (focus moved to a
  // pane, or the terminal was left).
  void restore_history_drafts(Cx& cx);
  void show_history_drafts(std::vector<PaneHistoryDraft>& held, Cx& cx);
  std::optional<std::string> new_id();
  void release(const std::string& pane, Cx& cx);

  std::optional<RenameTarget> rename_;
  std::vector<TerminalTab> tabs_;
  std::vector<TerminalGroup> groups_;
  std::string selected_tab_;
  std::vector<std::size_t> command_matches_;
  std::filesystem::path default_directory_;
  std::optional<std::pair<std::string, float>> draft_font_;
  std::map<std::string, TerminalPane> panes_;
  std::optional<glaze::Entity<input::TextInput>> rename_field_;
  std::optional<glaze::Entity<input::TextInput>> command_filter_;
  std::map<std::string, glaze::FocusHandle> control_registry_;
  bool visible_ = false;
  bool in_command_bar_ = false;
  bool input_locked_ = false;
  bool actions_menu_ = false, history_menu_ = false, sessions_menu_ = false, move_tab_menu_ = false;
  bool dark_ = false;
  std::uint8_t palette_ = 0;
  bool show_tab_strip_ = true;
  bool registry_in_use_ = false;
  // Rebuilt by every frame's layout; shared with the elements that record into it.
  struct FrameBounds {
    std::map<SplitPath, glaze::Bounds<float>> dividers, splits;
    std::unordered_map<std::string, glaze::Bounds<float>> tabs;
    // Where the Actions button and the workspace itself were drawn: the menus open at the button.
    std::optional<glaze::Bounds<float>> actions_button, root;
  };
  // The place of a menu opened from the Actions button, relative to the workspace.
  glaze::Div anchored_menu(glaze::Div menu) const;
  std::shared_ptr<FrameBounds> frame_ = std::make_shared<FrameBounds>();
  std::optional<DividerDrag> divider_drag_;
  std::optional<PendingDrop> pending_drop_;
  std::optional<std::string> dragged_group_;
  PaneClient::Spawner spawn_;
  semantic::SemanticSceneHandle semantic_scene_;
  std::map<std::string, std::string> field_identities_;  // field key to the identity last given
  // The owners of the controls drawn for the focused session: made again when the tab, the
  // focused pane, its session or the session's generation changes, not for every frame.
  // Each control keeps its click and key listeners beside its owner: they capture nothing else.
  struct DrawnControl {
    std::string owner;
    glaze::ClickListener click;
    glaze::KeyListener key_down;
  };
  struct DrawnOwners {
    std::string tab, pane;
    std::uint64_t generation = 0;
    std::optional<std::string> session;
    std::map<std::string, DrawnControl, std::less<>> by_control;
  };
  DrawnOwners drawn_owners_;
  DrawnControl& drawn_owner(const std::string& control, const glaze::App& app);
  std::optional<semantic::SceneError> binding_failure_;
};

// The terminal workspace as the main window shows it: a new workspace entity, presented and
// focused, whose first pane starts the user's shell in the service. Render it with
// `glaze::into_any_element(entity)`; `presentation` flags it shown or hidden later.
struct TerminalWorkspaceViewOptions {
  std::filesystem::path default_directory;
  bool dark = false;
  bool show_tab_strip = true;  // false when the workspace chrome draws the tab strip
  PaneClient::Spawner spawn;   // empty: the real service client
  // The retained workspace to bring back; a snapshot that fails validation is reported in
  // `restore_notice` and a new workspace is shown instead.
  std::optional<retained::WorkspaceSnapshot> retained;
  std::optional<std::string>* restore_notice = nullptr;
};
glaze::Entity<TerminalWorkspace> new_terminal_workspace_view(glaze::App& app, glaze::Window& window,
                                                             TerminalWorkspaceViewOptions options);

}  // namespace halvo::terminal::workspace
