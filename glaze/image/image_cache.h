#pragma once
// A cache that image elements load their resources through instead of the application's asset
// store: an element may be given one of its own, and a div may make one the window's current
// cache for the elements inside it. The cache decides how long what it loaded is kept.

#include <functional>
#include <memory>
#include <optional>

#include "foundation/result.h"
#include "glaze/image/image_asset_loader.h"
#include "glaze/image/render_image.h"

namespace glaze {

class App;
class Window;

using ImageLoadResult = halvo::Result<std::shared_ptr<RenderImage>>;

class ImageCache {
 public:
  virtual ~ImageCache() = default;
  // The image of `resource` once loaded, or its loading error; nothing while it still loads. A
  // load that does not finish at once must wake the window when it does (as the asset store
  // does), so that the element asks again. Called on the main thread during request layout and
  // paint.
  virtual std::optional<ImageLoadResult> load(const Resource& resource, Window& window, App& app) = 0;
};

// Gives the cache that a div makes current for its content; asked once per frame.
using ImageCacheProvider = std::function<std::shared_ptr<ImageCache>(Window&, App&)>;

}  // namespace glaze
