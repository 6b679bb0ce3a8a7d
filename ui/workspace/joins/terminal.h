#pragma once
// The Terminal mode's join: the tabs, groups and panes are built (or restored) with the
// workspace, shown with the terminal mode, drawn below the bar's tab strip, handed the
// composer's line or its live keys, and heard when they report back (accepted, refused and
// returned lines, a selected or attached pane, a changed layout). The join keeps the retained
// terminal records those reports change, and writes the terminal into the retained state. What
// the terminal does lives in ui/terminal.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glaze/app/entity.h"
#include "platform/records/terminal_records.h"
#include "platform/terminal/pane_client.h"
#include "platform/terminal/retained_records.h"
#include "ui/terminal/composer_route.h"
#include "ui/workspace/panel_join.h"

namespace halvo::input {
class TerminalPaneLink;
class TextInput;
}  // namespace halvo::input

namespace halvo::terminal::workspace {
class TerminalWorkspace;
}  // namespace halvo::terminal::workspace

namespace halvo::workspace {

// A draft routed to a session whose terminal input composes is kept aside instead.
inline constexpr std::string_view kTerminalKeptOwnership =
    "The composing Terminal input kept its ownership. The routed draft was retained in private recovery, not "
    "inserted over its composition.";

inline constexpr std::string_view kNoTerminalSession = "Create or select a session first.";

// What the mode tray button says in terminal mode: whether the focused pane's session runs a
// command or a program that reads its input, waits idle with a ready output producer, or
// cannot tell (no session or no command information).
inline constexpr std::string_view kTerminalActive = "Terminal command or foreground input active";
inline constexpr std::string_view kTerminalReady = "Terminal producer ready";
inline constexpr std::string_view kTerminalUnavailable = "Terminal command activity unavailable";

struct TrayStatus {
  std::string text;
  std::uint8_t kind = 2;  // 0 idle, 1 active, 2 unavailable
  friend bool operator==(const TrayStatus&, const TrayStatus&) = default;
};

// From the focused pane's selected session and its latest capture (either may be absent).
TrayStatus terminal_tray_status(const std::optional<std::string>& session,
                                const std::shared_ptr<const terminal::CaptureSnapshot>& capture);

// Carries what the terminal panes' input fields hold into the retained terminal drafts: each
// pane's text, selection and entered commands go to its session's pane entry, and revisions
// move on whenever the text changed, also across a pane gaining or losing its session.
// `snapshot` carries the panes as captured (revisions 0); it becomes the last snapshot of
// `terminal`, with the revisions the merge gave its drafts.
void merge_terminal_drafts(retained::TerminalState& terminal, retained::WorkspaceSnapshot snapshot);
// The sessions the panes of `snapshot` show, each with its tab's title, its pane's folder and the
// pane that shows it (the tab's focused one when several do), input locked or allowed as the
// workspace's lock says; a session no pane shows is dropped, and so is a pane entry whose pane
// shows another session. The selected session is the one the selected tab's focused pane shows.
void record_terminal_sessions(retained::TerminalState& terminal, const retained::WorkspaceSnapshot& snapshot,
                              bool input_locked);

class TerminalJoin final : public ModeJoin {
 public:
  // How the panes start: their service client (empty: the real one), the folder new sessions
  // start in (empty: the home folder) and the window the panes are made for.
  struct Start {
    terminal::PaneClient::Spawner spawn;
    std::filesystem::path directory;
    glaze::Window* window = nullptr;
  };
  // Given before `start`, which builds the terminal from it.
  void prepare(Start start) { start_ = std::move(start); }

