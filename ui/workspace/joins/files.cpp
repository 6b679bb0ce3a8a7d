#include "ui/workspace/joins/files.h"
#include "ui/workspace_view/view_state.h"

#include <utility>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "foundation/json/writer.h"
#include "foundation/utf8.h"
#include "platform/records/preferences_record.h"
#include "glaze/elements/div.h"
#include "ui/catalogue/catalogue_panel.h"
#include "ui/document/document_panel.h"
#include "ui/files/files_panel.h"
#include "ui/files/files_view.h"
#include "ui/retained_state/retained_state.h"
#include "ui/retained_state/search_scope.h"
#include "ui/shell_tasks/browse_requests.h"
#include "ui/shell_tasks/main_thread_wake.h"
#include "ui/workspace/catalogue_services.h"
#include "platform/settings/settings.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace/view_source.h"
#include "ui/workspace/mode_drafts.h"
#include "ui/input/text_input.h"
#include "ui/workspace_view/state_receipt.h"
#include "ui/workspace_view/native_actions.h"

namespace halvo::workspace {

static_assert(std::is_same_v<FilesOpenReply, ui::files::OpenReply>);

namespace {
namespace f = ui::files;

// Wakes the Files pump on the main thread when the folder watcher reports (from its thread) and
// when an open batch of reports is due; nothing runs while nothing is pending.
class FilesWake : public std::enable_shared_from_this<FilesWake> {
 public:
  using Clock = f::ChangeBatch::Clock;
  // `pump` runs the pump and says when the open batch is due, while one is open.
  using Pump = std::function<std::optional<Clock::time_point>(glaze::App&)>;
  FilesWake(glaze::AsyncApp app, Pump pump) : app_(std::move(app)), pump_(std::move(pump)) {}

  static std::shared_ptr<FilesWake> make(glaze::AsyncApp app, Pump pump) {
    auto made = std::make_shared<FilesWake>(std::move(app), std::move(pump));
    made->wake_ = std::make_shared<shell_tasks::MainThreadWake>(
        made->app_.foreground_executor().dispatcher(), [weak = std::weak_ptr<FilesWake>(made)] {
          if (auto self = weak.lock()) self->run();
        });
    return made;
  }

  // Any thread.
  void ring() { wake_->ring(); }

 private:
  // Main thread.
  void run() {
    std::optional<Clock::time_point> due;
    (void)app_.update([&](glaze::App& a) { due = pump_(a); });
    if (!due || timer_armed_) return;
    timer_armed_ = true;
    const auto wait = std::max(*due - Clock::now(), Clock::duration::zero());
    auto timer = app_.background_executor().timer(std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                                                  std::chrono::milliseconds(1));
    app_.foreground_executor()
        .spawn([self = shared_from_this(), timer = std::move(timer)]() mutable -> glaze::Future<void> {
          co_await std::move(timer);
          self->timer_armed_ = false;
          self->ring();
        })
        .detach();
  }

  glaze::AsyncApp app_;
  Pump pump_;
  std::shared_ptr<shell_tasks::MainThreadWake> wake_;
  bool timer_armed_ = false;  // main thread only
};

// Search is limited to a folder: the user browses folders rather than the whole catalogue.
bool folder_scope(const WorkspaceHost& ws) { return ws.retained_state().search.scope.is_folder(); }

}  // namespace

namespace {

// Whether an absolute `folder` lies at or below one of `roots`, compared by path components.
bool inside_any_root(const std::vector<std::string>& roots, const std::optional<std::string>& folder) {
  if (!folder || !folder->starts_with('/')) return false;
  const std::filesystem::path asked = std::filesystem::path(*folder).lexically_normal();
  return std::any_of(roots.begin(), roots.end(), [&](const std::string& text) {
    const std::filesystem::path root = std::filesystem::path(text).lexically_normal();
    auto [end, _] = std::mismatch(root.begin(), root.end(), asked.begin(), asked.end());
    return end == root.end() || (std::next(end) == root.end() && end->empty());
  });
}

}  // namespace

void FilesJoin::hand_catalogue(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!files_) return;
  f::CatalogueLocation location = std::unexpected(std::string(f::kNoCatalogue));
  std::shared_ptr<catalogue_service::CatalogueService> service;
  if (const auto* services = ws.catalogue_services()) {
    location = services->database_path().string();
    service = services->service();
  } else if (!ws.catalogue_failure().empty()) {
    location = std::unexpected(ws.catalogue_failure());
  }
  files_->update(cx.app(), [&](f::FilesView& v, glaze::Context<f::FilesView>&) {
    v.panel().set_catalogue_location(std::move(location));
    v.panel().set_catalogue_service(std::move(service));
  });
}

