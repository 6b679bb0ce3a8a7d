#include "ui/workspace/joins/system.h"

#include <thread>

#include "glaze/elements/div.h"
#include "ui/chat/chat_actions.h"
#include "ui/quit/quit_join.h"
#include "ui/system/system_panel.h"
#include "ui/workspace/view_source.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace {
namespace sy = ::halvo::system;

bool system_on_screen(WorkspaceMode mode, std::uint8_t presentation) {
  return mode == WorkspaceMode::system && presentation >= kWorkspacePresentation;
}
}  // namespace

void SystemJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  system_ = sy::new_system_panel(cx.app(), ws.state_directory(), ws.semantic_scene());
  ws.keep_subscription(cx.observe(*system_, [](Workspace& ws_entity, const auto&, WorkspaceCx& wcx) {
    WorkspaceHost& ws = workspace_host(ws_entity);
    if (ws.mode() == WorkspaceMode::system) wcx.notify();
  }));
  // Closing the view returns to the bar; a draft of evidence goes to Chat, and a refusal stays in
  // the panel's status line. The join lives as long as the workspace that holds the subscription.
  ws.keep_subscription(cx.template subscribe<sy::SystemPanelEvent>(
      *system_, [this](Workspace& ws_entity, const auto&, const sy::SystemPanelEvent& event, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        if (!event.draft) return ws.set_mode(WorkspaceMode::system, kCommandBarPresentation, wcx);
        if (auto refused = ws.open_system_evidence(event.draft->source, event.draft->evidence, wcx))
          system_->update(wcx.app(), [&](sy::SystemPanel& p, glaze::Context<sy::SystemPanel>& pcx) {
            p.model.set_status(std::move(*refused));
            pcx.notify();
          });
      }));
}

void SystemJoin::sync(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!system_) return;
  const bool shown = system_on_screen(ws.mode(), ws.presentation()) && !ws.closing();
  system_->update(cx.app(), [&](sy::SystemPanel& p, glaze::Context<sy::SystemPanel>& pcx) { p.set_sampling(shown, pcx); });
}

void SystemJoin::present(WorkspaceHost& ws, const workspace_view::ViewState&, WorkspaceCx& cx) { sync(ws, cx); }

std::optional<SurfaceDraw> SystemJoin::render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!system_ || ws.mode() != WorkspaceMode::system) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  system_->update(cx.app(), [&](sy::SystemPanel& p, glaze::Context<sy::SystemPanel>& pcx) {
    p.dark = dark;
    p.palette = palette;
    out = p.render(window, pcx);
  });
  // The panel draws its own filter in the composer's place.
  return SurfaceDraw{std::move(out), false};
}

// With nothing selected the filter takes the keys, also when the mode's key is pressed again
// while System is shown; a selected process, or the Devices view, gives them to the question
// about the process, not to the bar's composer, which System does not draw.
std::optional<glaze::FocusId> SystemJoin::mode_keys(const WorkspaceHost& ws, const glaze::App& app) const {
  if (!system_ || !system_on_screen(ws.mode(), ws.presentation())) return std::nullopt;
  const auto& panel = system_->read(app);
  const bool asking = panel.model.has_selection() || panel.devices_open;
  return panel.field(asking ? sy::kQuestionField : sy::kFilterField).read(app).focus_handle().id();
}

std::optional<ComposerDestination> SystemJoin::composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                                glaze::App&) {
  if (destination != DraftDestination::auxiliary(WorkspaceMode::system)) return std::nullopt;
  return ComposerDestination{destination, ws.retained_draft(destination), ws.composer(WorkspaceMode::system), false};
}

std::optional<std::string> SystemJoin::command(WorkspaceHost& ws, std::string_view action, WorkspaceCx& cx) {
  if (!system_) return std::string(kNotConnected);
  // A command that follows a mode change in the same turn (the Modes menu's "Devices") finds
  // the panel shown as the mode now asks, not as the last frame drew it.
  sync(ws, cx);
  return system_->update(cx.app(), [&](sy::SystemPanel& p, glaze::Context<sy::SystemPanel>& pcx) -> std::optional<std::string> {
    auto done = p.handle_action(action, ws.acting_window(), pcx);
    if (!done) return done.error().message;
    return std::nullopt;
  });
}

