#pragma once
// One pane's terminal: its connection to the terminal service (through `PaneClient`), the
// session it shows, its identity counter that views and assistive technology capture, its grid
// size and scroll-back position, and the focus identities of its screen and history verbs.

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "glaze/platform/input_handler.h"
#include "glaze/app/context.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/element.h"
#include "platform/terminal/pane_client.h"
#include "ui/input/terminal_keys.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "ui/terminal/grid.h"
#include "ui/terminal/pointer.h"
#include "ui/terminal/pump_signal.h"
#include "ui/terminal/shell_completion.h"

namespace glaze {
class Window;
}

namespace halvo::terminal {

inline constexpr std::string_view kUnsupportedGridAction = "Unsupported Terminal grid accessibility action.";
inline constexpr std::string_view kPeerTextControl = "Terminal text from assistive technology holds control characters.";
inline constexpr std::string_view kFinishCompositionForSession =
    "Finish or cancel text composition before changing terminal sessions.";
inline constexpr std::uint16_t kInitialRows = 24;
inline constexpr std::uint16_t kInitialCols = 80;
inline constexpr std::string_view kPasteUnavailable = "Paste unavailable: this daemon does not report bracketed-paste mode.";
inline constexpr std::string_view kInputLocked = "Terminal input is locked. Processes continue.";
inline constexpr std::string_view kNoSession = "Create or select a session first.";
inline constexpr std::string_view kForegroundOwnsDraft =
    "The foreground process owns input. Use live input rather than submitting a command draft.";
inline constexpr std::string_view kHistoryUnavailable =
    "History unavailable: this daemon does not expose a history-window contract.";
inline constexpr std::string_view kEscapeOrigin = "terminal-screen";
inline constexpr std::chrono::milliseconds kDoubleEscapeWindow{500};
// Replies are applied at least this often while the panel lives: faster than a 60 Hz frame.
inline constexpr std::array<std::string_view, 4> kGridVerbs = {"older", "newer", "latest", "copy-history"};

namespace panel_event {
struct DoubleEscape {};
}  // namespace panel_event
using TerminalPanelEvent = std::variant<panel_event::DoubleEscape, PaneEvent>;

struct RetainedSessionEntry {
  std::string id;
  std::string title;
};

// The pointer's state on the screen between events.
struct PointerState {
  bool selecting = false;
  bool reported_press = false;  // a press went to the program as a report; its release is owed
  float wheel_remainder = 0;
  LastMouseReport last_report;
};

// The last plain Escape on the screen, for the double-Escape gesture.
struct EscapeRecord {
  std::string session, pane, origin;
  std::chrono::milliseconds at{0};
};

struct MeasuredSize {
  float width = 0, height = 0;
};

class TerminalPanel {
 public:
  static constexpr std::string_view kTypeName = "halvo_ui::terminal::TerminalPanel";

  struct Options {
    std::string pane_id;
    std::filesystem::path working_directory;
    bool dark = false;
    // How the service client thread is started; empty: the real one.
    PaneClient::Spawner spawn;
    std::optional<std::string> retained_session;
    std::optional<retained::RetainedTerminalOwner> retained_owner;
  };
  static TerminalPanel create(Options options, glaze::Context<TerminalPanel>& cx);

