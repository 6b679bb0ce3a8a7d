#pragma once
// The Files mode's join: the Files panel is built with the workspace together with the folder
// watcher, handed the watcher's reports (coalesced) and the watch list back, woken only when a
// report arrives or a batch is due, drawn as the Files mode's workspace presentation, focused
// when that presentation opens, driven by the "files-…" controls and by browse requests from the
// control socket, and written into the state receipt. What the panel does lives in ui/files.
//
// Beside it, the events the document views (shown over the Files panel) hand the workspace:
// closing the document, the clipboard, "Ask about this view", the document's file settings, the
// desktop's file manager and default application, and linked notes opened at a heading.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/bounded_channel.h"
#include "glaze/app/entity.h"
#include "platform/folder_watch/folder_watch.h"
#include "platform/launcher_control/server.h"
#include "ui/files/change_batch.h"
#include "ui/workspace/panel_join.h"

namespace halvo::ui::files {
class FilesView;
struct FilesLocationEvent;
}  // namespace halvo::ui::files

namespace halvo::workspace {

// Changed folders the watcher may report ahead of the Files panel taking them; a fuller queue
// drops the report (the panel lists the folder again when it next opens it).
inline constexpr std::size_t kFolderChangeQueue = 256;
// Entry names of the active column the receipt carries at most.
inline constexpr std::size_t kFilesReceiptEntryLimit = 500;

// A folder open's answer: the folder opened, or the sentence why not.
using FilesOpenReply = std::function<void(std::expected<std::string, std::string>)>;

class FilesJoin final : public ModeJoin {
 public:
  std::string_view panel() const override { return "files"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  // The panel is woken by its watcher and by the workspace's notifications, not by the frame:
  // it takes the keys once when its presentation opens (`mode_entered`).
  // Each frame hands the panel the mode's sidebar and footer switches.
  void present(WorkspaceHost& ws, const workspace_view::ViewState& state, WorkspaceCx& cx) override;
  // Escape and the back step inside the folders are the panel's own keys.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // Its controls are "files-…" ids without a "prefix:" of their own, taken before every other
  // command: the workspace's router hands them to `route_control`.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // The folders are the machine's, not the account's.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  // Nothing of its own holds the quit: a folder open still pending is answered "shutting down"
  // by the pump once the workspace closes.
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx&) override { return nullptr; }
  void view_contents(const WorkspaceHost& ws, ViewContents& contents, glaze::App& app) const override;
  void state_receipt(const WorkspaceHost& ws, workspace_view::ReceiptInputs& in, const glaze::App& app) const override;
  // The routes of its targets for assistive technology.
  void accessibility_targets(WorkspaceHost& ws, workspace_view::RoutingContext& context, glaze::Window& window,
                             WorkspaceCx& cx) override;
  std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  // The Search composer stays beside the panel and keeps the keys until the panel is entered.
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost&, const glaze::App&) const override { return std::nullopt; }
  // The Search bar's Enter belongs to the catalogue.
  bool take_text(WorkspaceHost&, WorkspaceMode, std::string&, WorkspaceCx&) override { return false; }