  std::string_view panel() const override { return "terminal"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  // The panes follow the mode switch (`presentation_changed`), not each frame.
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  // Escape is the program's while it owns the keys (`escape_to_program`); otherwise the
  // workspace's own back step runs. Control+C is the pane's (`composer_interrupts`).
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // Its actions arrive through its own controls, keys and assistive actions: no "prefix:"
  // commands.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // The shells run as the desktop user, apart from Halvo's account.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  // The quit asks nothing of it: its tabs, panes and drafts go with the retained state's flush,
  // and the sessions live on in their service.
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx&) override { return nullptr; }
  void view_contents(const WorkspaceHost& ws, ViewContents& contents, glaze::App& app) const override;
  // The routes of its targets for assistive technology.
  void accessibility_targets(WorkspaceHost& ws, workspace_view::RoutingContext& context, glaze::Window& window,
                             WorkspaceCx& cx) override;
  std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  // Drawn in full, the terminal has one line to type into, the focused pane's own command line,
  // which takes the keys in the bar composer's place; in the bar the composer keeps them.
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost& ws, const glaze::App& app) const override;
  bool take_text(WorkspaceHost& ws, WorkspaceMode mode, std::string& text, WorkspaceCx& cx) override;
  // The composer's line is kept for the focused pane and its session: once the focus or the
  // session moves, text meant for the old one is not this one's.
  void fill_destination_view(const WorkspaceHost& ws, DomainState& view, const glaze::App& app) const override;
  std::optional<ComposerDestination> composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                          glaze::App& app) override;

  // ---- what the workspace asks of the terminal by name
  const std::optional<glaze::Entity<terminal::workspace::TerminalWorkspace>>& workspace() const { return terminal_; }
  // The bar's tab strip while the terminal is drawn in full; none otherwise. Drawn before the panes.
  std::optional<glaze::AnyElement> tab_strip(const WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx);
  // The mode or presentation changed: the panes are shown or hidden with it.
  void presentation_changed(WorkspaceHost& ws, WorkspaceCx& cx);
  void set_theme(bool dark, std::uint8_t palette, WorkspaceCx& cx);
  // The tray button's text and kind for the focused pane's session.
  void tray(workspace_view::ViewState& view, const glaze::App& app) const;
  // The terminal composer types live into a pane's program.
  bool composer_live() const { return link_ != nullptr; }
  // The composer's text changed: the pane and session it is typed for are taken with the first
  // text, and the pane's own input line, whose draft the composer shares, takes the text too.
  void composer_text_changed(WorkspaceHost& ws, const std::string& text, WorkspaceCx& cx);
  // The composer serves the focused pane: when the focus or the pane's session moved, it is bound
  // to the pane focused now, whose entry is made if there is none yet, and shows that pane's
  // draft. Each pane has a composer field of its own, made when the pane is first focused and
  // swapped in, so each keeps its own text, caret and selection.
  void refresh_composer(WorkspaceHost& ws, WorkspaceCx& cx);
  // The composer field of pane `pane`; none before that pane was first focused.
  std::optional<glaze::Entity<input::TextInput>> composer_of(const std::string& pane) const;
  // The composer and the focused pane's line show the pane's one draft: whichever of them
  // changed since they last agreed (typed, placed, routed, run, emptied) is carried to the
  // other; `changed` names the one that just changed, which wins when both did.
  enum class LineSide : std::uint8_t { composer, pane_line };
  void keep_in_step(WorkspaceHost& ws, LineSide changed, WorkspaceCx& cx);
  // The pane draft the composer writes through now; none before the terminal is built.
  const std::optional<DraftDestination>& bound_destination() const { return bound_; }
  // The focused pane's input is masked (it takes a secret) or the composer typing for it is.
  bool input_hidden(const WorkspaceHost& ws, const glaze::App& app) const;
  // Enter: false when the pane or session the text was typed for is no longer the current one.
  // Either way the capture ends.
  bool selection_still_current(const glaze::App& app);
  // The same question, asked without ending the capture.
  bool selection_current(const glaze::App& app) const;
  // The session the composer's text goes to now (empty: none).
  std::string route_scope(const glaze::App& app) const;
  // An input method composes in a pane's own command line.
  bool pane_composing(const glaze::App& app) const;
  // A draft routed to `destination`'s session may be handed to its terminal input: no input
  // method composes in the composer that types into it or in the pane's own command line.
  bool input_accepts_routed_draft(const WorkspaceHost& ws, const DraftDestination& destination, const glaze::App& app) const;
  // The focus is on one of the terminal's own controls, grids or fields.
  bool focus_inside(const WorkspaceHost& ws, const glaze::Window& window, glaze::App& app) const;
  // Ctrl+C in the empty terminal composer belongs to the focused pane's running program, which
  // it interrupts, rather than dismissing the window.
  bool composer_interrupts(const WorkspaceHost& ws, const glaze::App& app) const;
  // Escape in the terminal composer while it types into a program (vi, less) is that program's
  // key, not a back step. True when the program took it.
  bool escape_to_program(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx);
  // The terminal's own keys in the bar's composer: Shift+PageUp and Shift+PageDown page the
  // focused pane's history, and at the idle prompt Tab, Shift+Tab and Ctrl+I complete the draft
  // as the shell would, never walking the focus away. True when the key was taken.
  bool composer_key(WorkspaceHost& ws, const glaze::KeyDownEvent& event, glaze::Window& window, WorkspaceCx& cx);
  // The composer types live into the focused pane while its foreground program owns input, and
  // is a command line again once that program ended (its draft comes back).
  void update_terminal_live_target(WorkspaceHost& ws, WorkspaceCx& cx);
  // Records the terminal workspace (tabs, panes, sessions, histories, drafts) in the retained
  // state, before every save. A layout that could not be restored stays as it was saved.
  void capture_state(retained::TerminalState& state, const glaze::App& app) const;
  // Kept for tests: the program reads the records through the events that change them.
  const terminal::TerminalRetainedRecords& records() const { return records_; }

 private:
  // The terminal workspace's events; made only in the join's own file, so that this header does
  // not need the terminal workspace's.
  template <typename Event>
  void on_terminal_workspace_event(WorkspaceHost& ws, const Event& event, WorkspaceCx& cx);
  void session_opened(WorkspaceHost& ws, const std::string& pane, const terminal::pane_event::SessionOpened& opened,
                      WorkspaceCx& cx);
  void bind_pane(WorkspaceHost& ws, std::shared_ptr<input::TerminalPaneLink> link, WorkspaceCx& cx);
  std::optional<DraftDestination> focused_destination(const glaze::App& app) const;
  // Text the composer took while its swap waited for a composition's commit (the focus had moved
  // on meanwhile) was typed for the pane it is still bound to: that pane's line takes it before
  // the composer serves another pane, or private recovery when that line is gone or changed.
  void carry_to_bound_pane(WorkspaceHost& ws, WorkspaceCx& cx);
  // The composer shows what the focused pane's own line holds.
  void follow_pane_line(WorkspaceHost& ws, WorkspaceCx& cx);
  // The focused pane's own field becomes the Terminal composer (the one made with the workspace
  // serves the first pane); a field typing live into the pane left lets go of it first.
  void swap_field(WorkspaceHost& ws, const std::string& pane, WorkspaceCx& cx);
  // Fields of panes closed since go with their panes; unsent text a field still holds is kept
  // in private recovery for the pane, and the notice says so.
  void retire_closed_fields(WorkspaceHost& ws, WorkspaceCx& cx);
  // A line typed into the composer by a version that kept one line for every pane goes to the
  // focused pane, or into private recovery when that pane holds text of its own.
  void adopt_entry_draft(WorkspaceHost& ws, WorkspaceCx& cx);

  Start start_;
  std::optional<glaze::Entity<terminal::workspace::TerminalWorkspace>> terminal_;
  // The pane and session the Terminal composer's text was typed for; none while the composer is
  // empty or while its pane's session is still coming (the text is for that one).
  std::optional<terminal::CapturedTerminalSelection> selection_;
  std::shared_ptr<input::TerminalPaneLink> link_;
  // The pane (and session) whose draft the composer shows and writes.
  std::optional<DraftDestination> bound_;
  // The composer field of each pane focused so far, by pane, with the destination it was last
  // bound to and the line last run from it: what a closed pane's field still holds is kept by
  // these, and a line that already ran is not.
  struct PaneField {
    glaze::Entity<input::TextInput> field;
    std::optional<DraftDestination> destination;
    std::string last_run;
  };
  std::map<std::string, PaneField> composer_inputs_;
  // The text the composer and the pane's line last agreed on: only a change from it is carried,
  // so neither field's old text is ever written back over the other's newer one.
  std::string carried_;
  // A retained terminal layout that could not be restored stays as it was saved rather than
  // being replaced by the temporary terminal shown in its place.
  bool restore_refused_ = false;
  // The panes as the retained state gave them at start, and the records the terminal's reports
  // keep current: the selected pane and each pane's session and commands.
  std::vector<retained::RetainedPane> restored_;
  terminal::TerminalRetainedRecords records_;
};

}  // namespace halvo::workspace
