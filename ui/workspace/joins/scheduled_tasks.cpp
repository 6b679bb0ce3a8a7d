#include "ui/workspace/joins/scheduled_tasks.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/settings_account/account_operation.h"
#include "ui/personal_apps/account_link.h"
#include "ui/plugins/native_inventory.h"
#include "ui/quit/quit_join.h"
#include "ui/scheduled_tasks/scheduled_tasks_panel.h"
#include "ui/settings/settings_panel.h"
#include "ui/workspace/panel_host.h"
#include "platform/projects/records.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace st = halvo::scheduled_tasks;
namespace sp = ui::scheduled_tasks;
using ScheduledPanelType = sp::ScheduledTasksPanel;
using ScheduledCx = glaze::Context<ScheduledPanelType>;

namespace {

constexpr std::string_view kConfigureAccount =
    "Configure the native gateway account owner before opening Scheduled Tasks.";
constexpr std::string_view kOpening = "Opening the native scheduled-task store.";
constexpr auto kScheduledTasksDestination = static_cast<std::uint8_t>(halvo::plugins::NativePluginTarget::scheduled_tasks);
// The destination of the Settings account section.
constexpr std::uint8_t kAccountSection = 21;

// The signed-in account as the scheduler checks it before each change and each run: the stored
// session of the Settings connection, read afresh every time.
st::AccountSession account_session(ui::personal_apps::AccountLink link) {
  return [link = std::move(link)]() -> Result<std::optional<st::Binding>> {
    auto service = HALVO_TRY(ui::personal_apps::link_service(link));
    auto binding = settings_account::load_managed_session(service);
    if (!binding) return fail(binding.error().message);
    if (!*binding) return std::optional<st::Binding>();
    return std::optional<st::Binding>(st::Binding{(*binding)->gateway_origin, (*binding)->account_id});
  };
}

}  // namespace

std::vector<std::uint8_t> ScheduledTasksJoin::destinations() const { return {kScheduledTasksDestination}; }

std::optional<std::string> ScheduledTasksJoin::open_destination(WorkspaceHost& ws, std::uint8_t, WorkspaceCx& cx) {
  return open(ws, cx);
}

std::optional<std::string> ScheduledTasksJoin::open(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (ws.closing()) return std::string(kPreparingToClose);
  if (panel_) {
    ws.show_tool_surface(kScheduledTasksDestination, cx);
    open_ = true;
    refresh_binding(cx);
    cx.notify();
    return std::nullopt;
  }
  const auto& settings = ws.settings_panel();
  auto target = settings ? settings->read(cx.app()).chat_account_target(cx.app()) : std::nullopt;
  if (!target) return std::string(kConfigureAccount);
  ws.set_notice(std::string(kOpening), cx);
  asked_ = true;
  if (opening_) return std::nullopt;  // one opening at a time
  start_open(ws, ui::personal_apps::AccountLink{ws.state_directory(), target->origin, target->credential_key}, cx);
  return std::nullopt;
}

void ScheduledTasksJoin::open_for_binding(WorkspaceHost& ws, bool binding_changed, WorkspaceCx& cx) {
  if (binding_changed) open_failed_ = false;
  if (scheduler_ || opening_ || open_failed_ || ws.closing() || !ws.service_binding() || !ws.service_link()) return;
  start_open(ws, *ws.service_link(), cx);
}

void ScheduledTasksJoin::start_open(WorkspaceHost& ws, const ui::personal_apps::AccountLink& link, WorkspaceCx& cx) {
  opening_ = true;
  const std::uint64_t identity = ws.service_ownership();
  st::OpenJob job;
  job.directory = std::filesystem::path(ws.state_directory()) / "ScheduledTasks";
  if (const char* home = std::getenv("HOME"); home && *home) job.home = std::filesystem::path(home);
  auto opened = cx.app().background_executor().spawn([job = std::move(job)]() mutable {
    return st::open_native_scheduler(std::move(job));
  });
  // A named job: g++ 12 destroys a capturing coroutine lambda that is a temporary twice. The
  // join lives as long as the workspace that runs it.
  auto install_opened = [this, opened = std::move(opened), link, identity](glaze::WeakEntity<Workspace> weak,
                                                                          glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto scheduler = co_await std::move(opened);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& w_entity, WorkspaceCx& wcx) {
        WorkspaceHost& w = workspace_host(w_entity);
        install(w, identity, std::move(scheduler), link, wcx); });
    });
  };
  open_task_ = cx.spawn(std::move(install_opened));
}

