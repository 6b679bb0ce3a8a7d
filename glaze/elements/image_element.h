#pragma once
// The image element: a picture from a path, an address, an embedded asset, an in-memory image or
// an already decoded `RenderImage`, sized by the picture unless its style says otherwise, fitted
// into its bounds, with rounded corners, grayscale, animation, a loading placeholder after a
// short delay and a fallback when loading fails.

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "glaze/elements/styled.h"
#include "glaze/image/image_asset_store.h"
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

class Img : public Styled<Img> {
 public:
  using RequestLayoutState = std::optional<AnyElement>;
  using PrepaintState = std::monostate;
  using Builder = std::function<AnyElement()>;

  explicit Img(ImageSource source) : source_(std::move(source)) {}

  StyleRefinement& base_style() { return base_style_; }
  Img&& id(ElementId id) && {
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
  Img&& with_loading(Builder builder) && {
    loading_ = std::move(builder);
    return std::move(*this);
  }
  Img&& with_fallback(Builder builder) && {
    fallback_ = std::move(builder);
    return std::move(*this);
  }

  std::optional<ElementId> id() const { return id_; }
  std::pair<LayoutId, RequestLayoutState> request_layout(const std::optional<GlobalElementId>& id, Window& window, App& app);
  std::monostate prepaint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, RequestLayoutState& replacement,
                          Window& window, App& app);
  void paint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, RequestLayoutState& replacement,
             std::monostate&, Window& window, App& app);

 private:
  using Data = std::optional<ImageAssetStore::LoadResult>;
  Data lookup(Window& window, App& app);

  ImageSource source_;
  StyleRefinement base_style_;
  std::optional<ElementId> id_;
  ObjectFit fit_ = ObjectFit::Contain;
  bool grayscale_ = false;
  Builder loading_;
  Builder fallback_;
  Data data_;
  std::size_t frame_index_ = 0;
};

inline Img img(ImageSource source) { return Img(std::move(source)); }

}  // namespace glaze
