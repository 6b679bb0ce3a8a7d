// Visra inside the workspace: the panel is built with the workspace, the Plugins mode's entry
// opens it as a built-in surface until the mode changes, handing it the external window the
// user left last as its insertion target, "visra:" commands reach it while it is shown, and its
// Back returns to the Plugins list. What the panel does lives in ui/visra.

#include "ui/plugins/native_inventory.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace/symbol_insertion.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

using glaze::Context;
using VisraCx = Context<visra::VisraPanel>;

void Workspace::start_visra(Context<Workspace>& cx) {
  visra::VisraOptions options;
  options.desktop = std::make_shared<CompositorDesktop>();
  const bool dark = appearance_.dark;
  visra_ = cx.app().new_entity<visra::VisraPanel>(
      [&](VisraCx& pcx) { return visra::VisraPanel::create(std::move(options), dark, pcx); });
  visra_->update(cx.app(), [&](visra::VisraPanel& p, VisraCx& pcx) { p.set_semantic_scene(semantic_scene_, pcx); });
  subscriptions_.push_back(cx.observe(*visra_, [](Workspace& ws, const auto&, Context<Workspace>& wcx) {
    if (ws.visra_open_) wcx.notify();
  }));
  subscriptions_.push_back(cx.subscribe<visra::VisraEvent>(
      *visra_, [](Workspace& ws, const auto&, const visra::VisraEvent& event, Context<Workspace>& wcx) {
        if (event == visra::VisraEvent::Back) return ws.leave_tool_surface(wcx);
        // A read changes how much the panel shows: the window is fitted again.
        ws.fit_window(wcx);
      }));
}

std::optional<std::string> Workspace::open_visra(Context<Workspace>& cx) {
  if (closing()) return std::string(kPreparingToClose);
  if (!visra_) return std::string("Visra is unavailable.");
  show_tool_surface(static_cast<std::uint8_t>(halvo::plugins::NativePluginTarget::visra), cx);
  visra_open_ = true;
  const auto remembered = external_focus_target();
  auto caret = remembered.present ? linux_voice::NativeInsertion::create(linux_voice::RememberedTarget{
                                        remembered.start, static_cast<std::uint32_t>(remembered.pid)})
                                  : nullptr;
  const auto [dark, palette] = appearance_;
  visra_->update(cx.app(), [&](visra::VisraPanel& p, VisraCx& pcx) {
    p.set_display(dark, palette, pcx);
    p.set_remembered_caret(std::move(caret), pcx);
    p.set_active(true, pcx);
  });
  move_focus(visra_->read(cx.app()).focus_handle().id(), cx);
  cx.notify();
  return std::nullopt;
}

void Workspace::close_visra(Context<Workspace>& cx) {
  if (!visra_open_) return;
  visra_open_ = false;
  if (visra_) visra_->update(cx.app(), [](visra::VisraPanel& p, VisraCx& pcx) { p.set_active(false, pcx); });
}

glaze::AnyElement Workspace::render_visra(glaze::Window& window, Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  visra_->update(cx.app(), [&](visra::VisraPanel& p, VisraCx& pcx) {
    p.set_display(dark, palette, pcx);
    out = p.render(window, pcx);
  });
  return out;
}

std::optional<std::string> Workspace::route_visra(std::string_view rest, Context<Workspace>& cx) {
  if (!visra_) return std::string("Visra is unavailable.");
  if (!visra_open_) return std::string("Visra is no longer active.");
  return visra_->update(cx.app(), [&](visra::VisraPanel& p, VisraCx& pcx) { return p.handle_action(rest, pcx); });
}

}  // namespace halvo::workspace
