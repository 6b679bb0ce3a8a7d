// Scheduled Tasks inside the workspace: the Plugins mode's entry opens the native scheduler for
// the account of the Settings connection (once; later openings only show its panel), the panel
// is drawn as the built-in surface until the mode changes, "scheduled:" commands reach it, its
// folder prompt goes to the desktop's chooser, and the quit suspends, resumes and stops the
// runner. What it does lives in platform/scheduled_tasks and ui/scheduled_tasks.

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/settings_account/account_operation.h"
#include "ui/personal_apps/account_link.h"
#include "ui/plugins/native_inventory.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace st = halvo::scheduled_tasks;
namespace sp = ui::scheduled_tasks;
using glaze::Context;
using ScheduledPanelType = sp::ScheduledTasksPanel;

namespace {

constexpr std::string_view kConfigureAccount =
    "Configure the native gateway account owner before opening Scheduled Tasks.";
constexpr std::string_view kOpening = "Opening the native scheduled-task store.";
constexpr auto kScheduledTasksDestination = static_cast<std::uint8_t>(halvo::plugins::NativePluginTarget::scheduled_tasks);
constexpr auto kSchedulerStopDeadline = std::chrono::seconds(3);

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

std::optional<std::string> Workspace::open_scheduled_tasks(Context<Workspace>& cx) {
  if (closing()) return std::string(kPreparingToClose);
  if (scheduled_tasks_) {
    show_tool_surface(kScheduledTasksDestination, cx);
    scheduled_tasks_open_ = true;
    refresh_scheduled_binding(cx);
    cx.notify();
    return std::nullopt;
  }
  auto target = settings_ ? settings_->read(cx.app()).chat_account_target(cx.app()) : std::nullopt;
  if (!target) return std::string(kConfigureAccount);
  set_notice(std::string(kOpening), cx);
  if (scheduler_opening_) return std::nullopt;  // one opening at a time
  scheduler_opening_ = true;
  const std::uint64_t identity = settings_events_.service_ownership;
  ui::personal_apps::AccountLink link{state_directory_, target->origin, target->credential_key};
  st::OpenJob job;
  job.directory = std::filesystem::path(state_directory_) / "ScheduledTasks";
  if (const char* home = std::getenv("HOME"); home && *home) job.home = std::filesystem::path(home);
  auto opened = cx.app().background_executor().spawn([job = std::move(job)]() mutable {
    return st::open_native_scheduler(std::move(job));
  });
  auto install = [opened = std::move(opened), link, identity](glaze::WeakEntity<Workspace> weak,
                                                             glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto scheduler = co_await std::move(opened);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        ws.install_scheduler(identity, std::move(scheduler), link, wcx);
      });
    });
  };
  scheduler_task_ = cx.spawn(std::move(install));
  return std::nullopt;
}

void Workspace::install_scheduler(std::uint64_t identity, Result<st::SchedulerHandle> opened,
                                  const ui::personal_apps::AccountLink& link, Context<Workspace>& cx) {
  scheduler_opening_ = false;
  if (!opened) return set_notice(opened.error().message, cx);
  if (closing()) return;  // dropping the handle stops the runner again
  scheduler_ = std::move(*opened);
  // Shown at once while the Plugins list it was asked from is still what the user sees; otherwise
  // the panel waits for the next opening.
  const bool show = mode_ == WorkspaceMode::plugins && presentation_ >= kWorkspacePresentation && !tool_surface_;
  if (show) show_tool_surface(kScheduledTasksDestination, cx);
  clear_notice(cx);
  if (identity == settings_events_.service_ownership) {
    scheduler_account_ = account_session(link);
    if (auto acquired = st::acquire(scheduler_->shared(), scheduler_account_); !acquired)
      set_notice(acquired.error().message, cx);
  } else {
    // The account changed while the store opened: the runner serves the account signed in now,
    // or nobody. The store stays open, since a second opening would wait for this runner's lock.
    rebind_scheduler(cx);
  }
  const auto [dark, palette] = appearance_;
  scheduled_tasks_ = ScheduledPanelType::create(cx.app(), scheduler_, dark, palette, semantic_scene_);
  subscriptions_.push_back(cx.subscribe<sp::ScheduledTasksPanelEvent>(
      *scheduled_tasks_, [](Workspace& ws, const auto&, const sp::ScheduledTasksPanelEvent& e, Context<Workspace>& wcx) {
        if (const auto* choose = std::get_if<sp::ChooseWorkspace>(&e.event)) return ws.choose_scheduled_workspace(choose->sequence, wcx);
        if (auto refused = ws.open_destination(21, wcx)) ws.set_notice(std::move(*refused), wcx);
      }));
  subscriptions_.push_back(cx.observe(*scheduled_tasks_, [](Workspace& ws, const auto&, Context<Workspace>& wcx) {
    if (ws.scheduled_tasks_open_) wcx.notify();
  }));
  if (show) scheduled_tasks_open_ = true;
  refresh_scheduled_binding(cx);
  cx.notify();
}

