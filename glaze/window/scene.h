#pragma once
// The primitives of one frame, in device pixels, one list per kind, each with a draw order from
// the bounds tree (or the open layer's order), and a log of everything inserted. The renderer
// draws the sorted lists; the contour work fills in the contour masks and the per-primitive
// contour preparation context, which the scene only carries.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "glaze/platform/frame_contours.h"
#include "glaze/window/atlas.h"
#include "glaze/window/bounds_tree.h"
#include "glaze/window/color.h"
#include "glaze/window/geometry.h"
#include "glaze/window/style_types.h"

namespace glaze {

using DrawOrder = std::uint32_t;

struct ContentMask {
  Bounds<float> bounds;
  friend bool operator==(const ContentMask&, const ContentMask&) = default;
};

// Opaque to the scene: the contour subsystem's preparation context (absent without one).
using ContourContextRef = std::shared_ptr<const void>;

// The 1-based index of a primitive's contour clip chain in the frame's contour words; 0: none.
using ContourReference = std::uint32_t;

}  // namespace glaze

namespace glaze::scene {

struct Shadow {
  DrawOrder order = 0;
  float blur_radius = 0;
  Bounds<float> bounds;
  ContentMask content_mask;
  Corners<float> corner_radii;
  Hsla color;
  ContourReference contour_reference = 0;
};

struct Quad {
  DrawOrder order = 0;
  BorderStyle border_style = BorderStyle::Solid;
  Bounds<float> bounds;
  ContentMask content_mask;
  Background background;
  Hsla border_color;
  Corners<float> corner_radii;
  Edges<float> border_widths;
  ContourReference contour_reference = 0;
};

struct Path {
  std::size_t id = 0;
  DrawOrder order = 0;
  Bounds<float> bounds;
  ContentMask content_mask;
  std::vector<Point<float>> vertices;
  Background color;
  ContourReference contour_reference = 0;
  // Every vertex and the bounds multiplied by `factor`.
  void scale(float factor);
};

struct Underline {
  DrawOrder order = 0;
  Bounds<float> bounds;
  ContentMask content_mask;
  Hsla color;
  float thickness = 0;
  bool wavy = false;
  ContourReference contour_reference = 0;
};

struct TransformationMatrix {
  float rotation_scale[2][2] = {{1, 0}, {0, 1}};
  float translation[2] = {0, 0};
};

struct MonochromeSprite {
  DrawOrder order = 0;
  Bounds<float> bounds;
  ContentMask content_mask;
  Hsla color;
  AtlasTile tile;
  TransformationMatrix transformation;
  ContourReference contour_reference = 0;
};

struct PolychromeSprite {
  DrawOrder order = 0;
  bool grayscale = false;
  float opacity = 1;
  Bounds<float> bounds;
  ContentMask content_mask;
  Corners<float> corner_radii;
  AtlasTile tile;
  ContourReference contour_reference = 0;
};

// A contour mask: bounds and the contour work's own payload.
struct ContourMask {
  DrawOrder order = 0;
  Bounds<float> bounds;
  ContentMask content_mask;
  std::shared_ptr<const void> mask;
};

using Primitive = std::variant<Shadow, Quad, Path, Underline, MonochromeSprite, PolychromeSprite, ContourMask>;

struct PushLayer {
  Bounds<float> bounds;
};
struct PopLayer {};
struct Inserted {
  Primitive primitive;
  ContourContextRef contour_context;
};
using Operation = std::variant<Inserted, PushLayer, PopLayer>;

}  // namespace glaze::scene

namespace glaze {

class Scene {
 public:
  // Clips the primitive's bounds by its content mask (dropping it when nothing is left), assigns
  // its order, appends it to its list and to the log.
  void insert_primitive(scene::Primitive primitive, ContourContextRef contour_context = nullptr);
  // Bounds already clipped and scaled; the caller skips empty ones.
  void push_layer(const Bounds<float>& bounds);
  void pop_layer();
  // Sorts each list by order (sprites by order then tile id), stably.
  void finish();
  void clear();

  std::vector<scene::Shadow> shadows;
  std::vector<scene::Quad> quads;
  std::vector<scene::Path> paths;
  std::vector<scene::Underline> underlines;
  std::vector<scene::MonochromeSprite> monochrome_sprites;
  std::vector<scene::PolychromeSprite> polychrome_sprites;
  std::vector<scene::ContourMask> contour_masks;
  std::vector<scene::Operation> operations;

  std::size_t primitive_count() const;
  // The contour clip active while painting, set and cleared by the contour work.
  std::shared_ptr<const void> active_contour_clip;
  // The frame's contour words, filled in once the frame has painted; back to the header alone
  // when the scene is cleared.
  FrameContours contours;

 private:
  BoundsTree bounds_tree_;
  std::vector<DrawOrder> layer_stack_;
};

}  // namespace glaze
