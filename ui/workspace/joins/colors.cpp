/*
 * Connects the colour panel to the workspace as a viewer laid over the current view. The panel is
 * built in start, and until then opening does nothing. open_colors_viewer hands a Host to the
 * shared opener, and its show_viewer sets the open flag and the place to return to. While
 * over_view() holds, draw renders the panel, describe reports the surface and panel changes
 * repaint the workspace; step_back closes it and restores the saved mode and presentation.
 */
#include "ui/workspace/joins/colors.h"

#include "glaze/elements/div.h"
#include "ui/colors/colors_panel.h"
#include "ui/plugins/native_inventory.h"
#include "ui/workspace/field_identity.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace co = halvo::colors;
using ColorsCx = glaze::Context<co::ColorsPanel>;

// Adapter through which open_viewer acts on this join and the workspace. It holds only references,
// among them the caller's context, so it must not outlive the call that builds it.
class ColorsJoin::Host final : public ViewerHost {
 public:
  Host(ColorsJoin& join, WorkspaceHost& ws, WorkspaceCx& cx) : join_(join), ws_(ws), cx_(cx) {}
  SurfaceReturn return_target() const override { return ws_.return_target(); }
  void set_mode(WorkspaceMode mode, std::uint8_t presentation) override { ws_.set_mode(mode, presentation, cx_); }
  void show_viewer(Viewer, SurfaceReturn back) override {
    join_.open_ = true;
    join_.return_ = back;
    cx_.notify();
  }
  void clear_controlled_frame_and_work_area() override {}
  void sync_native_frame() override { ws_.fit_window(cx_); }
  void reconcile_native_geometry() override {}
  void focus_viewer(Viewer) override {
    if (join_.colors_) ws_.move_focus(join_.colors_->read(cx_.app()).field().read(cx_.app()).focus_handle().id(), cx_);
  }

 private:
  ColorsJoin& join_;
  WorkspaceHost& ws_;
  WorkspaceCx& cx_;
};

void ColorsJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  colors_ = co::new_colors_panel(cx.app(), ws.semantic_scene());
  auto field = colors_->read(cx.app()).field();
  (void)bind_field_identity(field, ws.semantic_scene(),
                            {"colors.search", "Find a color. Name, HEX or RGB. Add on #FFFFFF to check text contrast.",
                             "Colors input semantic binding failed: "},
                            cx.app());
  // The join lives as long as the workspace that holds the subscription.
  ws.keep_subscription(cx.observe(*colors_, [this](Workspace&, const auto&, WorkspaceCx& wcx) {
    // A change in the panel while the viewer is closed needs no repaint, since draw would return
    // nothing.
    if (over_view()) wcx.notify();
  }));
}

std::vector<std::uint8_t> ColorsJoin::destinations() const {
  return {static_cast<std::uint8_t>(halvo::plugins::NativePluginTarget::colors)};
}

void ColorsJoin::open_colors_viewer(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!colors_ || ws.closing()) return;
  Host host(*this, ws, cx);
  open_viewer(Viewer::Colors, host);
}

bool ColorsJoin::step_back(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!over_view()) return false;
  // Cleared before the mode switch, so over_view() is already false for whatever set_mode runs.
  open_ = false;
  ws.set_mode(return_.mode, return_.presentation, cx);
  return true;
}

std::optional<SurfaceDraw> ColorsJoin::draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!over_view()) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  // The colour tool has its own search field.
  SurfaceDraw out{glaze::into_any_element(glaze::div()), false};
  // The empty div is a placeholder that the rendered panel replaces; appearance is set first so
  // this same frame uses it.
  colors_->update(cx.app(), [&](co::ColorsPanel& p, ColorsCx& pcx) {
    p.dark = dark;
    p.palette = palette;
    out.panel = p.render(window, pcx);
  });
  return out;
}

void ColorsJoin::describe(workspace_view::ViewState& view, const glaze::App&) const {
  if (over_view()) view.surface = workspace_view::AuxiliarySurface{workspace_view::AuxiliarySurface::Kind::Colors};
}

std::optional<std::string> ColorsJoin::route(WorkspaceHost&, std::string_view, std::string_view rest, WorkspaceCx& cx) {
  // Success gives no text, a refused action its error message. colors_ is dereferenced unchecked,
  // so start must have run.
  return colors_->update(cx.app(), [&](co::ColorsPanel& p, ColorsCx& pcx) -> std::optional<std::string> {
    auto done = p.handle_named_action(rest, pcx);
    if (!done) return done.error().message;
    return std::nullopt;
  });
}

}  // namespace halvo::workspace
