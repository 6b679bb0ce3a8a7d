#pragma once
// The document panel's join: the panel is built with the workspace and given the retained
// document back, drawn in the Files mode's place while a document is open, its opened and state
// events kept as the document's retained records (the open document, the recovery conflicts,
// whether the view was shown), the workspace's opens and closes of documents, the draft recovery
// of a retained record, the note's hand-overs (a note command run in the Terminal, the paste
// back, read-only snapshots), the "document." commands, the quit's document steps and the state
// receipt's editor fields. What the editor does lives in ui/document.
//
// The records are the join's own: it takes them from the retained state at start and writes
// them back before every save pass, so the workspace never edits them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/uuid/uuid.h"
#include "glaze/app/entity.h"
#include "glaze/app/task.h"
#include "ui/document/document_panel.h"
#include "ui/retained_state/retained_state.h"
#include "ui/workspace/joins/files.h"
#include "ui/workspace/panel_join.h"

namespace halvo::ui::document {
class FileDocumentPanel;
struct DocumentState;
struct ExactWindowPaste;
struct CommandReturn;
}  // namespace halvo::ui::document

namespace halvo::workspace {

class DocumentJoin final : public ModeJoin {
 public:
  DocumentJoin();
  ~DocumentJoin() override;
  std::string_view panel() const override { return "document"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  // It draws nothing each frame beyond its panel, which redraws through its observer.
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  // The back step and the cancel key leave the document through the Files events the workspace
  // runs (`handle()`), ahead of any join.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // Its commands are "document.…" control ids, not a "prefix:" family: the workspace hands
  // them to `command`.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // Documents are files on this machine, not the account's.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  bool composing(const WorkspaceHost& ws, const glaze::App& app) const override;
  void view_contents(const WorkspaceHost& ws, ViewContents& contents, glaze::App& app) const override;
  void state_receipt(const WorkspaceHost& ws, workspace_view::ReceiptInputs& in, const glaze::App& app) const override;
  // The routes of its targets for assistive technology.
  void accessibility_targets(WorkspaceHost& ws, workspace_view::RoutingContext& context, glaze::Window& window,
                             WorkspaceCx& cx) override;
  // The open document, in the Files mode's place while it is shown.
  std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  // The editor takes the focus when it asks for it, as it is drawn.
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost&, const glaze::App&) const override { return std::nullopt; }
  // The shown document's editor, which a mode switch that shows the document gives the keys to.
  std::optional<glaze::FocusId> editor_keys(const WorkspaceHost& ws, const glaze::App& app) const;
  // The Files composer searches; nothing typed there is handed to the document.
  bool take_text(WorkspaceHost&, WorkspaceMode, std::string&, WorkspaceCx&) override { return false; }

  // Writes the document's records into `state`, before every save pass.
  void capture_state(retained::RetainedState& state) const;

  const std::optional<glaze::Entity<ui::document::FileDocumentPanel>>& document() const { return document_; }
  // What the Files events reach the document panel through; none before the join started.
  const std::shared_ptr<DocumentPanelHandle>& handle() const { return handle_; }
  // The Files mode shows the open document instead of its Search results: set where a document
  // opens over Search, cleared where it closes or Search comes back in front of it. What the
  // frame, the router and the view's source read.
  bool search_document() const { return document_ && visible_; }
  // A restored presentation puts the document view back as it was recorded.
  void set_visible(bool visible, WorkspaceCx& cx);
  // The document view is on screen (the flag above, Files mode, workspace presentation).
  bool shown(const WorkspaceHost& ws) const;
  // The frame's part of the view state: the flag, whether a document is shown, its path and
  // the footer's message.
  void view_state(workspace_view::ViewState& view, const glaze::App& app) const;
  bool recovery_in_progress() const { return recovery_in_progress_; }
  // The document's records now: the open document's and the recovery conflicts.
  const std::optional<retained::FileDocumentRecovery>& record() const { return record_; }
  const std::vector<retained::FileDocumentRecovery>& conflicts() const { return conflicts_; }
  // A "document.notes.…", "document.settings.…", "document-settings" command or one of the
  // document footer's ("document:copy", "document:chat", "save"): none when
  // `command` is not one of them, else its refusal (or none).
  std::optional<std::optional<std::string>> command(WorkspaceHost& ws, std::string_view command, WorkspaceCx& cx);
  // A mode switch or a minimised window: a note's audio does not play on behind it.
  void settle_note_audio(WorkspaceCx& cx);

