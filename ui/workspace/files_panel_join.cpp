// The Files panel inside the workspace: built with it together with the folder watcher, handed
// the watcher's reports (coalesced) and the watch list back, woken only when a report arrives or
// a batch is due, drawn as the Search mode's workspace presentation, focused when that
// presentation opens, and written into the state receipt.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>

#include "foundation/json/writer.h"
#include "ui/shell_tasks/browse_requests.h"
#include "ui/shell_tasks/main_thread_wake.h"
#include "ui/workspace/file_browser.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace files_join {
// Entry names of the active column the receipt carries at most.
constexpr std::size_t kFilesReceiptEntryLimit = 500;

// Wakes the Files pump on the main thread when the folder watcher reports (from its thread) and
// when an open batch of reports is due; nothing runs while nothing is pending.
class FilesWake : public std::enable_shared_from_this<FilesWake> {
 public:
  using Clock = ui::files::ChangeBatch::Clock;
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

}  // namespace files_join
using files_join::kFilesReceiptEntryLimit;

void Workspace::start_files_panel(glaze::Context<Workspace>& cx) {
  auto wake = files_join::FilesWake::make(
      cx.app().to_async(), [weak = cx.weak_entity()](glaze::App& app) {
        std::optional<files_join::FilesWake::Clock::time_point> due;
        (void)weak.update(app, [&](Workspace& ws, glaze::Context<Workspace>& wcx) {
          ws.pump_files(wcx);
          due = ws.files_changes_.deadline();
        });
        return due;
      });
  // The folder watcher of the Files step: its reports wait on the Files panel's change channel
  // and wake the pump.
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
      service_notices_.push_back(watcher.error().message);
      folder_watch_ = watcher.error().message;
    }
  }
  std::optional<std::string> home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') home = std::string(h);
  files_ = cx.app().new_entity<ui::files::FilesView>(
      [&](glaze::Context<ui::files::FilesView>& fcx) { return ui::files::FilesView::create(home, fcx); });
  const auto saved = state_.search.files;
  // The details pane reads and edits the catalogue the workspace runs, or says why there is none.
  ui::files::CatalogueLocation location = std::unexpected(std::string(ui::files::kNoCatalogue));
  std::shared_ptr<catalogue_service::CatalogueService> service;
  if (auto* services = std::get_if<std::unique_ptr<CatalogueServices>>(&catalogue_); services && *services) {
    location = (*services)->database_path().string();
    service = (*services)->service();
  } else if (auto* failure = std::get_if<std::string>(&catalogue_)) {
    location = std::unexpected(*failure);
  }
  files_->update(cx.app(), [&](ui::files::FilesView& v, glaze::Context<ui::files::FilesView>& fcx) {
    v.panel().set_catalogue_location(std::move(location));
    v.panel().set_catalogue_service(std::move(service));
    v.restore_favorites(saved.favorites, saved.favorites_curated, fcx);
    v.restore_sort_keys({saved.sort_keys.begin(), saved.sort_keys.end()}, fcx);
    v.open_start_folder(saved.location, fcx);
  });
  subscriptions_.push_back(cx.observe(*files_, [](Workspace& ws, const auto&, glaze::Context<Workspace>& wcx) {
    ws.pump_files(wcx);
    if (ws.mode_ == WorkspaceMode::files) wcx.notify();
  }));
  // The saved preferences and the start of a quit reach the panel with the workspace's own
  // notification.
  subscriptions_.push_back(cx.observe(cx.entity(), [](Workspace& ws, const auto&, glaze::Context<Workspace>& wcx) {
    ws.pump_files(wcx);
  }));
}

