/*
 * Fixes the memory layout of the draw records shared with the shaders, with small blocks of 4-byte
 * members nested inside the larger records. Nothing here needs an alignment above four, so the
 * compiler inserts no hidden padding, and the filler words are named members that default to zero.
 * The static assertions at the end pin sizes and selected offsets at compile time. Adding,
 * removing or moving a member therefore means changing the shader's declaration and those numbers
 * together.
 */
#pragma once
// The plain-data records the fixed stages read, byte for byte in the layout the shaders declare
// (scalar members, so that std430 offsets equal these). Sizes are checked against the shader
// library when the pipelines are built.

#include <cstddef>
#include <cstdint>

namespace glaze::gpu::shader {

struct Bounds { float x = 0, y = 0, w = 0, h = 0; };
struct Corners { float top_left = 0, top_right = 0, bottom_right = 0, bottom_left = 0; };
struct Edges { float top = 0, right = 0, bottom = 0, left = 0; };
struct Hsla { float h = 0, s = 0, l = 0, a = 0; };
struct LinearColorStop { Hsla color; float percentage = 0; };
// The stops start at byte 28: two 4-byte words, a 16-byte colour and one float. Two stops of 20
// bytes end at 68, and the pad word brings the record to 72.
struct Background {
  std::uint32_t kind = 0;
  std::uint32_t color_space = 0;
  Hsla solid;
  float parameter = 0;
  LinearColorStop stops[2];
  std::uint32_t pad = 0;
};
struct AtlasTextureId { std::uint32_t index = 0, kind = 0; };
struct AtlasBounds { std::int32_t x = 0, y = 0, w = 0, h = 0; };
// The 8-byte texture id, the tile id and the pad word put bounds at byte 16, and the whole tile
// takes 32.
struct AtlasTile { AtlasTextureId texture_id; std::uint32_t tile_id = 0; std::uint32_t pad = 0; AtlasBounds bounds; };
// Defaults to the identity: ones on the diagonal and no translation.
struct TransformationMatrix { float m00 = 1, m01 = 0, m10 = 0, m11 = 1, tx = 0, ty = 0; };

struct GlobalParams {
  float viewport_width = 0;
  float viewport_height = 0;
  std::uint32_t premultiplied = 0;
  std::uint32_t contour_word_count = 0;
};

struct SurfaceParams { Bounds bounds; Bounds content_mask; std::uint32_t contour_reference = 0; std::uint32_t pad = 0; };

struct Quad {
  std::uint32_t order = 0;
  std::uint32_t border_style = 0;
  Bounds bounds;
  Bounds content_mask;
  Background background;
  Hsla border_color;
  Corners corner_radii;
  Edges border_widths;
  std::uint32_t contour_reference = 0;
  std::uint32_t pad = 0;
};

struct Shadow {
  std::uint32_t order = 0;
  float blur_radius = 0;
  Bounds bounds;
  Corners corner_radii;
  Bounds content_mask;
  Hsla color;
  std::uint32_t contour_reference = 0;
  std::uint32_t pad = 0;
};

struct Underline {
  std::uint32_t order = 0;
  std::uint32_t pad0 = 0;
  Bounds bounds;
  Bounds content_mask;
  Hsla color;
  float thickness = 0;
  std::uint32_t wavy = 0;
  std::uint32_t contour_reference = 0;
  std::uint32_t pad = 0;
};

struct MonochromeSprite {
  std::uint32_t order = 0;
  std::uint32_t pad0 = 0;
  Bounds bounds;
  Bounds content_mask;
  Hsla color;
  AtlasTile tile;
  TransformationMatrix transformation;
  std::uint32_t contour_reference = 0;
  std::uint32_t pad = 0;
};

struct PolychromeSprite {
  std::uint32_t order = 0;
  std::uint32_t pad0 = 0;
  std::uint32_t grayscale = 0;
  float opacity = 1;
  Bounds bounds;
  Bounds content_mask;
  Corners corner_radii;
  AtlasTile tile;
  std::uint32_t contour_reference = 0;
  std::uint32_t pad = 0;
};

struct PathRasterizationVertex {
  float x = 0, y = 0;
  float s = 0, t = 0;
  Background fill;
  Bounds bounds;
  std::uint32_t contour_reference = 0;
  std::uint32_t pad = 0;
};

struct PathSprite { Bounds bounds; };

static_assert(sizeof(Background) == 72 && offsetof(Background, stops) == 28);
// The background starts after 8 + 16 + 16 = 40 bytes; its 72 bytes and three 16-byte blocks then
// put contour_reference at 160.
static_assert(sizeof(Quad) == 168 && offsetof(Quad, background) == 40 && offsetof(Quad, contour_reference) == 160);
static_assert(sizeof(Shadow) == 80 && offsetof(Shadow, color) == 56);
static_assert(sizeof(Underline) == 72 && offsetof(Underline, wavy) == 60);
// The 32-byte tile ends at 8 + 3 * 16 + 32 = 88, where the matrix begins.
static_assert(sizeof(MonochromeSprite) == 120 && offsetof(MonochromeSprite, transformation) == 88);
static_assert(sizeof(PolychromeSprite) == 104 && offsetof(PolychromeSprite, tile) == 64);
static_assert(sizeof(PathRasterizationVertex) == 112 && offsetof(PathRasterizationVertex, bounds) == 88);

}  // namespace glaze::gpu::shader
