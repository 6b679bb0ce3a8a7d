#include "ui/workspace/joins/multi_tool.h"

#include "glaze/elements/div.h"
#include "platform/accounts/credential_store.h"
#include "platform/settings_account/account_operation.h"
#include "platform/tool_web/web_tools.h"
#include "ui/account_libraries/account_libraries_panel.h"
#include "ui/multi_tool/multi_tool_panel.h"
#include "ui/plugins/native_inventory.h"
#include "ui/quit/quit_join.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace mt = halvo::multi_tool;
using MultiToolCx = glaze::Context<mt::MultiToolPanel>;

namespace {
inline constexpr std::string_view kNoCalculator = "The Calculator panel could not be started.";
}  // namespace

std::vector<std::uint8_t> MultiToolJoin::destinations() const {
  return {static_cast<std::uint8_t>(halvo::plugins::NativePluginTarget::multi_tool)};
}

std::optional<std::string> MultiToolJoin::open_destination(WorkspaceHost& ws, std::uint8_t, WorkspaceCx& cx) {
  open(ws, cx);
  return std::nullopt;
}

void MultiToolJoin::open(WorkspaceHost& ws, WorkspaceCx& cx) {
  ws.capture_window_target(cx);
  auto step = opening_.open(ws.closing(), panel_.has_value());
  if (!step) return ws.set_notice(step.error().message, cx);
  if (std::holds_alternative<MultiToolOpening::OpenSurface>(*step)) return show(ws, cx);
  const auto* start = std::get_if<MultiToolOpening::StartCreation>(&*step);
  if (!start) return;  // quitting, or a creation already runs
  const std::uint64_t generation = start->generation;
  ws.set_notice(std::string(kOpeningMultiTool), cx);
  settings::WebConfig settings = ws.web_settings(cx.app());
  auto job = cx.app().background_executor().spawn(
      [secrets = ws.state_directory() + "/" + std::string(settings_account::kSecretsDirectory),
       settings]() -> Result<std::shared_ptr<tool_web::WebTools>> {
        auto store = PrivateCredentialStore::open(secrets);
        if (!store) return fail(store.error().message);
        // Built as the settings stand; a provider they cannot use is reported when it is applied.
        return std::make_shared<tool_web::WebTools>(std::move(*store), settings, tool_web::WebHosts{});
      });
  // The join lives as long as the workspace that runs this task.
  opening_task_ = cx.spawn([this, job = std::move(job), generation, settings](
                               glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto web = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& w_entity, WorkspaceCx& wcx) {
        WorkspaceHost& w = workspace_host(w_entity);
        build(w, generation, std::move(web), std::move(settings), wcx); });
    });
  });
}

void MultiToolJoin::build(WorkspaceHost& ws, std::uint64_t generation, Result<std::shared_ptr<tool_web::WebTools>> web,
                          settings::WebConfig settings, WorkspaceCx& cx) {
  // This runs inside the opening task: its handle is let go, not dropped.
  if (opening_task_) std::move(*opening_task_).detach();
  opening_task_.reset();
  if (ws.closing() || !web) {
    opening_.failed(generation);
    if (!ws.closing() && !web) ws.set_notice(web.error().message, cx);
    return;
  }
  if (!opening_.created(generation)) return;
  if (ws.notice() == kOpeningMultiTool) ws.clear_notice(cx);
  web_ = *web;
  web_settings_ = std::move(settings);
  panel_ = cx.app().new_entity<mt::MultiToolPanel>([&](MultiToolCx& pcx) {
    return mt::MultiToolPanel::create(mt::background_services(*web, ws.state_directory()), ws.semantic_scene(), pcx);
  });
  ws.keep_subscription(cx.observe(*panel_, [this](Workspace&, const auto&, WorkspaceCx& wcx) {
    if (over_view()) wcx.notify();
  }));
  events_ = cx.subscribe<mt::MultiToolEvent>(
      *panel_, [this](Workspace& w_entity, const auto&, const mt::MultiToolEvent& event, WorkspaceCx& wcx) {
        WorkspaceHost& w = workspace_host(w_entity);
        on_event(w, event, wcx); });
  show(ws, cx);
}

void MultiToolJoin::show(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!panel_ || ws.closing()) return;
  apply_web_configuration(ws, cx);
  if (!open_) {
    return_ = ws.return_target();
    if (ws.presentation() < kWorkspacePresentation) ws.set_mode(ws.mode(), kWorkspacePresentation, cx);
    ws.close_native_commands(cx);
    open_ = true;
  }
  panel_->update(cx.app(), [](mt::MultiToolPanel& p, MultiToolCx& pcx) { p.focus_first_field(pcx); });
  ws.activate_window(cx);
  cx.notify();
}

void MultiToolJoin::apply_web_configuration(WorkspaceHost& ws, WorkspaceCx& cx) {
  const settings::WebConfig now = ws.web_settings(cx.app());
  if (web_settings_ == now || !web_) return;
  if (auto offered = web_->offer(now); !offered) return ws.set_notice(offered.error().message, cx);
  web_settings_ = now;
  if (panel_) panel_->update(cx.app(), [](mt::MultiToolPanel& p, MultiToolCx& pcx) { p.web_configuration_changed(pcx); });
}

bool MultiToolJoin::cancel_key(WorkspaceHost&, WorkspaceCx& cx) {
  if (over_view()) panel_->update(cx.app(), [](mt::MultiToolPanel& p, MultiToolCx& pcx) { p.clear_session_key(pcx); });
  return false;
}

// It closes back to where it was opened from.
bool MultiToolJoin::step_back(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!over_view()) return false;
  open_ = false;
  const SurfaceReturn back = return_.value_or(SurfaceReturn{WorkspaceMode::files, kCommandBarPresentation});
  return_.reset();
  ws.set_mode(back.mode, back.presentation, cx);
  return true;
}

