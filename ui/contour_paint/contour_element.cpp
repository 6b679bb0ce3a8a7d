/*
 * Paints a child inside an arbitrary outline, with a fill and inner shadows beneath it and a rim
 * on top. Prepaint builds the outlines through the shared cache and stores them, or the reason
 * they failed, in the state that paint reads; paint relies on that state being filled first.
 * Failures go two ways: into the window's contour store, which concerns the whole frame, and to
 * the element's error callback. A pending preparation is not treated as an end: the remaining
 * passes still run and it is reported once afterwards. While the contour cannot be drawn yet, a
 * plain box can stand in for it.
 */
#include "ui/contour_paint/contour_element.h"

#include <algorithm>
#include <cmath>

#include "glaze/window/contour_frame_candidates.h"
#include "ui/contour_paint/built_path.h"

namespace halvo::contour_paint {

using glaze::App;
using glaze::Bounds;
using glaze::Window;
using glaze::contour::Contour;

namespace {

constexpr std::string_view kMissingShadowCustody = "missing contour shadow custody";
constexpr std::string_view kInvalidAnalyticBand = "invalid analytic contour band";
// Straight down the band: a gradient angle of 180 degrees runs from the top to the bottom.
constexpr float kTopToBottomDegrees = 180;

// The reason the window's contour preparation gives right now, if any.
std::optional<std::string> contour_status(Window& window) {
  auto* service = glaze::contour_service(window);
  return service ? service->preparation_reason() : std::nullopt;
}

// False both without a contour service and when preparation has nothing to report, since an empty
// optional equals no text.
bool reads_pending(Window& window) { return contour_status(window) == std::string(kContourPreparationPending); }

// Without a contour service there is no store to tell, and the text is dropped here.
void record_frame_failure(Window& window, const std::string& text) {
  if (auto* service = glaze::contour_service(window)) service->contours()->store()->record_failure(Error(text));
}

// Both ends count as inside; NaN and infinity do not.
bool in_unit(float v) { return std::isfinite(v) && v >= 0 && v <= 1; }
bool colour_ok(const std::array<float, 4>& c) { return std::all_of(c.begin(), c.end(), in_unit); }

glaze::Hsla hsla_of(const std::array<float, 4>& c) {
  return glaze::to_hsla(glaze::Rgba{c[0], c[1], c[2], c[3]});
}

// The part of a triangle inside the rectangle, as a fan of triangles of non-zero area.
void clip_triangle(const std::array<glaze::Point<float>, 3>& triangle, Bounds<float> r,
                   std::vector<glaze::Point<float>>& out) {
  std::vector<glaze::Point<float>> polygon(triangle.begin(), triangle.end());
  // Cuts the polygon along one line: a vertex inside is kept, and an edge that changes sides adds
  // its crossing point. An empty polygon stays empty, so a triangle wholly outside falls away.
  const auto clip = [&](auto inside, auto cross) {
    std::vector<glaze::Point<float>> next;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const auto a = polygon[i], b = polygon[(i + 1) % polygon.size()];
      const bool ia = inside(a), ib = inside(b);
      if (ia) next.push_back(a);
      if (ia != ib) next.push_back(cross(a, b));
    }
    polygon = std::move(next);
  };
  const auto at_x = [](float x) {
    return [x](glaze::Point<float> a, glaze::Point<float> b) {
      // The divisor is not zero, because a crossing is asked for only when the two ends lie on
      // different sides of x.
      const float t = (x - a.x) / (b.x - a.x);
      return glaze::Point<float>{x, a.y + t * (b.y - a.y)};
    };
  };
  const auto at_y = [](float y) {
    return [y](glaze::Point<float> a, glaze::Point<float> b) {
      const float t = (y - a.y) / (b.y - a.y);
      return glaze::Point<float>{a.x + t * (b.x - a.x), y};
    };
  };
  const float x0 = r.origin.x, x1 = r.origin.x + r.size.width, y0 = r.origin.y, y1 = r.origin.y + r.size.height;
  // Each cut works on the result of the one before and can add one vertex, so a triangle ends with
  // at most seven.
  clip([x0](auto p) { return p.x >= x0; }, at_x(x0));
  clip([x1](auto p) { return p.x <= x1; }, at_x(x1));
  clip([y0](auto p) { return p.y >= y0; }, at_y(y0));
  clip([y1](auto p) { return p.y <= y1; }, at_y(y1));
  // Written as `i + 1 < size` because `size - 1` would wrap around for an empty polygon. A polygon
  // of five vertices gives three triangles, all sharing vertex 0.
  for (std::size_t i = 1; i + 1 < polygon.size(); ++i) {
    const auto a = polygon[0], b = polygon[i], c = polygon[i + 1];
    // Twice the signed area; zero means that the three points lie on a line.
    const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (area == 0) continue;
    out.insert(out.end(), {a, b, c});
  }
}

// The rim as a band of the outline's exact description: an outer outline grown and a hole shrunk
// by half the width. Only strips along the edges are painted, each restricted to the band, so
// the band's cost follows its length rather than the element's area.
Result<void> analytic_ring(Window& window, const Contour& rim, float width, const glaze::Background& fill) {
  // The rim must have an analytic outline; paint takes this way only after checking that.
  const glaze::contour::AnalyticOutline& a = *rim.analytic_outline();
  const float values[] = {a.x, a.y, a.width, a.height, a.corner_radius, a.second_parameter, width};
  // `second_parameter` must be finite but may be negative, while the width and both sides have to
  // be above zero.
  if (!std::all_of(std::begin(values), std::end(values), [](float v) { return std::isfinite(v); }) || !(width > 0) ||
      !(a.width > 0) || !(a.height > 0) || a.corner_radius < 0)
    return fail(std::string(kInvalidAnalyticBand));
  const float half = width / 2;
  // The points only bound the band: painting reads the exact descriptions.
  const auto box = [](float x, float y, float w, float h) {
    return Contour::from_points({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
  };
  // One unit more than half the band, so the bounding box does not touch the band's outer edge.
  const float grow = half + 1;
  const float gx = a.x - grow, gy = a.y - grow, gw = a.width + 2 * grow, gh = a.height + 2 * grow;
  glaze::contour::AnalyticOutline outer_description = a, inner_description = a;
  // A smaller value grows the outline and a larger one shrinks it. With a value of 1 and a width
  // of 4, the outer outline gets -1 and the hole 3.
  outer_description.second_parameter = a.second_parameter - half;
  inner_description.second_parameter = a.second_parameter + half;
  Contour outer = HALVO_TRY(Contour::with_analytic_outline(HALVO_TRY(box(gx, gy, gw, gh)), outer_description));
  // Held at zero or above, so the hole's box does not reach beyond the element's rectangle.
  const float inner_inset = std::max(a.second_parameter + half, 0.0f);
  Contour ring = outer;
  // Without room for a hole the ring stays solid. An outline 10 wide with an inset of 5 fails the
  // test, as 10 is not greater than 10.
  if (a.width > 2 * inner_inset && a.height > 2 * inner_inset) {
    Contour hole = HALVO_TRY(Contour::with_analytic_outline(
        HALVO_TRY(box(a.x + inner_inset, a.y + inner_inset, a.width - 2 * inner_inset, a.height - 2 * inner_inset)),
        inner_description));
    ring = HALVO_TRY(Contour::with_holes(outer, {std::move(hole)}));
  }
  // Along an edge the band lies within its width of the outline; at a corner within the corner's
  // reach, which a continuous corner stretches to about one and a half radii.
  constexpr float kCornerReach = 1.528665f;
  // With a `second_parameter` of 0 and a width of 2, `edge` is 4. A corner radius of 10 then makes
  // the top strip about 19.3 high, unless half the box is less.
  const float edge = std::max(a.second_parameter, 0.0f) + width + 2;
  const float top = std::min(std::max(edge, kCornerReach * a.corner_radius + edge), gh / 2);
  const float side = std::min(edge, gw / 2);
  // The side strips begin where the top one ends and stop where the bottom one begins. No strip
  // overlaps another, so a translucent fill is not laid down twice.
  const std::array<Bounds<float>, 4> strips = {
      Bounds<float>{{gx, gy}, {gw, top}},
      Bounds<float>{{gx, gy + gh - top}, {gw, top}},
      Bounds<float>{{gx, gy + top}, {side, std::max(gh - 2 * top, 0.0f)}},
      Bounds<float>{{gx + gw - side, gy + top}, {side, std::max(gh - 2 * top, 0.0f)}},
  };
  return glaze::with_contour_clip(window, ring, [&] {
    for (const Bounds<float>& strip : strips)
      if (strip.size.width > 0 && strip.size.height > 0)
        window.paint_quad({strip, {}, fill, {}, glaze::Hsla{}, glaze::BorderStyle::Solid});
  });
}

}  // namespace

namespace contour_style {

// The lead shadow takes one pass of the same budget as the others.
std::optional<std::string> check_pass_count(bool lead_shadow, std::size_t shadows) {
  if (shadows + (lead_shadow ? 1 : 0) > kMaxShadowPasses) return "contour shadow pass budget exceeded";
  return std::nullopt;
}

std::optional<std::string> check_shadow(const ContourShadow& s, float scale) {
  if (!colour_ok(s.color)) return "invalid contour shadow color";
  // The limits are in device pixels, so the scale comes first: a blur of 4 at scale 2 is checked
  // as 8.
  const float blur = s.blur * scale;
  if (!std::isfinite(blur) || blur < 0 || blur > kMaxShadowBlurPixels) return "contour shadow parameter budget exceeded";
  const float dx = s.offset_x * scale, dy = s.offset_y * scale;
  if (!std::isfinite(dx) || !std::isfinite(dy) || std::abs(dx) > kMaxShadowOffsetPixels ||
      std::abs(dy) > kMaxShadowOffsetPixels)
    return "contour shadow parameter budget exceeded";
  return std::nullopt;
}

std::optional<std::string> check_gradient(const std::vector<GradientStop>& stops, Bounds<float> b, Bounds<float> mask) {
  // The count is checked before `front` and `back` are read, as they need a list that is not
  // empty.
  if (stops.size() < kMinGradientStops || stops.size() > kMaxGradientStops) return "contour gradient stop budget exceeded";
  // Exact comparisons: a list that starts at 0.01 is refused and not stretched.
  if (stops.front().position != 0 || stops.back().position != 1)
    return "contour gradient must span its actual reference frame";
  const float frame[] = {b.origin.x, b.origin.y, b.size.width, b.size.height,
                         mask.origin.x, mask.origin.y, mask.size.width, mask.size.height};
  if (!std::all_of(std::begin(frame), std::end(frame), [](float v) { return std::isfinite(v); }) ||
      !(b.size.width > 0) || !(b.size.height > 0))
    return "invalid contour gradient frame";
  for (std::size_t i = 0; i < stops.size(); ++i) {
    // Equal neighbouring positions pass, which allows a hard change of colour; only a step
    // backwards is refused.
    if (!in_unit(stops[i].position) || !colour_ok(stops[i].color) || (i > 0 && stops[i].position < stops[i - 1].position))
      return "invalid contour gradient stops";
  }
  return std::nullopt;
}

}  // namespace contour_style

ContourElement::ContourElement(OutlineSource outline_source, shapes::SourceContourCacheHandle cache,
                               glaze::AnyElement child)
    : child_(std::move(child)), outline_source_(std::move(outline_source)), cache_(std::move(cache)) {}

// The setters take and return the element as an rvalue, so they chain on a temporary, and a named
// element needs std::move first.
ContourElement&& ContourElement::fill(glaze::Background fill) && {
  fill_ = fill;
  return std::move(*this);
}
ContourElement&& ContourElement::lead_shadow(ContourShadow shadow) && {
  lead_shadow_ = shadow;
  return std::move(*this);
}
// Adds to the list with every call, unlike the lead shadow, which a second call replaces. The
// passes are painted in the order they were added.
ContourElement&& ContourElement::shadow(ContourShadow shadow) && {
  shadows_.push_back(shadow);
  return std::move(*this);
}
ContourElement&& ContourElement::rim(shapes::SourceShape outline, glaze::Background fill, float width) && {
  // Setting the outline is what turns the rim on: prepaint builds a rim only if it is there.
  rim_.rim_outline = outline;
  rim_.rim_fill = fill;
  rim_.rim_width = width;
  return std::move(*this);
}
ContourElement&& ContourElement::rim_gradient(RimGradient gradient) && {
  rim_gradient_ = std::move(gradient);
  return std::move(*this);
}
ContourElement&& ContourElement::on_error(ErrorCallback callback) && {
  on_error_ = std::move(callback);
  return std::move(*this);
}
ContourElement&& ContourElement::stand_in(ContourStandIn stand_in) && {
  stand_in_ = stand_in;
  return std::move(*this);
}

std::pair<glaze::LayoutId, std::monostate> ContourElement::request_layout(const std::optional<glaze::GlobalElementId>&,
                                                                          Window& window, App& app) {
  // The layout is the child's own; fill, shadows and rim take up no space.
  return {child_.request_layout(window, app), {}};
}

ContourElement::PrepaintState ContourElement::prepaint(const std::optional<glaze::GlobalElementId>&, Bounds<float> bounds,
                                                       std::monostate&, Window& window, App& app) {
  PrepaintState state;
  // Nothing of the contour is prepared for a stand-in: no outline, no mask, no clip. A window
  // without a contour service (a headless one) draws the stand-in throughout.
  if (stand_in_ && (!glaze::contour_service(window) || glaze::contour_stage_pending(window, app))) {
    state.stand_in = true;
    // Still told as the failure it is: the window cannot draw the contour at all.
    if (!glaze::contour_service(window)) state.error = std::string(glaze::kNoWindowContourService);
    child_.prepaint(window, app);
    return state;
  }
  // Both outlines are built in one step, so a failure of either ends the lambda and the branch
  // below drops them both.
  auto outlines = [&]() -> Result<void> {
    const shapes::SourceShape shape = HALVO_TRY(outline_source_(bounds, window, app));
    state.primary = HALVO_TRY(cache_->get_or_build(bounds, shape));
    if (rim_.rim_outline) state.rim = HALVO_TRY(cache_->get_or_build(bounds, *rim_.rim_outline));
    return {};
  }();
  if (!outlines) {
    state.primary.reset();
    state.rim.reset();
    // The child is not prepared on this path. Paint returns on this error before it would reach
    // the child.
    state.error = outlines.error().message;
  } else {
    // The child is prepared under the same clip that it is later painted with.
    auto clipped = glaze::with_contour_clip(window, *state.primary, [&] { child_.prepaint(window, app); });
    if (!clipped) {
      record_frame_failure(window, clipped.error().message);
      state.error = clipped.error().message;
    }
  }
  // Asked for even when no rim is set, and a failure here stops the whole paint, not just the rim.
  if (rim_gradient_) {
    auto stops = rim_gradient_(bounds);
    if (stops)
      state.stops = std::move(*stops);
    else
      state.gradient_error = stops.error().message;
  }
  return state;
}

// Draws from back to front: the fill, the lead shadow, the other shadows, the child and then the
// rim. A refusal on the way ends the paint, and what was already drawn stays in the window.
void ContourElement::paint(const std::optional<glaze::GlobalElementId>&, Bounds<float> bounds, std::monostate&,
                           PrepaintState& state, Window& window, App& app) {
  if (state.stand_in) {
    // Painted as a box of that style is: its fill, the child, then its border over the child.
    const ContourStandIn& look = *stand_in_;
    glaze::Style style;
    if (fill_) style.background = glaze::Fill{*fill_};
    style.corner_radii = glaze::Corners<glaze::AbsoluteLength>::all(glaze::AbsoluteLength::px(look.radius));
    // Without a positive width neither the border's width nor its colour is set.
    if (look.border_width > 0) {
      style.border_widths = glaze::Edges<glaze::AbsoluteLength>::all(glaze::AbsoluteLength::px(look.border_width));
      style.border_color = look.border_color;
    }
    window.paint_style_around(style, bounds, [&] { child_.paint(window, app); });
    // Reported after the box is drawn, so the user still sees the child in a window that has no
    // contour service.
    if (state.error) error_path(*state.error, window, app);
    return;
  }
  // These returns also guard the dereference of `primary` below, since prepaint sets an error
  // whenever it leaves the outline empty.
  if (state.error) return error_path(*state.error, window, app);
  if (state.gradient_error) return error_path(*state.gradient_error, window, app);
  if (auto refused = contour_style::check_pass_count(lead_shadow_.has_value(), shadows_.size()))
    return error_path(*refused, window, app);
  const Contour& primary = *state.primary;
  bool pending = false;

  // A pass that fails while the window's preparation is pending ends there and the paint goes
  // on; any other failure ends the paint. Preparation failures are the frame's too.
  const auto pass_failed = [&](const std::string& text, bool preparation) {
    // The frame hears of it before the status is read on the next line.
    if (preparation) record_frame_failure(window, text);
    if (reads_pending(window)) {
      // Only remembered here. False tells the caller to go on, and the one report follows at the
      // end of paint.
      pending = true;
      return false;
    }
    error_path(text, window, app);
    // True means that the error has already been reported and the caller must leave paint at once.
    return true;
  };

  if (fill_) {
    // One hole without an exact description is enough to send the fill through the triangulated
    // path instead.
    const bool analytic = primary.analytic_outline() &&
                          std::all_of(primary.holes().begin(), primary.holes().end(),
                                      [](const Contour& hole) { return hole.analytic_outline().has_value(); });
    if (analytic) {
      const auto& box = primary.bounds();
      // The quad covers the outline's whole bounding box, and the clip alone gives it its shape.
      auto painted = glaze::with_contour_clip(window, primary, [&] {
        window.paint_quad({Bounds<float>{{box.origin.x, box.origin.y}, {box.size.width, box.size.height}}, {}, *fill_, {},
                           glaze::Hsla{}, glaze::BorderStyle::Solid});
      });
      // A failed fill is told to the frame but neither ends the paint nor reaches the callback
      // here.
      if (!painted) record_frame_failure(window, painted.error().message);
    } else {
      paint_built_path(window, primary.fill(), *fill_);
    }
  }

  std::vector<ContourShadow> passes;
  // The lead shadow goes in first, so it lies beneath the others.
  if (lead_shadow_) passes.push_back(*lead_shadow_);
  passes.insert(passes.end(), shadows_.begin(), shadows_.end());
  const float scale = window.scale_factor();
  for (const ContourShadow& shadow : passes) {
    if (auto refused = contour_style::check_shadow(shadow, scale)) {
      if (pass_failed(*refused, false)) return;
      continue;
    }
    auto* service = glaze::contour_service(window);
    const auto store = service ? service->contours()->store() : nullptr;
    // No service and no store end up here alike, because the pointer is empty in both cases.
    if (!store) {
      if (pass_failed(std::string(kMissingShadowCustody), true)) return;
      continue;
    }
    // The shadow is registered with the window's contour store and the outline painted with it:
    // the element's bounds in the shadow's colour, shaded by the outline's inner shadow.
    auto painted = glaze::with_contour_clip(window, primary, [&] {
      // The shadow has to be registered before the quad is painted. Its values are in device
      // pixels, so a blur of 4 at scale 2 is registered as 8, while the quad keeps the element's
      // own bounds.
      store->register_shadow({shadow.offset_x * scale, shadow.offset_y * scale, shadow.blur * scale});
      window.paint_quad({bounds, {}, glaze::solid_background(hsla_of(shadow.color)), {}, glaze::Hsla{},
                         glaze::BorderStyle::Solid});
      // A pass that drew nothing (outside the content mask) leaves no shadow for what follows.
      (void)store->take_shadow();
    });
    if (!painted) {
      if (pass_failed(painted.error().message, true)) return;
      continue;
    }
    // A pass can return success while the window has noted a reason against the frame, so the
    // status is read as well.
    if (auto reason = contour_status(window)) {
      if (pass_failed("contour shadow frame refused: " + *reason, false)) return;
    }
  }

  auto child = glaze::with_contour_clip(window, primary, [&] { child_.paint(window, app); });
  if (!child) {
    // If preparation is pending, a failed child does not keep the rim from being tried.
    if (pass_failed(child.error().message, true)) return;
  } else if (auto reason = contour_status(window)) {
    if (pass_failed("contour frame refused: " + *reason, false)) return;
  }

  if (state.rim) {
    const Contour& rim = *state.rim;
    // A rim failure is the frame's too.
    const auto rim_failed = [&](const std::string& text) {
      // Unlike the passes above, the rim does not ask whether preparation is pending: its failure
      // is reported at once and the caller returns.
      record_frame_failure(window, text);
      error_path(text, window, app);
    };
    // The band is used only for a plain fill on an exact outline without holes. No stroke is built
    // then, and the default result is not painted.
    const bool ring = !state.stops && rim.analytic_outline() && rim.holes().empty();
    auto stroke = ring ? Result<glaze::contour::Path>() : Contour::with_stroke(rim, rim_.rim_width);
    if (!stroke) return rim_failed(stroke.error().message);
    if (state.stops) {
      const Bounds<float> mask = window.content_mask().bounds;
      if (auto refused = contour_style::check_gradient(*state.stops, bounds, mask)) return rim_failed(*refused);
      const auto& stops = *state.stops;
      std::size_t vertices = 0;
      for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
        // Two stops at the same position enclose no height, so there is nothing to paint between
        // them.
        if (stops[i].position == stops[i + 1].position) continue;
        // With the bounds starting at y 100, a height of 50 and stops at 0.2 and 0.6, the band
        // runs from 110 to 130 before the mask cuts it.
        const float top = bounds.origin.y + stops[i].position * bounds.size.height;
        const float bottom = bounds.origin.y + stops[i + 1].position * bounds.size.height;
        const Bounds<float> band = glaze::intersect(Bounds<float>{{bounds.origin.x, top}, {bounds.size.width, bottom - top}}, mask);
        if (!(band.size.width > 0) || !(band.size.height > 0)) continue;
        std::vector<glaze::Point<float>> triangles;
        const auto& v = stroke->vertices;
        // The stroke is a list of triangles, three vertices at a time, and every band goes through
        // the whole list again.
        for (std::size_t t = 0; t + 2 < v.size(); t += 3)
          clip_triangle({glaze::Point<float>{v[t].position.x, v[t].position.y},
                         glaze::Point<float>{v[t + 1].position.x, v[t + 1].position.y},
                         glaze::Point<float>{v[t + 2].position.x, v[t + 2].position.y}},
                        band, triangles);
        // Counts the vertices left after clipping, added up over the bands. A band that goes over
        // the limit is not painted, but the ones before it already are.
        vertices += triangles.size();
        if (vertices > kMaxGradientVertices) return rim_failed("contour gradient vertex budget exceeded");
        if (triangles.empty()) continue;
        glaze::scene::Path path;
        path.bounds = band;
        path.vertices = std::move(triangles);
        glaze::Background gradient;
        gradient.kind = glaze::BackgroundKind::LinearGradient;
        gradient.parameter = kTopToBottomDegrees;
        // Every band has just two colours, its own pair of neighbouring stops placed at 0 and 1.
        // Four stops thus give at most three bands.
        gradient.stops[0] = {hsla_of(stops[i].color), 0};
        gradient.stops[1] = {hsla_of(stops[i + 1].color), 1};
        window.paint_path(std::move(path), gradient);
      }
    } else if (ring) {
      auto painted = analytic_ring(window, rim, rim_.rim_width, rim_.rim_fill);
      if (!painted) return rim_failed(painted.error().message);
    } else {
      paint_built_path(window, *stroke, rim_.rim_fill);
    }
  }
  // Told once here, however many passes ran into it.
  if (pending) error_path(std::string(kContourPreparationPending), window, app);
}

// Passes the text on to the callback, if one is set; a pending preparation is also made known to
// the frame first.
void ContourElement::error_path(const std::string& text, Window& window, App& app) {
  // The frame learns of it as pending, so it is drawn again once the worker is done.
  if (text == kContourPreparationPending) {
    auto* service = glaze::contour_service(window);
    // A failure already in the store is kept, so the pending text does not replace a more telling
    // one.
    if (service && !service->contours()->store()->failure()) record_frame_failure(window, text);
  }
  if (on_error_) on_error_(text, window, app);
}

}  // namespace halvo::contour_paint
