// The Colors viewer inside the workspace: the panel is built with the workspace; its global
// shortcut and the Plugins entry open it in the Settings mode until the mode changes, and
// "colors:" commands reach it while it is shown. What the colour tool does lives in ui/colors.

#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace co = halvo::colors;
using glaze::Context;
using ColorsCx = Context<co::ColorsPanel>;

namespace {

// Lets open_viewer drive this workspace through its generic steps. It holds bare references to the
// workspace and its context, so it may live only as long as the open_colors call that builds it.
class ColorsViewerHost final : public ViewerHost {
 public:
  ColorsViewerHost(Workspace& ws, Context<Workspace>& cx) : ws_(ws), cx_(cx) {}
  SurfaceReturn return_target() const override { return ws_.colors_return_target(); }
  void set_mode(WorkspaceMode mode, std::uint8_t presentation) override { ws_.set_mode(mode, presentation, cx_); }
  void show_viewer(Viewer, SurfaceReturn back) override { ws_.show_colors(back, cx_); }
  void clear_controlled_frame_and_work_area() override {}
  void sync_native_frame() override { ws_.fit_window(cx_); }
  void reconcile_native_geometry() override {}
  void focus_viewer(Viewer) override { ws_.focus_colors(cx_); }

 private:
  Workspace& ws_;
  Context<Workspace>& cx_;
};

}  // namespace

void Workspace::start_colors(Context<Workspace>& cx) {
  colors_ = co::new_colors_panel(cx.app(), semantic_scene_);
  // Panel changes while Colors is hidden cause no workspace redraw.
  subscriptions_.push_back(cx.observe(*colors_, [](Workspace& ws, const auto&, Context<Workspace>& wcx) {
    if (ws.colors_shown()) wcx.notify();
  }));
}

void Workspace::open_colors(Context<Workspace>& cx) {
  if (!colors_ || closing()) return;
  ColorsViewerHost host(*this, cx);
  open_viewer(Viewer::Colors, host);
}

SurfaceReturn Workspace::colors_return_target() const {
  // Opening Colors again while it is open keeps the first return place; otherwise the mode it is
  // now shown in would be recorded as the place to go back to.
  if (colors_open_) return colors_return_;
  return SurfaceReturn{mode_, presentation_};
}

void Workspace::show_colors(SurfaceReturn back, Context<Workspace>& cx) {
  colors_open_ = true;
  colors_return_ = back;
  cx.notify();
}

void Workspace::focus_colors(Context<Workspace>& cx) {
  if (!colors_) return;
  // The keys go to the panel's text field, not to the panel as a whole.
  move_focus(colors_->read(cx.app()).field().read(cx.app()).focus_handle().id(), cx);
}

// The panel and colors_return_ stay as they are; with the flag down, the next opening takes its
// return place from the current mode and presentation.
void Workspace::close_colors(Context<Workspace>&) { colors_open_ = false; }

glaze::AnyElement Workspace::render_colors(glaze::Window& window, Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  // An empty div stands in until the update below assigns the panel's element.
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  colors_->update(cx.app(), [&](co::ColorsPanel& p, ColorsCx& pcx) {
    // Copied in before each render, so the panel draws with the workspace's current appearance
    // without watching it.
    p.dark = dark;
    p.palette = palette;
    out = p.render(window, pcx);
  });
  return out;
}

std::optional<std::string> Workspace::route_colors(std::string_view rest, Context<Workspace>& cx) {
  return colors_->update(cx.app(), [&](co::ColorsPanel& p, ColorsCx& pcx) -> std::optional<std::string> {
    // A failed command gives its message back to the caller; nothing returned means it was carried
    // out.
    auto done = p.handle_named_action(rest, pcx);
    if (!done) return done.error().message;
    return std::nullopt;
  });
}

}  // namespace halvo::workspace
