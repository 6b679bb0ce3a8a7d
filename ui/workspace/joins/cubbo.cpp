#include "ui/workspace/joins/cubbo.h"

#include "ui/cubbo/cubbo_panel.h"
#include "ui/cubbo/microvm/microvm_panel.h"
#include <cstdlib>
#include <filesystem>

#include "glaze/elements/div.h"
#include "ui/cubbo/cubbo_view.h"
#include "ui/cubbo/microvm/microvm_view.h"
#include "ui/personal_apps/account_link.h"
#include "ui/plugins/native_inventory.h"
#include "ui/quit/quit_join.h"
#include "ui/workspace/panel_host.h"
#include "platform/projects/records.h"
#include "ui/workspace_view/native_actions.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace cb = ui::cubbo;
namespace vm = ui::cubbo::microvm;
using glaze::Context;

namespace {

// The signed-in account's gateway, with the receipts in the private "Cubbo" folder; none while
// signed out or when the account's service cannot be reached.
std::shared_ptr<const settings_account_cubbo::CubboGateway> account_gateway(
    const std::optional<ui::personal_apps::AccountLink>& link, const std::string& state_directory) {
  if (!link) return nullptr;
  auto service = ui::personal_apps::link_service(*link);
  auto origin = Url::parse(link->origin);
  if (!service || !origin) return nullptr;
  auto gateway = std::make_shared<settings_account_cubbo::CubboGateway>();
  gateway->origin = std::move(*origin);
  gateway->accounts = std::make_shared<const AccountService>(std::move(*service));
  gateway->receipts_root = (std::filesystem::path(state_directory) / "Cubbo").string();
  return gateway;
}

}  // namespace

void CubboJoin::services_rebound(const WorkspaceHost& ws) {
  std::optional<settings_account::SessionBinding> session;
  if (const auto& binding = ws.service_binding()) session = settings_account::SessionBinding{binding->origin, binding->account_id};
  registry_.bind((std::filesystem::path(ws.state_directory()) / "Cubbo").string(), std::move(session));
}

std::vector<std::uint8_t> CubboJoin::destinations() const {
  return {static_cast<std::uint8_t>(halvo::plugins::NativePluginTarget::cubbo)};
}

std::optional<std::string> CubboJoin::open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) {
  if (ws.closing()) return std::string(kPreparingToClose);
  if (!ws.settings_panel()) return std::string("The native account owner is unavailable.");
  const auto [dark, palette] = ws.appearance();
  if (!cubbo_) {
    cubbo_ = cb::CubboPanel::create(cx.app(), nullptr, dark, palette, ws.semantic_scene());
    // The join lives as long as the workspace that holds these subscriptions.
    ws.keep_subscription(cx.observe(*cubbo_, [this](Workspace&, const auto&, WorkspaceCx& wcx) {
      if (cubbo_shown()) wcx.notify();
    }));
    ws.keep_subscription(cx.subscribe<cb::CubboPanelEvent>(
        *cubbo_, [this](Workspace& w_entity, const auto&, const cb::CubboPanelEvent& event, WorkspaceCx& wcx) {
          WorkspaceHost& w = workspace_host(w_entity);
          on_event(w, event, wcx); }));
  }
  if (cubbo_->read(cx.app()).busy() == false) {
    auto gateway = account_gateway(ws.service_link(), ws.state_directory());
    cubbo_->update(cx.app(), [&](cb::CubboPanel& p, Context<cb::CubboPanel>&) { p.set_gateway(std::move(gateway)); });
  }
  ws.show_tool_surface(destination, cx);
  cubbo_open_ = true;
  microvm_open_ = false;
  cubbo_->update(cx.app(), [](cb::CubboPanel& p, Context<cb::CubboPanel>& pcx) { p.show(pcx); });
  ws.move_focus(cubbo_->read(cx.app()).address().read(cx.app()).focus_handle().id(), cx);
  ws.fit_window(cx);
  cx.notify();
  return std::nullopt;
}

