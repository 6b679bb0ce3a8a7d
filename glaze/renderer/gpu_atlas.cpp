/*
 * Keeps glyph and image pixels in shared textures and gets them to the GPU before the frame that
 * samples them. A miss in get_or_insert_with copies the built pixels into the belt and queues
 * work, which before_frame records into the frame's encoder. When a texture loses its last tile,
 * its slot is freed at once, but its GPU objects wait on a retired list until the timeline has
 * passed the frames that may use them. Each before_frame needs a matching after_frame, since belt
 * chunks and retired textures are released by the sync point it brings. One mutex guards the
 * shared state, and the private helpers expect it to be held.
 */
#include "glaze/renderer/gpu_atlas.h"

#include <fmt/format.h>

#include "glaze/platform/fatal.h"

namespace glaze::gpu {

namespace {

// Rounds up to a multiple of 8: 13 gives (13 + 7) / 8 * 8 = 16, and 16 stays 16.
std::int32_t bucket(std::int32_t height) {
  // Shelves come in heights of 8-pixel steps, so similar glyphs share rows.
  return (height + 7) / 8 * 8;
}

// The shifted copies of the seed make the result depend on the order of the values, so swapping
// two fields gives a different hash.
std::size_t mix(std::size_t seed, std::size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); }

}  // namespace

// Takes the first shelf that fits, else opens a new one below the last. Space is never handed
// back: a shelf's cursor and next_y_ only grow, so room returns only when the whole packer is
// dropped.
std::optional<ShelfPacker::Allocation> ShelfPacker::allocate(std::int32_t width, std::int32_t height) {
  // Capping both sides at 65535 also keeps the sums below far from 32-bit overflow.
  if (width <= 0 || height <= 0 || width > kMaxPackerSide || height > kMaxPackerSide) return std::nullopt;
  if (width > width_ || height > height_) return std::nullopt;
  const std::int32_t shelf_height = std::min(bucket(height), height_);
  for (Shelf& shelf : shelves_) {
    // The upper bound stops low tiles from using up tall shelves: a tile 13 high has a bucket of
    // 16, so it accepts shelves from 13 to 32 high and skips one of 40.
    if (shelf.height >= height && shelf.height <= shelf_height * 2 && shelf.cursor + width <= width_) {
      Allocation a{next_id_++, shelf.cursor, shelf.y};
      shelf.cursor += width;
      return a;
    }
  }
  // Only the tile's real height has to fit, not its bucket. With 12 rows left, a tile 10 high
  // still gets a shelf, cut from 16 to 12 by the next step.
  if (next_y_ + height > height_) return std::nullopt;
  const std::int32_t h = std::min(shelf_height, height_ - next_y_);
  shelves_.push_back({next_y_, h, width});
  Allocation a{next_id_++, 0, next_y_};
  next_y_ += h;
  return a;
}

// The kind follows from the key alone, so remove can find the right texture list again without
// storing the kind in the tile.
AtlasTextureKind atlas_kind(const AtlasKey& key) {
  if (const auto* glyph = std::get_if<RenderGlyphParams>(&key))
    return glyph->is_emoji ? AtlasTextureKind::Polychrome : AtlasTextureKind::Monochrome;
  return AtlasTextureKind::Polychrome;
}

// The variant index is the seed, so a glyph and an image with equal numbers start apart. A key
// that is neither hashes to its index alone and is told from its like by equality.
std::size_t AtlasKeyHash::operator()(const AtlasKey& key) const {
  std::size_t seed = key.index();
  if (const auto* g = std::get_if<RenderGlyphParams>(&key)) {
    seed = mix(seed, g->font_id);
    seed = mix(seed, g->glyph_id);
    seed = mix(seed, std::hash<float>{}(g->font_size));
    seed = mix(seed, g->subpixel_variant.x | (g->subpixel_variant.y << 8));
    seed = mix(seed, std::hash<float>{}(g->scale_factor));
    seed = mix(seed, g->is_emoji);
  } else if (const auto* i = std::get_if<ImageKey>(&key)) {
    seed = mix(seed, i->image_id);
    seed = mix(seed, i->frame_index);
  }
  return seed;
}

GpuAtlas::GpuAtlas(GpuDevice& gpu) : gpu_(gpu), belt_(gpu, "atlas upload", kAtlasBeltChunkBytes, kAtlasBeltAlignment, MemoryKind::Upload) {}

GpuAtlas::~GpuAtlas() { destroy(); }

// Runs once; the flag turns the destructor's call into a no-op after an explicit one. No sync
// point is consulted here, so the GPU must already be done with every frame that used the atlas.
void GpuAtlas::destroy() {
  std::lock_guard guard(lock_);
  if (destroyed_) return;
  destroyed_ = true;
  for (KindList* l : {&mono_, &poly_}) {
    for (auto& slot : l->slots) {
      if (!slot) continue;
      destroy_texture_view(gpu_, slot->view);
      destroy_texture(gpu_, slot->texture);
      slot.reset();
    }
  }
  for (Retired& r : retired_) {
    destroy_texture_view(gpu_, r.view);
    destroy_texture(gpu_, r.texture);
  }
  retired_.clear();
  belt_.destroy();
}

