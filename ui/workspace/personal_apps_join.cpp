// Personal Apps inside the workspace: the Plugins mode's "User Gen" entry opens it for the
// native account of the Settings connection, it is drawn as the built-in surface, "personal-apps:"
// commands reach it, and a mode change closes it. What it does lives in ui/personal_apps.

#include "ui/workspace/workspace.h"
#include "ui/personal_apps/account_link.h"
#include "ui/plugins/native_inventory.h"
#include "ui/workspace_view/root_render.h"

namespace halvo::workspace {

namespace pa = ui::personal_apps;
using glaze::Context;
using Surface = pa::PersonalAppsSurface;

std::optional<std::string> Workspace::open_personal_apps(Context<Workspace>& cx) {
  if (!settings_) return std::string("The native account owner is unavailable.");
  auto target = settings_->read(cx.app()).chat_account_target(cx.app());
  if (!target) return std::string(pa::kSignInFirst);
  pa::AccountLink link{state_directory_, target->origin, target->credential_key};
  // The view's place is taken now; the stored session is read off the interface thread and the
  // surface opens in it once the session is known.
  show_tool_surface(static_cast<std::uint8_t>(halvo::plugins::NativePluginTarget::personal_apps), cx);
  auto binding = cx.app().background_executor().spawn([link] { return pa::native_binding(link); });
  // A named job: g++ 12 destroys a capturing coroutine lambda that is a temporary twice.
  auto show = [binding = std::move(binding), link](glaze::WeakEntity<Workspace> weak,
                                                   glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto bound = co_await std::move(binding);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        if (!bound) return ws.set_notice(bound.error().message, wcx);
        // The user went elsewhere meanwhile: nothing opens over another view.
        if (ws.tool_surface_ != static_cast<std::uint8_t>(halvo::plugins::NativePluginTarget::personal_apps) ||
            ws.closing())
          return;
        if (!ws.personal_apps_) {
          pa::SurfaceOptions options;
          options.panel = pa::account_options(ws.state_directory_ + "/PersonalApps", link);
          options.launch = ws.browser_launch_;
          auto surface = wcx.app().new_entity<Surface>(
              [&](Context<Surface>& scx) { return Surface(std::move(options), scx); });
          // A search field the accessibility tree refused keeps the view unmade.
          auto refused = surface.update(wcx.app(), [&](Surface& s, Context<Surface>& scx) {
            return s.set_semantic_scene(ws.semantic_scene_, scx);
          });
          if (refused) return ws.set_notice(std::move(*refused), wcx);
          ws.personal_apps_ = std::move(surface);
          ws.subscriptions_.push_back(wcx.subscribe<pa::SurfaceBack>(
              *ws.personal_apps_, [](Workspace& w, const auto&, const pa::SurfaceBack&, Context<Workspace>& c) {
                w.leave_tool_surface(c);
              }));
          ws.subscriptions_.push_back(wcx.observe(*ws.personal_apps_, [](Workspace& w, const auto&, Context<Workspace>& c) {
            if (w.personal_apps_open_) c.notify();
          }));
        }
        ws.personal_apps_->update(wcx.app(), [&](Surface& s, Context<Surface>& scx) { s.bind(*bound, scx); });
        ws.personal_apps_open_ = true;
        const auto& surface = ws.personal_apps_->read(wcx.app());
        if (!surface.portal())
          ws.move_focus(surface.panel().read(wcx.app()).search_field().read(wcx.app()).focus_handle().id(), wcx);
        wcx.notify();
      });
    });
  };
  personal_apps_task_ = cx.spawn(std::move(show));
  return std::nullopt;
}

std::optional<std::string> Workspace::route_personal_apps(std::string_view rest, Context<Workspace>& cx) {
  if (!personal_apps_open_) return std::string("Personal Apps is no longer active.");
  if (!personal_apps_) return std::string("Personal Apps is unavailable.");
  return personal_apps_->update(cx.app(), [&](Surface& s, Context<Surface>& scx) { return s.route(rest, scx); });
}

void Workspace::present_personal_apps(const workspace_view::ViewState& state, Context<Workspace>& cx) {
  if (!personal_apps_) return;
  const bool on_screen = !closing() && workspace_view::content_fits(state, state.viewport_width, state.viewport_height);
  auto shown = personal_apps_->update(cx.app(), [&](Surface& s, Context<Surface>& scx) {
    return s.present(personal_apps_open_, on_screen, scx);
  });
  if (!shown) replace_notice(shown.error().message);
}

void Workspace::close_personal_apps(Context<Workspace>& cx) {
  personal_apps_task_.reset();
  if (!personal_apps_open_) return;
  personal_apps_open_ = false;
  if (personal_apps_)
    personal_apps_->update(cx.app(), [](Surface& s, Context<Surface>& scx) { (void)s.present(false, false, scx); });
}

}  // namespace halvo::workspace
