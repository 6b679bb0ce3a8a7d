/*
 * Runs one lazily made surface through opening, drawing and closing, with three members holding
 * its state. An opening checks for an account at once, then finishes in a task that makes the
 * surface if needed, binds the session and sets `open_`. `leave` undoes only the showing: the
 * surface survives it, so `surface_` says whether one was ever made and `open_` whether it is in
 * view. Drawing, describing and composing require both, while an account change acts on a surface
 * that exists even if it is hidden.
 */
#include "ui/workspace/joins/personal_apps.h"

#include "ui/personal_apps/account_link.h"
#include "ui/personal_apps/personal_apps_surface.h"
#include "ui/plugins/native_inventory.h"
#include "ui/settings/settings_panel.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/panel_host.h"
#include "platform/projects/records.h"
#include "ui/workspace_view/native_actions.h"
#include "ui/workspace_view/root_render.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace pa = ui::personal_apps;
using Surface = pa::PersonalAppsSurface;
using SurfaceCx = glaze::Context<Surface>;

namespace {
constexpr auto kPersonalApps = halvo::plugins::NativePluginTarget::personal_apps;
}  // namespace

std::vector<std::uint8_t> PersonalAppsJoin::destinations() const { return {static_cast<std::uint8_t>(kPersonalApps)}; }

// A returned sentence refuses the opening before anything on screen has changed. None means only
// that the opening has begun: what fails later, such as reading the session, is reported as a
// workspace notice.
std::optional<std::string> PersonalAppsJoin::open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) {
  const auto& settings = ws.settings_panel();
  if (!settings) return std::string("The native account owner is unavailable.");
  auto target = settings->read(cx.app()).chat_account_target(cx.app());
  if (!target) return std::string(pa::kSignInFirst);
  pa::AccountLink link{ws.state_directory(), target->origin, target->credential_key};
  // The view's place is taken now; the stored session is read off the interface thread and the
  // surface opens in it once the session is known.
  ws.show_tool_surface(destination, cx);
  auto binding = cx.app().background_executor().spawn([link] { return pa::native_binding(link); });
  // A named job: g++ 12 destroys a capturing coroutine lambda that is a temporary twice. The
  // join lives as long as the workspace that runs it.
  auto show = [this, binding = std::move(binding), link](glaze::WeakEntity<Workspace> weak,
                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
    // The workspace may have changed or gone during this wait, so everything after it goes back
    // through the weak handle and looks at the current state again.
    auto bound = co_await std::move(binding);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& w_entity, WorkspaceCx& wcx) {
        WorkspaceHost& w = workspace_host(w_entity);
        if (!bound) return w.set_notice(bound.error().message, wcx);
        // The user went elsewhere meanwhile: nothing opens over another view.
        if (w.tool_surface() != static_cast<std::uint8_t>(kPersonalApps) || w.closing()) return;
        // The surface and its two subscriptions are made once; later openings skip this block and
        // only bind the session again.
        if (!surface_) {
          pa::SurfaceOptions options;
          options.panel = pa::account_options(w.state_directory() + "/PersonalApps", link);
          // The page launcher is the Browser's own object (a type the host header does not
          // carry), handed to the surface that opens pages the same way.
          options.launch = w.join<BrowserJoin>().launch();
          auto made = wcx.app().new_entity<Surface>([&](SurfaceCx& scx) { return Surface(std::move(options), scx); });
          // A search field the accessibility tree refused keeps the view unmade.
          auto refused = made.update(wcx.app(), [&](Surface& s, SurfaceCx& scx) { return s.set_semantic_scene(w.semantic_scene(), scx); });
          // `surface_` is still empty at this point, so a refusal leaves no half-made surface
          // behind and the next opening tries from the start.
          if (refused) return w.set_notice(std::move(*refused), wcx);
          surface_ = std::move(made);
          w.keep_subscription(wcx.subscribe<pa::SurfaceBack>(
              *surface_, [](Workspace& ws2_entity, const auto&, const pa::SurfaceBack&, WorkspaceCx& c) {
                WorkspaceHost& ws2 = workspace_host(ws2_entity);
                ws2.leave_tool_surface(c); }));
          w.keep_subscription(wcx.observe(*surface_, [this](Workspace&, const auto&, WorkspaceCx& c) {
            // A hidden surface may still change; it asks for no redraw of the workspace then.
            if (open_) c.notify();
          }));
        }
        // The session is bound before `open_` is set, so the surface does not count as in view
        // until it has the session just read.
        surface_->update(wcx.app(), [&](Surface& s, SurfaceCx& scx) { s.bind(*bound, scx); });
        open_ = true;
        const auto& shown = surface_->read(wcx.app());
        if (!shown.portal()) w.move_focus(shown.panel().read(wcx.app()).search_field().read(wcx.app()).focus_handle().id(), wcx);
        wcx.notify();
      });
    });
  };
  // Kept in a member so that `leave` can drop an opening that is still waiting for its session.
  open_task_ = cx.spawn(std::move(show));
  return std::nullopt;
}