GpuAtlas::Texture& GpuAtlas::resolve(AtlasTextureKind kind, std::uint32_t index) {
  KindList& l = list(kind);
  // A dead or unknown index stops the program, which is why remove has to purge the queues that
  // before_frame later resolves.
  if (index >= l.slots.size() || !l.slots[index]) glaze::fatal(fmt::format("atlas texture {} of kind {} is not live", index, static_cast<std::uint32_t>(kind)));
  return *l.slots[index];
}

halvo::Result<std::optional<AtlasTile>> GpuAtlas::get_or_insert_with(const AtlasKey& key, const Build& build) {
  std::lock_guard guard(lock_);
  if (auto it = cache_.find(key); it != cache_.end()) return std::optional<AtlasTile>(it->second);
  // The callback runs with the lock held, and the mutex is not recursive, so it must not call back
  // into the atlas. An error or an empty result is not cached, and the next request for the key
  // builds again.
  auto built = build();
  if (!built) return std::unexpected(std::move(built.error()));
  if (!built->has_value()) return std::optional<AtlasTile>();
  const AtlasUpload& upload = **built;
  const AtlasTextureKind kind = atlas_kind(key);
  const std::int32_t w = upload.size.width;
  const std::int32_t h = upload.size.height;
  const std::uint32_t texel_bytes = kind == AtlasTextureKind::Monochrome ? 1 : 4;
  if (w <= 0 || h <= 0) return halvo::fail(fmt::format("atlas tile of {}x{} pixels has an empty side", w, h));
  const auto device_limit = static_cast<std::int32_t>(std::min<std::uint32_t>(
      gpu_.capabilities().properties.limits.maxImageDimension2D, static_cast<std::uint32_t>(kMaxPackerSide - 1)));
  if (w > device_limit || h > device_limit)
    return halvo::fail(fmt::format("atlas tile of {}x{} pixels exceeds the texture limit of {} pixels a side", w, h, device_limit));
  // Rows must be tightly packed: a 10x12 tile needs 120 bytes as a glyph and 480 with four bytes a
  // texel. The copy in before_frame derives its row pitch from the same width.
  if (upload.bytes.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * texel_bytes)
    return halvo::fail(fmt::format("atlas tile of {}x{} pixels came with {} bytes instead of {}", w, h, upload.bytes.size(),
                                   static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * texel_bytes));

  KindList& l = list(kind);
  Texture* target = nullptr;
  std::optional<ShelfPacker::Allocation> allocation;
  // Newest slots are tried first. A failed allocate leaves its packer unchanged, so probing full
  // textures costs no space.
  for (std::size_t i = l.slots.size(); i-- > 0;) {
    if (!l.slots[i]) continue;
    allocation = l.slots[i]->packer.allocate(w, h);
    if (allocation) {
      target = &*l.slots[i];
      break;
    }
  }
  if (target == nullptr) {
    // An oversized tile stretches only the side it needs: 1500x40 gets a texture of 1500x1024.
    const std::int32_t tw = std::max(w, kMinAtlasTextureSide);
    const std::int32_t th = std::max(h, kMinAtlasTextureSide);
    std::uint32_t index;
    // Slots are reused rather than erased, because tiles name their texture by its position in
    // this list.
    if (!l.free.empty()) {
      index = l.free.back();
      l.free.pop_back();
    } else {
      index = static_cast<std::uint32_t>(l.slots.size());
      l.slots.emplace_back();
    }
    TextureDesc desc;
    desc.name = "atlas";
    desc.format = kind == AtlasTextureKind::Monochrome ? TextureFormat::R8Unorm : TextureFormat::Bgra8Unorm;
    desc.width = static_cast<std::uint32_t>(tw);
    desc.height = static_cast<std::uint32_t>(th);
    desc.usage = kUsageCopy | kUsageResource;
    GpuTexture texture = create_texture(gpu_, desc);
    TextureViewDesc view_desc;
    view_desc.name = "atlas";
    view_desc.format = desc.format;
    GpuTextureView view = create_texture_view(gpu_, texture, view_desc);
    l.slots[index].emplace(Texture{ShelfPacker(tw, th), index, kind, texture, view, 0, tw, th});
    // A new texture must be initialised before the first copy into it, so it is queued here for
    // the next before_frame.
    pending_init_.emplace_back(kind, index);
    target = &*l.slots[index];
    allocation = target->packer.allocate(w, h);
    if (!allocation) glaze::fatal("a new atlas texture has no room for its first tile");
  }
  ++target->live_tiles;
  AtlasTile tile;
  tile.texture_id = target->index;
  tile.tile_id = allocation->id;
  tile.padding = 0;
  tile.bounds = {{allocation->x, allocation->y}, {w, h}};
  // The pixels are copied now, so the builder's bytes need not live until the upload is recorded.
  BufferPiece piece = belt_.alloc_bytes(upload.bytes.data(), upload.bytes.size());
  pending_uploads_.push_back({kind, target->index, tile, piece});
  cache_.emplace(key, tile);
  return std::optional<AtlasTile>(tile);
}