std::optional<glaze::AnyElement> FilesJoin::breadcrumbs(WorkspaceCx& cx) {
  if (!files_) return std::nullopt;
  return files_->update(cx.app(), [](f::FilesView& v, glaze::Context<f::FilesView>& fcx) { return v.render_breadcrumbs(fcx); });
}

void FilesJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  // The join lives as long as the workspace, which the wake reaches only while it exists.
  auto wake = FilesWake::make(cx.app().to_async(), [this, weak = cx.weak_entity()](glaze::App& app) {
    std::optional<FilesWake::Clock::time_point> due;
    (void)weak.update(app, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
      WorkspaceHost& ws = workspace_host(ws_entity);
      pump(ws, wcx);
      due = changes_.deadline();
    });
    return due;
  });
  // The folder watcher: its reports wait on the change channel and wake the pump.
  {
    auto changes = channel::make_channel<std::string>(kFolderChangeQueue);
    folder_changes_ = std::move(changes.second);
    auto watcher = folder_watch::Watcher::start(
        [sender = std::move(changes.first), wake](const std::string& directory) mutable {
          (void)sender.try_send(directory);
          wake->ring();
        });
    if (watcher) folder_watch_ = std::move(*watcher);
    else {
      ws.add_service_notice(watcher.error().message);
      folder_watch_ = watcher.error().message;
    }
  }
  std::optional<std::string> home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') home = std::string(h);
  files_ = cx.app().new_entity<f::FilesView>([&](glaze::Context<f::FilesView>& fcx) { return f::FilesView::create(home, fcx); });
  // The filter has its identity before the accessibility tree first sees it; without one it is
  // simply not published.
  if (auto refused = files_->update(cx.app(), [&](f::FilesView& v, glaze::Context<f::FilesView>& fcx) {
        return v.publish_filter(ws.semantic_scene(), fcx);
      }))
    fmt::print(stderr, "Files filter accessibility binding failed: {}\n", *refused);
  const auto saved = ws.retained_state().search.files;
  const auto saved_filter = ws.retained_state().search.folder_filter;
  hand_catalogue(ws, cx);
  files_->update(cx.app(), [&](f::FilesView& v, glaze::Context<f::FilesView>& fcx) {
    v.restore_favorites(saved.favorites, saved.favorites_curated, fcx);
    // A view a later version might add is shown as columns.
    if (saved.view_mode <= static_cast<std::uint8_t>(f::ViewMode::gallery))
      v.panel().set_view_mode(static_cast<f::ViewMode>(saved.view_mode));
    // The home folder is the one root a start folder may lie in.
    if (home && inside_any_root({*home}, start_folder_))
      v.open_start_folder(start_folder_, fcx);
    else
      v.open_start_folder(saved.location, fcx, saved_filter.value_or(""));
  });
  ws.keep_subscription(cx.observe(*files_, [this](Workspace& ws_entity, const auto&, WorkspaceCx& wcx) {
    WorkspaceHost& ws = workspace_host(ws_entity);
    pump(ws, wcx);
    if (ws.mode() == WorkspaceMode::files) wcx.notify();
  }));
  // The saved preferences and the start of a quit reach the panel with the workspace's own
  // notification.
  ws.keep_subscription(cx.observe(cx.entity(), [this](Workspace& ws_entity, const auto&, WorkspaceCx& wcx) {
    WorkspaceHost& ws = workspace_host(ws_entity);
    pump(ws, wcx); }));
}

