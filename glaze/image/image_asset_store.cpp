/*
 * Starts an image load once per key and keeps its outcome for later requests. The two public
 * requests build a key and a loader and hand them to `use`, which answers from the slot map or
 * adds a slot and spawns the work. The loader runs on the background executor; a main-thread task
 * waits for it, stores the result in the slot, then calls `on_loaded`. Failed loads are stored
 * like successful ones.
 */
#include "glaze/image/image_asset_store.h"

#include <fmt/format.h>

#include "glaze/image/image_decoding.h"

namespace glaze {

ImageAssetStore::ImageAssetStore(BackgroundExecutor background, ForegroundExecutor foreground,
                                 std::shared_ptr<const SvgRenderer> svg_renderer, std::shared_ptr<HttpClient> http)
    : background_(std::move(background)),
      foreground_(std::move(foreground)),
      svg_renderer_(std::move(svg_renderer)),
      http_(std::move(http)) {}

std::optional<ImageAssetStore::LoadResult> ImageAssetStore::use(const std::string& key,
                                                                UniqueFunction<Future<LoadResult>()> load,
                                                                UniqueFunction<void()> on_loaded) {
  // Only the key's first request starts a load. A later one gets the slot's result as it stands,
  // empty while loading, and its own `load` and `on_loaded` are dropped.
  auto found = slots_.find(key);
  if (found != slots_.end()) {
    std::lock_guard guard(found->second->lock);
    return found->second->result;
  }
  auto slot = std::make_shared<Slot>();
  slots_.emplace(key, slot);
  // The slot owns the task, so a strong pointer inside the task would form a cycle.
  std::weak_ptr<Slot> weak = slot;
  // Loaded in the background, finished on the main thread: `use` runs there, and a main-thread
  // task may only be spawned from it, so the telling step waits there for the load.
  BackgroundExecutor background = background_;
  slot->task = foreground_.spawn(
      [weak, background, load = std::move(load), on_loaded = std::move(on_loaded)]() mutable -> Future<void> {
        // Named rather than a temporary of the co_await: g++ 12 destroys some such temporaries twice.
        auto job = background.spawn(std::move(load));
        LoadResult result = co_await std::move(job);
        auto slot = weak.lock();
        if (!slot) co_return;
        {
          std::lock_guard guard(slot->lock);
          slot->result = std::move(result);
        }
        // Called with the lock released, because the callback may ask for this key again and the
        // mutex is not recursive.
        if (on_loaded) on_loaded();
      });
  std::lock_guard guard(slot->lock);
  return slot->result;
}

std::optional<ImageAssetStore::LoadResult> ImageAssetStore::use_resource(const Resource& resource,
                                                                         UniqueFunction<void()> on_loaded) {
  std::string key;
  // The prefix keeps a path, an address and an embedded name with equal text apart.
  if (auto* path = std::get_if<ResourcePath>(&resource)) key = "resource path " + path->path.string();
  else if (auto* uri = std::get_if<ResourceUri>(&resource)) key = "resource uri " + uri->uri;
  else key = "resource embedded " + std::get<ResourceEmbedded>(resource).name;
  auto svg_renderer = svg_renderer_;
  auto http = http_;
  return use(
      key, [resource, svg_renderer, http]() { return load_image_resource(resource, svg_renderer, http); },
      std::move(on_loaded));
}

namespace {
Future<ImageAssetStore::LoadResult> decode_image(std::shared_ptr<const Image> image) {
  co_return image_to_render_image(*image);
}
}  // namespace

std::optional<ImageAssetStore::LoadResult> ImageAssetStore::use_image(std::shared_ptr<const Image> image,
                                                                      UniqueFunction<void()> on_loaded) {
  std::string key = fmt::format("image {}", image->id);
  return use(key, [image]() { return decode_image(image); }, std::move(on_loaded));
}

}  // namespace glaze