void Workspace::pump_files(glaze::Context<Workspace>& cx) {
  if (!files_) return;
  const auto now = ui::files::ChangeBatch::Clock::now();
  if (folder_changes_)
    while (auto path = folder_changes_->recv_until(std::chrono::steady_clock::time_point{})) files_changes_.add(*path, now);
  auto batch = files_changes_.take_due(now);
  std::optional<std::vector<std::string>> watched;
  std::optional<ui::files::FilesPanelStateEvent> event;
  std::vector<ui::files::FilesPanelEvent> requests;
  // The panel follows the saved preferences each time they change.
  std::optional<std::pair<bool, bool>> preferences;
  if (preferences_) {
    const std::pair<bool, bool> now{preferences_->show_hidden_files, preferences_->preview_enabled};
    if (files_preferences_applied_ != now) preferences = files_preferences_applied_ = now;
  }
  files_->update(cx.app(), [&](ui::files::FilesView& v, glaze::Context<ui::files::FilesView>& fcx) {
    if (preferences) v.apply_preferences(preferences->first, preferences->second, fcx);
    if (closing() && v.panel().open_request_pending()) v.shutdown(fcx);
    if (batch) v.changed_folders(*batch, fcx);
    watched = v.take_watch_set();
    event = v.take_state_event();
    requests = v.take_events();
  });
  if (watched)
    if (auto* watcher = folder_watcher()) watcher->post(std::move(*watched));
  // The domain state mirrors the panel: its folder is the one reopened at the next start, and
  // its favourites the ones shown then.
  if (event) {
    if (event->location) state_.search.files.location = event->location;
    state_.search.files.favorites = event->favorites;
    state_.search.files.favorites_curated = event->favorites_curated;
    state_.search.files.sort_keys = {event->folder_sort_keys.begin(), event->folder_sort_keys.end()};
  }
  namespace fe = ui::files::files_panel_event;
  for (auto& request : requests) {
    if (auto* open = std::get_if<fe::OpenExternally>(&request)) cx.app().platform().open_with_system(open->path);
    // A text file opens whole in the document panel, which reads it again itself: the preview
    // may be cut short.
    else if (auto* edit = std::get_if<fe::EditDocument>(&request)) open_document(edit->path, nullptr, std::nullopt, cx);
    else if (std::holds_alternative<fe::CopyFile>(request))
      set_notice("Native file copying is unavailable on this platform", cx);
  }
}