  const std::optional<glaze::Entity<ui::files::FilesView>>& files() const { return files_; }
  // The details pane edits the catalogue the workspace runs now, or says why there is none.
  void hand_catalogue(WorkspaceHost& ws, WorkspaceCx& cx);
  // The footer's breadcrumbs of the folder shown, or none before the view exists.
  std::optional<glaze::AnyElement> breadcrumbs(WorkspaceCx& cx);
  // The places list for the Files panel; dropped when the panel is gone.
  void receive_places(std::vector<std::string> places, glaze::App& app);
  // The Files panel's places; none before they arrived or without the panel.
  std::optional<std::vector<std::string>> places(const glaze::App& app) const;
  // The folder watcher; none when the system refused it (the reason is among the service notices).
  // The pump posts the watch list through it; public for tests, which post to it through the join.
  folder_watch::Watcher* folder_watcher() { return std::get_if<folder_watch::Watcher>(&folder_watch_); }
  // The folders the watcher reported changed, in order.
  channel::Receiver<std::string>& folder_changes() { return *folder_changes_; }  // kept for tests, which read it through the join
  // Hands the panel the folders the watcher reported changed and the saved preferences, and
  // carries out what the panel asked of the workspace.
  void pump(WorkspaceHost& ws, WorkspaceCx& cx);
  // A mode switch: the panel takes the keys once the Files workspace is shown.
  void mode_entered(WorkspaceHost& ws, WorkspaceCx& cx);
  // A browse request's two steps: the Files workspace shown, then its folder opened in the panel.
  // `folder` becomes Search's folder scope when it has none.
  void show_browsing(WorkspaceHost& ws, const std::string& folder, WorkspaceCx& cx);
  void open_request(WorkspaceHost& ws, const std::string& directory, FilesOpenReply reply, WorkspaceCx& cx);
  // Opens the folder of `file` with it selected, `notice` shown in the panel, and the Files
  // workspace shown; false without a panel.
  bool show_file(WorkspaceHost& ws, const std::string& file, std::string notice, WorkspaceCx& cx);
  // The shell's "files-…" control ids: none when the command is not one of them, else its
  // refusal (or none).
  std::optional<std::optional<std::string>> route_control(WorkspaceHost& ws, std::string_view command, WorkspaceCx& cx);
  // A Finder row's press from assistive technology, by its row action.
  std::optional<std::string> select_finder_row(WorkspaceHost& ws, const std::string& verb, glaze::Window& window,
                                               WorkspaceCx& cx);
  // Browse requests from the control socket, opened in the panel.
  std::function<bool(glaze::App&, launcher_control::FilesBrowseRequest)> browse_delivery(WorkspaceCx& cx);
  // The panel's folder, and its highlighted row's path (Ask about this view's selection).
  std::optional<std::string> files_folder_text(const glaze::App& app) const;
  std::optional<std::string> selected_path(const glaze::App& app) const;
  // The folders are the view in front, with nothing shown over them: assistive technology may
  // then edit the filter.
  bool finder_in_front(const WorkspaceHost& ws) const;
  // file_finder::Filter: the panel's filter field takes the keys; false without a panel.
  bool focus_filter(glaze::Window& window, glaze::App& app) const;
  // The folder asked for at start; it opens in place of the one shown last when it lies in the
  // home folder.
  void set_start_folder(std::optional<std::string> folder) { start_folder_ = std::move(folder); }
  // Text routed to Files while the folders are shown: the panel's filter holds it, where the user
  // sees it, and takes the keys; false when the folders are not on screen.
  bool stage_filter(WorkspaceHost& ws, const std::string& text, WorkspaceCx& cx);
  // Dictated words while the folders view is shown: they become its filter, which refilters the
  // folder. False when no folders view takes them (the Search query does).
  bool place_filter(WorkspaceHost& ws, const std::string& text, WorkspaceCx& cx);
  // Search over the shown folder (`folder`) or over the whole catalogue: the folders view shows in
  // Workspace, the folder's filter takes the Search query when the scope is the folder, and the
  // keys go to the filter.
  void set_search_scope(WorkspaceHost& ws, bool folder, WorkspaceCx& cx);
  // While folders are browsed the Search bar names the folder shown: `text` is that name, which
  // the view wrote, not text of the user's.
  bool names_folder_shown(const WorkspaceHost& ws, std::string_view text) const;
  // The panel's member of the state receipt, or none before it exists; `folder_scope` tells
  // whether Search is limited to a folder.
  std::optional<std::string> member(const glaze::App& app, bool folder_scope) const;

 private:
  // Search limited to `directory`, or to the whole catalogue again without one.
  void limit_search(WorkspaceHost& ws, const std::optional<std::string>& directory, WorkspaceCx& cx);
  bool on_files_location(WorkspaceHost& ws, const ui::files::FilesLocationEvent& event, WorkspaceCx& cx);
  void show_folder_state(WorkspaceHost& ws, const ui::files::FilesLocationEvent& event, WorkspaceCx& cx);
  bool show_folder_in_bar(WorkspaceHost& ws, const ui::files::FilesLocationEvent& event, WorkspaceCx& cx);

