// Cubbo inside the workspace: the Plugins list's entry makes the extraction view on first use and
// shows it as a built-in surface of the Plugins mode until the mode changes; its MicroVMs
// control shows the micro-VM view in its place, whose Back returns to extraction. The gateway
// is the signed-in account's, taken at each opening. What the views do lives in ui/cubbo.

#include <cstdlib>

#include "ui/cubbo/cubbo_view.h"
#include "ui/cubbo/microvm/microvm_view.h"
#include "ui/personal_apps/account_link.h"
#include "ui/plugins/native_inventory.h"
#include "ui/workspace/workspace.h"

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

std::optional<std::string> Workspace::open_cubbo(Context<Workspace>& cx) {
  if (closing()) return std::string(kPreparingToClose);
  if (!settings_) return std::string("The native account owner is unavailable.");
  const auto [dark, palette] = appearance_;
  if (!cubbo_) {
    cubbo_ = cb::CubboPanel::create(cx.app(), nullptr, dark, palette, semantic_scene_);
    subscriptions_.push_back(cx.observe(*cubbo_, [](Workspace& ws, const auto&, Context<Workspace>& wcx) {
      if (ws.cubbo_shown()) wcx.notify();
    }));
    subscriptions_.push_back(cx.subscribe<cb::CubboPanelEvent>(
        *cubbo_, [](Workspace& ws, const auto&, const cb::CubboPanelEvent& event, Context<Workspace>& wcx) {
          ws.handle_cubbo_event(event, wcx);
        }));
  }
  if (cubbo_->read(cx.app()).busy() == false) {
    auto gateway = account_gateway(service_link_, state_directory_);
    cubbo_->update(cx.app(), [&](cb::CubboPanel& p, Context<cb::CubboPanel>&) { p.set_gateway(std::move(gateway)); });
  }
  show_tool_surface(static_cast<std::uint8_t>(halvo::plugins::NativePluginTarget::cubbo), cx);
  cubbo_open_ = true;
  microvm_open_ = false;
  cubbo_->update(cx.app(), [](cb::CubboPanel& p, Context<cb::CubboPanel>& pcx) { p.show(pcx); });
  move_focus(cubbo_->read(cx.app()).address().read(cx.app()).focus_handle().id(), cx);
  fit_window(cx);
  cx.notify();
  return std::nullopt;
}

void Workspace::close_cubbo(Context<Workspace>&) {
  cubbo_open_ = false;
  microvm_open_ = false;
}

void Workspace::handle_cubbo_event(cb::CubboPanelEvent event, Context<Workspace>& cx) {
  if (!cubbo_ || !window_id_ || closing()) return;
  if (event == cb::CubboPanelEvent::MicroVms) {
    const auto [dark, palette] = appearance_;
    if (!microvm_) {
      const char* home = std::getenv("HOME");
      auto made = vm::MicroVmPanel::create(cx.app(), home ? home : "", dark, palette, semantic_scene_);
      if (!made) return set_notice(made.error().message, cx);
      microvm_ = std::move(*made);
      subscriptions_.push_back(cx.observe(*microvm_, [](Workspace& ws, const auto&, Context<Workspace>& wcx) {
        if (ws.microvm_shown()) wcx.notify();
      }));
      subscriptions_.push_back(cx.subscribe<vm::MicroVmPanelClosed>(
          *microvm_, [](Workspace& ws, const auto&, const vm::MicroVmPanelClosed&, Context<Workspace>& wcx) {
            // Back from the micro-VMs returns to extraction.
            if (!ws.cubbo_ || !ws.cubbo_open_) return;
            ws.microvm_open_ = false;
            ws.cubbo_->update(wcx.app(), [](cb::CubboPanel& p, Context<cb::CubboPanel>& pcx) { p.show(pcx); });
            ws.fit_window(wcx);
            wcx.notify();
          }));
    }
    microvm_open_ = true;
    (void)cx.app().update_window(*window_id_, [&](glaze::Window& window, glaze::App& app) {
      microvm_->update(app, [&](vm::MicroVmPanel& p, Context<vm::MicroVmPanel>& pcx) {
        p.set_display_flags(dark, palette, pcx);
        p.activate(&window, pcx);
      });
    });
    // The view's new size reaches the native window.
    fit_window(cx);
    cx.notify();
    return;
  }
  leave_tool_surface(cx);
}

glaze::AnyElement Workspace::render_cubbo(glaze::Window& window, Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  if (microvm_shown()) {
    microvm_->update(cx.app(), [&](vm::MicroVmPanel& p, Context<vm::MicroVmPanel>& pcx) {
      if (p.display_flags() != std::pair{dark, palette}) p.set_display_flags(dark, palette, pcx);
      out = vm::render_microvm_panel(p, window, pcx);
    });
    return out;
  }
  cubbo_->update(cx.app(), [&](cb::CubboPanel& p, Context<cb::CubboPanel>& pcx) {
    if (p.display_flags() != std::pair{dark, palette}) p.set_display_flags(dark, palette, pcx);
    out = cb::render_cubbo_panel(p, window, pcx);
  });
  return out;
}

std::optional<std::string> Workspace::route_cubbo(std::string_view rest, Context<Workspace>& cx) {
  if (!cubbo_shown()) return std::string("Cubbo extraction is no longer active.");
  std::optional<std::string> refused;
  bool handled = false;
  if (window_id_)
    (void)cx.app().update_window(*window_id_, [&](glaze::Window& window, glaze::App& app) {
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

std::optional<std::string> Workspace::route_microvm(std::string_view rest, Context<Workspace>& cx) {
  if (!microvm_shown()) return std::string("The MicroVM inspector is no longer active.");
  return microvm_->update(cx.app(), [&](vm::MicroVmPanel& p, Context<vm::MicroVmPanel>& pcx) {
    return p.handle_named_action(rest, pcx);
  });
}

namespace {

// Cubbo's and the micro-VM view's part of a quit: each cancels its running operation, and the
// commit waits until the work it hands over has ended (an extraction, a file save, a provider
// effect), so that nothing is cut off halfway; neither can fail. At the application's quit the
// main loop that would finish that work no longer turns: the cancellation is asked for, and the
// operations end on their own threads by it.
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
    (void)take_work();
    done();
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

std::shared_ptr<quit::QuitJoin> Workspace::cubbo_quit_join(Context<Workspace>& cx) {
  return std::make_shared<CubboQuitJoin>(cx.app(), cubbo_, microvm_);
}

}  // namespace halvo::workspace