void FilesJoin::pump(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!files_) return;
  const auto now = f::ChangeBatch::Clock::now();
  if (folder_changes_)
    while (auto path = folder_changes_->recv_until(std::chrono::steady_clock::time_point{})) changes_.add(*path, now);
  auto batch = changes_.take_due(now);
  std::optional<std::vector<std::string>> watched;
  std::optional<f::FilesLocationEvent> event;
  std::vector<f::FilesPanelEvent> requests;
  // The panel follows the saved preferences each time they change.
  std::optional<std::pair<bool, bool>> preferences;
  if (const auto& saved = ws.preferences()) {
    const std::pair<bool, bool> current{saved->show_hidden_files, saved->preview_enabled};
    if (preferences_applied_ != current) preferences = preferences_applied_ = current;
  }
  const bool closing = ws.closing();
  f::ViewMode view_mode = f::ViewMode::columns;
  files_->update(cx.app(), [&](f::FilesView& v, glaze::Context<f::FilesView>& fcx) {
    view_mode = v.panel().view_mode();
    if (preferences) v.apply_preferences(preferences->first, preferences->second, fcx);
    if (closing && v.panel().open_request_pending()) v.shutdown(fcx);
    if (batch) v.changed_folders(*batch, fcx);
    watched = v.take_watch_set();
    event = v.take_state_event();
    requests = v.take_events();
  });
  if (watched)
    if (auto* watcher = folder_watcher()) watcher->post(std::move(*watched));
  // The retained state mirrors the panel: its folder is the one reopened at the next start, and
  // its favourites the ones shown then.
  // The view chosen is the one shown at the next start, so a change of it is saved like a draft:
  // a view picked just before a crash comes back too.
  bool retained_changed = false;
  if (ws.retained_files().view_mode != static_cast<std::uint8_t>(view_mode)) {
    ws.retained_files().view_mode = static_cast<std::uint8_t>(view_mode);
    retained_changed = true;
  }
  if (event && on_files_location(ws, *event, cx)) retained_changed = true;
  if (retained_changed && !closing) ws.schedule_draft_save(cx);
  namespace fe = f::files_panel_event;
  for (auto& request : requests) {
    if (auto* open = std::get_if<fe::OpenExternally>(&request)) cx.app().platform().open_with_system(open->path);
    // A text file opens whole in the document panel, which reads it again itself: the preview
    // may be cut short.
    else if (auto* edit = std::get_if<fe::EditDocument>(&request))
      ws.open_previewed_document(edit->path, std::move(edit->text), edit->truncated, cx);
    else if (std::holds_alternative<fe::CopyFile>(request))
      ws.set_notice("Native file copying is unavailable on this platform", cx);
  }
}

// The retained state mirrors the panel's folder, filter and favourites; true when it changed.
bool FilesJoin::on_files_location(WorkspaceHost& ws, const f::FilesLocationEvent& event, WorkspaceCx& cx) {
  auto& retained = ws.retained_files();
  auto filter = event.filter_text.empty() ? std::nullopt : std::optional<std::string>(event.filter_text);
  const bool changed = (event.location && retained.location != event.location) ||
                       ws.retained_search().folder_filter != filter || retained.favorites != event.favorites ||
                       retained.favorites_curated != event.favorites_curated;
  if (event.location) retained.location = event.location;
  ws.retained_search().folder_filter = std::move(filter);
  retained.favorites = event.favorites;
  retained.favorites_curated = event.favorites_curated;
  show_folder_state(ws, event, cx);
  // The bar's new text is a draft to save like the others.
  return show_folder_in_bar(ws, event, cx) || changed;
}

// While the user browses folders, the Files view says how its folder stands where the user
// looks: in the Search bar the folder's failure (or nothing once it has none), in front the
// panel's own status ("Opening folder…", "Folder unavailable"); a failure is said either way.
void FilesJoin::show_folder_state(WorkspaceHost& ws, const f::FilesLocationEvent& event, WorkspaceCx& cx) {
  if (ws.closing() || !folder_scope(ws)) return;
  if (ws.mode() == WorkspaceMode::files) {
    const std::string& said = ws.presentation() <= kResultsPresentation ? event.error.value_or("") : event.status_text;
    if (said.empty()) ws.clear_notice(cx);
    else ws.set_notice(said, cx);
  }
  if (event.error) ws.set_notice(*event.error, cx);
}

