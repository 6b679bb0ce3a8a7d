// The workspace's quit: its protocol over the workspace's services, the joins the protocol asks
// and the observer of the application's quit.

#include "ui/workspace/workspace_quit.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "domain/display_runtime/retirement.h"
#include "platform/display/runtime.h"
#include "platform/persistence/worker_handle.h"
#include "ui/chat_dictation/chat_dictation.h"
#include "ui/quit/shell_quit.h"
#include "ui/retained_state/retained_state.h"
#include "ui/workspace/composer_dictation.h"
#include "ui/workspace/joins/capture.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_accessibility.h"

namespace halvo::workspace {

using glaze::Context;

WorkspaceQuitting::WorkspaceQuitting() = default;
WorkspaceQuitting::~WorkspaceQuitting() = default;

void WorkspaceQuitting::observe_application_quit(Context<Workspace>& cx) {
  observer_ = quit::observe_application_quit<retained::RetainedState>(
      cx.app(), [weak = cx.weak_entity(), app = &cx.app()]() {
        std::optional<quit::ShellServices<retained::RetainedState>> services;
        (void)weak.update(*app, [&](Workspace& ws, Context<Workspace>& wcx) { services = WorkspaceQuitting::services(ws, wcx); });
        return services;
      });
}

quit::QuitProtocol* WorkspaceQuitting::protocol() { return quit_ ? &quit_->protocol : nullptr; }

bool WorkspaceQuitting::closing() const { return application_quitting_ || (quit_ && quit_->protocol.closing()); }

void WorkspaceQuitting::mark_closing() {
  application_quitting_ = true;
  if (quit_) quit_->protocol.mark_closing();
}

bool Workspace::closing() const { return quitting_ && quitting_->closing(); }

void WorkspaceQuitting::quit(Workspace& ws, Context<Workspace>& cx) {
  if (!quit_) quit_ = std::make_unique<quit::WorkspaceQuit<retained::RetainedState>>(cx.app(), services(ws, cx));
  quit_->protocol.prepare_quit();
  // A parked accessibility step learns of the quit now, not at the next frame.
  ws.accessibility_->wake();
}

namespace {

// The Display runtime's part of a quit: its helper gets one shutdown frame and 3 seconds to end,
// and the quit goes on only once it has (or says why not).
class DisplayQuitJoin final : public quit::QuitJoin {
 public:
  DisplayQuitJoin(glaze::App& app, std::shared_ptr<display_runtime::DisplayRuntime> runtime)
      : app_(app), runtime_(std::move(runtime)) {}
  std::string_view panel() const override { return "display"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({Display, LastDisplay});
  }
  bool has_display_runtime() override { return runtime_ != nullptr; }
  void retire_display(quit::Done done) override {
    if (!runtime_) return done(std::nullopt);
    runtime_->cancel();
    auto stopped = app_.background_executor().spawn([runtime = runtime_] { return sentence_of(runtime->wait_stopped(deadline())); });
    app_.foreground_executor()
        .spawn([stopped = std::move(stopped), async = app_.to_async(), done = std::move(done)]() mutable -> glaze::Future<void> {
          auto outcome = co_await std::move(stopped);
          (void)async.update([&](glaze::App&) { done(std::move(outcome)); });
        })
        .detach();
  }
  void last_retire_display(quit::Done done) override {
    if (!runtime_) return done(std::nullopt);
    runtime_->cancel();
    std::thread([runtime = runtime_, done = std::move(done)] { done(sentence_of(runtime->wait_stopped(deadline()))); }).detach();
  }

 private:
  static std::chrono::steady_clock::time_point deadline() { return std::chrono::steady_clock::now() + std::chrono::seconds(3); }
  // Only a retirement still waiting on the runtime holds the quit: its helper or its control
  // thread may yet end. Any other failure is the runtime's stored final outcome (a helper that
  // exited with a failure, a thread that panicked), which every later quit would meet again:
  // holding the quit on it would keep the window from ever closing. It is one line on standard
  // error instead.
  static quit::Sentence sentence_of(const display_runtime::DisplayResult<void>& stopped) {
    if (stopped) return std::nullopt;
    const std::string& text = stopped.error().message;
    if (text == display_runtime::kUnconfirmedAtDeadline || text == display_runtime::kThreadExitUnconfirmed) return text;
    fmt::print(stderr, "halvo: the display helper stopped with: {}\n", text);
    return std::nullopt;
  }
  glaze::App& app_;
  std::shared_ptr<display_runtime::DisplayRuntime> runtime_;
};

}  // namespace

// Every panel's part of the quit, in the order the quit asks them; a panel this workspace does
// not hold has no join.
quit::JoinWalk WorkspaceQuitting::joins(Workspace& ws, Context<Workspace>& cx) {
  // The capture's gate reads the drafts of the workspace, which lives in its entity by now.
  ws.join<CaptureJoin>().set_quit_host(workspace_host(ws));
  std::vector<std::shared_ptr<quit::QuitJoin>> joins{tool_surface_join(),
                                                     ComposerDictation::quit_join(ws, cx),
                                                     std::make_shared<DisplayQuitJoin>(cx.app(), ws.display_runtime_),
                                                     ws.accessibility_->quit_join(cx)};
  // Each step asks the joins that answer it; where in this list a join stands does not matter.
  for (auto& join : ws.joins_)
    if (auto quit_join = join->quit_join(cx)) joins.push_back(std::move(quit_join));
  return quit::JoinWalk(std::move(joins));
}

quit::ShellServices<retained::RetainedState> WorkspaceQuitting::services(Workspace& ws, Context<Workspace>& cx) {
  // The workspace lives in its entity from now on, so its address stays valid for these.
  glaze::App* app = &cx.app();
  const auto id = cx.entity_id();
  const auto notice = [&ws, app, id, weak = cx.weak_entity()](std::string text) {
    const std::optional<std::string> before = ws.notice_;
    if (text.empty())
      ws.notice_.reset();
    else
      ws.notice_ = std::move(text);
    app->notify(id);
    // The compact window's height follows the notice: a refused quit's offer must show whole.
    if (ws.notice_ != before && ws.presentation_ <= kResultsPresentation)
      app->foreground_executor()
          .spawn([async = app->to_async(), weak]() -> glaze::Future<void> {
            (void)async.update([&](glaze::App& a) {
              (void)weak.update(a, [](Workspace& ws, Context<Workspace>& wcx) { ws.fit_window(wcx); });
            });
            co_return;
          })
          .detach();
  };
  quit::ShellServices<retained::RetainedState> services;
  services.worker = [&ws] {
    auto* worker = ws.draft_worker();
    return worker ? worker->clone() : DraftWorker();
  };
  services.save_pass = [&ws, app, notice] { return ws.run_save_pass(*app, notice); };
  services.show_notice = notice;
  services.withdraw_notice = [&ws, notice](const std::string& sentence) {
    if (ws.notice_ == sentence) notice({});
  };
  services.platform_quit = [app] { app->quit(); };
  // Dictation refuses every later start once the quit is committed; what it recorded stays
  // retained and is recovered at the next start.
  services.mark_closing = [&ws, app, dictation = ws.dictation_->dictation] {
    // The application quits whether or not a quit of ours ran first (a logout, the last window
    // closed): the workspace refuses new work as it would while its own shutdown runs.
    ws.quitting_->mark_closing();
    if (dictation)
      dictation->update(*app, [](ui::chat_dictation::ChatDictation& d, Context<ui::chat_dictation::ChatDictation>& dcx) {
        d.close();
        dcx.notify();
      });
  };
  services.joins = joins(ws, cx);
  return services;
}

}  // namespace halvo::workspace