  // --- reading
  const std::string& pane_id() const { return pane_id_; }
  const std::filesystem::path& working_directory() const { return working_directory_; }
  const std::optional<retained::RetainedTerminalOwner>& retained_owner() const { return retained_owner_; }
  // The session the retained state binds this pane to: the shown one, else the one the pane is
  // still bound to (restored and not yet shown, or gone since it was shown).
  std::optional<std::string> retained_session() const {
    if (auto shown = selected_session()) return shown;
    return released_ ? std::nullopt : client_->bound_session();
  }
  std::optional<std::string> selected_session() const;
  std::uint64_t session_generation() const { return client_->counter()->load(); }
  const SharedCounter& generation_counter() const { return client_->counter(); }
  bool visible() const { return visible_->load(); }
  bool focused() const { return focused_->load(); }
  bool has_client() const { return client_ && client_->started(); }
  bool input_locked() const { return input_locked_; }
  // Whether keys typed now are the program's rather than a command draft's (see `PaneClient`).
  // No session yet, but one is being made or chosen: command lines wait for it.
  bool session_coming() const { return !test_session_ && !released_ && client_->session_coming(); }
  bool program_owns_input() const {
    if (shell_at_prompt_since_capture()) return false;
    if (test_snapshot_) return foreground_owns_input(*test_snapshot_);
    return !released_ && client_->program_owns_input();
  }
  // The client's status: "Terminal service is not connected." and the like.
  const std::optional<std::string>& status_message() const { return client_->status(); }
  const std::optional<MeasuredSize>& measured_size() const { return measured_size_; }
  std::uint16_t rows() const { return rows_; }
  std::uint16_t cols() const { return cols_; }
  std::uint64_t scroll_offset() const { return scroll_offset_; }
  // The latest capture of the selected session.
  std::shared_ptr<const CaptureSnapshot> live_snapshot() const;
  std::vector<RetainedSessionEntry> retained_sessions() const;
  const glaze::FocusHandle& grid_focus() const { return *grid_focus_; }
  std::optional<glaze::FocusHandle> control_focus_handle(std::string_view target) const;
  bool dark() const { return dark_; }
  // While set, the pane's screen and history controls are nodes of this window's semantic capture.
  void set_semantic_scene(semantic::SemanticSceneHandle scene) { semantic_scene_ = std::move(scene); }
  const semantic::SemanticSceneHandle& semantic_scene() const { return semantic_scene_; }
  std::uint8_t palette() const { return palette_; }
  const std::optional<glaze::Entity<input::TextInput>>& command_input() const { return command_input_; }

  // The owner text and node key a pane target ("grid", "older", ...) is drawn with: made again
  // only when the session or its generation changed since they were drawn.
  struct DrawnTarget {
    std::string owner, author_key;
  };
  const DrawnTarget& drawn_target(std::string_view target) const;

  const std::shared_ptr<GridLayoutCache>& grid_cache() const { return grid_cache_; }
  const std::optional<GridSelection>& selection() const { return selection_; }
  const std::shared_ptr<const CaptureSnapshot>& selection_hold() const { return selection_hold_; }
  // The snapshot the grid draws: the selection hold while one is set, else the live capture.
  std::shared_ptr<const CaptureSnapshot> drawn_snapshot() const {
    return selection_hold_ ? selection_hold_ : live_snapshot();
  }
  const std::optional<glaze::Bounds<float>>& grid_bounds() const { return grid_bounds_; }
  const std::optional<std::string>& view_status() const { return view_status_; }
  const std::string& marked_text() const { return marked_text_; }
  // The header's line: what the session does and its working folder.
  const std::string& status_line() const { return client_->status_line(); }
  // The latest capture's summary (command state, history window, input modes), given with the
  // screen as its description.
  std::string metadata_line() const;

  // The pane's view: its header and screen.
  glaze::AnyElement render(glaze::Window& window, glaze::Context<TerminalPanel>& cx);

