/*
 * Carries the geometry controller's questions and requests to a Glaze window and converts sizes,
 * frames and errors between the two. Calls go through window_, which bind sets; it has to name the
 * window being updated, so the deferred callbacks bind again before they go on. Those callbacks
 * hold a weak pointer to alive_ and do nothing once the link is gone. Compositor requests are
 * refused here and served by WaylandWindowLink when it has a service.
 */
#include "ui/window_geometry/glaze_window_link.h"

#include "glaze/app/future.h"

namespace halvo::window_geometry {

GlazeWindowLink::GlazeWindowLink(glaze::App& app, glaze::WindowId window) : app_(&app), id_(window) {}
// A callback may outlive the link, so the flag is lowered here; the callbacks test both that it
// still exists and that it is true before they touch this.
GlazeWindowLink::~GlazeWindowLink() { *alive_ = false; }

namespace {

// A window the compositor shows through the Wayland back end.
bool is_native_wayland(glaze::Window& window) {
  auto handle = window.platform_window().window_handle();
  return handle && handle->kind == glaze::RawWindowHandle::Kind::Wayland;
}

}  // namespace

bool GlazeWindowLink::native_wayland() { return is_native_wayland(*window_); }

geometry::Size GlazeWindowLink::viewport() {
  const auto size = window_->viewport_size();
  return {size.width, size.height};
}

geometry::Rect GlazeWindowLink::outer_bounds() {
  const auto b = window_->platform_window().outer_bounds();
  return {b.origin.x, b.origin.y, b.size.width, b.size.height};
}

std::expected<std::optional<geometry::Rect>, std::string> GlazeWindowLink::display_work_area() {
  auto display = window_->platform_window().display();
  // No display, and a display that knows no work area, both give an empty value; a failed reading
  // gives an error, so callers can tell the two apart.
  if (!display) return std::optional<geometry::Rect>();
  auto area = display->work_area();
  if (!area) return std::unexpected(area.error().message);
  if (!*area) return std::optional<geometry::Rect>();
  const auto& b = **area;
  return std::optional<geometry::Rect>(geometry::Rect{b.origin.x, b.origin.y, b.size.width, b.size.height});
}

void GlazeWindowLink::resize_content(geometry::Size size) {
  window_->resize({static_cast<float>(size.width), static_cast<float>(size.height)});
}

std::optional<std::string> GlazeWindowLink::request_native_placement(const geometry::Rect& frame) {
  if (auto failed = window_->native_geometry_observer_error())
    return "native geometry observer previously failed: " + failed->message;
  auto placed = window_->platform_window().place_outer_frame(
      {{static_cast<float>(frame.x), static_cast<float>(frame.y)},
       {static_cast<float>(frame.width), static_cast<float>(frame.height)}});
  if (!placed) return placed.error().message;
  return std::nullopt;
}

std::expected<std::uint8_t, std::string> GlazeWindowLink::set_minimum_frame(geometry::Size size) {
  // Through the window, which refuses a size that is not finite and positive and says so when its
  // native geometry observation failed earlier, before the native window is asked.
  auto applied = window_->set_native_minimum_size(static_cast<float>(size.width), static_cast<float>(size.height));
  if (!applied) return std::unexpected(applied.error().message);
  return static_cast<std::uint8_t>(*applied);
}

void GlazeWindowLink::forward_interactions(glaze::Window& window, GeometryController& controller) {
  interactions_ = window.observe_geometry_interaction(
      [this, alive = std::weak_ptr<bool>(alive_), controller = &controller](glaze::GeometryNotification kind,
                                                                            glaze::Window& window, glaze::App&) {
        // controller is a bare pointer, so this test stands before any use of it as well as of
        // this.
        auto live = alive.lock();
        if (!live || !*live) return false;
        bind(window);
        controller->native_geometry_notification(static_cast<std::uint8_t>(kind));
        return true;
      });
}

void GlazeWindowLink::refresh() { window_->refresh(); }

void GlazeWindowLink::on_next_frame(std::function<void()> callback) {
  window_->on_next_frame([this, alive = std::weak_ptr<bool>(alive_), callback = std::move(callback)](
                             glaze::Window& window, glaze::App&) {
    auto live = alive.lock();
    if (!live || !*live) return;
    bind(window);
    callback();
  });
  // Asks for a frame, so the callback does not have to wait until something else redraws the
  // window.
  window_->request_animation_frame();
}

void GlazeWindowLink::schedule(std::chrono::milliseconds delay, std::function<void()> callback) {
  auto background = app_->background_executor();
  app_->foreground_executor()
      .spawn([this, alive = std::weak_ptr<bool>(alive_), background, delay,
              callback = std::move(callback)]() -> glaze::Future<void> {
        co_await background.timer(delay);
        // The link may have been destroyed during the delay, so it is tested after the wait and
        // before app_ or id_ is read.
        auto live = alive.lock();
        if (!live || !*live) co_return;
        (void)app_->update_window_base(id_, [&](glaze::WindowBase& base, glaze::App&) {
          // The window was looked up again by its id, because window_ may be out of date by now;
          // callback then runs inside an update of the window.
          bind(base.as_window());
          callback();
        });
      })
      .detach();
}

std::optional<std::string> GlazeWindowLink::compositor_place(const WholeRect&) {
  return std::string(kCompositorUnavailable);
}
std::optional<std::string> GlazeWindowLink::compositor_set_state(std::uint8_t) {
  return std::string(kCompositorUnavailable);
}

std::expected<std::uint8_t, std::string> WaylandWindowLink::interaction_state() {
  // Through the window, so that a geometry notification it could not take is reported here and
  // the controller stops trusting the native flag.
  auto state = window().native_interaction_state();
  if (!state) return std::unexpected(state.error().message);
  return *state;
}

std::unique_ptr<GlazeWindowLink> make_glaze_window_link(glaze::App& app, glaze::Window& window) {
  std::unique_ptr<GlazeWindowLink> link;
  if (is_native_wayland(window))
    link = std::make_unique<WaylandWindowLink>(app, window.handle.window_id);
  else
    link = std::make_unique<GlazeWindowLink>(app, window.handle.window_id);
  // window_ starts null and the methods dereference it, so the link is bound before a caller gets
  // it.
  link->bind(window);
  return link;
}

}  // namespace halvo::window_geometry