  // The text a preview showed of a file that is then opened: when the open finds other text,
  // the user is told the editor shows the file as it is now. A truncated preview holds the
  // file's beginning only.
  struct PreviewedText {
    std::string text;
    bool truncated = false;
  };
  // Opens a file in the document panel over the Files panel, optionally at a heading; a
  // retained dirty draft of that file is recovered instead.
  void open(WorkspaceHost& ws, const std::filesystem::path& path, NoteOwner owner, std::optional<HeadingTarget> heading,
            WorkspaceCx& cx, std::optional<PreviewedText> previewed = std::nullopt);
  // Shows `path` in the document view over the Files mode as a fresh open (a note the notes
  // gallery has just created): the refusal at once, or none and `failed` hears of an open that
  // failed later.
  std::optional<std::string> show_new(WorkspaceHost& ws, const std::string& path, NoteOwner owner,
                                      std::function<void(WorkspaceHost&, std::string, WorkspaceCx&)> failed, WorkspaceCx& cx);
  // Saves every open document once and hides the document view; a refusal keeps it open.
  void close(WorkspaceHost& ws, WorkspaceCx& cx);
  // Files shown in `presentation` with its results in front: the document stays open in the
  // panel, behind them, with its draft retained; nothing is saved or closed.
  void leave_document_preview(WorkspaceHost& ws, std::uint8_t presentation, WorkspaceCx& cx);
  // The save command while the document view is shown: none, or the refusal.
  std::optional<std::string> save_document(WorkspaceHost& ws, WorkspaceCx& cx);
  // Shows `text` read-only in the document panel over the Files mode; the refusal otherwise.
  // `come_back`: closing the snapshot returns to the view shown when it opened (a project's
  // conversation is read over Search and closed back into Projects).
  std::optional<std::string> open_read_only(WorkspaceHost& ws, std::string title, std::string text, WorkspaceCx& cx,
                                            bool come_back = false);
  // Takes a note command back from the Terminal into its note; false when none is waiting.
  bool return_note_command(WorkspaceHost& ws, WorkspaceCx& cx);
  // Kept for the tests of the back steps: whether a note command waits to be taken back.
  bool note_command_waiting() const { return note_command_return_ != nullptr; }
  // The document panel's note events (`ui::document::NoteEvent`): an exact-window paste is
  // refused here and settled; a note command keeps where it came from and goes to the Terminal,
  // unless another one is already waiting to return.
  void handle_note_event(WorkspaceHost& ws, const std::variant<ui::document::ExactWindowPaste, ui::document::CommandReturn>& event,
                         WorkspaceCx& cx);
  // Settles the Notes paste of `receipt` with `outcome`, shown in the panel and as the notice.
  void finish_notes_paste(WorkspaceHost& ws, const Uuid& receipt, std::string outcome, WorkspaceCx& cx);
  // Present from a paste request until its receipt returns; the quit waits for it.
  bool notes_paste_settling() const { return notes_paste_settling_; }
  // The state receipt's editor fields: the open editor's selection and size.
  void receipt(const glaze::App& app, std::uint64_t& anchor, std::uint64_t& head, std::uint64_t& bytes) const;
  // Keeps the panel's draft state in the records; false when the state was ignored (a recovery
  // is replacing the current document). A draft's retained status waits in `take_status`.
  bool keep_state(const ui::document::DocumentState& state);
  // The line saying a draft was retained, for the workspace's notice; taken once.
  std::optional<std::string> take_status();

 private:
  void on_document_event(WorkspaceHost& ws, const ui::document::DocumentEvent& event, WorkspaceCx& cx);
  void recover_owned_document(WorkspaceHost& ws, retained::FileDocumentRecovery recovery, NoteOwner owner,
                            std::optional<HeadingTarget> heading, WorkspaceCx& cx);
  void finish_recovery(WorkspaceHost& ws, const retained::FileDocumentRecovery& recovery, std::optional<std::string> error,
                       std::optional<std::uint64_t> identity, std::optional<HeadingTarget> heading, WorkspaceCx& cx,
                       bool applied = false);
  void apply_state(WorkspaceHost& ws, const ui::document::DocumentState& state, WorkspaceCx& cx);
  void record_drafts(WorkspaceHost& ws, WorkspaceCx& cx);
  void external_entry_target(WorkspaceHost& ws, WorkspaceCx& cx);
  glaze::AnyElement render(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx);

  std::optional<glaze::Entity<ui::document::FileDocumentPanel>> document_;
  std::shared_ptr<DocumentPanelHandle> handle_;
  // The document's part of the retained state.
  std::optional<retained::FileDocumentRecovery> record_;
  std::vector<retained::FileDocumentRecovery> conflicts_;
  bool visible_ = false;
  bool recovery_in_progress_ = false;
  // Which recovery conflict belongs to which open session, by the session's generation.
  std::map<std::string, std::size_t> conflict_owners_;
  // Advanced by every document open; a close's follow-up acts only while it is unchanged.
  std::uint64_t close_serial_ = 0;
  // A recovered draft whose save is still pending: its conflict entries stay dirty until then.
  struct RecoverySaving {
    Uuid generation;
    retained::FileDocumentRecovery draft;
  };
  std::optional<RecoverySaving> recovery_saving_;
  std::optional<glaze::Task<void>> open_task_;
  std::optional<glaze::Task<void>> close_task_;
  std::optional<glaze::Task<void>> recovery_task_;
  // The view a read-only snapshot was opened over, taken by the close that ends it.
  struct DocumentReturn {
    WorkspaceMode mode = WorkspaceMode::files;
    std::uint8_t presentation = 0;
    bool search_document = false;
  };
  std::optional<DocumentReturn> document_return;
  // A note command running in the Terminal, with the view to come back to.
  struct NoteCommandReturn;
  std::unique_ptr<NoteCommandReturn> note_command_return_;
  bool notes_paste_settling_ = false;
  std::optional<std::string> status_;
  // The last status handed out for the notice: a later clean state takes it away again.
  std::optional<std::string> shown_status_;
  // The preview of the file being opened, until its open reports the file's text.
  struct Preview {
    std::string path;
    PreviewedText shown;
  };
  std::optional<Preview> preview_;
  bool started_ = false;
};

}  // namespace halvo::workspace
