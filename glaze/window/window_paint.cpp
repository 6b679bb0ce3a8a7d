// Painting: logical-pixel geometry becomes device-pixel primitives, clipped by the content
// mask in force and faded by the element opacity, inserted into the next frame's scene.

#include <cmath>
#include <limits>
#include <variant>
#include <vector>

#include "glaze/platform/fatal.h"
#include "glaze/window/window.h"
#include "glaze/window/window_frame_draw.h"

namespace glaze {
namespace {

// Masks are kept in logical pixels on the stack and scaled only when they go into a primitive.
ContentMask scaled(const ContentMask& mask, float s) { return {scale(mask.bounds, s)}; }

}  // namespace

ContentMask Window::content_mask() const {
  // The top entry already includes the masks below it, so it alone is the mask in force. With none
  // pushed, the viewport clips.
  if (!content_mask_stack_.empty()) return content_mask_stack_.back();
  return {{{0, 0}, viewport_size_}};
}

void Window::with_content_mask(std::optional<ContentMask> mask, FunctionRef<void()> f) {
  if (!mask) return f();
  // Intersecting means a nested mask can only narrow the clip: 0 to 100 outside and 50 to 150
  // inside leave 50 to 100.
  content_mask_stack_.push_back({intersect(mask->bounds, content_mask().bounds)});
  f();
  content_mask_stack_.pop_back();
}

namespace {

// Drawn exactly within their bounds, so a contour that leaves their bounds alone leaves them alone.
bool drawn_within_bounds(const scene::Primitive& primitive) {
  // Shadows, underlines and paths are not listed, so insert_painted puts them under the contour
  // whole whenever they show.
  return std::holds_alternative<scene::Quad>(primitive) || std::holds_alternative<scene::MonochromeSprite>(primitive) ||
         std::holds_alternative<scene::PolychromeSprite>(primitive);
}

// A fill with neither corners nor border: any part of it is drawn as the whole draws that part.
bool plain_quad(const scene::Quad& q) {
  // A cut piece gets bounds of its own, so rounded corners or a border would be drawn again on
  // each piece.
  const auto& r = q.corner_radii;
  const auto& w = q.border_widths;
  return q.background.kind == BackgroundKind::Solid && r.top_left == 0 && r.top_right == 0 && r.bottom_right == 0 &&
         r.bottom_left == 0 && w.top == 0 && w.right == 0 && w.bottom == 0 && w.left == 0;
}

// Fills smaller than this are drawn under the contour whole: cutting them saves less than the
// extra primitives cost.
constexpr float kMinCutFillPixels = 4096;

// `outer` less `inner` (which lies inside it) as up to four rectangles.
void subtract(const Bounds<float>& outer, const Bounds<float>& inner, std::vector<Bounds<float>>& out) {
  const float ox1 = outer.origin.x + outer.size.width, oy1 = outer.origin.y + outer.size.height;
  const float ix1 = inner.origin.x + inner.size.width, iy1 = inner.origin.y + inner.size.height;
  // The strips above and below take the full width, those at the sides only the inner height, so
  // no two overlap and a translucent fill is not blended twice. For an outer 100 by 100 at 0,0 and
  // an inner 50 by 40 at 20,30 they are 100 by 30 twice, 20 by 40 and 30 by 40.
  const Bounds<float> pieces[] = {
      {{outer.origin.x, outer.origin.y}, {outer.size.width, inner.origin.y - outer.origin.y}},
      {{outer.origin.x, iy1}, {outer.size.width, oy1 - iy1}},
      {{outer.origin.x, inner.origin.y}, {inner.origin.x - outer.origin.x, inner.size.height}},
      {{ix1, inner.origin.y}, {ox1 - ix1, inner.size.height}},
  };
  // Where the inner rectangle touches an outer edge, the strip on that side is empty and is
  // dropped.
  for (const Bounds<float>& piece : pieces)
    if (!is_empty(piece)) out.push_back(piece);
}

}  // namespace

// The painters below hand their device-pixel primitives to this method, which decides whether each
// goes in whole under the contour, whole without it, or cut into pieces of both sorts.
void Window::insert_painted(scene::Primitive primitive) {
  // Only a primitive that shows at all is charged to the frame's contours: the scene drops the
  // others.
  FrameCandidates* candidates = frame_candidates();
  // The part that can show, in device pixels: the bounds cut by the primitive's own mask.
  const auto reach = [](const scene::Primitive& p) {
    return std::visit([](const auto& v) { return intersect(v.bounds, v.content_mask.bounds); }, p);
  };
  if (!candidates || is_empty(reach(primitive))) {
    next_frame_.scene.insert_primitive(std::move(primitive), contour_context_);
    return;
  }
  // Inserts one primitive or piece. charge_contour is called only for contoured ones; the others
  // carry reference 0. Primitive types without a contour_reference field go in unchanged.
  const auto charged = [&](scene::Primitive p, bool contoured) {
    const ContourReference reference = contoured ? candidates->charge_contour(scale_factor()) : 0;
    std::visit(
        [reference](auto& v) {
          if constexpr (requires { v.contour_reference; }) v.contour_reference = reference;
        },
        p);
    next_frame_.scene.insert_primitive(std::move(p), contour_context_);
  };
  // Inside a contour most of what is painted lies where the outline covers every pixel: there
  // it keeps its own, cheaper stage and is drawn with no contour at all.
  // A shadow pass is shaded everywhere under its outline, its middle too.
  const std::optional<ContourInterior> interior = drawn_within_bounds(primitive) && !candidates->shadow_registered()
                                                      ? candidates->contour_interior()
                                                      : std::nullopt;
  // With no interior known, the whole primitive has to go under the contour.
  if (!interior) return charged(std::move(primitive), true);
  const Bounds<float> visible = reach(primitive);
  if (interior->contains(visible)) return charged(std::move(primitive), false);
  auto* quad = std::get_if<scene::Quad>(&primitive);
  // The area is that of the visible part in device pixels: 100 by 40 gives 4000 and stays whole,
  // 64 by 64 gives 4096 and is cut.
  if (!quad || !plain_quad(*quad) || visible.size.width * visible.size.height < kMinCutFillPixels)
    return charged(std::move(primitive), true);
  // A large plain fill reaching the outline's edge, a panel's background, is cut along the
  // interior: its middle is drawn without the contour, only its rim under it.
  const scene::Quad whole = *quad;
  std::vector<Bounds<float>> outside;
  // The interior is used as two rectangles, wide first and then tall on what wide leaves over.
  // Take a visible fill of 200 by 100, a wide of 200 by 80 at 0,10 and a tall of 180 by 100 at
  // 10,0: the middle 200 by 80 goes in without the contour, leaving two strips of 200 by 10.
  const Bounds<float> middle = intersect(visible, interior->wide);
  if (is_empty(middle)) {
    outside.push_back(visible);
  } else {
    scene::Quad piece = whole;
    piece.bounds = middle;
    charged(piece, false);
    subtract(visible, middle, outside);
  }
  for (const Bounds<float>& rest : outside) {
    // In that example tall takes 180 by 10 out of each strip, again without the contour, and only
    // the four 10 by 10 corners remain as edges to be charged.
    const Bounds<float> upright = intersect(rest, interior->tall);
    std::vector<Bounds<float>> edges;
    if (is_empty(upright)) {
      edges.push_back(rest);
    } else {
      scene::Quad piece = whole;
      piece.bounds = upright;
      charged(piece, false);
      subtract(rest, upright, edges);
    }
    for (const Bounds<float>& edge : edges) {
      // Each piece is a copy of the whole with new bounds, so it keeps the same colour and content
      // mask.
      scene::Quad piece = whole;
      piece.bounds = edge;
      charged(piece, true);
    }
  }
}

void Window::paint_layer(const Bounds<float>& bounds, FunctionRef<void()> f) {
  Bounds<float> clipped = intersect(bounds, content_mask().bounds);
  // Remembered so that the pop matches the push. With nothing visible, f still runs, but without a
  // layer of its own.
  bool opened = !is_empty(clipped);
  if (opened) next_frame_.scene.push_layer(scale(clipped, scale_factor_));
  f();
  if (opened) next_frame_.scene.pop_layer();
}

void Window::paint_shadows(const Bounds<float>& bounds, const Corners<float>& corner_radii,
                           const std::vector<BoxShadow>& shadows) {
  const float s = scale_factor_;
  for (const BoxShadow& shadow : shadows) {
    // The spread grows the box on each side after the offset: x 10, width 100, offset 4 and spread
    // 6 give x 8 and width 112. The blur is passed on separately and does not enlarge these
    // bounds.
    Bounds<float> b{{bounds.origin.x + shadow.offset.x - shadow.spread_radius,
                     bounds.origin.y + shadow.offset.y - shadow.spread_radius},
                    {bounds.size.width + 2 * shadow.spread_radius, bounds.size.height + 2 * shadow.spread_radius}};
    scene::Shadow primitive;
    primitive.blur_radius = shadow.blur_radius * s;
    primitive.bounds = scale(b, s);
    primitive.content_mask = scaled(content_mask(), s);
    primitive.corner_radii = scale(corner_radii, s);
    primitive.color = with_opacity(shadow.color, element_opacity_);
    insert_painted(std::move(primitive));
  }
}

void Window::paint_quad(const PaintQuad& quad) {
  const float s = scale_factor_;
  scene::Quad primitive;
  primitive.border_style = quad.border_style;
  // Geometry is logical up to here. The mask and opacity are read at the time of the call, so a
  // quad takes those in force around it.
  primitive.bounds = scale(quad.bounds, s);
  primitive.content_mask = scaled(content_mask(), s);
  primitive.background = with_opacity(quad.background, element_opacity_);
  primitive.border_color = with_opacity(quad.border_color, element_opacity_);
  primitive.corner_radii = scale(quad.corner_radii, s);
  primitive.border_widths = scale(quad.border_widths, s);
  insert_painted(std::move(primitive));
}

void Window::paint_path(scene::Path path, const Background& background) {
  path.color = with_opacity(background, element_opacity_);
  // The mask goes in unscaled, unlike in the other painters, and must be set before path.scale
  // runs.
  path.content_mask = content_mask();
  path.scale(scale_factor_);
  insert_painted(std::move(path));
}

void Window::paint_underline(Point<float> origin, Pixels width, const UnderlineStyle& style) {
  const float s = scale_factor_;
  // A wavy line gets three times its thickness as height: thickness 2 gives 6 logical pixels, or
  // 12 device pixels at scale 2.
  float height = style.wavy ? style.thickness * 3 : style.thickness;
  scene::Underline primitive;
  primitive.bounds = scale(Bounds<float>{origin, {width, height}}, s);
  primitive.content_mask = scaled(content_mask(), s);
  primitive.color = with_opacity(style.color.value_or(transparent_black()), element_opacity_);
  primitive.thickness = style.thickness * s;
  primitive.wavy = style.wavy;
  insert_painted(std::move(primitive));
}

void Window::paint_strikethrough(Point<float> origin, Pixels width, const StrikethroughStyle& style) {
  const float s = scale_factor_;
  // Shares the underline primitive, never wavy and exactly as high as it is thick. Without a
  // colour it is painted transparent.
  scene::Underline primitive;
  primitive.bounds = scale(Bounds<float>{origin, {width, style.thickness}}, s);
  primitive.content_mask = scaled(content_mask(), s);
  primitive.color = with_opacity(style.color.value_or(transparent_black()), element_opacity_);
  primitive.thickness = style.thickness * s;
  primitive.wavy = false;
  insert_painted(std::move(primitive));
}

Point<std::uint8_t> glyph_subpixel_variant(Point<float> device_origin) {
  auto variant = [](float fraction) {
    float v = std::floor(fraction);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  // Subtracting the floor keeps the fraction in 0 to 1 for negative positions too: -0.25 gives
  // 0.75.
  float fx = device_origin.x - std::floor(device_origin.x);
  float fy = device_origin.y - std::floor(device_origin.y);
  // Four horizontal variants, one vertical: an x fraction of 0.6 gives 2.4 and so variant 2, while
  // a y fraction below 1 floors to 0.
  return {variant(fx * 4), variant(fy)};
}

void Window::paint_monochrome_sprite(Point<float> origin, const Bounds<std::int32_t>& raster_bounds,
                                     const AtlasTile& tile, Hsla color) {
  const float s = scale_factor_;
  Point<float> device{origin.x * s, origin.y * s};
  scene::MonochromeSprite primitive;
  // The origin is snapped to a whole device pixel, since for a glyph the x fraction is already in
  // the tile as its subpixel variant. An x of 10.3 at scale 2 is 20.6, drawn from 20 with variant
  // 2. The size comes from the tile, so one texel covers one device pixel.
  primitive.bounds = {{std::floor(device.x) + raster_bounds.origin.x, std::floor(device.y) + raster_bounds.origin.y},
                      {static_cast<float>(tile.bounds.size.width), static_cast<float>(tile.bounds.size.height)}};
  primitive.content_mask = scaled(content_mask(), s);
  primitive.color = with_opacity(color, element_opacity_);
  primitive.tile = tile;
  insert_painted(std::move(primitive));
}

// The glyph's raster bounds and atlas tile, or nothing for a glyph without ink.
static halvo::Result<std::optional<std::pair<Bounds<std::int32_t>, AtlasTile>>> glyph_tile(
    WindowTextSystemBase* text_system, PlatformAtlas* atlas, const RenderGlyphParams& params) {
  if (!text_system) return halvo::fail("the window has no text system");
  Bounds<std::int32_t> raster = HALVO_TRY(text_system->glyph_raster_bounds(params));
  // Checked before the atlas is needed, so a glyph without ink, such as a space, succeeds even in
  // a window with no atlas.
  if (raster.size.width <= 0 || raster.size.height <= 0) return std::nullopt;
  if (!atlas) return halvo::fail("the window has no sprite atlas");
  // The same params are the atlas key and the input of the rasterizer, so whatever changes a
  // glyph's pixels has to be part of them.
  auto tile = HALVO_TRY(atlas->get_or_insert_with(params, [&]() -> halvo::Result<std::optional<AtlasUpload>> {
    return HALVO_TRY(text_system->rasterize_glyph(params));
  }));
  if (!tile) fatal("the sprite atlas gave no tile after a successful build");
  return std::pair{raster, *tile};
}

halvo::Status Window::paint_glyph(Point<float> origin, std::uint32_t font_id, std::uint32_t glyph_id, float font_size,
                                  Hsla color) {
  const float s = scale_factor_;
  // The variant is taken from the same scaled origin that paint_monochrome_sprite floors; the two
  // must agree or the glyph shifts by a fraction of a pixel.
  RenderGlyphParams params{font_id, glyph_id, font_size, glyph_subpixel_variant({origin.x * s, origin.y * s}), s, false};
  auto tile = HALVO_TRY(glyph_tile(text_system_.get(), sprite_atlas_.get(), params));
  if (tile) paint_monochrome_sprite(origin, tile->first, tile->second, color);
  return {};
}

halvo::Status Window::paint_emoji(Point<float> origin, std::uint32_t font_id, std::uint32_t glyph_id, float font_size) {
  const float s = scale_factor_;
  // Emoji take a single variant, so one tile serves a glyph at any fractional position.
  RenderGlyphParams params{font_id, glyph_id, font_size, {0, 0}, s, true};
  auto tile = HALVO_TRY(glyph_tile(text_system_.get(), sprite_atlas_.get(), params));
  if (!tile) return {};
  const auto& [raster, atlas_tile] = *tile;
  scene::PolychromeSprite primitive;
  primitive.grayscale = false;
  // The colours come from the tile, so the element opacity travels in a field of its own instead
  // of being blended into a colour.
  primitive.opacity = element_opacity_;
  primitive.bounds = {{std::floor(origin.x * s) + static_cast<float>(raster.origin.x),
                       std::floor(origin.y * s) + static_cast<float>(raster.origin.y)},
                      {static_cast<float>(atlas_tile.bounds.size.width), static_cast<float>(atlas_tile.bounds.size.height)}};
  primitive.content_mask = scaled(content_mask(), s);
  primitive.tile = atlas_tile;
  insert_painted(std::move(primitive));
  return {};
}

halvo::Status Window::paint_image(const Bounds<float>& bounds, const Corners<float>& corner_radii,
                                  std::uint64_t image_id, std::size_t frame_index,
                                  const PlatformAtlas::Build& frame_pixels, bool grayscale) {
  if (!sprite_atlas_) return halvo::fail("the window has no sprite atlas");
  // The frame index is part of the key, which gives each frame of an animated image its own tile.
  auto tile = HALVO_TRY(sprite_atlas_->get_or_insert_with(ImageKey{image_id, frame_index}, frame_pixels));
  if (!tile) fatal("the sprite atlas gave no tile after a successful build");
  const float s = scale_factor_;
  Bounds<float> b = scale(bounds, s);
  float x = std::floor(b.origin.x), y = std::floor(b.origin.y);
  scene::PolychromeSprite primitive;
  primitive.grayscale = grayscale;
  primitive.opacity = element_opacity_;
  // The origin is rounded down and the size up, each by itself: x 10.5 with width 20.2 becomes x
  // 10 with width 21.
  primitive.bounds = {{x, y}, {std::ceil(b.size.width), std::ceil(b.size.height)}};
  primitive.content_mask = scaled(content_mask(), s);
  primitive.corner_radii = scale(corner_radii, s);
  primitive.tile = *tile;
  insert_painted(std::move(primitive));
  return {};
}

void Window::paint_style_around(const Style& style, const Bounds<float>& bounds, FunctionRef<void()> content) {
  const float r = rem_size();
  // A radius is held to half the shorter side, so that two corners never overlap: on a 40 by 20
  // box a radius of 16 becomes 10.
  float limit = std::min(bounds.size.width, bounds.size.height) * 0.5f;
  Corners<float> radii{std::min(style.corner_radii.top_left.to_pixels(r), limit),
                       std::min(style.corner_radii.top_right.to_pixels(r), limit),
                       std::min(style.corner_radii.bottom_right.to_pixels(r), limit),
                       std::min(style.corner_radii.bottom_left.to_pixels(r), limit)};
  // The order of calls is the stacking order: shadows, background, content, then the border on top
  // of the content.
  paint_shadows(bounds, radii, style.box_shadow);
  if (style.background && !is_transparent(style.background->color)) {
    Hsla border = fill_color(style.background->color);
    border.a = 0;
    paint_quad({bounds, radii, style.background->color, {}, border, style.border_style});
  }
  // The text style is in force for the content only.
  if (!style.text.is_empty())
    with_text_style(style.text, content);
  else
    content();
  Edges<float> widths{style.border_widths.top.to_pixels(r), style.border_widths.right.to_pixels(r),
                      style.border_widths.bottom.to_pixels(r), style.border_widths.left.to_pixels(r)};
  bool any_width = widths.top != 0 || widths.right != 0 || widths.bottom != 0 || widths.left != 0;
  if (style.border_color && style.border_color->a != 0 && any_width) {
    float w = std::max({widths.top, widths.right, widths.bottom, widths.left});
    float c = std::max({radii.top_left, radii.top_right, radii.bottom_right, radii.bottom_left});
    // The bands at top and bottom must be deep enough for both the widest border and the largest
    // corner, so that the side bands hold only straight edge.
    float d = std::max(w, c);
    Hsla clear = *style.border_color;
    clear.a = 0;
    PaintQuad quad{bounds, radii, solid_background(clear), widths, *style.border_color, style.border_style};
    const Bounds<float>& b = bounds;
    // The border quad is drawn once per band under that band's mask, which leaves the middle
    // undrawn. For a 200 by 100 box with width 2 and radius 8, d is 8: two bands of 200 by 8 and
    // two of 2 by 84. They do not overlap, so a translucent border is not blended twice.
    Bounds<float> bands[4] = {
        {b.origin, {b.size.width, d}},
        {{right(b) - w, b.origin.y + d}, {w, b.size.height - 2 * d}},
        {{b.origin.x, bottom(b) - d}, {b.size.width, d}},
        {{b.origin.x, b.origin.y + d}, {w, b.size.height - 2 * d}},
    };
    for (const Bounds<float>& band : bands) with_content_mask(ContentMask{band}, [&] { paint_quad(quad); });
  }
}

// --- hitboxes

Hitbox Window::insert_hitbox(const Bounds<float>& bounds, HitboxOcclusion occlusion) {
  // Under a contour clip the hitbox answers only inside the clip's contours. A shape that cannot
  // be prepared is reported; the hitbox then answers by its bounds and the frame goes on.
  std::shared_ptr<const HitShape> shape;
  FrameCandidates* candidates = frame_candidates();
  // A hitbox wholly where the clip covers every pixel answers by its bounds alone.
  const auto in_interior = [&] {
    const std::optional<ContourInterior> interior = candidates->contour_interior();
    // The interior is compared in device pixels, so the masked bounds are scaled first.
    return interior && interior->contains(scale(intersect(bounds, content_mask().bounds), scale_factor_));
  };
  // candidates is tested first because in_interior dereferences it.
  if (candidates && !in_interior()) {
    auto prepared = candidates->prepare_hit_shape(scale_factor_);
    if (prepared)
      shape = std::move(*prepared);
    else
      report_contour_error(prepared.error());
  }
  // The mask and scale factor are stored with the hitbox, because the stack it was made under is
  // gone by the time of a hit test.
  Hitbox hitbox{HitboxId{next_hitbox_id_}, bounds, content_mask(), std::move(shape), scale_factor_, occlusion};
  ++next_hitbox_id_;
  // It goes into the next frame, while hit_test reads the rendered one, so a new hitbox answers
  // only once its frame has become the rendered frame.
  next_frame_.hitboxes.push_back(hitbox);
  return hitbox;
}

void Window::report_contour_error(const halvo::Error& error) {
  log_error_at(error.describe());
  // The count stops at its maximum instead of wrapping to 0.
  if (contour_errors_reported_ < std::numeric_limits<std::uint64_t>::max()) ++contour_errors_reported_;
  last_contour_error_ = error.message;
}

HitTest Window::hit_test(Point<float> position) const { return glaze::hit_test(rendered_frame_.hitboxes, position); }

bool HitboxId::is_hovered(const Window& window) const {
  const HitTest& test = window.mouse_hit_test();
  // Only the first hover_hitbox_count ids count as hovered; the second bound guards against a
  // count larger than the list.
  for (std::size_t i = 0; i < test.hover_hitbox_count && i < test.ids.size(); ++i)
    if (test.ids[i] == *this) return true;
  return false;
}

bool HitboxId::should_handle_scroll(const Window& window) const {
  // Scrolling looks at the whole list, so a hitbox past the hover count can still scroll without
  // being hovered.
  for (const HitboxId& id : window.mouse_hit_test().ids)
    if (id == *this) return true;
  return false;
}

}  // namespace glaze