void MultiToolJoin::on_event(WorkspaceHost& ws, const mt::MultiToolEvent& event, WorkspaceCx& cx) {
  if (!over_view()) return;
  using E = mt::MultiToolEvent;
  if (std::holds_alternative<E::Back>(event.event)) {
    (void)step_back(ws, cx);
    return cx.notify();
  }
  if (const auto* open = std::get_if<E::OpenUrl>(&event.event)) {
    if (auto refused = ws.open_address(open->address, cx)) return ws.set_notice(std::move(*refused), cx);
    return ws.set_mode(WorkspaceMode::web, kWorkspacePresentation, cx);
  }
  if (const auto* calculate = std::get_if<E::OpenCalculator>(&event.event)) {
    if (!ws.open_calculator(calculate->text, cx)) ws.set_notice(std::string(kNoCalculator), cx);
    return;
  }
  // Saved links and the password vault live in the account libraries view.
  using Kind = ui::account_libraries::LibraryKind;
  const Kind library = std::holds_alternative<E::OpenBookmarks>(event.event) ? Kind::Bookmarks : Kind::Vault;
  if (auto refused = ws.open_destination(static_cast<std::uint8_t>(library), cx)) ws.set_notice(std::move(*refused), cx);
}

std::optional<SurfaceDraw> MultiToolJoin::draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!over_view()) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  SurfaceDraw out{glaze::into_any_element(glaze::div())};
  panel_->update(cx.app(), [&](mt::MultiToolPanel& p, MultiToolCx& pcx) {
    p.set_display(dark, palette, pcx);
    out.panel = p.render(window, pcx);
  });
  return out;
}

void MultiToolJoin::describe(workspace_view::ViewState& view, const glaze::App& app) const {
  if (!over_view()) return;
  view.surface = workspace_view::AuxiliarySurface{workspace_view::AuxiliarySurface::Kind::MultiTool};
  // The panel draws its own reply area, where its results and refusals are read; the strip would
  // only repeat them over it. Any other sentence (a refused quit above all) is the workspace's
  // and stays, or the user would never learn why the window did not close.
  if (view.notice && view.notice == panel_->read(app).notice()) view.notice.reset();
}

std::optional<std::string> MultiToolJoin::route(WorkspaceHost&, std::string_view, std::string_view rest, WorkspaceCx& cx) {
  return panel_->update(cx.app(), [&](mt::MultiToolPanel& p, MultiToolCx& pcx) {
    // A refusal shows in the panel's reply area, where the panel puts its own failures.
    auto refused = p.handle_named_action(rest, pcx);
    if (refused) p.show_refusal(*refused, pcx);
    return refused;
  });
}

bool MultiToolJoin::saving(const glaze::App& app) const { return panel_ && panel_->read(app).saving(); }

std::vector<glaze::Task<void>> MultiToolJoin::take_work_for_shutdown(glaze::App& app) {
  // An opening still preparing never builds the panel.
  opening_task_.reset();
  if (!panel_) return {};
  return panel_->update(app, [](mt::MultiToolPanel& p, MultiToolCx& pcx) { return p.take_work_for_shutdown(pcx); });
}

namespace {

// The multi tool's part of a quit: a running save of its tools refuses it, and its step at the
// commit ends once its requests and saves have.
class MultiToolQuitJoin final : public quit::QuitJoin {
 public:
  MultiToolQuitJoin(MultiToolJoin& join, glaze::App& app) : join_(join), app_(app) {}
  std::string_view panel() const override { return "multi tool"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({ToolUpdateFinishing, PrepareAuxiliaryPanels});
  }
  bool tool_update_finishing() override { return join_.saving(app_); }
  void prepare_auxiliary_panels(std::function<void()> done) override {
    auto work = join_.take_work_for_shutdown(app_);
    // Abandoned requests may still finish; their replies are dropped, but each is awaited so
    // that no reply or write is cut off halfway.
    app_.foreground_executor()
        .spawn([work = std::move(work), async = app_.to_async(), done = std::move(done)]() mutable -> glaze::Future<void> {
          for (auto& task : work) co_await std::move(task);
          (void)async.update([&](glaze::App&) { done(); });
        })
        .detach();
  }

 private:
  MultiToolJoin& join_;
  glaze::App& app_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> MultiToolJoin::quit_join(WorkspaceCx& cx) { return std::make_shared<MultiToolQuitJoin>(*this, cx.app()); }

std::optional<std::string> MultiToolJoin::field_refusal(const WorkspaceHost&, std::string_view id, const glaze::App& app) const {
  constexpr std::string_view kPrefix = "multi-tool.";
  if (!id.starts_with(kPrefix) || !over_view()) return std::nullopt;
  const std::string_view name = id.substr(kPrefix.size());
  const auto& panel = panel_->read(app);
  bool known = false;
  for (std::size_t i = 0; i < multi_tool::kFieldCount; ++i)
    known = known || multi_tool::field_name(static_cast<multi_tool::FieldName>(i)) == name;
  // An id naming no field at all is the caller's "Unknown tool input.".
  if (!known) return std::nullopt;
  if (panel.busy()) return std::string(kToolFieldNotEditable);
  for (const auto& row : panel.field_rows(app))
    if (multi_tool::field_name(row.field) == name) return row.editable ? std::nullopt : std::optional(std::string(kToolFieldNotEditable));
  return std::string(kToolFieldNotEditable);
}

bool MultiToolJoin::composing(const WorkspaceHost&, const glaze::App& app) const {
  return over_view() && panel_->read(app).composing(app);
}

}  // namespace halvo::workspace
