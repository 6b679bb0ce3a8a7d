#pragma once
// The application's store of loaded images: each (loader, source) is loaded once, in the
// background, and the shared result is handed to every element and window that asks. A request
// never blocks: it gets nothing until the load has finished.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "glaze/app/assets.h"
#include "glaze/app/executor.h"
#include "glaze/app/svg_renderer.h"
#include "glaze/image/image_asset_loader.h"
#include "glaze/platform/unique_function.h"

namespace glaze {

class ImageAssetStore {
 public:
  using LoadResult = halvo::Result<std::shared_ptr<RenderImage>>;

  // Embedded resources are read from the renderer's asset source.
  ImageAssetStore(BackgroundExecutor background, ForegroundExecutor foreground,
                  std::shared_ptr<const SvgRenderer> svg_renderer, std::shared_ptr<HttpClient> http);

  // The result once loaded. The request that starts a load gets `on_loaded` called on the main
  // thread when it finishes (the window uses it to draw the waiting view again).
  std::optional<LoadResult> use_resource(const Resource& resource, UniqueFunction<void()> on_loaded);
  // An in-memory image, decoded by its declared format and keyed by its id.
  std::optional<LoadResult> use_image(std::shared_ptr<const Image> image, UniqueFunction<void()> on_loaded);

 private:
  struct Slot {
    std::mutex lock;
    std::optional<LoadResult> result;
    Task<void> task;
  };
  std::optional<LoadResult> use(const std::string& key, UniqueFunction<Future<LoadResult>()> load,
                                UniqueFunction<void()> on_loaded);

  BackgroundExecutor background_;
  ForegroundExecutor foreground_;
  std::shared_ptr<const SvgRenderer> svg_renderer_;
  std::shared_ptr<HttpClient> http_;
  std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
};

}  // namespace glaze