  std::optional<glaze::Entity<ui::files::FilesView>> files_;
  std::optional<std::string> start_folder_;
  // The folder's text last written into the Search bar.
  std::string bar_folder_text_;
  std::variant<std::string, folder_watch::Watcher> folder_watch_ = std::string();
  std::optional<channel::Receiver<std::string>> folder_changes_;
  ui::files::ChangeBatch changes_;
  // The hidden-files and preview preferences last handed to the panel.
  std::optional<std::pair<bool, bool>> preferences_applied_;
};

// The presentation as the shell's routing sees it, with the current mode: none while a panel
// is shown over the view, while the mode chooser is open or while the workspace closes.
std::pair<std::optional<std::uint8_t>, WorkspaceMode> effective_presentation(const WorkspaceHost& workspace);
// Whether the file browser (the Files panel's folder view) is the view in front, so the panel's
// own controls reach it: a presentation of Workspace or larger in the Files mode, no mode chooser
// or tool panel open, Search limited to a folder, no document shown over the folder and the
// workspace not closing. Without a folder scope the Search view shows the catalogue's results.
bool file_browser_active(const WorkspaceHost& workspace);
// Search is limited to a folder (the user browses folders).
bool search_folder_scope(const WorkspaceHost& workspace);

// ---- the document views' events

// A heading a link points at: its text, and whether it is matched literally.
struct HeadingTarget {
  std::string text;
  bool literal = false;
  friend bool operator==(const HeadingTarget&, const HeadingTarget&) = default;
};

namespace files_event {
struct CloseDocument {};
struct CopyDocumentText {};
struct AskAboutView {};
struct ToggleFileSettings {};
struct CopyPath {
  std::filesystem::path path;
};
struct RevealPath {
  std::filesystem::path path;
};
struct OpenWithSystem {
  std::filesystem::path path;
};
struct OpenLinkedNote {
  std::filesystem::path path;
  std::optional<HeadingTarget> heading;
};
}  // namespace files_event

// A class rather than an alias, so the workspace can name it without this header.
struct FilesEvent
    : std::variant<files_event::CloseDocument, files_event::CopyDocumentText, files_event::AskAboutView,
                   files_event::ToggleFileSettings, files_event::CopyPath, files_event::RevealPath,
                   files_event::OpenWithSystem, files_event::OpenLinkedNote> {
  using variant::variant;
};

// The document panel's note owner of its current document: opaque to the workspace, handed
// back unchanged so the link opens in note mode.
using NoteOwner = std::shared_ptr<const void>;

// What the workspace needs of the document panel.
class DocumentPanelHandle {
 public:
  virtual ~DocumentPanelHandle() = default;
  virtual bool closing() const = 0;
  virtual bool has_document() const = 0;
  // The open document's whole editor text; none without a document.
  virtual std::optional<std::string> editor_text() const = 0;
  virtual NoteOwner note_owner() const = 0;
  // Inverts the flag that shows the document's file settings and notifies.
  virtual void toggle_file_settings() = 0;
};

// What the handler needs of the workspace and the desktop.
class FilesEventHost {
 public:
  virtual ~FilesEventHost() = default;
  virtual void close_document() = 0;
  virtual void write_clipboard(std::string text) = 0;
  // Collects the current view's Chat source, attaches it to a new conversation and shows
  // Chat; the refusal sentence otherwise (nothing changed).
  virtual std::optional<std::string> ask_about_view() = 0;
  virtual void reveal_path(const std::filesystem::path& path) = 0;
  virtual void open_with_system(const std::filesystem::path& path) = 0;
  virtual void open_document(const std::filesystem::path& path, std::optional<HeadingTarget> heading,
                             NoteOwner owner) = 0;
  // Replaces the workspace status line and redraws.
  virtual void show_status(std::string text) = 0;
};

void handle_files_event(const FilesEvent& event, DocumentPanelHandle& panel, FilesEventHost& host);

}  // namespace halvo::workspace
