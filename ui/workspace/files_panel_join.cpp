// The Files panel inside the workspace: built with it, handed the folder watcher's reports
// (coalesced) and the watch list back, drawn as the Search mode's workspace presentation,
// focused when that presentation opens, and written into the state receipt.

#include <cstdlib>

#include "foundation/json/writer.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace files_join {
// How often the join looks at the watcher's channel; the batches themselves wait 120 ms.
constexpr auto kFilesPumpInterval = std::chrono::milliseconds(20);
// Entry names of the active column the receipt carries at most.
constexpr std::size_t kFilesReceiptEntryLimit = 500;
}  // namespace files_join
using files_join::kFilesPumpInterval;
using files_join::kFilesReceiptEntryLimit;

void Workspace::start_files_panel(glaze::Context<Workspace>& cx) {
  std::optional<std::string> home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') home = std::string(h);
  files_ = cx.app().new_entity<ui::files::FilesView>(
      [&](glaze::Context<ui::files::FilesView>& fcx) { return ui::files::FilesView::create(home, fcx); });
  const auto saved = state_.search.files.location;
  files_->update(cx.app(), [&](ui::files::FilesView& v, glaze::Context<ui::files::FilesView>& fcx) {
    v.open_start_folder(saved, fcx);
  });
  subscriptions_.push_back(cx.observe(*files_, [](Workspace& ws, const auto&, glaze::Context<Workspace>& wcx) {
    ws.pump_files(wcx);
    if (ws.mode_ == WorkspaceMode::files) wcx.notify();
  }));
  auto background = cx.app().background_executor();
  tasks_.push_back(cx.spawn([background](glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) -> glaze::Future<void> {
    for (;;) {
      co_await background.timer(kFilesPumpInterval);
      bool alive = false;
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](Workspace& ws, glaze::Context<Workspace>& wcx) {
          alive = true;
          ws.pump_files(wcx);
        });
      });
      if (!alive) co_return;
    }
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
  files_->update(cx.app(), [&](ui::files::FilesView& v, glaze::Context<ui::files::FilesView>& fcx) {
    if (closing() && v.panel().open_request_pending()) v.shutdown(fcx);
    if (batch) v.changed_folders(*batch, fcx);
    watched = v.take_watch_set();
    event = v.take_state_event();
  });
  if (watched)
    if (auto* watcher = folder_watcher()) watcher->post(std::move(*watched));
  // The domain state mirrors the panel: its folder is the one reopened at the next start.
  if (event && event->location) state_.search.files.location = event->location;
}

glaze::AnyElement Workspace::render_files_panel(glaze::Window& window, glaze::Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  files_->update(cx.app(), [&](ui::files::FilesView& v, glaze::Context<ui::files::FilesView>& fcx) {
    v.set_appearance(dark, palette, fcx);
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
  w.key("columns");
  w.begin_array();
  for (const auto& c : panel.columns()) w.string(c.path);
  w.end_array();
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
