#pragma once
// The catalogue's join: the catalogue panel is built over the catalogue the workspace opened at
// start (or told why there is none, or over a frozen session), handed the Search bar's text as
// its query, shown below the bar while the query is not blank, moved and opened by the
// catalogue:: actions, written into the state receipt and followed by the window's size. The
// user's saved commands and quicklinks are matched beside it and edited through Settings'
// catalogue manager; a saved command started from the results holds the quit until it has
// ended, and the application's quit stops the semantic indexing worker. The join also opens the
// file catalogue at start and holds it for the workspace's Search and Files views
// (catalogue_services.h); what the panel does lives in ui/catalogue.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "glaze/app/entity.h"
#include "glaze/app/task.h"
#include "platform/catalogue/names_events.h"
#include "ui/catalogue/catalogue_panel.h"
#include "ui/settings/settings_event.h"
#include "ui/workspace/panel_join.h"

namespace halvo::catalogue_service {
class CatalogueService;
}  // namespace halvo::catalogue_service

namespace halvo::terminal {
class SavedCommandRuns;
}  // namespace halvo::terminal

namespace halvo::user_catalogues {
class UserCatalogueStore;
}  // namespace halvo::user_catalogues

namespace halvo::retained {
struct SearchState;
}  // namespace halvo::retained

namespace halvo::workspace {

class CatalogueServices;
struct WorkspaceStart;

class CatalogueJoin final : public ModeJoin {
 public:
  // Out of line: the catalogue's services are complete only in its source.
  CatalogueJoin();
  ~CatalogueJoin() override;
  std::string_view panel() const override { return "catalogue"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  // Its results are drawn below the Search bar by `present_results`, in the frame's order.
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  // Escape and the back step belong to the Search bar below which it is drawn.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // Its "catalogue:" commands are the Search bar's, refused outside Files with the bar's own
  // sentence: the workspace's router takes them.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // The files, saved commands and quicklinks are the machine's, not the account's.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  void view_contents(const WorkspaceHost& ws, ViewContents& contents, glaze::App& app) const override;
  void state_receipt(const WorkspaceHost& ws, workspace_view::ReceiptInputs& in, const glaze::App& app) const override;
  // The expanded Search view over the whole catalogue is its results; with a folder scope the
  // Files panel's folders are drawn instead.
  std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost&, const glaze::App&) const override { return std::nullopt; }
  // The Search bar's Enter is answered by the workspace's submit (`open_selected`, `route_query`).
  bool take_text(WorkspaceHost&, WorkspaceMode, std::string&, WorkspaceCx&) override { return false; }
  // The Search composer's text is the catalogue's query.
  std::optional<ComposerDestination> composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                          glaze::App& app) override;

