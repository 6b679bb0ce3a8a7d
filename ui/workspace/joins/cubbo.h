#pragma once
// Cubbo's join: the Plugins list's entry makes the extraction view on first use and shows it as a
// built-in surface of the Plugins mode until the mode changes; its MicroVMs control shows the
// micro-VM view in its place, whose Back returns to extraction. The gateway is the signed-in
// account's, taken at each opening; "cubbo:" and "cubbo-vm:" commands reach whichever of the two
// is shown, and the quit lets their running work end. What the views do lives in ui/cubbo.

#include <optional>

#include "glaze/app/entity.h"
#include "ui/cubbo/cubbo_registry.h"
#include "ui/workspace/panel_join.h"

namespace halvo::ui::cubbo {
class CubboPanel;
enum class CubboPanelEvent : std::uint8_t;
namespace microvm {
class MicroVmPanel;
}  // namespace microvm
}  // namespace halvo::ui::cubbo

namespace halvo::workspace {

class CubboJoin final : public SurfaceJoin {
 public:
  std::string_view panel() const override { return "cubbo"; }
  // Made on first use.
  void start(WorkspaceHost&, WorkspaceCx&) override {}
  std::vector<std::uint8_t> destinations() const override;
  std::optional<std::string> open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) override;
  bool over_view() const override { return cubbo_shown() || microvm_shown(); }
  void leave(WorkspaceHost&, WorkspaceCx&) override { cubbo_open_ = microvm_open_ = false; }
  std::optional<SurfaceDraw> draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  void describe(workspace_view::ViewState& view, const glaze::App& app) const override;
  // The built-in surfaces take the Plugins mode's size.
  void size(window_geometry::SizingView&) const override {}
  // Their own Back controls return; the back step passes to the view.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  std::vector<ShellCommands> commands() const override {
    return {{"cubbo:", "Cubbo extraction is no longer active."}, {"cubbo-vm:", "The MicroVM inspector is no longer active."}};
  }
  std::optional<std::string> route(WorkspaceHost& ws, std::string_view prefix, std::string_view rest,
                                   WorkspaceCx& cx) override;
  // The gateway is taken from the account at each opening.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  bool composing(const WorkspaceHost& ws, const glaze::App& app) const override;
  // Its fields take no edit from assistive technology while the panel runs an operation.
  std::optional<std::string> field_refusal(const WorkspaceHost& ws, std::string_view id, const glaze::App& app) const override;

  const std::optional<glaze::Entity<ui::cubbo::CubboPanel>>& cubbo() const { return cubbo_; }
  const std::optional<glaze::Entity<ui::cubbo::microvm::MicroVmPanel>>& microvm() const { return microvm_; }
  // The micro-VM receipts follow the service binding as the other account-bound services do:
  // work begun for the previous account is cancelled.
  void services_rebound(const WorkspaceHost& ws);
  const ui::cubbo::CubboRegistry& registry() const { return registry_; }

 private:
  bool cubbo_shown() const { return cubbo_ && cubbo_open_ && !microvm_open_; }
  bool microvm_shown() const { return microvm_ && cubbo_open_ && microvm_open_; }
  void on_event(WorkspaceHost& ws, ui::cubbo::CubboPanelEvent event, WorkspaceCx& cx);

  std::optional<glaze::Entity<ui::cubbo::CubboPanel>> cubbo_;
  std::optional<glaze::Entity<ui::cubbo::microvm::MicroVmPanel>> microvm_;
  bool cubbo_open_ = false;
  bool microvm_open_ = false;
  ui::cubbo::CubboRegistry registry_;
};

// What an assistive-technology edit of `id` is refused with while the Cubbo surface is `open`:
// the field of the view shown (the address, or the micro-VM name with `microvm_view`) takes one
// while its panel is there (`*_busy` is none while it is absent) and not busy; the other view's
// field is not on screen and goes unconnected.
std::optional<std::string> cubbo_field_refusal(std::string_view id, bool open, bool microvm_view,
                                               std::optional<bool> cubbo_busy, std::optional<bool> microvm_busy);

}  // namespace halvo::workspace