// While the user browses folders the Search bar names the folder shown, as its draft; true when
// the draft changed.
bool FilesJoin::show_folder_in_bar(WorkspaceHost& ws, const f::FilesLocationEvent& event, WorkspaceCx& cx) {
  if (!event.location || !folder_scope(ws)) return false;
  // A folder name need not be UTF-8 (an old archive's Latin-1 name): the bar shows it with its
  // stray bytes replaced, as a draft that can be saved must be text.
  const std::string folder = replace_invalid_utf8(*event.location);
  Draft* kept = ws.composer_draft(WorkspaceMode::files);
  if (!kept || kept->text == folder) return false;
  glaze::Entity<input::TextInput> field = ws.composer(WorkspaceMode::files);
  // An input method's composition in the bar is the user's: the folder's text waits for the
  // next report.
  if (field.read(cx.app()).is_composing()) return false;
  route_mode_draft(*kept, WorkspaceMode::files, folder);
  bar_folder_text_ = folder;
  field.update(cx.app(), [&](input::TextInput& input, glaze::Context<input::TextInput>& field_cx) {
    if (input.text() != kept->text) input.set_text(kept->text, field_cx);
  });
  return true;
}

bool FilesJoin::names_folder_shown(const WorkspaceHost& ws, std::string_view text) const {
  return folder_scope(ws) && !bar_folder_text_.empty() && text == bar_folder_text_;
}

std::optional<std::optional<std::string>> FilesJoin::route_control(WorkspaceHost& ws, std::string_view command,
                                                                   WorkspaceCx& cx) {
  const bool ours = command.starts_with("files-preview-") || command.starts_with("files-sort-") ||
                    command.starts_with("files-filter-") || command.starts_with("files-view-") ||
                    command.starts_with("files-details-") || command.starts_with("files-gallery-") ||
                    command.starts_with("files-row:");
  if (!ours) return std::nullopt;
  // A row's press from assistive technology selects it, or says the row is gone.
  if (command.starts_with("files-row:")) {
    if (!files_ || !file_browser_active(ws)) return std::optional<std::string>(std::string(kNotConnected));
    std::optional<std::string> refused;
    files_->update(cx.app(), [&](f::FilesView& v, glaze::Context<f::FilesView>& fcx) { refused = v.activate_row(command, fcx); });
    pump(ws, cx);
    return refused;
  }
  constexpr std::string_view kForwarded[] = {
      "files-preview-toggle", "files-preview-metadata", "files-preview-edit", "files-preview-open",
      "files-preview-copy",   "files-preview-play",     "files-preview-previous", "files-preview-next",
      "files-sort-menu",      "files-sort-name",        "files-sort-modified",    "files-sort-size",
      "files-filter-pdf",     "files-filter-png",       "files-filter-jpg",
      // The footer's views, details and tile sizes, pressed as a click would.
      "files-view-columns",   "files-view-list",        "files-view-gallery",     "files-details-kind",
      "files-details-modified", "files-details-size",   "files-gallery-larger",   "files-gallery-smaller",
      // The details' Add tag, pressed by assistive technology.
      "files-details-tag-add"};
  const bool known = std::find(std::begin(kForwarded), std::end(kForwarded), command) != std::end(kForwarded);
  // The panel takes commands while its folder view is the view in front.
  if (!known || !files_ || !file_browser_active(ws)) return std::optional<std::string>(std::string(kNotConnected));
  files_->update(cx.app(), [&](f::FilesView& v, glaze::Context<f::FilesView>& fcx) { v.activate_control(command, fcx); });
  pump(ws, cx);
  return std::optional<std::string>();
}

std::optional<std::string> FilesJoin::select_finder_row(WorkspaceHost& ws, const std::string& verb, glaze::Window& window,
                                                        WorkspaceCx& cx) {
  if (!files_) return std::string(f::kStaleRow);
  std::optional<std::string> refused;
  files_->update(cx.app(), [&](f::FilesView& v, glaze::Context<f::FilesView>& fcx) {
    refused = v.select_finder_row(verb, window, fcx);
  });
  pump(ws, cx);
  return refused;
}

namespace {

// The browse checks as this workspace answers them, and the hand-over to the Files panel. The
// workspace and its context are set for the one update that handles a request.
class FilesBrowse final : public shell_tasks::BrowseWorkspace {
 public:
  // The join lives as long as the workspace whose updates set the other two.
  FilesJoin* join = nullptr;
  WorkspaceHost* workspace = nullptr;
  WorkspaceCx* cx = nullptr;
  std::weak_ptr<shell_tasks::BrowseRequests> requests;