  // --- writing
  // A new measurement of the grid: a changed size drops the selection and resizes the session.
  void set_grid_size(GridSize size, glaze::Context<TerminalPanel>& cx);
  void set_grid_bounds(glaze::Bounds<float> bounds) { grid_bounds_ = bounds; }
  // The font's cell in device pixels: with the presentation's colours, what the session's
  // programs are told when they ask for the cell size or the colours.
  void set_cell_pixels(std::uint16_t width, std::uint16_t height);
  // The pane's look as programs are told it.
  PaneLook look() const;
  void set_view_status(std::optional<std::string> status) { view_status_ = std::move(status); }
  void set_selection(std::optional<GridSelection> selection) { selection_ = selection; }
  void set_selection_hold(std::shared_ptr<const CaptureSnapshot> hold) { selection_hold_ = std::move(hold); }
  void set_marked_text(std::string text) { marked_text_ = std::move(text); }
  PointerState& pointer() { return pointer_; }
  const PointerState& pointer() const { return pointer_; }
  void start_client(glaze::Context<TerminalPanel>& cx);
  void send_request(ClientRequest request, glaze::Context<TerminalPanel>& cx);
  void set_activity(bool visible, bool focused, glaze::Context<TerminalPanel>& cx);
  // A command line comes for a pane that shows no session (from the terminal bar): the pane
  // gets one, shown or not, and the line waits for it.
  void want_session(glaze::Context<TerminalPanel>& cx);
  void set_input_locked(bool locked, glaze::Context<TerminalPanel>& cx);
  void set_measured_size(MeasuredSize size, glaze::Context<TerminalPanel>& cx);
  void set_presentation_flags(bool dark, std::uint8_t palette, glaze::Context<TerminalPanel>& cx);
  void set_scroll_offset(std::uint64_t offset, glaze::Context<TerminalPanel>& cx);
  void set_command_input(std::optional<glaze::Entity<input::TextInput>> input) { command_input_ = std::move(input); }
  // Gives up the shown session: the session keeps running in the service and is told to detach.
  void release_session(glaze::Context<TerminalPanel>& cx);
  // Switches to a retained session; declines while the command input is composing.
  Status select_session(const std::string& id, glaze::Context<TerminalPanel>& cx);
  Status run_grid_verb(std::string_view verb, glaze::Context<TerminalPanel>& cx);
  // Moves the history one page of (visible rows - 1) rows, at least 1: +1 older, -1 newer,
  // never below the newest output.
  void scroll_history_page(int direction, glaze::Context<TerminalPanel>& cx);
  // Text from an assistive-technology client: into the command draft when the shell prompt is
  // idle, else straight to the program. Control characters are refused, never sent.
  Status insert_accessible_text(std::string_view text, glaze::Window* window, glaze::Context<TerminalPanel>& cx);
  // The command draft as one command line for the pane's shell, trimmed; a pane without a
  // session starts one that runs it first. Refused (and not sent, the draft kept) while input is
  // locked or the session's foreground program owns input, with the sentence in the pane's
  // status. A draft of white space only is emptied and nothing is sent.
  Status submit_command_draft(std::string_view text, glaze::Context<TerminalPanel>& cx);
  // Tab in a command draft (the pane's own command line, or the bar's composer): the word before
  // the caret completed by the session's own shell while it waits at its prompt (its
  // programmable completion, functions, aliases and variables), else as a plain bash would
  // complete it (see shell_completion.h), in the session's folder and off the main thread. When
  // the word cannot grow, the candidates are listed in the pane's status. A draft edited
  // meanwhile is left as it is.
  void complete_draft(glaze::Entity<input::TextInput> field, glaze::Context<TerminalPanel>& cx);
  // Escape on the screen: a double Escape within 500 ms emits `DoubleEscape` and sends nothing;
  // otherwise ESC goes to the program when foreground input is allowed. `now` is on the panel's
  // monotonic clock (elapsed since the panel was made).
  void handle_escape(bool modified, std::chrono::milliseconds now, glaze::Context<TerminalPanel>& cx);
  std::chrono::milliseconds monotonic_now() const;
  void set_composition_key(bool set) { composition_key_ = set; }
  void clear_escape_record() { escape_.reset(); }
  // Pasted text for the program, bracketed when the program asked for it.
  void paste_into_terminal(std::string_view text, glaze::Context<TerminalPanel>& cx);
  // Bytes straight to the selected session's program.
  void send_text(std::string_view bytes, glaze::Context<TerminalPanel>& cx);
  // Applies queued replies of the service thread; re-emits their events.
  bool pump(glaze::Context<TerminalPanel>& cx);
  // Keeps applying replies from a main-thread task until the panel is gone.
  void start_pump(glaze::Context<TerminalPanel>& cx);
  // Input bytes for the selected session: ends a local selection, returns to the live screen,
  // and is refused while the input is locked or without a session.
  void submit_input(std::string_view bytes, glaze::Context<TerminalPanel>& cx);
  // The local selection's text, when there is one.
  std::optional<std::string> selected_text() const;
  // Puts the selection's text on the clipboard; false without a selection.
  bool copy_selection(glaze::App& app);
  // The clipboard's text into the command draft when the draft takes text, else into the program.
  void paste_clipboard(glaze::Window* window, glaze::Context<TerminalPanel>& cx);
  // Whether the command input, not the screen, takes text now.
  bool draft_takes_text(const glaze::App& app) const;