void ScheduledTasksJoin::install(WorkspaceHost& ws, std::uint64_t identity, Result<st::SchedulerHandle> opened,
                                 const ui::personal_apps::AccountLink& link, WorkspaceCx& cx) {
  opening_ = false;
  if (!opened && identity != ws.service_ownership()) {
    // The account changed while the store opened: the failure was the earlier account's, so it is
    // neither shown nor held against the account signed in now, whose store opens instead. An ask
    // for the panel is answered by that opening.
    open_for_binding(ws, false, cx);
    if (!opening_) asked_ = false;
    return;
  }
  open_failed_ = !opened;
  // A store opened in the background, with nobody asking for its panel, shows nothing and
  // leaves the notice line alone; the panel waits for its first ask.
  const bool asked = std::exchange(asked_, false);
  if (!opened) return ws.set_notice(opened.error().message, cx);
  if (ws.closing()) return;  // dropping the handle stops the runner again
  scheduler_ = std::move(*opened);
  // Shown at once while the Plugins list it was asked from is still what the user sees; otherwise
  // the panel waits for the next opening.
  const bool show = asked && ws.mode() == WorkspaceMode::plugins && ws.presentation() >= kWorkspacePresentation &&
                    !ws.tool_surface();
  if (show) ws.show_tool_surface(kScheduledTasksDestination, cx);
  if (asked) ws.clear_notice(cx);
  if (identity == ws.service_ownership()) {
    account_ = account_session(link);
    if (auto acquired = st::acquire(scheduler_->shared(), account_); !acquired) ws.set_notice(acquired.error().message, cx);
  } else {
    // The account changed while the store opened: the runner serves the account signed in now,
    // or nobody. The store stays open, since a second opening would wait for this runner's lock.
    services_rebound(ws, cx);
  }
  const auto [dark, palette] = ws.appearance();
  panel_ = ScheduledPanelType::create(cx.app(), scheduler_, dark, palette, ws.semantic_scene());
  // The join lives as long as the workspace that holds these subscriptions.
  ws.keep_subscription(cx.subscribe<sp::ScheduledTasksPanelEvent>(
      *panel_, [this](Workspace& w_entity, const auto&, const sp::ScheduledTasksPanelEvent& e, WorkspaceCx& wcx) {
        WorkspaceHost& w = workspace_host(w_entity);
        if (const auto* choose = std::get_if<sp::ChooseWorkspace>(&e.event)) return choose_workspace(w, choose->sequence, wcx);
        if (auto refused = w.open_destination(kAccountSection, wcx)) w.set_notice(std::move(*refused), wcx);
      }));
  ws.keep_subscription(cx.observe(*panel_, [this](Workspace&, const auto&, WorkspaceCx& wcx) {
    if (open_) wcx.notify();
  }));
  if (show) open_ = true;
  refresh_binding(cx);
  cx.notify();
}

void ScheduledTasksJoin::revoke(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!scheduler_) return;
  if (auto revoked = st::revoke(scheduler_->shared()); !revoked) ws.set_notice(revoked.error().message, cx);
}

void ScheduledTasksJoin::services_rebound(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (scheduler_) {
    // The authority is taken back, then given to the account signed in now, whose stored session
    // every later change and run is checked against.
    revoke(ws, cx);
    account_ = ws.service_binding() && ws.service_link() ? account_session(*ws.service_link()) : st::AccountSession();
    if (account_)
      if (auto acquired = st::acquire(scheduler_->shared(), account_); !acquired) ws.set_notice(acquired.error().message, cx);
  }
  refresh_binding(cx);
}

void ScheduledTasksJoin::reestablish(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!scheduler_ || !account_) return;
  auto held = st::snapshot(scheduler_->shared());
  if (!held) return ws.set_notice(held.error().message, cx);
  if (held->active) return;
  if (auto acquired = st::acquire(scheduler_->shared(), account_); !acquired) ws.set_notice(acquired.error().message, cx);
}

void ScheduledTasksJoin::refresh_binding(WorkspaceCx& cx) {
  if (!panel_) return;
  if (!account_) {
    binding_task_.reset();
    panel_->update(cx.app(), [](ScheduledPanelType& p, ScheduledCx& pcx) { p.set_binding(std::nullopt, pcx); });
    return;
  }
  auto read = cx.app().background_executor().spawn([account = account_] { return account(); });
  auto apply = [this, read = std::move(read)](glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto binding = co_await std::move(read);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace&, WorkspaceCx& wcx) {
        if (!panel_) return;
        panel_->update(wcx.app(), [&](ScheduledPanelType& p, ScheduledCx& pcx) { p.set_binding(binding ? *binding : std::nullopt, pcx); });
      });
    });
  };
  binding_task_ = cx.spawn(std::move(apply));
}

void ScheduledTasksJoin::choose_workspace(WorkspaceHost& ws, std::uint64_t sequence, WorkspaceCx& cx) {
  folder_task_ = ws.ask_for_folder(
      "Choose the scheduled task workspace",
      [this, sequence](Workspace&, const ui::folder_prompt::PromptAnswer& answer, WorkspaceCx& wcx) {
        if (!panel_) return;
        panel_->update(wcx.app(), [&](ScheduledPanelType& p, ScheduledCx& pcx) {
          p.folder_chosen(sequence, sp::chosen_folder(answer), pcx);
        });
      },
      cx);
}