  bool closing() override { return workspace->closing(); }
  // A surface shown over the view or the mode chooser (this workspace asks no native prompt).
  bool modal_open() override { return workspace->join_over_view() != nullptr || workspace->mode_chooser_open(); }
  bool filesystem_enabled() override {
    const auto& settings = workspace->workspace_settings();
    return settings && settings->filesystem_enabled;
  }
  // A recovery being applied, or a document with unsaved edits, a pending open or a recovery
  // check: a folder opened now would take the view from under it.
  bool document_unsaved() override {
    return workspace->document_unfinished(cx->app());
  }
  void show_folder_browsing() override { join->set_search_scope(*workspace, true, *cx); }
  void open_folder(std::uint64_t sequence, const std::string& directory) override {
    auto reply = [weak = requests, sequence](f::OpenOutcome outcome) {
      auto owner = weak.lock();
      if (!owner) return;
      if (outcome) owner->folder_open_finished(sequence, std::move(*outcome));
      else owner->folder_open_finished(sequence, launcher_control::BrowseFailure{std::move(outcome.error()), false});
    };
    join->open_request(*workspace, directory, std::move(reply), *cx);
  }
};

struct FilesBrowser {
  std::shared_ptr<FilesBrowse> checks = std::make_shared<FilesBrowse>();
  std::shared_ptr<shell_tasks::BrowseRequests> requests = std::make_shared<shell_tasks::BrowseRequests>(*checks);
};

}  // namespace

std::function<bool(glaze::App&, launcher_control::FilesBrowseRequest)> FilesJoin::browse_delivery(WorkspaceCx& cx) {
  auto browser = std::make_shared<FilesBrowser>();
  browser->checks->requests = browser->requests;
  browser->checks->join = this;
  return [weak = cx.weak_entity(), browser](glaze::App& app, launcher_control::FilesBrowseRequest request) {
    return weak.update(app, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
      WorkspaceHost& ws = workspace_host(ws_entity);
      browser->checks->workspace = &ws;
      browser->checks->cx = &wcx;
      browser->requests->handle(std::move(request));
      browser->checks->workspace = nullptr;
      browser->checks->cx = nullptr;
    }).has_value();
  };
}

bool FilesJoin::finder_in_front(const WorkspaceHost& ws) const { return files_ && file_browser_active(ws) && !ws.join_over_view(); }

std::pair<std::optional<std::uint8_t>, WorkspaceMode> effective_presentation(const WorkspaceHost& ws) {
  const bool covered = ws.join_over_view() != nullptr || ws.mode_chooser_open() || ws.closing();
  return {covered ? std::nullopt : std::optional<std::uint8_t>(ws.presentation()), ws.mode()};
}

bool file_browser_active(const WorkspaceHost& ws) {
  const auto [presentation, mode] = effective_presentation(ws);
  return presentation && *presentation >= kWorkspacePresentation && mode == WorkspaceMode::files && folder_scope(ws) &&
         !ws.document_shown();
}

bool search_folder_scope(const WorkspaceHost& ws) { return folder_scope(ws); }

void FilesJoin::show_browsing(WorkspaceHost& ws, const std::string& folder, WorkspaceCx& cx) {
  // The folders are drawn only while Search is limited to a folder: a folder opened from
  // elsewhere limits it to that folder, the Search bar's query kept for the whole catalogue.
  if (!folder_scope(ws)) limit_search(ws, folder, cx);
  ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
}

void FilesJoin::open_request(WorkspaceHost& ws, const std::string& directory, FilesOpenReply reply, WorkspaceCx& cx) {
  if (!files_) {
    reply(std::unexpected(std::string(f::kShuttingDown)));
    return;
  }
  files_->update(cx.app(), [&](f::FilesView& v, glaze::Context<f::FilesView>& fcx) {
    v.begin_open_request(directory, std::move(reply), nullptr, fcx);
  });
  pump(ws, cx);
}