void GpuAtlas::remove(const AtlasKey& key) {
  std::lock_guard guard(lock_);
  auto it = cache_.find(key);
  if (it == cache_.end()) return;
  // Copied out because the erase below destroys the map's entry.
  const AtlasTile tile = it->second;
  const AtlasTextureKind kind = atlas_kind(key);
  cache_.erase(it);
  ++removals_;
  KindList& l = list(kind);
  if (tile.texture_id >= l.slots.size() || !l.slots[tile.texture_id]) return;
  Texture& texture = *l.slots[tile.texture_id];
  // While other tiles live, the removed tile's area stays unused. An upload still queued for it
  // may run, as it writes only to that area.
  if (--texture.live_tiles == 0) {
    // The index can be taken by a new texture right away, even while the old image is still
    // waiting in retired_.
    l.free.push_back(tile.texture_id);
    retire(texture);
    l.slots[tile.texture_id].reset();
    // Uploads and initialisations still queued for the texture go with it.
    std::erase_if(pending_uploads_, [&](const PendingUpload& u) { return u.kind == kind && u.index == tile.texture_id; });
    std::erase_if(pending_init_, [&](const auto& p) { return p.first == kind && p.second == tile.texture_id; });
  }
}

void GpuAtlas::retire(Texture& texture) {
  if (!frame_open_ && !last_frame_) {
    // No frame was ever recorded with this atlas, so nothing on the GPU can refer to the texture.
    destroy_texture_view(gpu_, texture.view);
    destroy_texture(gpu_, texture.texture);
    return;
  }
  // With a frame open its sync point is not known yet, so the entry stays unset until after_frame
  // fills it in.
  retired_.push_back({texture.texture, texture.view, frame_open_ ? std::nullopt : last_frame_});
}

void GpuAtlas::reclaim_retired() {
  if (retired_.empty()) return;
  std::uint64_t reached = 0;
  gpu_.fn().vkGetSemaphoreCounterValue(gpu_.device(), gpu_.timeline(), &reached);
  std::erase_if(retired_, [&](Retired& r) {
    // An entry without a point belongs to the frame being recorded and has to stay, whatever the
    // timeline has reached.
    if (!r.done || r.done->progress > reached) return false;
    destroy_texture_view(gpu_, r.view);
    destroy_texture(gpu_, r.texture);
    return true;
  });
}

// The reference points into the slot and outlasts the lock, so use it before the next insert or
// removal.
const GpuTextureView& GpuAtlas::get_texture_info(AtlasTextureKind kind, std::uint32_t index) {
  std::lock_guard guard(lock_);
  return resolve(kind, index).view;
}

void GpuAtlas::before_frame(GpuCommandEncoder& encoder) {
  std::lock_guard guard(lock_);
  frame_open_ = true;
  reclaim_retired();
  // Initialisation comes ahead of the transfer section, so that each new texture is ready for the
  // copies that follow.
  for (const auto& [kind, index] : pending_init_) encoder.init_texture(resolve(kind, index).texture);
  pending_init_.clear();
  encoder.begin_transfer("atlas");
  for (const PendingUpload& upload : pending_uploads_) {
    Texture& texture = resolve(upload.kind, upload.index);
    const std::uint32_t texel_bytes = texel_block(texture.texture.format).bytes;
    encoder.copy_buffer_to_texture(upload.piece, texture.texture, upload.tile.bounds.origin.x, upload.tile.bounds.origin.y,
                                   static_cast<std::uint32_t>(upload.tile.bounds.size.width),
                                   static_cast<std::uint32_t>(upload.tile.bounds.size.height),
                                   static_cast<std::uint32_t>(upload.tile.bounds.size.width) * texel_bytes);
  }
  pending_uploads_.clear();
}

void GpuAtlas::after_frame(GpuSyncPoint point) {
  std::lock_guard guard(lock_);
  // The belt chunks filled so far are tied to this frame's point and can be reused once it is
  // reached.
  belt_.flush(point);
  for (Retired& r : retired_)
    if (!r.done) r.done = point;
  last_frame_ = point;
  frame_open_ = false;
  reclaim_retired();
}

std::vector<GpuAtlas::TextureSummary> GpuAtlas::textures(AtlasTextureKind kind) {
  std::lock_guard guard(lock_);
  std::vector<TextureSummary> out;
  for (const auto& slot : list(kind).slots)
    if (slot) out.push_back({slot->index, slot->width, slot->height, slot->live_tiles});
  return out;
}

std::size_t GpuAtlas::pending_uploads() {
  std::lock_guard guard(lock_);
  return pending_uploads_.size();
}

std::uint64_t GpuAtlas::removals() {
  std::lock_guard guard(lock_);
  return removals_;
}

std::size_t GpuAtlas::retired_textures() {
  std::lock_guard guard(lock_);
  return retired_.size();
}

std::size_t GpuAtlas::pending_initializations() {
  std::lock_guard guard(lock_);
  return pending_init_.size();
}

}  // namespace glaze::gpu
