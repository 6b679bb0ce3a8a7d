/*
 * Hosts the Visra panel as a tool surface of the workspace. start creates the panel entity once
 * and wires its changes and events to the workspace; open_destination shows it, hands it the
 * remembered outside window and makes it active; leave makes it inactive but keeps the entity for
 * the next opening. Drawing and describing depend on over_view(), which needs both the entity and
 * open_. start has to come first, since opening is refused while visra_ is empty.
 */
#include "ui/workspace/joins/visra.h"

#include <memory>

#include "glaze/elements/div.h"
#include "ui/plugins/native_inventory.h"
#include "ui/visra/visra_panel.h"
#include "ui/workspace/compositor_desktop.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

using VisraCx = glaze::Context<visra::VisraPanel>;

void VisraJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  visra::VisraOptions options;
  options.desktop = std::make_shared<CompositorDesktop>();
  const bool dark = ws.appearance().dark;
  visra_ = cx.app().new_entity<visra::VisraPanel>(
      [&](VisraCx& pcx) { return visra::VisraPanel::create(std::move(options), dark, pcx); });
  visra_->update(cx.app(), [&](visra::VisraPanel& p, VisraCx& pcx) { p.set_semantic_scene(ws.semantic_scene(), pcx); });
  // The join lives as long as the workspace that holds these subscriptions.
  ws.keep_subscription(cx.observe(*visra_, [this](Workspace&, const auto&, WorkspaceCx& wcx) {
    // Changes in a hidden panel do not redraw the workspace; open_destination notifies by itself
    // when the panel is shown again.
    if (open_) wcx.notify();
  }));
  ws.keep_subscription(cx.subscribe<visra::VisraEvent>(
      *visra_, [](Workspace& w_entity, const auto&, const visra::VisraEvent& event, WorkspaceCx& wcx) {
        WorkspaceHost& w = workspace_host(w_entity);
        if (event == visra::VisraEvent::Back) return w.leave_tool_surface(wcx);
        // A read changes how much the panel shows: the window is fitted again.
        w.fit_window(wcx);
      }));
}

std::vector<std::uint8_t> VisraJoin::destinations() const {
  return {static_cast<std::uint8_t>(halvo::plugins::NativePluginTarget::visra)};
}

std::optional<std::string> VisraJoin::open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) {
  // A returned text is the reason for refusing; std::nullopt means the surface was opened. Both
  // refusals come before show_tool_surface, so they leave the current surface as it is.
  if (ws.closing()) return std::string(kPreparingToClose);
  if (!visra_) return std::string("Visra is unavailable.");
  ws.show_tool_surface(destination, cx);
  open_ = true;
  const auto remembered = ws.external_focus_target();
  // Without a remembered window the caret is null, and it is still handed to the panel below. The
  // window is identified by its start value together with its process id.
  auto caret = remembered.present ? linux_voice::NativeInsertion::create(linux_voice::RememberedTarget{
                                        remembered.start, static_cast<std::uint32_t>(remembered.pid)})
                                  : nullptr;
  const auto [dark, palette] = ws.appearance();
  visra_->update(cx.app(), [&](visra::VisraPanel& p, VisraCx& pcx) {
    p.set_display(dark, palette, pcx);
    p.set_remembered_caret(std::move(caret), pcx);
    p.set_active(true, pcx);
  });
  ws.move_focus(visra_->read(cx.app()).focus_handle().id(), cx);
  cx.notify();
  return std::nullopt;
}

void VisraJoin::leave(WorkspaceHost&, WorkspaceCx& cx) {
  // A second call does nothing, so set_active(false) is sent once for each opening.
  if (!open_) return;
  open_ = false;
  if (visra_) visra_->update(cx.app(), [](visra::VisraPanel& p, VisraCx& pcx) { p.set_active(false, pcx); });
}

std::optional<SurfaceDraw> VisraJoin::draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!over_view()) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  // The empty div only fills the field until render replaces it inside the update below, where the
  // panel's own context is available.
  SurfaceDraw out{glaze::into_any_element(glaze::div()), false};
  visra_->update(cx.app(), [&](visra::VisraPanel& p, VisraCx& pcx) {
    p.set_display(dark, palette, pcx);
    out.panel = p.render(window, pcx);
  });
  return out;
}

void VisraJoin::describe(workspace_view::ViewState& view, const glaze::App&) const {
  if (over_view())
    view.surface = workspace_view::AuxiliarySurface{workspace_view::AuxiliarySurface::Kind::Builtin,
                                                    workspace_view::BuiltinTool::Visra};
}

std::optional<std::string> VisraJoin::route(WorkspaceHost&, std::string_view, std::string_view rest, WorkspaceCx& cx) {
  // The prefix is ignored because commands() declares just one; the panel gets the rest, and its
  // answer is returned unchanged.
  return visra_->update(cx.app(), [&](visra::VisraPanel& p, VisraCx& pcx) { return p.handle_action(rest, pcx); });
}

}  // namespace halvo::workspace
