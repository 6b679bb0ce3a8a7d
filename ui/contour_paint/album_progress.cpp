/*
 * Strokes an album's progress along a closed outline and passes a desktop frame on to the window.
 * The progress is turned into a length along the outline, and a walk from the first point collects
 * the corners up to that length. The painter draws the whole track first and the played part over
 * it, while `progress_end` returns the end of the same walk, so both agree on where the cap sits.
 */
#include "ui/contour_paint/album_progress.h"

#include <algorithm>
#include <cmath>

#include "glaze/contour/path_builder.h"
#include "ui/contour_paint/built_path.h"

namespace halvo::contour_paint {

using glaze::contour::PathBuilder;
using glaze::contour::Point;

namespace {

// The last byte is the alpha: 0x59 is 89 of 255, about 35 percent, and 0xEB below is about 92
// percent.
constexpr std::uint32_t kTrackColour = 0x00000059;
constexpr std::uint32_t kProgressColour = 0xFFFFFFEB;

struct Walk {
  std::vector<Point> points;  // from the first point to the progress end
  bool complete = false;
};

// The outline must not be empty. For a square of side 10 from (0,0) with progress 0.375, the
// perimeter is 40 and 15 remain to walk: the points are (0,0), (10,0) and (10,5).
Walk walk(const std::vector<Point>& outline, double progress) {
  const float fraction = static_cast<float>(progress);
  Walk out;
  out.points.push_back(outline.front());
  out.complete = fraction >= 1;
  float perimeter = 0;
  const std::size_t n = outline.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The modulo adds the edge from the last point back to the first, so the outline need not
    // repeat its first point.
    const Point a = outline[i], b = outline[(i + 1) % n];
    perimeter += std::hypot(b.x - a.x, b.y - a.y);
  }
  float remaining = perimeter * fraction;
  for (std::size_t i = 0; i < n && remaining > 0; ++i) {
    const Point a = outline[i], b = outline[(i + 1) % n];
    const float length = std::hypot(b.x - a.x, b.y - a.y);
    // Repeated points give an edge without length, and dividing by it would yield NaN.
    if (length == 0) continue;
    // Below 1 only on the edge where the progress ends; `remaining` then drops to zero or less and
    // the loop stops.
    const float t = std::min(remaining / length, 1.0f);
    out.points.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
    remaining -= length;
  }
  return out;
}

void paint_cap(glaze::Window& window, Point at, float width) {
  const glaze::Hsla colour = glaze::to_hsla(glaze::rgba(kProgressColour));
  // The border takes the fill's colour with zero alpha, so it adds nothing to the disc.
  glaze::Hsla clear = colour;
  clear.a = 0;
  window.paint_quad({glaze::Bounds<float>{{at.x - width / 2, at.y - width / 2}, {width, width}},
                     glaze::Corners<float>::all(width / 2), glaze::solid_background(colour), {}, clear,
                     glaze::BorderStyle::Solid});
}

}  // namespace

Point progress_end(const std::vector<Point>& outline, double progress) {
  if (outline.empty()) return {};
  // Written as a negation so that NaN is caught along with zero and negative values.
  if (!(static_cast<float>(progress) > 0)) return outline.front();
  return walk(outline, progress).points.back();
}

void paint_album_progress(double progress, float stroke_width, const Outline& outline, glaze::Window& window) {
  if (!outline || outline->empty()) return;
  const std::vector<Point>& points = *outline;
  PathBuilder track = PathBuilder::stroke(stroke_width);
  track.move_to(points.front());
  for (std::size_t i = 1; i < points.size(); ++i) track.line_to(points[i]);
  track.close();
  if (auto built = track.build()) paint_built_path(window, *built, glaze::solid_background(glaze::to_hsla(glaze::rgba(kTrackColour))));

  if (!(static_cast<float>(progress) > 0)) return;
  const Walk played = walk(points, progress);
  PathBuilder bar = PathBuilder::stroke(stroke_width);
  bar.move_to(played.points.front());
  for (std::size_t i = 1; i < played.points.size(); ++i) bar.line_to(played.points[i]);
  // A full track is joined at its start, which is why no caps follow.
  if (played.complete) bar.close();
  auto built = bar.build();
  if (!built) return;
  paint_built_path(window, *built, glaze::solid_background(glaze::to_hsla(glaze::rgba(kProgressColour))));
  if (played.complete) return;
  paint_cap(window, played.points.front(), stroke_width);
  paint_cap(window, played.points.back(), stroke_width);
}

void paint_desktop_image(glaze::Bounds<float> bounds, std::uint64_t image_id, const glaze::PlatformAtlas::Build& pixels,
                         glaze::Window& window) {
  (void)window.paint_image(bounds, glaze::Corners<float>::all(0), image_id, 0, pixels, false);
}

}  // namespace halvo::contour_paint
