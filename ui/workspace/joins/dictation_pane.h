#pragma once
// The transient dictation pane's join: the pane is built with the workspace over a private
// dictation folder of the state directory, opened by the voice shortcuts and shown as a small
// overlay centred on the screen, polled while it works, its events answered (the insertion, the closing, the attention and
// the screen question for Chat), its named actions routed, and stopped by the quit. The eye
// shortcut's screen capture goes to the dictation that records, else to Chat. What the pane does
// lives in ui/transient_dictation.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/entity.h"
#include "glaze/app/task.h"
#include "ui/workspace/panel_join.h"

namespace halvo::transient_dictation {
struct DictationPane;
struct ScreenAttachment;
}  // namespace halvo::transient_dictation

namespace halvo::workspace {

inline constexpr std::string_view kDictationPaneClosed = "The dictation pane is no longer open.";

class DictationPaneJoin final : public PanelJoin {
 public:
  std::string_view panel() const override { return "dictation pane"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  // Opened by the voice shortcuts only, never by a destination number.
  std::vector<std::uint8_t> destinations() const override { return {}; }
  std::optional<std::string> open_destination(WorkspaceHost&, std::uint8_t, WorkspaceCx&) override {
    return std::nullopt;
  }
  // The open pane is the dictation surface: a small overlay centred on the screen, over the
  // Search bar. A mode switch leaves it; its dictation stays retained for the next opening.
  bool over_view() const override { return shown_; }
  void leave(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::optional<SurfaceDraw> draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  void present(WorkspaceHost& ws, const workspace_view::ViewState& state, WorkspaceCx& cx) override;
  void describe(workspace_view::ViewState& view, const glaze::App& app) const override;
  void size(window_geometry::SizingView& view) const override;
  // The open pane's Escape and Return are its own keys.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // "dictation:" commands reach the pane in any mode: the workspace hands them to `action`.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // The dictation and its recordings are this machine user's, not the account's.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  // The Voice mode's hint with the composer and the start button.
  std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  // The open pane takes the focus when it is drawn.
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost&, const glaze::App&) const override { return std::nullopt; }
  // The Voice composer holds the capture draft, which the capture saves.
  bool take_text(WorkspaceHost&, WorkspaceMode, std::string&, WorkspaceCx&) override { return false; }

  // Opens the pane; an open pane commits (`commit_when_open`) or discards its dictation.
  void toggle_dictation_pane(WorkspaceHost& ws, bool commit_when_open, WorkspaceCx& cx);
  bool open(const glaze::App& app) const;
  // Dismisses the open pane, its dictation kept for the next opening: the view it was opened
  // over comes back and the window hides. False when no pane is open.
  bool dismiss(WorkspaceHost& ws, WorkspaceCx& cx);
  // A "dictation:" command, the prefix taken off: the pane's named actions.
  std::optional<std::string> action(WorkspaceHost& ws, std::string_view name, WorkspaceCx& cx);
  // The eye shortcut: the screen's text captured in the background, then attached to the
  // dictation that records or sent to a new Chat conversation.
  void attach_screen(WorkspaceHost& ws, WorkspaceCx& cx);
  // On the main thread: a failure becomes the notice; a recording dictation takes the capture,
  // otherwise it goes to Chat at once with the default question.
  void apply_screen_capture(WorkspaceHost& ws, std::expected<transient_dictation::ScreenAttachment, std::string> capture,
                            WorkspaceCx& cx);
  // Sends a capture to Chat as the source of a new conversation with `question`: none, or the refusal.
  std::optional<std::string> send_screen_to_chat(WorkspaceHost& ws, const transient_dictation::ScreenAttachment& capture,
                                                 const std::string& question, WorkspaceCx& cx);
  const std::optional<glaze::Entity<transient_dictation::DictationPane>>& pane() const { return pane_; }

 private:
  void handle_events(WorkspaceHost& ws, WorkspaceCx& cx);
  void watch(WorkspaceCx& cx);
  std::optional<glaze::Entity<transient_dictation::DictationPane>> pane_;
  // Shows the open pane as the dictation surface over the Search bar, in its own small frame.
  void show_surface(WorkspaceHost& ws, WorkspaceCx& cx);
  bool watched_ = false;
  bool shown_ = false;       // the open pane is the surface shown over the view
  bool focus_ = false;       // the pane takes the focus when it is next drawn
  bool composer_drawn_ = true;  // the frame's view draws the mode's composer itself
  std::optional<glaze::Task<void>> screen_attach_;
};

}  // namespace halvo::workspace