  // The file catalogue over the start's database (its writer, content indexing, source watch
  // and installed applications), opened in the workspace's construction before the panels that
  // search it; none while a frozen session is searched instead. A catalogue that cannot open
  // leaves its sentence among the workspace's service notices, and the rest works without it.
  void open_services(WorkspaceHost& ws, WorkspaceStart& start);
  // Records the results list in the retained search state: its scope, row keys, selection,
  // scroll offset and load state.
  void capture_state(retained::SearchState& state, const glaze::App& app) const;
  // The open file catalogue; none when it could not open (or a frozen session is searched).
  CatalogueServices* services() const { return services_.get(); }
  // Why the file catalogue is not running; empty while it runs.
  const std::string& failure() const { return failure_; }
  // The workspace lets go of the file catalogue before any panel's join is released, as its
  // other services go.
  void release_services();
  // The frozen session's manifest the Search mode searches in place of the live catalogue.
  void set_session(std::optional<std::string> manifest) { session_ = std::move(manifest); }
  // The Search bar's text becomes the panel's query.
  void route_query(const std::string& text, WorkspaceCx& cx);
  // The results are on screen: the Search bar of the Files mode holds a query.
  bool results_shown(const WorkspaceHost& ws, glaze::App& app) const;
  // The results below the bar this frame, when they are shown; the panel's search runs only
  // while the bar is up.
  std::optional<glaze::AnyElement> present_results(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx);
  // The catalogue:: keys on the shown results: true when they moved or opened a row.
  bool move_selection(WorkspaceHost& ws, int step, WorkspaceCx& cx);
  bool open_selected(WorkspaceHost& ws, WorkspaceCx& cx);
  bool reveal_selection(WorkspaceHost& ws, WorkspaceCx& cx);
  bool filter_symbols(WorkspaceHost& ws, WorkspaceCx& cx);
  // Its member of the state receipt, or none before the panel exists.
  std::optional<std::string> member(const glaze::App& app) const;
  // Its part of the window's size in the Files mode.
  void fill_sizing(const WorkspaceHost& ws, window_geometry::SizingView& view) const;
  const std::optional<glaze::Entity<catalogue::CataloguePanel>>& catalogue_panel() const { return catalogue_panel_; }
  const std::shared_ptr<user_catalogues::UserCatalogueStore>& user_catalogues() const { return user_catalogues_; }
  // Kept for tests of the retry: the frozen session's opens started.
  std::uint64_t frozen_opens_started() const { return frozen_opens_; }

 private:
  // Opens the catalogue's frozen copy in the background and hands it to the panel, unless an
  // open is under way or the panel holds the session or its failure.
  void open_frozen(WorkspaceCx& cx);
  // A retry over the live catalogue: the panel lets its handle go and the database is opened
  // again in the background, through the registry that hands a running one back as it is; the
  // panel, and the Files details that edit the catalogue, get the new handle.
  void list_installed_applications(WorkspaceCx& cx);
  void reopen_live(WorkspaceHost& ws, WorkspaceCx& cx);
  // What the window's size follows of the panel: its query, its row count and whether a status
  // line shows in place of rows.
  struct CatalogueSizing {
    std::string query;
    std::size_t rows = 0;
    bool status_line = false;
    friend bool operator==(const CatalogueSizing&, const CatalogueSizing&) = default;
  };

  void open_result(WorkspaceHost& ws, const catalogue::CatalogueRow& row, WorkspaceCx& cx);
  void copy_indexed_snippet(WorkspaceHost& ws, const catalogue::InsertSnippetRequested& request, WorkspaceCx& cx);
  // The catalogue manager of Settings' Quicklinks, Commands and Extensions pages, over the user
  // catalogues the Search bar reads.
  void join_manager(WorkspaceHost& ws, WorkspaceCx& cx);
  // Has the Settings panel say `event` to its subscribers: the catalogue manager's loads and
  // finished operations are the Settings panel's events.
  void tell_settings(WorkspaceHost& ws, ui::settings::SettingsPanelEvent event, WorkspaceCx& cx);

  std::unique_ptr<CatalogueServices> services_;
  std::string failure_;
  // What the live catalogue was opened with, for a retry to open it again.
  std::optional<std::filesystem::path> database_path_;
  catalogue::service::NamesBuilder builder_;
  bool reopening_ = false;
  bool frozen_opening_ = false;
  std::uint64_t frozen_opens_ = 0;
  // The live catalogue's service; none when it did not start or a frozen session is searched.
  std::shared_ptr<catalogue_service::CatalogueService> service_;
  std::optional<glaze::Entity<catalogue::CataloguePanel>> catalogue_panel_;
  std::optional<std::string> session_;
  std::shared_ptr<user_catalogues::UserCatalogueStore> user_catalogues_;
  // The saved commands started from the results, reviewed and launched one at a time.
  std::shared_ptr<terminal::SavedCommandRuns> saved_command_runs_;
  CatalogueSizing sizing_;
  std::pair<std::uint64_t, std::size_t> retained_listing_{};  // publication and selection last saved
  std::vector<glaze::Task<void>> tasks_;
};

}  // namespace halvo::workspace
