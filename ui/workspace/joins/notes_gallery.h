#pragma once
// The notes gallery's join: the gallery is built with the workspace over the connected Notes
// folder (the workspace settings' notes folder below the documents folder, the home folder
// standing for "workspace"), drawn in the Notes workspace once "open-notes-gallery" opened it,
// reached by "notes-gallery:" commands, and its events answered here: a note card opens the note
// in the document panel, a new note is checked against the document's drafts before it is made,
// a move and a template import run off the interface thread, "Back to Notes" returns to the mode.
// A note or folder still being created holds the quit. What the gallery does lives in
// ui/notes_gallery.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/entity.h"
#include "glaze/app/task.h"
#include "ui/notes_gallery/notes_gallery.h"
#include "ui/workspace/panel_join.h"

namespace halvo::workspace {

class NotesGalleryJoin final : public ModeJoin {
 public:
  std::string_view panel() const override { return "notes gallery"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  // The gallery loads its folder when it opens; each frame has nothing to tell it.
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  // Its own Back control returns to the Notes composer; the back step and Escape pass to the view.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // "notes-gallery:" commands are answered with the gallery's own sentence when it is not shown:
  // the workspace hands them to `command`.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // The notes are files in the user's folders, not the account's.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  bool composing(const WorkspaceHost& ws, const glaze::App& app) const override;
  std::optional<std::string> field_refusal(const WorkspaceHost& ws, std::string_view id, const glaze::App& app) const override;
  // Drawn below the Notes composer while it is shown.
  std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  // The Library is drawn in the composer's place: while it is shown its search takes the keys,
  // also when the Notes mode is come back to, so that nothing typed goes to a field not drawn.
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost& ws, const glaze::App& app) const override;
  bool take_text(WorkspaceHost&, WorkspaceMode, std::string&, WorkspaceCx&) override { return false; }

  const std::optional<glaze::Entity<ui::notes_gallery::NotesGallery>>& gallery() const { return gallery_; }
  // The gallery is on screen: the Notes workspace with the gallery opened.
  bool shown(const WorkspaceHost& ws) const;
  // "open-notes-gallery": none, or the refusal.
  std::optional<std::string> open(WorkspaceHost& ws, WorkspaceCx& cx);
  // A "notes-gallery:" command, the prefix taken off.
  std::optional<std::string> command(WorkspaceHost& ws, std::string_view rest, WorkspaceCx& cx);
  // The Notes composer took the view back (a template went into it).
  void close() { open_ = false; }

 private:
  void handle_event(WorkspaceHost& ws, const ui::notes_gallery::NotesGalleryEvent& event, WorkspaceCx& cx);
  void start_note_move(WorkspaceHost& ws, const ui::notes_gallery::MoveNote& move, WorkspaceCx& cx);
  void choose_template(WorkspaceCx& cx);
  // The template prompt's answer: a failure or a closed prompt as the notice, then the import
  // started in the background unless one is pending or the gallery has no destination.
  void await_template_choice(WorkspaceHost& ws, Result<std::optional<std::vector<std::filesystem::path>>> paths,
                             WorkspaceCx& cx);
  // The import's outcome in the gallery: the templates shown and listed again, or its message.
  void finish_template_import(std::expected<std::string, std::string> result, WorkspaceCx& cx);

  std::optional<glaze::Entity<ui::notes_gallery::NotesGallery>> gallery_;
  bool open_ = false;
  bool focus_ = false;
  std::optional<glaze::Task<void>> connect_task_;
  std::optional<glaze::Task<void>> open_task_;
  std::optional<glaze::Task<void>> move_task_;
  std::optional<glaze::Task<void>> template_task_;
};

}  // namespace halvo::workspace