bool FilesJoin::show_file(WorkspaceHost& ws, const std::string& file, std::string notice, WorkspaceCx& cx) {
  if (!files_) return false;
  files_->update(cx.app(), [&](f::FilesView& v, glaze::Context<f::FilesView>& fcx) {
    v.show_file(file, fcx);
    v.panel().set_notice(std::move(notice));
  });
  pump(ws, cx);
  show_browsing(ws, std::filesystem::path(file).parent_path().string(), cx);
  return true;
}

void FilesJoin::present(WorkspaceHost& ws, const workspace_view::ViewState& state, WorkspaceCx& cx) {
  if (!files_ || ws.mode() != WorkspaceMode::files) return;
  const auto& panel = files_->read(cx.app()).panel();
  // A filter that holds text narrows the listing: its bar stays in sight, so that the user sees
  // why (text routed to Files is staged there even when the footer band is put away).
  const bool filter_bar = state.footer_shown || !panel.filter_text().empty();
  if (panel.sidebar_visible() == state.sidebar_shown && panel.footer_visible() == filter_bar) return;
  files_->update(cx.app(), [&](f::FilesView& v, glaze::Context<f::FilesView>& fcx) {
    v.panel().set_chrome(state.sidebar_shown, filter_bar);
    fcx.notify();
  });
}

std::optional<SurfaceDraw> FilesJoin::render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  // Without a folder scope the Search view shows the catalogue's results in its place.
  if (!files_ || ws.mode() != WorkspaceMode::files || !folder_scope(ws)) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  files_->update(cx.app(), [&](f::FilesView& v, glaze::Context<f::FilesView>& fcx) {
    v.set_appearance(dark, palette, fcx);
    v.set_semantic_scene(ws.semantic_scene());
    out = v.render(window, fcx);
  });
  // The panel learns the size of the slot it is given here.
  out = f::in_reported_slot(std::move(out), files_->downgrade());
  // The Search composer stays above the folders.
  return SurfaceDraw{std::move(out), true};
}

void FilesJoin::mode_entered(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!files_ || !file_browser_active(ws)) return;
  // The keys browse the folders once the panel is on screen.
  ws.move_focus(files_->read(cx.app()).focus_id(), cx);
}

std::optional<std::string> FilesJoin::files_folder_text(const glaze::App& app) const {
  if (!files_) return std::nullopt;
  return files_->read(app).panel().location();
}

std::optional<std::string> FilesJoin::selected_path(const glaze::App& app) const {
  if (!files_) return std::nullopt;
  if (const auto* entry = files_->read(app).panel().selected_entry()) return entry->path;
  return std::nullopt;
}

bool FilesJoin::focus_filter(glaze::Window& window, glaze::App& app) const {
  if (!files_) return false;
  files_->read(app).focus_filter(window, app);
  return true;
}

void FilesJoin::receive_places(std::vector<std::string> places, glaze::App& app) {
  if (!files_) return;
  files_->update(app, [&](f::FilesView& v, glaze::Context<f::FilesView>&) { v.panel().receive_places(std::move(places)); });
}

std::optional<std::vector<std::string>> FilesJoin::places(const glaze::App& app) const {
  if (!files_) return std::nullopt;
  return files_->read(app).panel().places();
}

void FilesJoin::limit_search(WorkspaceHost& ws, const std::optional<std::string>& directory, WorkspaceCx& cx) {
  // The scope left keeps its query for the next time it is searched: the Search bar's when a
  // folder is searched, the folders filter's when the whole catalogue is again.
  if (directory) {
    const std::string bar(ws.composer(WorkspaceMode::files).read(cx.app()).text());
    const Draft* kept = ws.composer_draft(WorkspaceMode::files);
    retained::enter_folder_scope(ws.retained_search(), kept && kept->text == bar ? *kept : Draft::with_text(bar),
                                 *directory);
  } else {
    retained::leave_folder_scope(ws.retained_search(),
                                 Draft::with_text(files_ ? files_->read(cx.app()).panel().filter_text() : std::string()));
  }
  ws.schedule_draft_save(cx);
  if (const auto& catalogue = ws.catalogue_panel())
    catalogue->update(cx.app(), [&](catalogue::CataloguePanel& p, glaze::Context<catalogue::CataloguePanel>& pcx) {
      p.set_directory_scope(directory, pcx);
    });
}

