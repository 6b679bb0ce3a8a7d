/*
 * Turns the workspace's mode and presentation into a window size, held to the work area, and
 * passes it to a geometry controller that reaches the window through a link. `ensure` makes link,
 * state and controller together on first use; until then the pending and compositor queries answer
 * false. The controller gets its measurements by calling back into `sizing_view`, which collects
 * them from the workspace and its joins. A request counts as pending while the shared state has an
 * active transition or the controller has a started request, and the tick's step reconciles it
 * where the compositor places the window.
 */
#include "ui/workspace/workspace_window_geometry.h"

#include "domain/state/domain_state.h"
#include "platform/compositor_window/placement_service.h"
#include "ui/retained_state/retained_state.h"
#include "ui/window_geometry/glaze_window_link.h"
#include "ui/workspace/composer_dictation.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/music.h"
#include "ui/workspace/joins/symbols.h"
#include "ui/workspace/launcher_menu.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace_view/feedback_height.h"

namespace halvo::workspace {

namespace wg = window_geometry;

WorkspaceWindowGeometry::WorkspaceWindowGeometry() = default;
WorkspaceWindowGeometry::~WorkspaceWindowGeometry() = default;

std::optional<std::string> WorkspaceWindowGeometry::work_area_notice(glaze::Window& window) {
  // The window's own display decides: a back end that gives the window none (native Wayland)
  // has no work area to place it in either.
  auto display = window.platform_window().display();
  if (!display) return std::string(kNoWorkArea);
  auto area = display->work_area();
  if (!area || !*area) return std::string(kNoWorkArea);
  return std::nullopt;
}

wg::GeometryController& WorkspaceWindowGeometry::ensure(Workspace& ws, glaze::Window& window,
                                                         glaze::Context<Workspace>& cx) {
  // `controller_` is made last and stands for the whole set: once it exists, the link, the state
  // and the text system have been set up too.
  if (!controller_) {
    link_ = wg::make_glaze_window_link(cx.app(), window);
    notice_text_system_ = cx.app().text_system();
    // Native Wayland on Hyprland: the window is placed and read back through the compositor.
    if (auto* wayland = dynamic_cast<wg::WaylandWindowLink*>(link_.get());
        wayland && compositor_window::hyprland_socket_present()) {
      if (auto service = compositor_window::placement_service()) wayland->use_compositor(**service);
      else ws.add_service_notice(service.error().message);
    }
    // The controller is built on `*state_` and `*link_`, so both must exist first. The header
    // declares it after them, so it is also destroyed before them.
    state_ = std::make_unique<DomainState>();
    // The workspace lives in its entity by the first size request, so its address holds.
    controller_ = std::make_unique<wg::GeometryController>(
        *state_, *link_, [this, &ws] { return sizing_view(ws); }, link_->compositor_service());
    link_->forward_interactions(window, *controller_);
    // The height goes into the open preview's extent, where `sizing_view` reads it for the next
    // view; with no preview open it is dropped.
    controller_->on_preview_height([&ws](double height) {
      if (auto& open = ws.launcher_preview_->open) open->extent = height;
    });
    // A back end that takes no geometry notifications says so once; an observation that failed
    // earlier says why instead.
    if (auto failed = window.native_geometry_observer_error()) ws.add_service_notice(failed->message);
    else if (const auto& refused = window.geometry_notifications_refused())
      ws.add_service_notice(std::string(kGeometryObservationUnsupported) + *refused);
  }
  // Runs on every call, not just the first, so the link names the window of the current pass
  // before the controller is used.
  link_->bind(window);
  return *controller_;
}

void WorkspaceWindowGeometry::request(Workspace& ws, glaze::Window& window, glaze::Context<Workspace>& cx) {
  auto& controller = ensure(ws, window, cx);
  const auto presentation = static_cast<wg::ShellPresentation>(ws.presentation_);
  // The location is set before the sizing is read, and one view serves both the target size and
  // the clamp, so the two cannot disagree about the notice or the open surfaces.
  controller.set_location(presentation, ws.mode_);
  const auto view = controller.sizing();
  controller.request(wg::clamp_to_work_area(view, presentation, wg::target_size(view, ws.mode_, presentation)));
}

bool WorkspaceWindowGeometry::step_native(Workspace& ws, glaze::Window& window, glaze::Context<Workspace>& cx) {
  if (skip_native_geometry()) return geometry_request_pending();
  ensure(ws, window, cx).reconcile();
  // Asked again after the reconcile, which may have settled the request; the tick gets the state
  // as it is now.
  return geometry_request_pending();
}

bool WorkspaceWindowGeometry::skip_native_geometry() const {
  return !geometry_request_pending() || !compositor_places_window();
}

bool WorkspaceWindowGeometry::geometry_request_pending() const {
  // Both halves allow for a missing object, so before the first size request this is false and the
  // tick's step is skipped without making a controller.
  return size_transition_pending() || (controller_ && controller_->fields().request_started.has_value());
}

void WorkspaceWindowGeometry::bounds_changed(glaze::Window& window) {
  if (!controller_) return;
  link_->bind(window);
  controller_->adopt_native_viewport();
}

bool WorkspaceWindowGeometry::size_transition_pending() const {
  return state_ && state_->active_transition.has_value();
}

bool WorkspaceWindowGeometry::compositor_places_window() const { return link_ && link_->compositor_service(); }

bool WorkspaceWindowGeometry::compositor_holds_frame() const {
  if (!link_) return false;
  // Without a readback the frame counts as not held.
  const auto placed = link_->compositor_readback();
  return placed && placed->held;
}

wg::SizingView WorkspaceWindowGeometry::sizing_view(const Workspace& ws) {
  wg::SizingView view;
  // Each mode gets an entry, not just the current one; a stored layout size of 0 is thin and any
  // other value wide.
  for (WorkspaceMode mode : WorkspaceMode::all())
    view.mode_sizes[mode.id()] =
        state::mode_layout(ws.state_.layouts, mode).size != 0 ? wg::WorkspaceSize::Wide : wg::WorkspaceSize::Thin;
  view.notice = ws.notice_;
  // The text is the cache key. A cleared notice also differs from the measured one, so it brings
  // the height back to 0; an unchanged notice costs no new text layout.
  if (ws.notice_ != measured_notice_) {
    measured_notice_ = ws.notice_;
    // The compact column pads the strip by 8 px on each side.
    notice_height_ = ws.notice_ && notice_text_system_
                         ? workspace_view::feedback_strip_height(*notice_text_system_, *ws.notice_, wg::kCompactWidth - 16)
                         : 0;
  }
  view.notice_height = notice_height_;
  view.quitting = ws.closing();
  view.dictation_transcript_mode = ws.dictation_->transcript_mode;
  ws.join<CatalogueJoin>().fill_sizing(ws, view);
  // From the last join to the first: of two shown over the view, the first is the one drawn.
  for (auto join = ws.joins_.rbegin(); join != ws.joins_.rend(); ++join) (*join)->size(view);
  // Only chat below the workspace presentation sets this height; otherwise the view keeps its
  // default.
  if (ws.mode_ == WorkspaceMode::chat && ws.presentation_ < kWorkspacePresentation)
    view.chat_body_height = ws.join<ChatJoin>().compact_height();
  ws.join<SymbolsJoin>().fill_sizing(ws, view);
  ws.join<MusicJoin>().fill_sizing(ws, view);
  if (const auto& open = ws.launcher_preview_->open)
    view.preview = wg::LauncherPreview{static_cast<std::uint8_t>(open->mode), open->extent};
  return view;
}

}  // namespace halvo::workspace
