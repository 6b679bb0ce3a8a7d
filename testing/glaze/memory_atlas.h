#pragma once
// A sprite atlas in memory for framework tests: one tile per key, tiles laid out on one row of
// texture 0, uploads kept so a test can read what was rasterised and how often.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "glaze/window/atlas.h"

namespace glaze::testing {

class MemoryAtlas final : public PlatformAtlas {
 public:
  struct Entry {
    AtlasKey key;
    AtlasTile tile;
    AtlasUpload upload;
  };

  halvo::Result<std::optional<AtlasTile>> get_or_insert_with(const AtlasKey& key, const Build& build) override {
    for (const Entry& entry : entries)
      if (entry.key == key) return entry.tile;
    ++builds;
    auto upload = build();
    if (!upload) return std::unexpected(std::move(upload.error()));
    if (!*upload) return std::optional<AtlasTile>();
    AtlasTile tile{0, next_tile_id_++, 0, {{next_x_, 0}, (*upload)->size}};
    next_x_ += (*upload)->size.width;
    entries.push_back(Entry{key, tile, std::move(**upload)});
    return tile;
  }

  void remove(const AtlasKey& key) override {
    std::erase_if(entries, [&](const Entry& entry) { return entry.key == key; });
  }

  std::vector<Entry> entries;
  std::size_t builds = 0;

 private:
  std::uint32_t next_tile_id_ = 0;
  std::int32_t next_x_ = 0;
};

}  // namespace glaze::testing