bool SystemJoin::can_go_back(const WorkspaceHost& ws, const glaze::App& app) const {
  return system_ && system_on_screen(ws.mode(), ws.presentation()) && system_->read(app).model.visible();
}

bool SystemJoin::back(WorkspaceHost&, glaze::Window& window, WorkspaceCx& cx) {
  if (!system_) return false;
  // Escape inside the overview is the overview's own key: the step goes on to its listener.
  const sy::SystemPanel& shown = system_->read(cx.app());
  if (!shown.devices_open && shown.focus.encloses_focus(window, cx.app())) {
    cx.app().propagate();
    return true;
  }
  // Elsewhere the panel clears its selection first, then asks to close the view; a refusal
  // lets the workspace's own back step run.
  return system_->update(cx.app(), [&](sy::SystemPanel& p, glaze::Context<sy::SystemPanel>& pcx) {
    return p.handle_action("back", &window, pcx).has_value();
  });
}

std::optional<std::string> SystemJoin::ask_about(WorkspaceHost& ws, WorkspaceCx& cx) {
  const auto* evidence = system_ ? &system_->read(cx.app()).model.evidence() : nullptr;
  if (!evidence || !*evidence) return std::string(kNoEvidencePreview);
  auto source = sy::reviewed_evidence_source(**evidence);
  if (!source) return source.error();
  const std::string text = **evidence;
  return ws.open_system_evidence(*source, text, cx);
}

namespace {

// System's part of a quit: the panel is hidden and its assignment store settles; at the
// application's quit the store settles on a thread of its own.
class SystemQuitJoin final : public quit::QuitJoin {
 public:
  SystemQuitJoin(glaze::App& app, const std::optional<glaze::Entity<sy::SystemPanel>>& panel) : app_(app), panel_(panel) {}
  std::string_view panel() const override { return "system"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({SystemAssignments, LastSystemAssignments});
  }
  void finish_system_assignments(quit::Done done) override {
    auto store = hide_and_take_store();
    if (!store) return done(std::nullopt);
    auto settled = app_.background_executor().spawn([store] { return sy::settle_assignments(store); });
    app_.foreground_executor()
        .spawn([settled = std::move(settled), async = app_.to_async(), done = std::move(done)]() mutable -> glaze::Future<void> {
          auto outcome = co_await std::move(settled);
          quit::Sentence sentence;
          if (!outcome) sentence = outcome.error().message;
          (void)async.update([&](glaze::App&) { done(std::move(sentence)); });
        })
        .detach();
  }
  void last_finish_system_assignments(quit::Done done) override {
    auto store = hide_and_take_store();
    if (!store) return done(std::nullopt);
    std::thread([store, done = std::move(done)] {
      auto outcome = sy::settle_assignments(store);
      done(outcome ? quit::Sentence() : quit::Sentence(outcome.error().message));
    }).detach();
  }

 private:
  std::shared_ptr<sy::AssignmentStore> hide_and_take_store() {
    auto live = panel_;
    if (!live) return nullptr;
    return live->update(app_, [](sy::SystemPanel& p, glaze::Context<sy::SystemPanel>& pcx) {
      p.set_sampling(false, pcx);
      return p.assignment_store();
    });
  }
  glaze::App& app_;
  const std::optional<glaze::Entity<sy::SystemPanel>>& panel_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> SystemJoin::quit_join(WorkspaceCx& cx) {
  return std::make_shared<SystemQuitJoin>(cx.app(), system_);
}

std::optional<std::string> SystemJoin::evidence_key(const glaze::App& app) const {
  const auto* evidence = system_ ? &system_->read(app).model.evidence() : nullptr;
  if (!evidence || !*evidence) return std::nullopt;
  auto source = sy::reviewed_evidence_source(**evidence);
  if (!source) return std::nullopt;
  return source->identifier;
}

// The System view's source is its reviewed evidence preview, checked again before it goes.
std::optional<std::optional<std::string>> SystemJoin::ask_about_view(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (ws.mode() != WorkspaceMode::system || ws.presentation() < kWorkspacePresentation) return std::nullopt;
  return ask_about(ws, cx);
}

}  // namespace halvo::workspace
