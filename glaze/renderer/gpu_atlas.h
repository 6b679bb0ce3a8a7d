#pragma once
// The window's sprite atlas: glyphs and images packed into GPU textures (one 8-bit channel for
// glyphs, BGRA for emoji and images). A miss builds the pixels through the caller's callback,
// packs them and queues the upload for the next frame; everything runs under one lock.

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "glaze/renderer/gpu_belt.h"
#include "glaze/window/atlas.h"

namespace glaze::gpu {

enum class AtlasTextureKind : std::uint32_t { Monochrome = 0, Polychrome = 1 };

inline constexpr std::int32_t kMinAtlasTextureSide = 1024;
inline constexpr std::int32_t kMaxPackerSide = 65535;
inline constexpr VkDeviceSize kAtlasBeltChunkBytes = 65536;
inline constexpr VkDeviceSize kAtlasBeltAlignment = 64;

// A shelf packer: rows of tiles, each row as tall as its first tile (rounded up to a bucket).
class ShelfPacker {
 public:
  ShelfPacker(std::int32_t width, std::int32_t height) : width_(width), height_(height) {}
  struct Allocation {
    std::uint32_t id;
    std::int32_t x;
    std::int32_t y;
  };
  std::optional<Allocation> allocate(std::int32_t width, std::int32_t height);

 private:
  struct Shelf {
    std::int32_t y;
    std::int32_t height;
    std::int32_t cursor;
  };
  std::int32_t width_;
  std::int32_t height_;
  std::int32_t next_y_ = 0;
  std::vector<Shelf> shelves_;
  std::uint32_t next_id_ = 1;
};

AtlasTextureKind atlas_kind(const AtlasKey& key);

struct AtlasKeyHash {
  std::size_t operator()(const AtlasKey& key) const;
};

class GpuAtlas final : public glaze::PlatformAtlas {
 public:
  explicit GpuAtlas(GpuDevice& gpu);
  ~GpuAtlas() override;

  halvo::Result<std::optional<AtlasTile>> get_or_insert_with(const AtlasKey& key, const Build& build) override;
  void remove(const AtlasKey& key) override;

  const GpuTextureView& get_texture_info(AtlasTextureKind kind, std::uint32_t index);
  void before_frame(GpuCommandEncoder& encoder);
  void after_frame(GpuSyncPoint point);
  void destroy();

  // Kept for the tests, which check packing, uploads and retirement through these; the program
  // reads none of them. Live textures of a kind, with their sizes:
  struct TextureSummary {
    std::uint32_t index;
    std::int32_t width;
    std::int32_t height;
    std::uint32_t live_tiles;
  };
  std::vector<TextureSummary> textures(AtlasTextureKind kind);
  std::size_t pending_uploads();
  std::size_t pending_initializations();
  // Textures whose last tile is gone but which a submitted frame may still sample.
  std::size_t retired_textures();
  // Tiles removed so far: a removed tile's place may later hold other pixels under the same
  // texture, so a retained image drawn before a removal cannot be trusted after it.
  std::uint64_t removals();

 private:
  struct Texture {
    ShelfPacker packer;
    std::uint32_t index;
    AtlasTextureKind kind;
    GpuTexture texture;
    GpuTextureView view;
    std::uint32_t live_tiles = 0;
    std::int32_t width;
    std::int32_t height;
  };
  struct PendingUpload {
    AtlasTextureKind kind;
    std::uint32_t index;
    AtlasTile tile;
    BufferPiece piece;
  };
  struct KindList {
    std::vector<std::optional<Texture>> slots;
    std::vector<std::uint32_t> free;
  };
  // A dead texture waits here until the GPU has passed the last frame that could sample it; a
  // texture retired while a frame is being recorded waits for that frame's sync point.
  struct Retired {
    GpuTexture texture;
    GpuTextureView view;
    std::optional<GpuSyncPoint> done;
  };
  Texture& resolve(AtlasTextureKind kind, std::uint32_t index);
  void retire(Texture& texture);
  void reclaim_retired();
  KindList& list(AtlasTextureKind kind) { return kind == AtlasTextureKind::Monochrome ? mono_ : poly_; }

  GpuDevice& gpu_;
  std::mutex lock_;
  GpuBelt belt_;
  KindList mono_;
  KindList poly_;
  std::vector<std::pair<AtlasTextureKind, std::uint32_t>> pending_init_;
  std::vector<PendingUpload> pending_uploads_;
  std::unordered_map<AtlasKey, AtlasTile, AtlasKeyHash> cache_;
  std::vector<Retired> retired_;
  std::optional<GpuSyncPoint> last_frame_;
  bool frame_open_ = false;
  bool destroyed_ = false;
  std::uint64_t removals_ = 0;
};

}  // namespace glaze::gpu