void FilesJoin::set_search_scope(WorkspaceHost& ws, bool folder, WorkspaceCx& cx) {
  std::optional<std::string> directory;
  if (folder) directory = files_folder_text(cx.app());
  // The query the user typed, taken before the folder shown can write its own text into the bar.
  const std::string query(ws.composer(WorkspaceMode::files).read(cx.app()).text());
  limit_search(ws, directory, cx);
  // The whole catalogue is searched for the bar's text again.
  if (!folder)
    if (const auto& catalogue = ws.catalogue_panel())
      catalogue->update(cx.app(), [&](catalogue::CataloguePanel& p, glaze::Context<catalogue::CataloguePanel>& pcx) {
        p.set_query(query, pcx);
      });
  ws.leave_document_preview(kWorkspacePresentation, cx);
  // A bar that still names the folder browsed last holds no query to filter by.
  if (folder) (void)stage_filter(ws, query == bar_folder_text_ ? std::string() : query, cx);
  else if (files_ && file_browser_active(ws))
    if (auto filter = files_->read(cx.app()).filter_focus_id(cx.app())) ws.move_focus(*filter, cx);
  cx.notify();
}

bool FilesJoin::stage_filter(WorkspaceHost& ws, const std::string& text, WorkspaceCx& cx) {
  if (!files_ || !file_browser_active(ws)) return false;
  files_->update(cx.app(), [&](f::FilesView& v, glaze::Context<f::FilesView>& fcx) {
    v.panel().set_filter(text);
    v.settle(fcx);
  });
  pump(ws, cx);
  if (auto filter = files_->read(cx.app()).filter_focus_id(cx.app())) ws.move_focus(*filter, cx);
  return true;
}

bool FilesJoin::place_filter(WorkspaceHost& ws, const std::string& text, WorkspaceCx& cx) {
  if (!files_ || !file_browser_active(ws)) return false;
  files_->update(cx.app(), [&](f::FilesView& v, glaze::Context<f::FilesView>& fcx) {
    v.panel().set_filter(text);
    v.settle(fcx);
  });
  pump(ws, cx);
  return true;
}

std::optional<std::string> FilesJoin::member(const glaze::App& app, bool folder_scope) const {
  if (!files_) return std::nullopt;
  const auto& panel = files_->read(app).panel();
  json::Writer w;
  const auto optional_string = [&](const std::optional<std::string>& value) {
    if (value) w.string(*value);
    else w.null();
  };
  w.begin_object();
  const auto& state = panel.last_state();
  w.key("active_scope"), w.string(folder_scope ? "current_folder" : "full_catalogue");
  w.key("location"), optional_string(panel.location());
  w.key("active_column"), w.unsigned_integer(panel.active_column());
  w.key("filter"), w.string(panel.filter_text());
  w.key("favorites");
  w.begin_array();
  for (const auto& fav : panel.favorites()) w.string(fav);
  w.end_array();
  w.key("preview_visible"), w.boolean(panel.preview_shown());
  w.key("preview_expanded"), w.boolean(panel.expanded_preview_active());
  w.key("status"), w.string(panel.status_text());
  w.key("columns");
  w.begin_array();
  for (const auto& c : panel.columns()) {
    w.begin_object();
    w.key("id"), w.unsigned_integer(c.id);
    w.key("path"), w.string(c.path);
    w.key("selected"), optional_string(c.selection);
    w.key("loading"), w.boolean(c.loading);
    w.key("error"), optional_string(c.error);
    w.key("entries"), w.unsigned_integer(c.rows->size());
    w.key("visible"), w.unsigned_integer(c.visible_count());
    w.end_object();
  }
  w.end_array();
  // Beyond the receipt's shared members: what the Files window's own checks read.
  w.key("selected_path"), optional_string(state ? state->selected_path : std::nullopt);
  w.key("error"), optional_string(state ? state->error : std::nullopt);
  w.key("notice"), optional_string(panel.notice());
  const auto active = panel.active_column();
  w.key("sort"), w.unsigned_integer(active < panel.columns().size() ? panel.columns()[active].sort_key : 0);
  constexpr std::string_view kViewNames[] = {"columns", "list", "gallery"};
  w.key("view_mode"), w.string(kViewNames[static_cast<std::size_t>(panel.view_mode())]);
  w.key("preview_path"), optional_string(panel.preview_path());
  std::optional<std::string> kind;
  std::uint64_t pages = 0;
  if (const auto& preview = panel.preview()) {
    constexpr std::string_view kKinds[] = {"audio", "text", "image", "video", "pdf", "binary"};
    kind = std::string(kKinds[preview->index()]);
    if (const auto* pdf = std::get_if<f::PdfFilePreview>(&*preview))
      if (const auto* page = std::get_if<std::shared_ptr<const halvo::files::PdfPreview>>(&pdf->page); page && *page)
        pages = (*page)->pages;
  } else if (panel.preview_loading()) {
    kind = "loading";
  }
  w.key("preview_kind"), optional_string(kind);
  w.key("preview_message"), optional_string(panel.preview_message());
  w.key("pdf_page"), w.unsigned_integer(panel.pdf_page());
  w.key("pdf_pages"), w.unsigned_integer(pages);
  w.key("favorites_curated"), w.boolean(panel.favorites_curated());
  w.key("entries");
  w.begin_array();
  if (const auto* column = panel.active())
    for (std::size_t i = 0; i < column->visible_count() && i < kFilesReceiptEntryLimit; ++i) w.string(column->visible_entry(i).name);
  w.end_array();
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) return std::nullopt;
  return *text;
}