void CubboJoin::on_event(WorkspaceHost& ws, cb::CubboPanelEvent event, WorkspaceCx& cx) {
  const auto window_id = ws.window_id();
  if (!cubbo_ || !window_id || ws.closing()) return;
  if (event != cb::CubboPanelEvent::MicroVms) return ws.leave_tool_surface(cx);
  const auto [dark, palette] = ws.appearance();
  if (!microvm_) {
    const char* home = std::getenv("HOME");
    auto made = vm::MicroVmPanel::create(cx.app(), home ? home : "", dark, palette, ws.semantic_scene());
    if (!made) return ws.set_notice(made.error().message, cx);
    microvm_ = std::move(*made);
    ws.keep_subscription(cx.observe(*microvm_, [this](Workspace&, const auto&, WorkspaceCx& wcx) {
      if (microvm_shown()) wcx.notify();
    }));
    ws.keep_subscription(cx.subscribe<vm::MicroVmPanelClosed>(
        *microvm_, [this](Workspace& w_entity, const auto&, const vm::MicroVmPanelClosed&, WorkspaceCx& wcx) {
          WorkspaceHost& w = workspace_host(w_entity);
          // Back from the micro-VMs returns to extraction.
          if (!cubbo_ || !cubbo_open_) return;
          microvm_open_ = false;
          cubbo_->update(wcx.app(), [](cb::CubboPanel& p, Context<cb::CubboPanel>& pcx) { p.show(pcx); });
          w.fit_window(wcx);
          wcx.notify();
        }));
  }
  microvm_open_ = true;
  (void)cx.app().update_window(*window_id, [&](glaze::Window& window, glaze::App& app) {
    microvm_->update(app, [&](vm::MicroVmPanel& p, Context<vm::MicroVmPanel>& pcx) {
      p.set_display_flags(dark, palette, pcx);
      p.activate(&window, pcx);
    });
  });
  // The view's new size reaches the native window.
  ws.fit_window(cx);
  cx.notify();
}

std::optional<SurfaceDraw> CubboJoin::draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!over_view()) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  // The view has its own address field.
  SurfaceDraw out{glaze::into_any_element(glaze::div()), false};
  if (microvm_shown()) {
    microvm_->update(cx.app(), [&](vm::MicroVmPanel& p, Context<vm::MicroVmPanel>& pcx) {
      if (p.display_flags() != std::pair{dark, palette}) p.set_display_flags(dark, palette, pcx);
      out.panel = vm::render_microvm_panel(p, window, pcx);
    });
    return out;
  }
  cubbo_->update(cx.app(), [&](cb::CubboPanel& p, Context<cb::CubboPanel>& pcx) {
    if (p.display_flags() != std::pair{dark, palette}) p.set_display_flags(dark, palette, pcx);
    out.panel = cb::render_cubbo_panel(p, window, pcx);
  });
  return out;
}

void CubboJoin::describe(workspace_view::ViewState& view, const glaze::App&) const {
  if (over_view())
    view.surface = workspace_view::AuxiliarySurface{workspace_view::AuxiliarySurface::Kind::Builtin,
                                                    workspace_view::BuiltinTool::Cubbo};
}

std::optional<std::string> CubboJoin::route(WorkspaceHost& ws, std::string_view prefix, std::string_view rest, WorkspaceCx& cx) {
  if (prefix == "cubbo-vm:") {
    if (!microvm_shown()) return std::string("The MicroVM inspector is no longer active.");
    if (!microvm_) return std::string("The installed MicroVM provider is unavailable.");
    return microvm_->update(cx.app(), [&](vm::MicroVmPanel& p, Context<vm::MicroVmPanel>& pcx) {
      return p.handle_named_action(rest, pcx);
    });
  }
  if (!cubbo_shown()) return std::string("Cubbo extraction is no longer active.");
  if (!cubbo_) return std::string("Cubbo is unavailable.");
  std::optional<std::string> refused;
  bool handled = false;
  if (const auto window_id = ws.window_id())
    (void)cx.app().update_window(*window_id, [&](glaze::Window& window, glaze::App& app) {
      handled = true;
      refused = cubbo_->update(app, [&](cb::CubboPanel& p, Context<cb::CubboPanel>& pcx) {
        return p.handle_named_action(rest, &window, pcx);
      });
    });
  if (!handled)
    refused = cubbo_->update(cx.app(), [&](cb::CubboPanel& p, Context<cb::CubboPanel>& pcx) {
      return p.handle_named_action(rest, nullptr, pcx);
    });
  return refused;
}

