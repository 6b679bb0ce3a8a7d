/*
 * Finds the image for an element, sizes the element to it, and paints either the image or a
 * replacement element. Layout does the lookup and keeps the result and the frame index in the
 * element; prepaint and paint only use what layout left. While an image is loading, redraws come
 * from two sources: the callback passed to the store and a timer for the loading element.
 * Animation progress and loading times live in element state under the global id, so they carry
 * over between frames.
 */
#include "glaze/elements/image_element.h"

#include <fmt/format.h>

namespace glaze {

namespace {

// The renderer and client are kept beside the store to be compared by pointer with the
// application's current ones. Holding them also means a new object cannot reuse an old address and
// pass for the same one.
struct ImageAssets {
  std::shared_ptr<ImageAssetStore> store;
  std::shared_ptr<const SvgRenderer> svg_renderer;
  std::shared_ptr<HttpClient> http;
};

// Redraws the view that asked once its image is ready; a closed window is skipped.
UniqueFunction<void()> redraw_when_loaded(Window& window, App& app) {
  // The callback can run long after this call, so it captures a weak pointer, an entity id and an
  // async handle instead of the window or app references.
  std::weak_ptr<WindowInvalidatorState> invalidator = window.invalidator();
  EntityId view = window.current_view();
  AsyncApp async = app.to_async();
  return [invalidator, view, async]() {
    auto state = invalidator.lock();
    if (!state) return;
    (void)async.update([view](App& a) { a.notify(view); });
    state->set_dirty(true);
  };
}

}  // namespace

ImageAssetStore& image_asset_store(App& app) {
  auto& assets = app.default_global<ImageAssets>();
  // The store loads through the application's current SVG renderer (over its asset source) and
  // HTTP client; it starts afresh when either is replaced, and a new asset source brings a new
  // renderer. Its loads own what they read: a load still running in the background keeps the
  // replaced renderer and its source alive until it ends.
  if (!assets.store || assets.svg_renderer != app.svg_renderer() || assets.http != app.http_client()) {
    assets.svg_renderer = app.svg_renderer();
    assets.http = app.http_client();
    assets.store = std::make_shared<ImageAssetStore>(app.background_executor(), app.foreground_executor(),
                                                     assets.svg_renderer, assets.http);
  }
  // Use the reference at once and don't keep it: a later call may replace the store it points to.
  return *assets.store;
}

// Removes each frame of the image from the sprite atlas of each window. The by-value pointer keeps
// the image alive while its id and frame count are read, and a failed window update is ignored so
// the loop goes on.
void drop_image(App& app, std::shared_ptr<RenderImage> image) {
  for (const AnyWindowHandle& handle : app.windows()) {
    (void)app.update_window(handle.window_id, [&](Window& window, App&) {
      if (!window.sprite_atlas()) return;
      for (std::size_t frame = 0; frame < image->frame_count(); ++frame)
        window.sprite_atlas()->remove(ImageKey{image->id(), frame});
    });
  }
  image.reset();
}

// An empty result means still loading; otherwise it holds an image or an error. In-memory images
// go straight to the application's store, while a resource tries the element's own cache, then the
// window's current one, then the store.
Img::Data Img::lookup(Window& window, App& app) {
  if (auto* render = std::get_if<std::shared_ptr<RenderImage>>(&source_)) return ImageAssetStore::LoadResult(*render);
  if (auto* image = std::get_if<std::shared_ptr<const Image>>(&source_))
    return image_asset_store(app).use_image(*image, redraw_when_loaded(window, app));
  const Resource& resource = std::get<Resource>(source_);
  if (ImageCache* cache = image_cache_ ? image_cache_.get() : window.current_image_cache())
    return cache->load(resource, window, app);
  return image_asset_store(app).use_resource(resource, redraw_when_loaded(window, app));
}

std::optional<AnyElement> Img::apply_data(const std::optional<GlobalElementId>& id, Style& style, Window& window,
                                          App& app) {
  data_ = lookup(window, app);
  std::optional<AnyElement> replacement;
  Instant now = app.background_executor().dispatcher()->now();
  window.with_maybe_element_state<elements::img::ImgState>(id, [&](std::optional<elements::img::ImgState> previous,
                                                                   Window& w) {
    std::optional<elements::img::ImgState> state = std::move(previous);
    // State is created only for an image with an id. The animation and loading branches below both
    // depend on it, whereas the fallback for a failed load does not.
    if (id && !state) state.emplace();
    if (data_ && data_->has_value()) {
      const RenderImage& image = ***data_;
      if (state) {
        bool animated = advance_animation(state->animation, image, now);
        // Copied before the size is computed, so layout measures the same frame that paint_image
        // later draws.
        frame_index_ = state->animation.frame_index;
        if (animated) w.request_animation_frame();
      }
      ImageElementSize size = image_element_size(image, frame_index_, style.size.width, style.size.height, w.rem_size());
      style.size = {size.width, size.height};
      style.aspect_ratio = size.aspect_ratio;
      if (state) {
        // Ending the loading phase clears its start time, so if the image has to load again the
        // delay is counted from the beginning.
        state->loading_started.reset();
        state->loading_wake.reset();
      }
    } else if (data_) {
      if (fallback_) replacement = fallback_();
      if (state) {
        state->loading_started.reset();
        state->loading_wake.reset();
      }
    } else if (state) {
      // The first layout while loading shows nothing and starts a timer; a layout after the delay
      // shows the loading element. The timer is needed because the store's callback fires only
      // when the load is over, which may be much later.
      if (!state->loading_started) {
        state->loading_started = now;
        EntityId view = w.current_view();
        AsyncApp async = app.to_async();
        Task<void> timer = app.background_executor().timer(kImageLoadingDelay);
        auto wake = std::make_shared<Task<void>>(app.foreground_executor().spawn(
            [timer = std::move(timer), async, view]() mutable -> Future<void> {
              co_await timer;
              (void)async.update([view](App& a) { a.notify(view); });
            }));
        // The task handle is kept in element state because the timer has to outlast this layout
        // call.
        state->loading_wake = std::move(wake);
      } else if (loading_element_due(*state->loading_started, now) && loading_) {
        replacement = loading_();
      }
    }
    // The 0 only fills the result slot; the replacement leaves through the captured variable.
    return std::pair{0, std::move(state)};
  });
  return replacement;
}

std::pair<LayoutId, Img::RequestLayoutState> Img::request_layout(const std::optional<GlobalElementId>& id,
                                                                 Window& window, App& app) {
  std::optional<AnyElement> replacement;
  const LayoutId layout = interactivity_.request_layout(id, window, app, [&](const Style& resolved) {
    // A copy is changed, because apply_data overwrites the size and aspect ratio with those of the
    // image. It must run before the node is requested, which also takes the replacement, if there
    // is one, as its only child.
    Style style = resolved;
    replacement = apply_data(id, style, window, app);
    std::vector<LayoutId> children;
    window.with_text_style(style.text.is_empty() ? std::nullopt : std::optional(style.text), [&] {
      if (replacement) children.push_back(replacement->request_layout(window, app));
    });
    return window.request_layout(style, children, app);
  });
  return {layout, std::move(replacement)};
}

std::optional<Hitbox> Img::prepaint(const std::optional<GlobalElementId>& id, Bounds<float> bounds,
                                    RequestLayoutState& replacement, Window& window, App& app) {
  return interactivity_.prepaint(id, bounds, window, app, [&](const Style&, Point<float>) {
    if (replacement) replacement->prepaint(window, app);
  });
}

// Call only when data_ holds a loaded image, as it is dereferenced unchecked. The corner radii are
// fitted to the image's fitted bounds, not the element's, so rounding follows the visible picture.
void Img::paint_image(const Style& style, Bounds<float> bounds, Window& window) {
  std::shared_ptr<RenderImage> image = **data_;
  Bounds<float> fitted = get_bounds(fit_, bounds, image->size(frame_index_));
  float rem = window.rem_size();
  Corners<float> radii = fit_corner_radii(
      {style.corner_radii.top_left.to_pixels(rem), style.corner_radii.top_right.to_pixels(rem),
       style.corner_radii.bottom_right.to_pixels(rem), style.corner_radii.bottom_left.to_pixels(rem)},
      fitted);
  std::size_t frame = frame_index_;
  // The image id and frame are the same pair that drop_image removes from the atlas. The upload
  // closure owns the image pointer and a copy of the frame, so it does not depend on this element.
  auto painted = window.paint_image(
      fitted, radii, image->id(), frame,
      [image, frame]() -> halvo::Result<std::optional<AtlasUpload>> {
        Size<int> size = image->size(frame);
        return AtlasUpload{{size.width, size.height}, image->as_bytes(frame)};
      },
      grayscale_);
  if (!painted) log_error_at(fmt::format("failed to paint image {}: {}", image->id(), painted.error().message));
}

void Img::paint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, RequestLayoutState& replacement,
                std::optional<Hitbox>& hitbox, Window& window, App& app) {
  interactivity_.paint(id, bounds, hitbox, window, app, [&](const Style& style) {
    // Uses the result from layout without a new lookup, so an image that finishes loading in
    // between waits for the next layout. With neither an image nor a replacement, no content is
    // painted.
    if (data_ && data_->has_value())
      paint_image(style, bounds, window);
    else if (replacement)
      replacement->paint(window, app);
  });
}

}  // namespace glaze