void Workspace::rebind_scheduler(Context<Workspace>& cx) {
  if (scheduler_) {
    // The authority is taken back, then given to the account signed in now, whose stored session
    // every later change and run is checked against.
    if (auto revoked = st::revoke(scheduler_->shared()); !revoked) set_notice(revoked.error().message, cx);
    scheduler_account_ = service_binding_ && service_link_ ? account_session(*service_link_) : st::AccountSession();
    if (scheduler_account_)
      if (auto acquired = st::acquire(scheduler_->shared(), scheduler_account_); !acquired)
        set_notice(acquired.error().message, cx);
  }
  refresh_scheduled_binding(cx);
}

void Workspace::refresh_scheduled_binding(Context<Workspace>& cx) {
  if (!scheduled_tasks_) return;
  if (!scheduler_account_) {
    scheduled_binding_task_.reset();
    scheduled_tasks_->update(cx.app(), [](ScheduledPanelType& p, Context<ScheduledPanelType>& pcx) {
      p.set_binding(std::nullopt, pcx);
    });
    return;
  }
  auto read = cx.app().background_executor().spawn([account = scheduler_account_] { return account(); });
  auto apply = [read = std::move(read)](glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto binding = co_await std::move(read);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        if (!ws.scheduled_tasks_) return;
        ws.scheduled_tasks_->update(wcx.app(), [&](ScheduledPanelType& p, Context<ScheduledPanelType>& pcx) {
          p.set_binding(binding ? *binding : std::nullopt, pcx);
        });
      });
    });
  };
  scheduled_binding_task_ = cx.spawn(std::move(apply));
}

void Workspace::choose_scheduled_workspace(std::uint64_t sequence, Context<Workspace>& cx) {
  scheduled_folder_task_ = ask_for_folder(
      "Choose the scheduled task workspace",
      [sequence](Workspace& ws, const ui::folder_prompt::PromptAnswer& answer, Context<Workspace>& wcx) {
        if (!ws.scheduled_tasks_) return;
        ws.scheduled_tasks_->update(wcx.app(), [&](ScheduledPanelType& p, Context<ScheduledPanelType>& pcx) {
          p.folder_chosen(sequence, sp::chosen_folder(answer), pcx);
        });
      },
      cx);
}

std::optional<std::string> Workspace::route_scheduled(std::string_view rest, Context<Workspace>& cx) {
  if (!scheduled_tasks_open_) return std::string("Scheduled Tasks is no longer active.");
  if (!scheduled_tasks_) return std::string("Scheduled Tasks is unavailable.");
  return scheduled_tasks_->update(cx.app(), [&](ScheduledPanelType& p, Context<ScheduledPanelType>& pcx) { return p.handle_control(rest, pcx); });
}

void Workspace::present_scheduled_tasks(Context<Workspace>& cx) {
  if (!scheduled_tasks_) return;
  const bool shown = scheduled_tasks_open_ && !closing();
  scheduled_tasks_->update(cx.app(), [&](ScheduledPanelType& p, Context<ScheduledPanelType>& pcx) { p.set_visible(shown, pcx); });
}

void Workspace::close_scheduled_tasks(Context<Workspace>& cx) {
  if (!scheduled_tasks_open_) return;
  scheduled_tasks_open_ = false;
  if (scheduled_tasks_) scheduled_tasks_->update(cx.app(), [](ScheduledPanelType& p, Context<ScheduledPanelType>& pcx) { p.set_visible(false, pcx); });
}

namespace {

// The scheduled-task runner's part of a quit: the gate suspends it, an abandoned quit resumes
// it, and the application's quit stops it with its final write.
class SchedulerQuitJoin final : public quit::QuitJoin {
 public:
  explicit SchedulerQuitJoin(Workspace& workspace) : workspace_(workspace) {}
  std::string_view panel() const override { return "scheduled tasks"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({SuspendScheduler, ResumeScheduler, LastScheduler});
  }
  // The suspension and the resumption act on whichever runner is open when they run.
  quit::Sentence suspend_scheduler() override { return workspace_.suspend_scheduler_for_quit(); }
  quit::Sentence resume_scheduler() override { return workspace_.resume_scheduler_after_quit(); }
  void last_stop_scheduler(quit::Done done) override {
    auto scheduler = workspace_.scheduler();
    if (!scheduler) return done(std::nullopt);
    // The runner is told to stop and given its deadline on a thread of its own: the main loop
    // that would run a background task no longer turns while the application quits.
    std::thread([scheduler, done = std::move(done)] {
      auto stopped = st::stop_for_quit(scheduler->shared(), std::chrono::steady_clock::now() + kSchedulerStopDeadline);
      done(stopped ? quit::Sentence() : quit::Sentence(stopped.error().message));
    }).detach();
  }

 private:
  Workspace& workspace_;
};

}  // namespace

quit::Sentence Workspace::suspend_scheduler_for_quit() {
  if (!scheduler_) return std::nullopt;
  if (auto suspended = st::suspend_for_shutdown(scheduler_->shared()); !suspended) return suspended.error().message;
  return std::nullopt;
}

quit::Sentence Workspace::resume_scheduler_after_quit() {
  if (!scheduler_ || !scheduler_account_) return std::nullopt;
  if (auto resumed = st::acquire(scheduler_->shared(), scheduler_account_); !resumed) return resumed.error().message;
  return std::nullopt;
}

std::shared_ptr<quit::QuitJoin> Workspace::scheduler_quit_join() { return std::make_shared<SchedulerQuitJoin>(*this); }

}  // namespace halvo::workspace