std::optional<std::optional<std::string>> Workspace::route_files_control(std::string_view command,
                                                                         glaze::Context<Workspace>& cx) {
  const bool ours = command.starts_with("files-preview-") || command.starts_with("files-sort-") ||
                    command.starts_with("files-filter-") || command.starts_with("files-view-") ||
                    command.starts_with("files-details-") || command.starts_with("files-gallery-") ||
                    command.starts_with("files-row:");
  if (!ours) return std::nullopt;
  // A row's press from assistive technology selects it, or says the row is gone.
  if (command.starts_with("files-row:")) {
    if (!files_ || mode_ != WorkspaceMode::files || presentation_ < kWorkspacePresentation)
      return std::optional<std::string>(std::string(kNotConnected));
    std::optional<std::string> refused;
    files_->update(cx.app(), [&](ui::files::FilesView& v, glaze::Context<ui::files::FilesView>& fcx) {
      refused = v.activate_row(command, fcx);
    });
    pump_files(cx);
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
  if (!known || !files_ || !file_browser_active(*this))
    return std::optional<std::string>(std::string(kNotConnected));
  files_->update(cx.app(), [&](ui::files::FilesView& v, glaze::Context<ui::files::FilesView>& fcx) {
    v.activate_control(command, fcx);
  });
  pump_files(cx);
  return std::optional<std::string>();
}

namespace files_join {

// The browse checks as this workspace answers them, and the hand-over to the Files panel. The
// workspace and its context are set for the one update that handles a request.
class FilesBrowse final : public shell_tasks::BrowseWorkspace {
 public:
  Workspace* workspace = nullptr;
  glaze::Context<Workspace>* cx = nullptr;
  std::weak_ptr<shell_tasks::BrowseRequests> requests;

  bool closing() override { return workspace->closing(); }
  // No auxiliary surface or native prompt is part of this build: the mode chooser is the modal.
  bool modal_open() override { return workspace->mode_chooser_open(); }
  bool filesystem_enabled() override {
    const auto& settings = workspace->join<SettingsJoin>().events().workspace_settings;
    return settings && settings->filesystem_enabled;
  }
  // No document panel holds edits in this build.
  bool document_unsaved() override { return false; }
  void show_folder_browsing() override { workspace->show_files_browsing(*cx); }
  void open_folder(std::uint64_t sequence, const std::string& directory) override {
    auto reply = [weak = requests, sequence](ui::files::OpenOutcome outcome) {
      auto owner = weak.lock();
      if (!owner) return;
      if (outcome) owner->folder_open_finished(sequence, std::move(*outcome));
      else owner->folder_open_finished(sequence, launcher_control::BrowseFailure{std::move(outcome.error()), false});
    };
    workspace->open_files_request(directory, std::move(reply), *cx);
  }
};

struct FilesBrowser {
  std::shared_ptr<FilesBrowse> checks = std::make_shared<FilesBrowse>();
  std::shared_ptr<shell_tasks::BrowseRequests> requests = std::make_shared<shell_tasks::BrowseRequests>(*checks);
};

}  // namespace files_join

std::function<bool(glaze::App&, launcher_control::FilesBrowseRequest)> Workspace::files_browse_delivery(
    glaze::Context<Workspace>& cx) {
  auto browser = std::make_shared<files_join::FilesBrowser>();
  browser->checks->requests = browser->requests;
  return [weak = cx.weak_entity(), browser](glaze::App& app, launcher_control::FilesBrowseRequest request) {
    return weak.update(app, [&](Workspace& ws, glaze::Context<Workspace>& wcx) {
      browser->checks->workspace = &ws;
      browser->checks->cx = &wcx;
      browser->requests->handle(std::move(request));
      browser->checks->workspace = nullptr;
      browser->checks->cx = nullptr;
    }).has_value();
  };
}

bool file_browser_active(const Workspace& ws) {
  return ws.presentation() >= kWorkspacePresentation && !ws.mode_chooser_open() && !ws.closing() &&
         ws.mode() == WorkspaceMode::files && !ws.document_shown();
}

void Workspace::show_files_browsing(glaze::Context<Workspace>& cx) {
  set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
}

void Workspace::open_files_request(const std::string& directory, ui::files::OpenReply reply,
                                   glaze::Context<Workspace>& cx) {
  if (!files_) {
    reply(std::unexpected(std::string(ui::files::kShuttingDown)));
    return;
  }
  files_->update(cx.app(), [&](ui::files::FilesView& v, glaze::Context<ui::files::FilesView>& fcx) {
    v.begin_open_request(directory, std::move(reply), nullptr, fcx);
  });
  pump_files(cx);
}

glaze::AnyElement Workspace::render_files_panel(glaze::Window& window, glaze::Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  files_->update(cx.app(), [&](ui::files::FilesView& v, glaze::Context<ui::files::FilesView>& fcx) {
    v.set_appearance(dark, palette, fcx);
    v.set_semantic_scene(semantic_scene_);
    out = v.render(window, fcx);
  });
  return out;
}

void Workspace::present_files(glaze::Context<Workspace>& cx) {
  if (!files_ || mode_ != WorkspaceMode::files || presentation_ < kWorkspacePresentation) return;
  // The keys browse the folders once the panel is on screen.
  move_focus(files_->read(cx.app()).focus_id(), cx);
}

std::optional<std::string> Workspace::files_member(const glaze::App& app) const {
  if (!files_) return std::nullopt;
  const auto& panel = files_->read(app).panel();
  json::Writer w;
  const auto optional_string = [&](const std::optional<std::string>& value) {
    if (value) w.string(*value);
    else w.null();
  };
  w.begin_object();
  const auto& state = panel.last_state();
  w.key("location"), optional_string(panel.location());
  w.key("selected_path"), optional_string(state ? state->selected_path : std::nullopt);
  w.key("filter_text"), w.string(panel.filter_text());
  w.key("status_text"), w.string(panel.status_text());
  w.key("error"), optional_string(state ? state->error : std::nullopt);
  w.key("notice"), optional_string(panel.notice());
  w.key("active_column"), w.unsigned_integer(panel.active_column());
  const auto active = panel.active_column();
  w.key("sort"), w.unsigned_integer(active < panel.columns().size() ? panel.columns()[active].sort_key : 0);
  w.key("columns");
  w.begin_array();
  for (const auto& c : panel.columns()) w.string(c.path);
  w.end_array();
  constexpr std::string_view kViewNames[] = {"columns", "list", "gallery"};
  w.key("view_mode"), w.string(kViewNames[static_cast<std::size_t>(panel.view_mode())]);
  w.key("preview_shown"), w.boolean(panel.preview_shown());
  w.key("preview_expanded"), w.boolean(panel.expanded_preview_active());
  w.key("preview_path"), optional_string(panel.preview_path());
  std::optional<std::string> kind;
  std::uint64_t pages = 0;
  if (const auto& preview = panel.preview()) {
    constexpr std::string_view kKinds[] = {"audio", "text", "image", "video", "pdf", "binary"};
    kind = std::string(kKinds[preview->index()]);
    if (const auto* pdf = std::get_if<ui::files::PdfFilePreview>(&*preview))
      if (const auto* page = std::get_if<std::shared_ptr<const halvo::files::PdfPreview>>(&pdf->page); page && *page)
        pages = (*page)->pages;
  } else if (panel.preview_loading()) {
    kind = "loading";
  }
  w.key("preview_kind"), optional_string(kind);
  w.key("preview_message"), optional_string(panel.preview_message());
  w.key("pdf_page"), w.unsigned_integer(panel.pdf_page());
  w.key("pdf_pages"), w.unsigned_integer(pages);
  w.key("favorites");
  w.begin_array();
  for (const auto& f : panel.favorites()) w.string(f);
  w.end_array();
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

}  // namespace halvo::workspace