namespace {

// Cubbo's and the micro-VM view's part of a quit: each cancels its running operation, and the
// commit waits until the work it hands over has ended (an extraction, a file save, a provider
// effect), so that nothing is cut off halfway; neither can fail. At the application's quit the
// main loop that would run the tasks finishing that work no longer turns, so the last step waits
// instead for the background jobs under them, on the background executor: it ends as soon as the
// cancelled jobs have, and the quit never waits out its deadline on a task that cannot run.
class CubboQuitJoin final : public quit::QuitJoin {
 public:
  CubboQuitJoin(glaze::App& app, const std::optional<glaze::Entity<cb::CubboPanel>>& cubbo,
                const std::optional<glaze::Entity<vm::MicroVmPanel>>& microvm)
      : app_(app), cubbo_(cubbo), microvm_(microvm) {}
  std::string_view panel() const override { return "cubbo"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({PrepareAuxiliaryPanels, LastAuxiliaryPanels});
  }
  void prepare_auxiliary_panels(std::function<void()> done) override {
    auto work = take_work();
    app_.foreground_executor()
        .spawn([work = std::move(work), async = app_.to_async(), done = std::move(done)]() mutable -> glaze::Future<void> {
          for (auto& task : work) co_await std::move(task);
          (void)async.update([&](glaze::App&) { done(); });
        })
        .detach();
  }
  void last_prepare_auxiliary_panels(std::function<void()> done) override {
    // The tasks are let go, not dropped: dropping one would cancel a provider effect that has
    // not started yet, while a job let go still ends on its own.
    for (auto& task : take_work()) std::move(task).detach();
    std::vector<cb::BackgroundEnds::End> ends;
    const auto take = [&](auto& panel) {
      panel->update(app_, [&](auto& p, auto&) {
        for (auto& end : p.take_background_ends()) ends.push_back(std::move(end));
      });
    };
    if (cubbo_) take(cubbo_);
    if (microvm_) take(microvm_);
    // Cubbo's ends, then the micro-VM view's, as the quit names them.
    app_.background_executor()
        .spawn([ends = std::move(ends), done = std::move(done)]() mutable -> glaze::Future<void> {
          for (auto& end : ends) (void)co_await end;
          done();
        })
        .detach();
  }

 private:
  // Cubbo's operation and save, then the micro-VM effect, each cancelled.
  std::vector<glaze::Task<void>> take_work() {
    std::vector<glaze::Task<void>> work;
    if (auto cubbo = cubbo_) {
      auto handed = cubbo->update(app_, [](cb::CubboPanel& p, Context<cb::CubboPanel>&) { return p.prepare_shutdown(); });
      for (auto* task : {&handed.operation, &handed.save})
        if (*task) work.push_back(std::move(**task));
    }
    if (auto microvm = microvm_)
      if (auto task = microvm->update(app_, [](vm::MicroVmPanel& p, Context<vm::MicroVmPanel>&) { return p.prepare_shutdown(); }))
        work.push_back(std::move(*task));
    return work;
  }
  glaze::App& app_;
  const std::optional<glaze::Entity<cb::CubboPanel>>& cubbo_;
  const std::optional<glaze::Entity<vm::MicroVmPanel>>& microvm_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> CubboJoin::quit_join(WorkspaceCx& cx) {
  return std::make_shared<CubboQuitJoin>(cx.app(), cubbo_, microvm_);
}


std::optional<std::string> CubboJoin::field_refusal(const WorkspaceHost&, std::string_view id, const glaze::App& app) const {
  // The surface is Cubbo's while it is open, its micro-VM view or its extraction view.
  const auto busy = [&](const auto& panel) { return panel ? std::optional<bool>(panel->read(app).busy()) : std::nullopt; };
  return cubbo_field_refusal(id, cubbo_open_, microvm_open_, busy(cubbo_), busy(microvm_));
}

std::optional<std::string> cubbo_field_refusal(std::string_view id, bool open, bool microvm_view,
                                               std::optional<bool> cubbo_busy, std::optional<bool> microvm_busy) {
  if (!open || (id != "cubbo.address" && id != "cubbo-vm.name")) return std::nullopt;
  if (id == "cubbo.address" && !microvm_view) {
    if (!cubbo_busy) return std::string("Cubbo is unavailable.");
    if (*cubbo_busy) return std::string("This Cubbo input is not editable.");
    return std::nullopt;
  }
  if (id == "cubbo-vm.name" && microvm_view) {
    if (!microvm_busy) return std::string("The MicroVM provider is unavailable.");
    if (*microvm_busy) return std::string("This MicroVM input is not editable.");
    return std::nullopt;
  }
  // The field of the view not selected is not on screen: the request goes on past both rows,
  // where no later row takes a Cubbo id.
  return std::string(workspace_view::kInputNotConnected);
}

bool CubboJoin::composing(const WorkspaceHost&, const glaze::App& app) const {
  if (cubbo_shown()) return cubbo_->read(app).address().read(app).is_composing();
  if (microvm_shown()) return microvm_->read(app).box_name().read(app).is_composing();
  return false;
}

}  // namespace halvo::workspace