  // --- the screen's input-method operations (ranges in UTF-16 units of the marked text)
  std::optional<glaze::InputSelection> selected_range(bool ignore_disabled_input, glaze::Window& window,
                                                      glaze::Context<TerminalPanel>& cx);
  std::optional<glaze::Utf16Range> marked_range(glaze::Window& window, glaze::Context<TerminalPanel>& cx);
  std::optional<std::string> text_in_range(glaze::Utf16Range range, std::optional<glaze::Utf16Range>& adjusted,
                                           glaze::Window& window, glaze::Context<TerminalPanel>& cx);
  void replace_range(std::optional<glaze::Utf16Range> range, const std::string& text, glaze::Window& window,
                     glaze::Context<TerminalPanel>& cx);
  void replace_and_mark_range(std::optional<glaze::Utf16Range> range, const std::string& text,
                              std::optional<glaze::Utf16Range> new_selection, glaze::Window& window,
                              glaze::Context<TerminalPanel>& cx);
  void unmark(glaze::Window& window, glaze::Context<TerminalPanel>& cx);
  std::optional<glaze::Bounds<float>> bounds_of_range(glaze::Utf16Range range, glaze::Bounds<float> element_bounds,
                                                      glaze::Window& window, glaze::Context<TerminalPanel>& cx);
  std::optional<std::size_t> index_at_point(glaze::Point<float> point, glaze::Window& window,
                                            glaze::Context<TerminalPanel>& cx);
  // The screen's composition without a window, for the input-method table.
  void compose(std::optional<glaze::Utf16Range> range, const std::string& text,
               std::optional<glaze::Utf16Range> new_selection, glaze::Context<TerminalPanel>& cx);
  // Kept for tests: the owner reads the member itself.
  glaze::Utf16Range marked_selection() const { return marked_selection_; }

  // For a test fixture: the capture this panel shows without a service.
  // Kept for tests: a screen without the daemon.
  void set_live_snapshot_for_test(std::shared_ptr<const CaptureSnapshot> snapshot, std::optional<std::string> session) {
    test_snapshot_ = std::move(snapshot);
    test_session_ = std::move(session);
  }

  // The field whose keys the panel sent to its program last, and how many bytes of refused keys
  // went back into it since it began typing live (they go back in the order they were typed: a
  // key sent after an earlier one came back must not put its own ahead of it).
  const std::optional<glaze::EntityId>& live_sender() const { return live_sender_; }
  void set_live_sender(std::optional<glaze::EntityId> sender, bool begins_typing) {
    if (!begins_typing && sender == live_sender_) return;
    live_sender_ = sender;
    returned_bytes_ = 0;
  }
  std::size_t returned_bytes() const { return returned_bytes_; }
  void add_returned_bytes(std::size_t n) { returned_bytes_ += n; }
  // The shell refused keys at its prompt: no program owns input any more, whatever the capture
  // shown until then says (it may be from before the program ended). Holds until the next one.
  void note_shell_at_prompt() { prompt_seen_on_ = live_snapshot(); }
  bool shell_at_prompt_since_capture() const { return prompt_seen_on_ && prompt_seen_on_ == live_snapshot(); }

 private:

  std::string pane_id_;
  semantic::SemanticSceneHandle semantic_scene_;
  std::filesystem::path working_directory_;
  PaneClient::Spawner spawn_;
  std::optional<retained::RetainedTerminalOwner> retained_owner_;
  std::unique_ptr<PaneClient> client_;
  SharedFlag visible_ = std::make_shared<std::atomic<bool>>(false);
  SharedFlag focused_ = std::make_shared<std::atomic<bool>>(false);
  bool released_ = false;
  bool input_locked_ = false;
  bool dark_ = false;
  std::uint8_t palette_ = 0;
  std::uint16_t cell_pixel_width_ = 0, cell_pixel_height_ = 0;
  std::optional<MeasuredSize> measured_size_;
  std::uint16_t rows_ = kInitialRows, cols_ = kInitialCols;
  std::uint64_t scroll_offset_ = 0;
  std::optional<glaze::FocusHandle> grid_focus_;  // always set once made
  std::map<std::string, glaze::FocusHandle, std::less<>> verb_focus_;
  std::optional<glaze::Entity<input::TextInput>> command_input_;
  std::shared_ptr<GridLayoutCache> grid_cache_ = std::make_shared<GridLayoutCache>();
  std::optional<GridSelection> selection_;
  std::shared_ptr<const CaptureSnapshot> selection_hold_;
  std::optional<glaze::Bounds<float>> grid_bounds_;
  std::optional<std::string> view_status_;
  std::string marked_text_;
  std::optional<glaze::EntityId> live_sender_;
  std::size_t returned_bytes_ = 0;
  std::shared_ptr<const CaptureSnapshot> prompt_seen_on_;
  PointerState pointer_;
  std::optional<EscapeRecord> escape_;
  bool composition_key_ = false;
  glaze::Utf16Range marked_selection_;
  bool pumping_ = false;
  std::optional<glaze::Task<void>> completion_;
  // The draft whose completion the session's shell was asked for.
  struct AskedCompletion {
    glaze::Entity<input::TextInput> field;
    std::string line;
    std::size_t caret = 0;
  };
  std::optional<AskedCompletion> asked_completion_;
  void complete_with_plain_bash(glaze::Entity<input::TextInput> field, std::string line, std::size_t caret,
                                glaze::Context<TerminalPanel>& cx);
  void take_shell_completion(pane_event::Completed answer, glaze::Context<TerminalPanel>& cx);
  // The completed draft into its field, or the candidates (or "No completions.") in the status.
  void apply_completion(glaze::Entity<input::TextInput> field, const CompletedLine& completed, std::string_view line,
                        glaze::Context<TerminalPanel>& cx);
  std::shared_ptr<PumpSignal> pump_signal_ = std::make_shared<PumpSignal>();
  std::chrono::steady_clock::time_point reference_ = std::chrono::steady_clock::now();
  std::shared_ptr<const CaptureSnapshot> test_snapshot_;
  std::optional<std::string> test_session_;
  struct DrawnTargets {
    bool made = false;
    std::uint64_t generation = 0;
    std::optional<std::string> session;
    std::map<std::string, DrawnTarget, std::less<>> by_target;
  };
  // Derived from the session alone, so drawing it from a const panel may refresh it.
  mutable DrawnTargets drawn_targets_;
};

// The live target a command input gets in live input: its keys and text go to this panel's
// program. It holds the panel strongly.
// `sender` names the field the link belongs to: keys it sent that come back unwritten return to
// that field (returned_keys.h).
std::shared_ptr<input::TerminalPaneLink> pane_link(glaze::Entity<TerminalPanel> panel,
                                                   std::optional<glaze::EntityId> sender = std::nullopt);
// The target of Ctrl+C typed into an empty command field: the panel's program is interrupted
// while it owns input. It holds the panel weakly.
std::shared_ptr<input::TerminalPaneLink> interrupt_link(glaze::Entity<TerminalPanel> panel);

// The modes the key encoder and the paste need, as the capture reports them.
std::optional<input::TerminalModes> key_modes(const CaptureSnapshot* snapshot);

// Peer text may carry printable text, tabs excepted, but no C0 or C1 control character.
bool holds_control_characters(std::string_view text);

}  // namespace halvo::terminal