std::optional<std::string> PersonalAppsJoin::route(WorkspaceHost&, std::string_view, std::string_view rest, WorkspaceCx& cx) {
  if (!surface_) return std::string("Personal Apps is unavailable.");
  return surface_->update(cx.app(), [&](Surface& s, SurfaceCx& scx) { return s.route(rest, scx); });
}

// The surface is told two things apart: whether it is open, and whether there is room for it. An
// open surface in a window too small, or in one that is closing, gets true and false, so it stays
// open while off screen.
void PersonalAppsJoin::present(WorkspaceHost& ws, const workspace_view::ViewState& state, WorkspaceCx& cx) {
  if (!surface_) return;
  const bool on_screen = !ws.closing() && workspace_view::content_fits(state, state.viewport_width, state.viewport_height);
  auto shown = surface_->update(cx.app(), [&](Surface& s, SurfaceCx& scx) { return s.present(open_, on_screen, scx); });
  if (!shown) ws.replace_notice(shown.error().message);
}

// The task is dropped before `open_` is tested because a waiting opening has not set `open_` yet;
// testing first would return early and let the view open after the user had left. The surface
// itself is kept for the next opening.
void PersonalAppsJoin::leave(WorkspaceHost&, WorkspaceCx& cx) {
  open_task_.reset();
  if (!open_) return;
  open_ = false;
  if (surface_) surface_->update(cx.app(), [](Surface& s, SurfaceCx& scx) { (void)s.present(false, false, scx); });
}

void PersonalAppsJoin::services_rebound(WorkspaceHost& ws, WorkspaceCx& cx) {
  // Only a catalogue already opened is checked here; the first opening checks its own session.
  if (!surface_) return;
  // The view is closed before its session is taken away, so it is not left in view without an
  // account. The new account is only checked here and a refusal shown; binding waits for the next
  // opening.
  leave(ws, cx);
  surface_->update(cx.app(), [](Surface& s, SurfaceCx& scx) { s.bind(std::nullopt, scx); });
  const auto& binding = ws.service_binding();
  if (!binding) return;
  if (auto refused = pa::check_account_origin(binding->origin, binding->account_id)) ws.set_notice(std::move(*refused), cx);
}

// Unlike `services_rebound`, this checks first and closes second: while the origin is accepted,
// the open view and its session stay untouched.
void PersonalAppsJoin::check_origin(WorkspaceHost& ws, WorkspaceCx& cx) {
  const auto& binding = ws.service_binding();
  if (!surface_ || !binding) return;
  auto refused = pa::check_account_origin(binding->origin, binding->account_id);
  if (!refused) return;
  leave(ws, cx);
  surface_->update(cx.app(), [](Surface& s, SurfaceCx& scx) { s.bind(std::nullopt, scx); });
  ws.set_notice(std::move(*refused), cx);
}

std::optional<SurfaceDraw> PersonalAppsJoin::draw(WorkspaceHost&, glaze::Window&, WorkspaceCx&) {
  // `over_view` is true only when `surface_` holds a value, which the dereference below relies on.
  if (!over_view()) return std::nullopt;
  return SurfaceDraw{glaze::into_any_element(*surface_)};
}

void PersonalAppsJoin::describe(workspace_view::ViewState& view, const glaze::App& app) const {
  if (!over_view()) return;
  view.surface = workspace_view::AuxiliarySurface{workspace_view::AuxiliarySurface::Kind::Builtin,
                                                  workspace_view::BuiltinTool::UserGen};
  view.personal_apps_portal = surface_->read(app).portal();
}

// None means there is no objection from here, either because the edit is allowed or because the
// field is not this surface's concern. The order of the tests picks the sentence: with an app open
// and the list hidden, the answer is `kInputNotConnected`, not `kNotVisible`.
std::optional<std::string> personal_apps_field_refusal(std::string_view id, bool open, bool made, bool app_open,
                                                       bool list_shown) {
  if (id != "personal-apps.search" || !open) return std::nullopt;
  if (!made) return std::string("Personal Apps is unavailable.");
  if (app_open) return std::string(workspace_view::kInputNotConnected);
  if (!list_shown) return std::string(pa::kNotVisible);
  return std::nullopt;
}

std::optional<std::string> PersonalAppsJoin::field_refusal(const WorkspaceHost&, std::string_view id, const glaze::App& app) const {
  const auto* surface = surface_ ? &surface_->read(app) : nullptr;
  // The `surface &&` tests keep a surface that was never made from being read; it counts as having
  // no app open and no list shown.
  return personal_apps_field_refusal(id, open_, surface != nullptr, surface && surface->portal(), surface && surface->shown());
}

bool PersonalAppsJoin::composing(const WorkspaceHost&, const glaze::App& app) const {
  // While a private page is shown its field is not on screen.
  if (!over_view() || surface_->read(app).portal()) return false;
  return surface_->read(app).panel().read(app).search_field().read(app).is_composing();
}

}  // namespace halvo::workspace
