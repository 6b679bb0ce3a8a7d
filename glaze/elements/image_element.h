#pragma once
// The image element: a picture from a path, an address, an embedded asset, an in-memory image or
// an already decoded `RenderImage`, sized by the picture unless its style says otherwise, fitted
// into its bounds, with rounded corners, grayscale, animation, a loading placeholder after a
// short delay and a fallback when loading fails. It is interactive like a div: the same styles,
// listeners and hitbox.

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "glaze/elements/interactivity.h"
#include "glaze/elements/styled.h"
#include "glaze/image/image_asset_store.h"
#include "glaze/image/image_cache.h"
#include "glaze/image/image_layout.h"
#include "glaze/image/object_fit.h"
#include "glaze/window/window.h"

namespace glaze {

using ImageSource = std::variant<Resource, std::shared_ptr<RenderImage>, std::shared_ptr<const Image>>;

namespace elements::img {
// Kept between frames under the element's id.
struct ImgState {
  ImageAnimation animation;
  std::optional<Instant> loading_started;
  std::shared_ptr<Task<void>> loading_wake;
};
}  // namespace elements::img

// The application's image store, created over its executors, assets and HTTP client.
ImageAssetStore& image_asset_store(App& app);

// Removes the tiles of every frame of `image` from the sprite atlas of every open window, then
// releases the reference. Code that discards an image it has painted calls it.
void drop_image(App& app, std::shared_ptr<RenderImage> image);

// The image keeps its id on itself (`id` leaves it an `Img`), and with it the calls that need
// element state; an image without an id has no state to run them in.
class Img : public Styled<Img>, public InteractiveElement<Img>, public StatefulInteractiveElement<Img> {
 public:
  using RequestLayoutState = std::optional<AnyElement>;
  using PrepaintState = std::optional<Hitbox>;
  using Builder = std::move_only_function<AnyElement()>;

  explicit Img(ImageSource source) : source_(std::move(source)) {}

  StyleRefinement& base_style() { return interactivity_.base_style; }
  Interactivity& interactivity() { return interactivity_; }
  Img&& id(ElementId id) && {
    interactivity_.element_id = id;
    id_ = std::move(id);
    return std::move(*this);
  }
  Img&& object_fit(ObjectFit fit) && {
    fit_ = fit;
    return std::move(*this);
  }
  Img&& grayscale(bool on) && {
    grayscale_ = on;
    return std::move(*this);
  }
  // Resources load through this cache rather than the window's current one or the asset store.
  Img&& image_cache(std::shared_ptr<ImageCache> cache) && {
    image_cache_ = std::move(cache);
    return std::move(*this);
  }
  // Kept for views; none of the program's uses it yet.
  Img&& with_loading(Builder builder) && {
    loading_ = std::move(builder);
    return std::move(*this);
  }
  // Kept for views; none of the program's uses it yet.
  Img&& with_fallback(Builder builder) && {
    fallback_ = std::move(builder);
    return std::move(*this);
  }

  std::optional<ElementId> id() const { return id_; }
  std::pair<LayoutId, RequestLayoutState> request_layout(const std::optional<GlobalElementId>& id, Window& window, App& app);
  std::optional<Hitbox> prepaint(const std::optional<GlobalElementId>& id, Bounds<float> bounds,
                                 RequestLayoutState& replacement, Window& window, App& app);
  void paint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, RequestLayoutState& replacement,
             std::optional<Hitbox>& hitbox, Window& window, App& app);

 private:
  using Data = std::optional<ImageAssetStore::LoadResult>;
  // A resource loads through the element's own cache, else the window's current one, else the
  // asset store; an in-memory image through the asset store; a decoded image is itself.
  Data lookup(Window& window, App& app);
  // Sizes the style by the data and picks the replacement element; keeps the image state.
  std::optional<AnyElement> apply_data(const std::optional<GlobalElementId>& id, Style& style, Window& window, App& app);
  void paint_image(const Style& style, Bounds<float> bounds, Window& window);

  ImageSource source_;
  Interactivity interactivity_;
  std::optional<ElementId> id_;
  ObjectFit fit_ = ObjectFit::Contain;
  bool grayscale_ = false;
  std::shared_ptr<ImageCache> image_cache_;
  Builder loading_;
  Builder fallback_;
  Data data_;
  std::size_t frame_index_ = 0;
};

inline Img img(ImageSource source) { return Img(std::move(source)); }

}  // namespace glaze
