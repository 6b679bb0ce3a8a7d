#include "glaze/platform/linux/wayland/window.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "glaze/platform/fatal.h"
#include "glaze/platform/linux/wayland/display.h"
#include "glaze/renderer/gpu_renderer.h"

namespace glaze::wayland {

namespace {

std::shared_ptr<WaylandWindowState> window_from(void* data) {
  return static_cast<std::weak_ptr<WaylandWindowState>*>(data)->lock();
}

std::vector<std::uint32_t> array_values(wl_array* array) {
  std::vector<std::uint32_t> values;
  if (!array) return values;
  const auto* begin = static_cast<const std::uint32_t*>(array->data);
  values.assign(begin, begin + array->size / sizeof(std::uint32_t));
  return values;
}

template <typename Slot, typename... Args>
void call_callback(const std::shared_ptr<WaylandWindowCallbacks>& callbacks, Slot WaylandWindowCallbacks::*slot, Args&&... args) {
  linux_platform::call_stored(callbacks.get()->*slot, std::forward<Args>(args)...);
}

void run_frame_task(const std::weak_ptr<WaylandWindowState>& weak, bool must_draw);
void request_frame_callback(WaylandWindowState& w);

// The frame loop's turn: after a frame callback, after the first configure, and when a frame
// callback registers on a configured window that never drew.
void frame(const std::shared_ptr<WaylandWindowState>& window) {
  WaylandWindowState& w = *window;
  w.resize_configure_taken = false;
  w.frame_parked = false;
  w.drew_this_frame = false;
  w.frame_requested = false;
  bool must_draw = !w.has_drawn;
  if (!w.globals.foreground) return;
  std::weak_ptr<WaylandWindowState> weak = window;
  w.globals.foreground->spawn([weak, must_draw] { run_frame_task(weak, must_draw); }).detach();
}

const wl_callback_listener kFrameListener = {
    [](void* data, wl_callback* callback, std::uint32_t) {
      auto window = window_from(data);
      wl_callback_destroy(callback);
      if (!window) return;
      if (window->frame_callback == callback) window->frame_callback = nullptr;
      if (window->closed()) return;
      frame(window);
    },
};

void request_frame_callback(WaylandWindowState& w) {
  if (w.frame_callback) return;
  w.frame_callback = wl_surface_frame(w.surface);
  wl_callback_add_listener(w.frame_callback, &kFrameListener, &w.self);
}

void flush_window(const WaylandWindowState& w) {
  if (display_flush(w.connection->display) < 0 && errno != EAGAIN)
    log_error_at(fmt::format("Wayland: flush failed: {}", std::strerror(errno)));
}

void trim_after_rest(WaylandWindowState& w) {
  auto client = w.client.lock();
  if (!client || !client->loop_handle) return;
  std::weak_ptr<WaylandWindowState> weak = w.self;
  w.rest_trim.arm(
      *client->loop_handle,
      [weak] {
        auto window = weak.lock();
        return window && !window->closed() && window->frame_parked;
      },
      linux_platform::hand_back_freed_memory);
}

void run_frame_task(const std::weak_ptr<WaylandWindowState>& weak, bool must_draw) {
  auto window = weak.lock();
  if (!window || window->closed()) return;
  flush_window(*window);
  auto callbacks = window->callbacks;
  call_callback(callbacks, &WaylandWindowCallbacks::frame, RequestFrameOptions{must_draw, must_draw});
  WaylandWindowState& w = *window;
  if (w.closed()) return;
  // A surface that never drew gets an empty scene, so that it has its first buffer.
  if (!w.has_drawn && w.renderer) {
    Scene empty;
    w.renderer->draw(empty, nullptr);
    w.has_drawn = true;
    ++w.frames_presented;
  }
  if (!must_draw && !w.drew_this_frame && !w.frame_requested && w.has_drawn) {
    if (w.idle_frames < 255) ++w.idle_frames;
    if (w.idle_frames >= 2) {
      w.frame_parked = true;
      trim_after_rest(w);
    } else
      request_frame_callback(w);
  } else {
    w.idle_frames = 0;
    request_frame_callback(w);
  }
  wl_surface_commit(w.surface);
  flush_window(w);
}

void update_content_geometry(WaylandWindowState& w) {
  Bounds<float> content = content_bounds(Bounds<float>{{0, 0}, w.bounds.size}, w.inset(), w.tiling);
  xdg_surface_set_window_geometry(w.shell_surface, saturating_i32(content.origin.x), saturating_i32(content.origin.y),
                                  std::max(1, saturating_i32(content.size.width)),
                                  std::max(1, saturating_i32(content.size.height)));
}

void handle_surface_configure(const std::shared_ptr<WaylandWindowState>& window, std::uint32_t serial) {
  WaylandWindowState& w = *window;
  auto callbacks = w.callbacks;
  if (w.pending_window_controls) {
    w.window_controls = *std::exchange(w.pending_window_controls, std::nullopt);
    call_callback(callbacks, &WaylandWindowCallbacks::appearance);
  }
  if (auto pending = std::exchange(w.pending_configure, std::nullopt)) {
    bool send_end = false;
    if (pending->resizing) {
      if (w.interactive_resize != InteractiveResize::Resizing) {
        w.interactive_resize = InteractiveResize::Resizing;
        if (auto advanced = w.placement.advance(); !advanced) log_error_at(advanced.error().describe());
        call_callback(callbacks, &WaylandWindowCallbacks::geometry, kResizeBegins, std::uint64_t{0});
        if (w.closed()) return;
      }
    } else {
      send_end = w.interactive_resize == InteractiveResize::Resizing;
      w.interactive_resize = InteractiveResize::Idle;
    }
    bool was_maximized = w.maximized;
    w.fullscreen = pending->fullscreen;
    w.maximized = pending->maximized;
    w.tiling = pending->tiling;
    if (w.resize_hint && (pending->resizing || pending->fullscreen ||
                          (pending->size && saturating_i32(pending->size->width) == w.resize_hint->size.width &&
                           saturating_i32(pending->size->height) == w.resize_hint->size.height)))
      release_resize_hint(w);
    if (auto applied = apply_minimum_policy(w); !applied) log_error_at(applied.error().describe());
    std::optional<Size<float>> size = pending->size;
    if (pending->resizing) {
      if (w.resize_configure_taken)
        size.reset();
      else
        w.resize_configure_taken = true;
    }
    std::optional<Size<float>> new_size;
    if (w.fullscreen || w.maximized) {
      new_size = size;
    } else if (was_maximized) {
      new_size = w.window_bounds.size;
    } else if (size) {
      Size<float> surface = surface_size_for(*size, w.inset(), w.tiling);
      w.window_bounds = Bounds<float>{{0, 0}, surface};
      new_size = surface;
    }
    if (new_size) set_size_and_scale(window, new_size, std::nullopt);
    if (send_end && !w.closed()) call_callback(callbacks, &WaylandWindowCallbacks::geometry, kResizeEnds, std::uint64_t{0});
  }
  if (w.closed()) return;
  xdg_surface_ack_configure(w.shell_surface, serial);
  update_content_geometry(w);
  if (w.hints_dirty) {
    wl_surface_commit(w.surface);
    w.hints_dirty = false;
  }
  if (!w.configured) {
    w.configured = true;
    frame(window);
  }
}

const xdg_surface_listener kShellSurfaceListener = {
    [](void* data, xdg_surface*, std::uint32_t serial) {
      if (auto window = window_from(data)) handle_surface_configure(window, serial);
    },
};

void close_window(const std::shared_ptr<WaylandWindowState>& window) {
  auto callbacks = window->callbacks;
  if (callbacks->close) {
    auto close = std::move(callbacks->close);
    close();
  }
}

}  // namespace

void handle_toplevel_event(const std::shared_ptr<WaylandWindowState>& window, const ToplevelEvent& event) {
  if (const auto* configure = std::get_if<PendingConfigure>(&event)) {
    // Nothing else happens until the surface configure.
    window->pending_configure = *configure;
  } else if (std::holds_alternative<ToplevelClose>(event)) {
    auto callbacks = window->callbacks;
    bool close = true;
    if (callbacks->should_close) {
      auto ask = std::move(callbacks->should_close);
      close = ask();
      if (!callbacks->should_close) callbacks->should_close = std::move(ask);
    }
    if (close) close_window(window);
  } else if (const auto* controls = std::get_if<WindowControls>(&event)) {
    window->pending_window_controls = *controls;
  }
  // The configure bounds are not followed.
}

namespace {

const xdg_toplevel_listener kToplevelListener = {
    .configure =
        [](void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array* states) {
          if (auto window = window_from(data))
            handle_toplevel_event(window, parse_toplevel_configure(width, height, array_values(states)));
        },
    .close =
        [](void* data, xdg_toplevel*) {
          if (auto window = window_from(data)) handle_toplevel_event(window, ToplevelClose{});
        },
    .configure_bounds =
        [](void* data, xdg_toplevel*, std::int32_t, std::int32_t) {
          if (auto window = window_from(data)) handle_toplevel_event(window, ToplevelConfigureBounds{});
        },
    .wm_capabilities =
        [](void* data, xdg_toplevel*, wl_array* capabilities) {
          if (auto window = window_from(data))
            handle_toplevel_event(window, parse_wm_capabilities(array_values(capabilities)));
        },
};

void after_output_change(const std::shared_ptr<WaylandWindowState>& window) {
  auto client = window->client.lock();
  if (!client) return;
  std::int32_t scale = output_scale(*client, *window);
  // Before version 6 the surface has no preferred-scale event: the largest output decides,
  // unless the compositor sends the window its fractional scale, which alone counts then.
  if (!window->fractional_scale && wl_surface_get_version(window->surface) < 6) {
    wl_surface_set_buffer_scale(window->surface, scale);
    rescale(window, static_cast<float>(scale));
  }
}

const wl_surface_listener kSurfaceListener = {
    .enter = [](void* data, wl_surface*, wl_output* output) {
      auto window = window_from(data);
      if (!window || !output) return;
      auto client = window->client.lock();
      if (!client) return;
      std::uint32_t id = wl_proxy_get_id(reinterpret_cast<wl_proxy*>(output));
      if (!client->outputs.contains(id)) return;
      window->outputs.insert(id);
      after_output_change(window);
    },
    .leave = [](void* data, wl_surface*, wl_output* output) {
      auto window = window_from(data);
      if (!window || !output) return;
      window->outputs.erase(wl_proxy_get_id(reinterpret_cast<wl_proxy*>(output)));
      after_output_change(window);
    },
#ifdef WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION
    // Bound at version 6 or later the surface gets these events, and a listener slot left empty
    // would abort the process on the first one.
    .preferred_buffer_scale = [](void* data, wl_surface* surface, std::int32_t factor) {
      auto window = window_from(data);
      // A fractional-scale object decides the scale on its own.
      if (!window || window->fractional_scale) return;
      wl_surface_set_buffer_scale(surface, factor);
      rescale(window, static_cast<float>(factor));
    },
    .preferred_buffer_transform = [](void*, wl_surface*, std::uint32_t) {},  // the transform is not followed
#endif
};

// The window of a per-surface object's event while it is still one of the client's windows.
std::shared_ptr<WaylandWindowState> registered_window(void* data) {
  auto window = window_from(data);
  if (!window) return nullptr;
  auto client = window->client.lock();
  if (!client || client->get_window(window->surface_id) != window) return nullptr;
  return window;
}

const wp_fractional_scale_v1_listener kFractionalScaleListener = {
    .preferred_scale = [](void* data, wp_fractional_scale_v1*, std::uint32_t preferred) {
      auto window = registered_window(data);
      if (!window || window->closed()) return;
      rescale(window, fractional_scale(preferred));
    },
};

const zxdg_toplevel_decoration_v1_listener kDecorationListener = {
    [](void* data, zxdg_toplevel_decoration_v1*, std::uint32_t mode) {
      auto window = registered_window(data);
      if (!window) return;
      auto confirmed = decoration_mode(mode);
      if (!confirmed) return;
      window->decorations = *confirmed;
      window->decoration_extents =
          *confirmed == WindowDecorations::Server ? DecorationExtents::Server : DecorationExtents::Confirmed;
      if (auto applied = apply_minimum_policy(*window); !applied) log_error_at(applied.error().describe());
      commit_hints(*window);
      call_callback(window->callbacks, &WaylandWindowCallbacks::appearance);
    },
};

void destroy_objects(WaylandWindowState& w) {
  w.renderer.reset();  // its swapchain goes before the surface it presents to
  if (w.frame_callback) wl_callback_destroy(std::exchange(w.frame_callback, nullptr));
  if (w.decoration) zxdg_toplevel_decoration_v1_destroy(std::exchange(w.decoration, nullptr));
  if (w.fractional_scale) wp_fractional_scale_v1_destroy(std::exchange(w.fractional_scale, nullptr));
  if (w.blur) org_kde_kwin_blur_release(std::exchange(w.blur, nullptr));
  if (w.toplevel) xdg_toplevel_destroy(std::exchange(w.toplevel, nullptr));
  if (w.viewport) wp_viewport_destroy(std::exchange(w.viewport, nullptr));
  if (w.shell_surface) xdg_surface_destroy(std::exchange(w.shell_surface, nullptr));
  if (w.surface) wl_surface_destroy(std::exchange(w.surface, nullptr));
}

template <typename F>
void with_taken_input_handler(WaylandWindowState& w, F&& use) {
  std::unique_ptr<PlatformInputHandler> handler = std::move(w.input_handler);
  if (!handler) return;
  use(*handler);
  std::unique_ptr<PlatformInputHandler> meanwhile = std::exchange(w.input_handler, std::move(handler));
  meanwhile.reset();
}

void update_surface_appearance(WaylandWindowState& w) {
  if (auto applied = apply_minimum_policy(w); !applied) log_error_at(applied.error().describe());
  commit_hints(w);
  bool opaque = w.background == WindowBackgroundAppearance::Opaque && w.decorations == WindowDecorations::Server;
  if (w.renderer) w.renderer->update_transparency(!opaque);
  wl_region* region = wl_compositor_create_region(w.globals.compositor);
  wl_region_add(region, saturating_i32(w.window_bounds.origin.x), saturating_i32(w.window_bounds.origin.y),
                saturating_i32(w.window_bounds.size.width), saturating_i32(w.window_bounds.size.height));
  wl_surface_set_opaque_region(w.surface, opaque ? region : nullptr);
  wl_region_destroy(region);
  if (!w.globals.blur_manager) return;
  if (w.background == WindowBackgroundAppearance::Blurred) {
    if (!w.blur) w.blur = org_kde_kwin_blur_manager_create(w.globals.blur_manager, w.surface);
    org_kde_kwin_blur_commit(w.blur);
    return;
  }
  org_kde_kwin_blur_manager_unset(w.globals.blur_manager, w.surface);
  if (w.blur) org_kde_kwin_blur_release(std::exchange(w.blur, nullptr));
}

}  // namespace

AnyWindowHandle window_handle_of(const WaylandWindowState& window) { return window.handle; }

halvo::Result<std::unique_ptr<WaylandWindow>> WaylandWindow::create(const std::shared_ptr<WaylandClientState>& client,
                                                                    AnyWindowHandle handle, const WindowOptions& options) {
  auto state = std::make_shared<WaylandWindowState>();
  WaylandWindowState& w = *state;
  w.self = state;
  w.client = client;
  w.connection = client->connection;
  w.globals = client->globals;
  w.handle = handle;
  w.gpu = client->gpu_context;
  xdg_toplevel* parent = nullptr;
  if (auto focused = client->keyboard_focused_window.lock()) parent = focused->toplevel;

  w.surface = wl_compositor_create_surface(w.globals.compositor);
  w.surface_id = wl_proxy_get_id(reinterpret_cast<wl_proxy*>(w.surface));
  wl_surface_add_listener(w.surface, &kSurfaceListener, &w.self);
  w.shell_surface = xdg_wm_base_get_xdg_surface(w.globals.shell, w.surface);
  xdg_surface_add_listener(w.shell_surface, &kShellSurfaceListener, &w.self);
  w.toplevel = xdg_surface_get_toplevel(w.shell_surface);
  xdg_toplevel_add_listener(w.toplevel, &kToplevelListener, &w.self);
  if (options.kind == WindowKind::Floating) xdg_toplevel_set_parent(w.toplevel, parent);
  if (options.minimum_size)
    xdg_toplevel_set_min_size(w.toplevel, saturating_i32(options.minimum_size->width),
                              saturating_i32(options.minimum_size->height));
  if (options.title) xdg_toplevel_set_title(w.toplevel, options.title->c_str());
  if (options.app_id) {
    xdg_toplevel_set_app_id(w.toplevel, options.app_id->c_str());
    w.app_id = options.app_id;
  }
  if (w.globals.decoration_manager) {
    w.decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(w.globals.decoration_manager, w.toplevel);
    zxdg_toplevel_decoration_v1_add_listener(w.decoration, &kDecorationListener, &w.self);
  }
  if (w.globals.viewporter) w.viewport = wp_viewporter_get_viewport(w.globals.viewporter, w.surface);
  if (w.globals.fractional_scale_manager) {
    w.fractional_scale = wp_fractional_scale_manager_v1_get_fractional_scale(w.globals.fractional_scale_manager, w.surface);
    wp_fractional_scale_v1_add_listener(w.fractional_scale, &kFractionalScaleListener, &w.self);
  }

  Bounds<float> bounds = options.bounds.value_or(Bounds<float>{{0, 0}, {1024, 768}});
  auto renderer = gpu::GpuRenderer::create_for_wayland(*w.gpu, w.connection->display, w.surface,
                                                       saturating_u32(bounds.size.width),
                                                       saturating_u32(bounds.size.height), true);
  if (!renderer) {
    destroy_objects(w);
    return halvo::fail("Failed to create surface: " + renderer.error().describe());
  }
  w.renderer = std::move(*renderer);
  const char* hint = std::getenv("HALVO_GLAZE_WAYLAND_RESIZE_HINT");
  w.resize_hint_enabled = hint && std::strcmp(hint, "1") == 0;
  w.bounds = bounds;
  w.window_bounds = bounds;
  w.decoration_extents = w.globals.decoration_manager ? DecorationExtents::Unconfirmed : DecorationExtents::Confirmed;
  w.appearance = client->common->appearance;
  w.background = options.background;

  auto window = std::unique_ptr<WaylandWindow>(new WaylandWindow(state));
  if (options.native_initializer) {
    // From here on, dropping `window` releases the initializer as any destruction does.
    w.initializer = options.native_initializer;
    auto raw_window = window->window_handle();
    if (!raw_window) return halvo::fail("native window handle unavailable: " + raw_window.error().describe());
    auto raw_display = window->display_handle();
    if (!raw_display) return halvo::fail("native display handle unavailable: " + raw_display.error().describe());
    if (auto attached = w.initializer->initialize(w.handle.window_id, *raw_window, *raw_display); !attached) {
      w.initializer->abort(w.handle.window_id);
      return std::unexpected(std::move(attached).error());
    }
  }
  wl_surface_commit(w.surface);
  // An entry of the same id belongs to a window that is gone (ids are reused once released).
  client->windows[w.surface_id] = state;
  w.registered = true;
  client->flush();
  return window;
}

WaylandWindow::~WaylandWindow() {
  WaylandWindowState& w = *state_;
  if (w.initializer) w.initializer->window_closed(w.handle.window_id);
  w.placement.closed = true;
  std::uint32_t id = w.surface_id;
  destroy_objects(w);
  if (w.connection) flush_window(w);
  if (!w.registered) return;
  // Removed now, and only when the entry is this window: libwayland reuses a destroyed
  // surface's id, and a window opened meanwhile must keep its entry.
  auto client = w.client.lock();
  if (client) {
    auto it = client->windows.find(id);
    if (it != client->windows.end() && it->second == state_) client->windows.erase(it);
    if (client->mouse_focused_window.lock() == state_) client->mouse_focused_window.reset();
    if (client->keyboard_focused_window.lock() == state_) client->keyboard_focused_window.reset();
  }
  auto callbacks = state_->callbacks;
  std::weak_ptr<WaylandClientState> weak_client = w.client;
  if (!w.globals.foreground) return;
  w.globals.foreground
      ->spawn([callbacks, weak_client] {
        if (callbacks->close) {
          auto close = std::move(callbacks->close);
          close();
        }
        if (auto c = weak_client.lock(); c && c->windows.empty()) c->stop->stop();
      })
      .detach();
}

halvo::Result<RawWindowHandle> WaylandWindow::window_handle() const {
  if (!state_->surface) return halvo::fail(kHandleUnavailable);
  RawWindowHandle handle;
  handle.kind = RawWindowHandle::Kind::Wayland;
  handle.wayland_surface = state_->surface;
  return handle;
}

halvo::Result<RawDisplayHandle> WaylandWindow::display_handle() const {
  if (!state_->connection || !state_->connection->display) return halvo::fail(kHandleUnavailable);
  RawDisplayHandle handle;
  handle.kind = RawWindowHandle::Kind::Wayland;
  handle.wayland_display = state_->connection->display;
  return handle;
}

Bounds<float> WaylandWindow::outer_bounds() const { return state_->bounds; }
bool WaylandWindow::is_maximized() const { return state_->maximized; }

WindowBounds WaylandWindow::window_bounds() const {
  const WaylandWindowState& w = *state_;
  if (w.fullscreen) return WindowBounds{WindowBounds::State::Fullscreen, w.window_bounds};
  if (w.maximized) return WindowBounds{WindowBounds::State::Maximized, w.window_bounds};
  return WindowBounds{WindowBounds::State::Windowed, w.bounds};
}

Size<float> WaylandWindow::content_size() const { return state_->bounds.size; }

void WaylandWindow::resize(Size<float> size) {
  WaylandWindowState& w = *state_;
  if (w.interactive_resize == InteractiveResize::Resizing) return;
  auto generation = w.placement.advance();
  if (!generation) {
    log_error_at(generation.error().describe());
    return;
  }
  float inset = w.inset();
  Tiling tiling = w.tiling;
  auto converted = native_content_bounds(content_bounds(Bounds<float>{{0, 0}, size}, inset, tiling));
  if (!converted) {
    log_error_at(converted.error().describe());
    return;
  }
  Bounds<std::int32_t> native = *converted;
  std::weak_ptr<WaylandWindowState> weak = state_;
  std::uint64_t current = *generation;
  w.globals.foreground
      ->spawn([weak, current, size, inset, tiling, native] {
        auto window = weak.lock();
        if (!window) return;
        WaylandWindowState& s = *window;
        if (s.closed() || s.placement.generation != current || s.interactive_resize == InteractiveResize::Resizing ||
            s.inset() != inset || !(s.tiling == tiling))
          return;
        if (s.resize_hint_enabled && !s.fullscreen) {
          if (s.resize_hint && s.resize_hint->size == native.size) return;
          xdg_toplevel_set_min_size(s.toplevel, native.size.width, native.size.height);
          xdg_toplevel_set_max_size(s.toplevel, native.size.width, native.size.height);
          s.resize_hint = ResizeHint{current, native.size};
          s.hints_dirty = true;
          commit_hints(s);
          if (auto* loop = [&]() -> linux_platform::EventLoop* {
                auto client = s.client.lock();
                return client ? client->loop_handle : nullptr;
              }()) {
            auto added = loop->add_timer(std::chrono::steady_clock::now() + kResizeHintDuration,
                                         [weak, current](Instant) -> std::optional<Instant> {
                                           auto later = weak.lock();
                                           if (!later || later->closed() || !later->resize_hint ||
                                               later->resize_hint->generation != current)
                                             return std::nullopt;
                                           release_resize_hint(*later);
                                           if (auto applied = apply_minimum_policy(*later); !applied)
                                             log_error_at(applied.error().describe());
                                           commit_hints(*later);
                                           return std::nullopt;
                                         });
            if (!added) log_error_at(added.error().describe());
          }
          return;
        }
        xdg_surface_set_window_geometry(s.shell_surface, native.origin.x, native.origin.y, native.size.width,
                                        native.size.height);
        set_size_and_scale(window, size, std::nullopt);
      })
      .detach();
}

halvo::Result<TriState> WaylandWindow::native_geometry_flag() const {
  const WaylandWindowState& w = *state_;
  if (w.closed()) return halvo::fail(kOwnerClosed);
  switch (w.interactive_resize) {
    case InteractiveResize::Idle: return TriState(false);
    case InteractiveResize::Resizing: return TriState(true);
    case InteractiveResize::Undetermined: return TriState();
  }
  return TriState();
}

halvo::Result<MinimumFrameSupport> WaylandWindow::apply_native_minimum_size(float width, float height) {
  WaylandWindowState& w = *state_;
  auto positive = [](float v) { return std::isfinite(v) && v > 0; };
  if (!positive(width) || !positive(height)) return halvo::fail(kMinimumDimensions);
  if (w.closed()) return halvo::fail(kOwnerClosed);
  if (!w.configured) return halvo::fail(kNotConfigured);
  if (w.fullscreen || w.maximized || w.interactive_resize == InteractiveResize::Resizing)
    return halvo::fail(kConfigureOwnsMinimum);
  if (w.decorations == WindowDecorations::Server || w.decoration_extents != DecorationExtents::Confirmed)
    return halvo::fail(kExtentsCannotMinimum);
  HALVO_TRY(minimum_content_size(Size<float>{width, height}, w.inset(), w.tiling));
  w.requested_minimum = Size<float>{width, height};
  HALVO_TRY_STATUS(apply_minimum_policy(w));
  commit_hints(w);
  return MinimumFrameSupport::Applied;
}

halvo::Result<std::optional<Size<float>>> WaylandWindow::observed_minimum_frame() const {
  const WaylandWindowState& w = *state_;
  if (w.closed()) return halvo::fail(kOwnerClosed);
  if (w.minimum_error) return halvo::fail(kMinimumUnavailable + *w.minimum_error);
  return std::optional<Size<float>>();
}

float WaylandWindow::scale_factor() const { return state_->scale; }
WindowAppearance WaylandWindow::appearance() const { return state_->appearance; }

std::shared_ptr<PlatformDisplay> WaylandWindow::display() const {
  const WaylandWindowState& w = *state_;
  auto client = w.client.lock();
  if (!client || !w.current_output) return nullptr;
  auto it = client->outputs.find(*w.current_output);
  if (it == client->outputs.end()) return nullptr;
  // The window's scale, not the output's, divides the bounds here.
  float scale = w.scale > 0 ? w.scale : 1.0f;
  const Bounds<std::int32_t>& b = it->second.bounds;
  return std::make_shared<WaylandDisplay>(*w.current_output, it->second.name,
                                          Bounds<float>{{b.origin.x / scale, b.origin.y / scale},
                                                        {b.size.width / scale, b.size.height / scale}});
}

Point<float> WaylandWindow::mouse_position() const {
  auto client = state_->client.lock();
  if (!client || !client->mouse_location) return Point<float>{0, 0};
  return *client->mouse_location;
}

Modifiers WaylandWindow::modifiers() const {
  auto client = state_->client.lock();
  return client ? client->modifiers : Modifiers{};
}

bool WaylandWindow::capslock() const {
  auto client = state_->client.lock();
  return client && client->capslock;
}

void WaylandWindow::set_input_handler(std::unique_ptr<PlatformInputHandler> handler) {
  state_->input_handler = std::move(handler);
}
std::unique_ptr<PlatformInputHandler> WaylandWindow::take_input_handler() { return std::move(state_->input_handler); }

void WaylandWindow::activate() {
  if (auto client = state_->client.lock()) request_window_activation(client, state_);
}

bool WaylandWindow::is_active() const { return state_->active; }

void WaylandWindow::set_title(const std::string& title) {
  if (state_->toplevel) xdg_toplevel_set_title(state_->toplevel, title.c_str());
}

void WaylandWindow::set_background_appearance(WindowBackgroundAppearance appearance) {
  state_->background = appearance;
  if (!state_->closed()) update_surface_appearance(*state_);
}

void WaylandWindow::minimize() {
  if (state_->toplevel) xdg_toplevel_set_minimized(state_->toplevel);
}

void WaylandWindow::zoom() {
  if (!state_->toplevel) return;
  if (state_->maximized)
    xdg_toplevel_unset_maximized(state_->toplevel);
  else
    xdg_toplevel_set_maximized(state_->toplevel);
}

void WaylandWindow::toggle_fullscreen() {
  if (!state_->toplevel) return;
  if (state_->fullscreen)
    xdg_toplevel_unset_fullscreen(state_->toplevel);
  else
    xdg_toplevel_set_fullscreen(state_->toplevel, nullptr);
}

bool WaylandWindow::is_fullscreen() const { return state_->fullscreen; }

void WaylandWindow::on_request_frame(FrameCallback callback) {
  state_->callbacks->frame = std::move(callback);
  if (state_->configured && !state_->has_drawn && !state_->closed()) frame(state_);
}
void WaylandWindow::on_input(InputCallback callback) { state_->callbacks->input = std::move(callback); }
void WaylandWindow::on_active_status_change(BoolCallback callback) { state_->callbacks->active = std::move(callback); }
void WaylandWindow::on_hover_status_change(BoolCallback callback) { state_->callbacks->hover = std::move(callback); }
void WaylandWindow::on_resize(ResizeCallback callback) { state_->callbacks->resize = std::move(callback); }
halvo::Status WaylandWindow::on_geometry_notification(GeometryCallback callback) {
  if (state_->closed()) return halvo::fail(kOwnerClosed);
  state_->callbacks->geometry = std::move(callback);
  return {};
}
void WaylandWindow::on_moved(VoidCallback callback) { state_->callbacks->moved = std::move(callback); }
void WaylandWindow::on_should_close(CloseRequestCallback callback) { state_->callbacks->should_close = std::move(callback); }
void WaylandWindow::on_close(VoidCallback callback) { state_->callbacks->close = std::move(callback); }
void WaylandWindow::on_appearance_changed(VoidCallback callback) { state_->callbacks->appearance = std::move(callback); }

void WaylandWindow::draw(const Scene& scene, const FrameContours* contours) {
  WaylandWindowState& w = *state_;
  // Attaching a buffer before the first configure is acknowledged is a protocol error that
  // ends the connection: the scene waits, and the first frame after the acknowledgement draws
  // (a window that never drew is always asked to draw).
  if (!w.configured || w.closed()) {
    w.frame_requested = true;
    return;
  }
  w.has_drawn = true;
  w.drew_this_frame = true;
  ++w.frames_presented;
  if (w.renderer) w.renderer->draw(scene, contours);
}

void WaylandWindow::completed_frame() {
  if (state_->surface && state_->configured) wl_surface_commit(state_->surface);
}

std::shared_ptr<std::function<void()>> WaylandWindow::frame_request_hook() {
  std::weak_ptr<WaylandWindowState> weak = state_;
  return std::make_shared<std::function<void()>>([weak] {
    if (auto window = weak.lock()) wake(window);
  });
}

std::shared_ptr<PlatformAtlas> WaylandWindow::sprite_atlas() {
  if (!state_->renderer) return nullptr;
  return state_->renderer->atlas();
}

std::optional<GpuSpecs> WaylandWindow::gpu_specs() const {
  if (!state_->renderer || !state_->gpu) return std::nullopt;
  const gpu::DeviceCapabilities& device = state_->gpu->device()->capabilities();
  return GpuSpecs{device.is_software_emulated, device.device_name, device.driver_name, device.driver_info};
}

WindowBounds WaylandWindow::inner_window_bounds() const {
  const WaylandWindowState& w = *state_;
  if (w.fullscreen || w.maximized) return window_bounds();
  float inset = w.inset();
  Bounds<float> inner{{w.bounds.origin.x + inset, w.bounds.origin.y + inset},
                      {w.bounds.size.width - 2 * inset, w.bounds.size.height - 2 * inset}};
  return WindowBounds{WindowBounds::State::Windowed, inner};
}

void WaylandWindow::request_decorations(WindowDecorations decorations) {
  WaylandWindowState& w = *state_;
  w.decorations = decorations;
  if (!w.decoration) return;
  zxdg_toplevel_decoration_v1_set_mode(w.decoration, decoration_mode_value(decorations));
  update_surface_appearance(w);
}

void WaylandWindow::show_window_menu(Point<float> position) {
  const WaylandWindowState& w = *state_;
  auto client = w.client.lock();
  if (!client || !w.toplevel || !client->seat) return;
  xdg_toplevel_show_window_menu(w.toplevel, client->seat, client->serials.pointer_button, saturating_i32(position.x),
                                saturating_i32(position.y));
}

void WaylandWindow::start_window_move() {
  const WaylandWindowState& w = *state_;
  auto client = w.client.lock();
  if (!client || !w.toplevel || !client->seat) return;
  xdg_toplevel_move(w.toplevel, client->seat, client->serials.pointer_button);
}

void WaylandWindow::start_window_resize(ResizeEdge edge) {
  const WaylandWindowState& w = *state_;
  auto client = w.client.lock();
  if (!client || !w.toplevel || !client->seat) return;
  xdg_toplevel_resize(w.toplevel, client->seat, client->serials.pointer_button, xdg_resize_edge(edge));
}

Decorations WaylandWindow::window_decorations() const {
  if (state_->decorations == WindowDecorations::Client) return Decorations{WindowDecorations::Client, state_->tiling};
  return Decorations{WindowDecorations::Server, {}};
}

void WaylandWindow::set_app_id(const std::string& app_id) {
  if (state_->toplevel) xdg_toplevel_set_app_id(state_->toplevel, app_id.c_str());
  state_->app_id = app_id;
}

WindowControls WaylandWindow::window_controls() const { return state_->window_controls; }

void WaylandWindow::set_client_inset(float inset) {
  WaylandWindowState& w = *state_;
  if (w.client_inset && *w.client_inset == inset) return;
  w.client_inset = inset;
  if (!w.closed()) update_surface_appearance(w);
}

void WaylandWindow::update_ime_position(Bounds<float> caret) {
  if (auto client = state_->client.lock()) wayland::update_ime_position(client, caret);
}

void deliver_input(const std::shared_ptr<WaylandWindowState>& window, const InputEvent& event) {
  auto callbacks = window->callbacks;
  std::optional<DispatchEventResult> answer;
  if (callbacks->input) {
    auto callback = std::move(callbacks->input);
    answer = callback(event);
    if (!callbacks->input) callbacks->input = std::move(callback);
  }
  if (answer && !answer->propagate) return;
  const auto* down = std::get_if<KeyDownEvent>(&event);
  if (!down || !down->keystroke.key_char) return;
  const Modifiers& m = down->keystroke.modifiers;
  if (m.control || m.alt || m.platform || m.function) return;
  with_taken_input_handler(*window, [&](PlatformInputHandler& handler) {
    handler.replace_range(std::nullopt, *down->keystroke.key_char);
  });
}

void apply_ime_edit(const std::shared_ptr<WaylandWindowState>& window, ImeEditKind kind, const std::string& text) {
  with_taken_input_handler(*window, [&](PlatformInputHandler& handler) {
    switch (kind) {
      case ImeEditKind::Commit: handler.replace_range(std::nullopt, text); break;
      case ImeEditKind::Preedit: handler.replace_and_mark_range(std::nullopt, text, std::nullopt); break;
      case ImeEditKind::EndPreedit: handler.unmark(); break;
      case ImeEditKind::ClearPreedit:
        if (auto marked = handler.marked_range()) handler.replace_range(marked, "");
        break;
    }
  });
}

std::optional<Bounds<float>> ime_area(const std::shared_ptr<WaylandWindowState>& window) {
  std::optional<Bounds<float>> area;
  with_taken_input_handler(*window, [&](PlatformInputHandler& handler) {
    if (auto marked = handler.marked_range()) area = handler.bounds_of_range(Utf16Range{marked->start, marked->start});
  });
  return area;
}

void set_window_active(const std::shared_ptr<WaylandWindowState>& window, bool active) {
  window->active = active;
  call_callback(window->callbacks, &WaylandWindowCallbacks::active, active);
}

void set_window_hovered(const std::shared_ptr<WaylandWindowState>& window, bool hovered) {
  call_callback(window->callbacks, &WaylandWindowCallbacks::hover, hovered);
}

void rescale(const std::shared_ptr<WaylandWindowState>& window, float scale) {
  set_size_and_scale(window, std::nullopt, scale);
}

void set_size_and_scale(const std::shared_ptr<WaylandWindowState>& window, std::optional<Size<float>> size,
                        std::optional<float> scale) {
  WaylandWindowState& w = *window;
  bool same_size = !size || *size == w.bounds.size;
  bool same_scale = !scale || *scale == w.scale;
  if (same_size && same_scale) return;
  if (size) w.bounds.size = *size;
  if (scale) w.scale = *scale;
  auto device = [&](float logical) {
    double value = std::round(static_cast<double>(logical) * static_cast<double>(w.scale));
    if (!(value > 0)) return std::uint32_t{0};
    return value > 2147483647.0 ? std::uint32_t{2147483647} : static_cast<std::uint32_t>(value);
  };
  if (w.renderer) w.renderer->update_drawable_size(device(w.bounds.size.width), device(w.bounds.size.height));
  Size<float> logical = w.bounds.size;
  float current_scale = w.scale;
  call_callback(w.callbacks, &WaylandWindowCallbacks::resize, logical, current_scale);
  if (!w.closed() && w.viewport)
    wp_viewport_set_destination(w.viewport, saturating_i32(logical.width), saturating_i32(logical.height));
}

std::int32_t output_scale(WaylandClientState& client, WaylandWindowState& window) {
  std::int32_t scale = 1;
  std::optional<std::uint32_t> display = window.current_output;
  for (std::uint32_t id : window.outputs) {
    auto it = client.outputs.find(id);
    if (it == client.outputs.end()) continue;
    std::int32_t current = 0;
    if (display) {
      auto shown = client.outputs.find(*display);
      current = shown == client.outputs.end() ? 0 : shown->second.scale;
    }
    if (!display || it->second.scale > current) display = id;
    scale = std::max(scale, it->second.scale);
  }
  window.current_output = display;
  return scale;
}

void apply_appearance(WaylandClientState& client, WindowAppearance appearance) {
  client.common->appearance = appearance;
  std::vector<std::shared_ptr<WaylandWindowState>> windows;
  for (auto& [id, window] : client.windows) windows.push_back(window);
  for (auto& window : windows) {
    window->appearance = appearance;
    call_callback(window->callbacks, &WaylandWindowCallbacks::appearance);
  }
}

halvo::Status apply_minimum_policy(WaylandWindowState& w) {
  if (w.closed()) return halvo::fail(kMinimumOwnerClosed);
  if (w.resize_hint || !w.requested_minimum) return {};
  halvo::Result<Size<std::int32_t>> content = halvo::fail(kExtentsUnsupported);
  if (w.decorations == WindowDecorations::Client && w.decoration_extents == DecorationExtents::Confirmed)
    content = minimum_content_size(*w.requested_minimum, w.inset(), w.tiling);
  if (content) {
    if (!w.applied_minimum || !(*w.applied_minimum == *content)) {
      xdg_toplevel_set_min_size(w.toplevel, content->width, content->height);
      w.applied_minimum = *content;
      w.hints_dirty = true;
    }
    w.minimum_error.reset();
    return {};
  }
  if (w.applied_minimum) {
    xdg_toplevel_set_min_size(w.toplevel, 0, 0);
    w.applied_minimum.reset();
    w.hints_dirty = true;
  }
  w.minimum_error = content.error().describe();
  return std::unexpected(content.error());
}

void commit_hints(WaylandWindowState& w) {
  if (!w.hints_dirty || !w.configured || w.closed()) return;
  wl_surface_commit(w.surface);
  w.hints_dirty = false;
}

void release_resize_hint(WaylandWindowState& w) {
  if (!w.resize_hint) return;
  w.resize_hint.reset();
  Size<std::int32_t> minimum = w.applied_minimum.value_or(Size<std::int32_t>{0, 0});
  xdg_toplevel_set_min_size(w.toplevel, minimum.width, minimum.height);
  xdg_toplevel_set_max_size(w.toplevel, 0, 0);
  w.hints_dirty = true;
}

void wake(const std::shared_ptr<WaylandWindowState>& window) {
  WaylandWindowState& w = *window;
  w.frame_requested = true;
  if (!w.frame_parked || w.closed()) return;
  w.frame_parked = false;
  w.idle_frames = 0;
  request_frame_callback(w);
  wl_surface_commit(w.surface);
  flush_window(w);
}

}  // namespace glaze::wayland