// ---- the document views' events

namespace {
template <class... F>
struct FilesVisitor : F... {
  using F::operator()...;
};
}  // namespace

void handle_files_event(const FilesEvent& event, DocumentPanelHandle& panel, FilesEventHost& host) {
  namespace e = files_event;
  std::visit(FilesVisitor{
                 [&](const e::CloseDocument&) { host.close_document(); },
                 [&](const e::CopyDocumentText&) {
                   if (auto text = panel.editor_text()) host.write_clipboard(std::move(*text));
                 },
                 [&](const e::AskAboutView&) {
                   if (auto refused = host.ask_about_view()) host.show_status(std::move(*refused));
                 },
                 [&](const e::ToggleFileSettings&) {
                   if (!panel.closing() && panel.has_document()) panel.toggle_file_settings();
                 },
                 [&](const e::CopyPath& copy) { host.write_clipboard(copy.path.string()); },
                 [&](const e::RevealPath& reveal) { host.reveal_path(reveal.path); },
                 [&](const e::OpenWithSystem& open) { host.open_with_system(open.path); },
                 [&](const e::OpenLinkedNote& link) {
                   // A plain document has no note owner; its links are not notes to open.
                   if (auto owner = panel.note_owner()) host.open_document(link.path, link.heading, std::move(owner));
                 },
             },
             event);
}

void FilesJoin::accessibility_targets(WorkspaceHost& ws, workspace_view::RoutingContext& context, glaze::Window& window,
                                      WorkspaceCx& cx) {
  // The Files filter edits the folders shown; while they are not in front it takes nothing.
  context.text_field = [this, &ws, next = std::move(context.text_field)](
                           const std::string& id, const accessibility::ActionRequest& r,
                           std::string_view missing) -> std::optional<std::string> {
    if (id == ui::files::kFilterIdentity && !finder_in_front(ws)) return std::string(workspace_view::kFinderInactive);
    return next(id, r, missing);
  };
  context.finder_row = [this, &ws, &window, &cx](const workspace_view::CapturedTarget& t,
                                                 const accessibility::ActionRequest&) -> std::optional<std::string> {
    const auto* verb = t.action ? std::get_if<std::string>(&t.action->payload) : nullptr;
    if (!verb) return std::string(ui::files::kStaleRow);
    return select_finder_row(ws, *verb, window, cx);
  };
}

// The expanded Files mode shows the folder browser: its highlighted row is the selection, in
// place of the Search view's.
void FilesJoin::view_contents(const WorkspaceHost&, ViewContents& contents, glaze::App& app) const {
  if (!contents.document_shown && files_) contents.selected_path = selected_path(app);
}

void FilesJoin::state_receipt(const WorkspaceHost& ws, workspace_view::ReceiptInputs& in, const glaze::App& app) const {
  const auto& catalogue = ws.catalogue_panel();
  in.files_json = member(app, catalogue && catalogue->read(app).directory_scope().has_value());
}

}  // namespace halvo::workspace