std::optional<std::string> ScheduledTasksJoin::route(WorkspaceHost&, std::string_view, std::string_view rest, WorkspaceCx& cx) {
  if (!panel_) return std::string("Scheduled Tasks is unavailable.");
  return panel_->update(cx.app(), [&](ScheduledPanelType& p, ScheduledCx& pcx) { return p.handle_control(rest, pcx); });
}

void ScheduledTasksJoin::present(WorkspaceHost& ws, const workspace_view::ViewState&, WorkspaceCx& cx) {
  if (!panel_) return;
  const bool shown = open_ && !ws.closing();
  // The panel was built with the appearance of its opening; it follows every later change.
  const auto [dark, palette] = ws.appearance();
  panel_->update(cx.app(), [&](ScheduledPanelType& p, ScheduledCx& pcx) {
    p.set_display_flags(dark, palette, pcx);
    p.set_visible(shown, pcx);
  });
}

void ScheduledTasksJoin::leave(WorkspaceHost&, WorkspaceCx& cx) {
  if (!open_) return;
  open_ = false;
  if (panel_) panel_->update(cx.app(), [](ScheduledPanelType& p, ScheduledCx& pcx) { p.set_visible(false, pcx); });
}

std::optional<SurfaceDraw> ScheduledTasksJoin::draw(WorkspaceHost&, glaze::Window&, WorkspaceCx&) {
  if (!over_view()) return std::nullopt;
  return SurfaceDraw{glaze::into_any_element(*panel_)};
}

void ScheduledTasksJoin::describe(workspace_view::ViewState& view, const glaze::App&) const {
  if (over_view())
    view.surface = workspace_view::AuxiliarySurface{workspace_view::AuxiliarySurface::Kind::Builtin,
                                                    workspace_view::BuiltinTool::ScheduledTasks};
}

std::optional<std::string> ScheduledTasksJoin::suspend_for_quit() {
  if (!scheduler_) return std::nullopt;
  if (auto suspended = st::suspend_for_shutdown(scheduler_->shared()); !suspended) return suspended.error().message;
  return std::nullopt;
}

std::optional<std::string> ScheduledTasksJoin::resume_after_quit() {
  if (!scheduler_ || !account_) return std::nullopt;
  if (auto resumed = st::acquire(scheduler_->shared(), account_); !resumed) return resumed.error().message;
  return std::nullopt;
}

namespace {

// The scheduled-task runner's part of a quit: the gate suspends it, an abandoned quit resumes
// it, and the application's quit stops it with its final write.
class SchedulerQuitJoin final : public quit::QuitJoin {
 public:
  explicit SchedulerQuitJoin(ScheduledTasksJoin& join) : join_(join) {}
  std::string_view panel() const override { return "scheduled tasks"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({SuspendScheduler, ResumeScheduler, LastScheduler});
  }
  // The suspension and the resumption act on whichever runner is open when they run.
  quit::Sentence suspend_scheduler() override { return join_.suspend_for_quit(); }
  quit::Sentence resume_scheduler() override { return join_.resume_after_quit(); }
  void last_stop_scheduler(quit::Done done) override {
    auto scheduler = join_.scheduler();
    if (!scheduler) return done(std::nullopt);
    // The runner is told to stop on a thread of its own: the main loop that would run a
    // background task no longer turns while the application quits.
    std::thread([scheduler, done = std::move(done)] {
      auto stopped = st::stop_for_quit(scheduler->shared());
      done(stopped ? quit::Sentence() : quit::Sentence(stopped.error().message));
    }).detach();
  }

 private:
  ScheduledTasksJoin& join_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> ScheduledTasksJoin::quit_join(WorkspaceCx&) { return std::make_shared<SchedulerQuitJoin>(*this); }


std::optional<std::string> ScheduledTasksJoin::field_refusal(const WorkspaceHost&, std::string_view id, const glaze::App& app) const {
  if (id.starts_with("scheduled.input.") && over_view() && panel_->read(app).saving())
    return std::string("This Scheduled Tasks input is hidden");
  return std::nullopt;
}

bool ScheduledTasksJoin::composing(const WorkspaceHost&, const glaze::App& app) const {
  if (!over_view()) return false;
  const auto& panel = panel_->read(app);
  for (std::size_t n = 0; n < ui::scheduled_tasks::kFieldKeys.size(); ++n)
    if (panel.field(static_cast<ui::scheduled_tasks::Field>(n)).read(app).is_composing()) return true;
  return false;
}

}  // namespace halvo::workspace
