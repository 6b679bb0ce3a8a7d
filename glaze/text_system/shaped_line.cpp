/*
 * Paints shaped text, wrapped or not, onto a TextPaintTarget: glyphs with underlines and
 * strikethroughs in one pass, backgrounds in another. The public methods hand their layout to
 * these two passes, an unwrapped line being the case with no wrap boundaries. Each pass walks the
 * glyphs once in layout order, moving a pen by the difference between glyph positions, dropping a
 * row at a wrap boundary and stepping through the decoration runs as glyph indices reach them. A
 * decoration stays open across glyphs and is drawn when its style changes, its row ends or the
 * text ends. Both passes must therefore advance pen, wraps and decorations in the same order.
 */
#include "glaze/text_system/shaped_line.h"

#include <algorithm>
#include <cmath>

#include "glaze/text_system/line_layout.h"
#include "glaze/text_system/text_system.h"
#include "glaze/window/geometry.h"

namespace glaze {

// Gives the x where a row starts. With origin 10, align width 100 and row width 40, Center gives
// (20 + 100 - 40) / 2 = 40 and Right gives 70. A row wider than the align width is not clamped, so
// at width 130 Right gives -20, left of the origin.
float aligned_line_x(TextAlign align, float origin_x, float align_width, float line_width) {
  switch (align) {
    case TextAlign::Center:
      return ((2 * origin_x + align_width) - line_width) * 0.5f;
    case TextAlign::Right:
      return origin_x + align_width - line_width;
    case TextAlign::Left:
    default:
      return origin_x;
  }
}

// Picks the horizontal subpixel step from the fractional part of a device coordinate. Using floor
// rather than truncation keeps the fraction positive left of zero: -0.25 gives 0.75. The clamp
// keeps the value within the byte it is returned in.
std::uint8_t subpixel_variant(float device_x) {
  float fraction = device_x - std::floor(device_x);
  return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::floor(fraction * kSubpixelVariantsX)), 0, 255));
}

namespace {

// Distance from the start of the unwrapped line to wrap `i`. An index past the last wrap, or a
// boundary with no glyph, yields the full layout width, which lets callers treat the end of the
// text as one more boundary.
float boundary_x(const LineLayout& layout, const std::vector<WrapBoundary>& wraps, std::size_t i) {
  const ShapedGlyph* g = i < wraps.size() ? glyph_at_boundary(layout, wraps[i]) : nullptr;
  return g ? g->position.x : layout.width;
}

// A decoration that has begun but is not yet drawn, since its width is known only once it ends.
// `start.y` is already the height of the stroke, not the top of the row.
template <typename Style>
struct OpenDecoration {
  Point<float> start;
  Style style;
};

// Stops at the first raster or paint error and returns it; glyphs painted before that stay
// painted, and a decoration still open is not drawn.
halvo::Status paint_line(Point<float> origin, const LineLayout& layout, float line_height, TextAlign align,
                         std::optional<float> align_width_given, const std::vector<DecorationRun>& decorations,
                         const std::vector<WrapBoundary>& wraps, TextPaintTarget& target) {
  TextSystem& text_system = target.text_system();
  Bounds<float> line_bounds{origin, {layout.width, line_height * static_cast<float>(wraps.size() + 1)}};
  float align_width = align_width_given.value_or(layout.width);
  // Centres ascent plus descent in the row, measured from its top. With line height 20, ascent 12
  // and descent 4, the baseline is (20 - 16) / 2 + 12 = 14.
  float baseline = (line_height - layout.ascent - layout.descent) / 2 + layout.ascent;
  float scale = target.scale_factor();
  Bounds<float> mask = target.content_mask();

  std::size_t next_wrap = 0;
  // Width of one row as the gap between neighbouring boundaries. Wraps at 100 and 180 in a layout
  // 250 wide give rows of 100, 80 and 70.
  auto line_width = [&](std::size_t line) {
    return boundary_x(layout, wraps, line) - (line == 0 ? 0 : boundary_x(layout, wraps, line - 1));
  };
  // The pen: x moves with the glyphs, while y stays at the top of the current row and the baseline
  // is added only when something is placed.
  Point<float> glyph_origin{aligned_line_x(align, origin.x, align_width, line_width(0)), origin.y};
  float previous_x = 0;
  std::size_t decoration_ix = 0;
  std::size_t decoration_end = 0;
  // Used until a decoration run supplies a colour, so text with no runs is painted black. Glyphs
  // beyond the last run keep that run's colour.
  Hsla color = black();
  std::optional<OpenDecoration<UnderlineStyle>> underline;
  std::optional<OpenDecoration<StrikethroughStyle>> strikethrough;
  float max_glyph_width = 0;

  // Draws and closes both decorations at `end_x`. One that would have no width is started half the
  // font's bounding-box width further left so that it still shows.
  auto finish = [&](float end_x) {
    if (underline) {
      Point<float> start = underline->start;
      if (start.x == end_x) start.x -= max_glyph_width / 2;
      target.paint_underline(start, end_x - start.x, underline->style);
      underline.reset();
    }
    if (strikethrough) {
      Point<float> start = strikethrough->start;
      if (start.x == end_x) start.x -= max_glyph_width / 2;
      target.paint_strikethrough(start, end_x - start.x, strikethrough->style);
      strikethrough.reset();
    }
  };

  // The layer callback's own return value is not used, so the status is carried out through this
  // variable.
  halvo::Status result;
  target.paint_layer(line_bounds, [&] {
    result = [&]() -> halvo::Status {
      for (std::size_t run_ix = 0; run_ix < layout.runs.size(); ++run_ix) {
        const ShapedRun& run = layout.runs[run_ix];
        max_glyph_width = text_system.bounding_box(run.font_id, layout.font_size).size.width;
        for (std::size_t glyph_ix = 0; glyph_ix < run.glyphs.size(); ++glyph_ix) {
          const ShapedGlyph& glyph = run.glyphs[glyph_ix];
          // Positions are measured along the unwrapped line, so only the difference is added. That
          // lets the pen be reset at a wrap without rebasing later glyphs.
          glyph_origin.x += glyph.position.x - previous_x;
          previous_x = glyph.position.x;
          // Only the next unused wrap is compared, so boundaries must come in glyph order; one out
          // of order would block those after it.
          if (next_wrap < wraps.size() && wraps[next_wrap] == WrapBoundary{run_ix, glyph_ix}) {
            auto open_underline = underline;
            auto open_strikethrough = strikethrough;
            // Must run before the pen moves, as the pen still marks the end of the old row here.
            // It also clears both decorations, which is why copies were taken to reopen them one
            // row lower.
            finish(glyph_origin.x);
            if (open_underline)
              underline = OpenDecoration<UnderlineStyle>{{origin.x, open_underline->start.y + line_height},
                                                         open_underline->style};
            if (open_strikethrough)
              strikethrough = OpenDecoration<StrikethroughStyle>{{origin.x, open_strikethrough->start.y + line_height},
                                                                 open_strikethrough->style};
            ++next_wrap;
            glyph_origin.x = aligned_line_x(align, origin.x, align_width, line_width(next_wrap));
            glyph_origin.y += line_height;
          }

          // `decoration_end` is the running sum of run lengths, compared with the glyph's text
          // index. With lengths 3 and 2, index 0 takes the first run and sets it to 3; index 3
          // takes the second and sets it to 5.
          if (glyph.index >= decoration_end) {
            const DecorationRun* current = nullptr;
            // Runs that end at or before this glyph are passed over, including empty ones and
            // those lying wholly inside the text of the previous glyph.
            while (decoration_ix < decorations.size() && decoration_end <= glyph.index) {
              current = &decorations[decoration_ix++];
              decoration_end += current->len;
            }
            if (current != nullptr && decoration_end > glyph.index) {
              std::optional<UnderlineStyle> wanted_underline = current->underline;
              // Filled in before the comparison because the open style was stored with its colour
              // resolved the same way.
              if (wanted_underline && !wanted_underline->color) wanted_underline->color = current->color;
              std::optional<UnderlineStyle> open_u = underline ? std::optional(underline->style) : std::nullopt;
              if (wanted_underline != open_u) {
                if (underline) {
                  // `finish` closes both kinds, so the strikethrough is set aside and put back to
                  // run on unbroken; the strikethrough branch does the same for the underline.
                  auto keep = strikethrough;
                  strikethrough.reset();
                  finish(glyph_origin.x);
                  strikethrough = keep;
                }
                if (wanted_underline)
                  underline = OpenDecoration<UnderlineStyle>{
                      {glyph_origin.x, glyph_origin.y + baseline + layout.descent * 0.618f}, *wanted_underline};
              }
              std::optional<StrikethroughStyle> wanted_strike = current->strikethrough;
              if (wanted_strike && !wanted_strike->color) wanted_strike->color = current->color;
              std::optional<StrikethroughStyle> open_s =
                  strikethrough ? std::optional(strikethrough->style) : std::nullopt;
              if (wanted_strike != open_s) {
                if (strikethrough) {
                  auto keep = underline;
                  underline.reset();
                  finish(glyph_origin.x);
                  underline = keep;
                }
                if (wanted_strike)
                  strikethrough = OpenDecoration<StrikethroughStyle>{
                      {glyph_origin.x, glyph_origin.y + (layout.ascent * 0.5f + baseline) * 0.5f}, *wanted_strike};
              }
              color = current->color;
            } else {
              // The runs are used up before this glyph, so nothing may stay open over it.
              finish(glyph_origin.x);
            }
          }

          // The pen already includes the glyph's x position; only its vertical offset is still to
          // be added.
          Point<float> paint_origin{glyph_origin.x, glyph_origin.y + baseline + glyph.position.y};
          // Cull by the glyph's own raster extent, so ink that reaches into the mask is kept.
          RenderGlyphParams params{static_cast<std::uint32_t>(run.font_id.value), glyph.id, layout.font_size,
                                   {subpixel_variant(paint_origin.x * scale), 0}, scale,    glyph.is_emoji};
          auto raster = text_system.raster_bounds(params);
          if (!raster) return std::unexpected(raster.error());
          // Glyphs without ink, such as spaces, are skipped only here, after pen, wraps and
          // decorations have moved on, so an underline still spans them.
          if (raster->size.width == 0 || raster->size.height == 0) continue;
          // Raster bounds are in device pixels and the mask is in layout units, hence the
          // division: at scale 2, an origin of -2 and width of 18 become -1 and 9.
          Bounds<float> ink{
              {paint_origin.x + static_cast<float>(raster->origin.x) / scale,
               paint_origin.y + static_cast<float>(raster->origin.y) / scale},
              {static_cast<float>(raster->size.width) / scale, static_cast<float>(raster->size.height) / scale}};
          if (!intersects(ink, mask)) continue;
          auto painted = glyph.is_emoji
                             ? target.paint_emoji(paint_origin, run.font_id, glyph.id, layout.font_size)
                             : target.paint_glyph(paint_origin, run.font_id, glyph.id, layout.font_size, color);
          if (!painted) return painted;
        }
      }
      finish(origin.x + layout.width - (wraps.empty() ? 0 : boundary_x(layout, wraps, wraps.size() - 1)));
      return {};
    }();
  });
  return result;
}

// Repeats the walk of `paint_line` without rasterising, so it has no error to report. One
// background is open at a time, and its quad covers the full row height.
void paint_background_pass(Point<float> origin, const LineLayout& layout, float line_height, TextAlign align,
                           std::optional<float> align_width_given, const std::vector<DecorationRun>& decorations,
                           const std::vector<WrapBoundary>& wraps, TextPaintTarget& target) {
  TextSystem& text_system = target.text_system();
  float align_width = align_width_given.value_or(layout.width);
  auto line_width = [&](std::size_t line) {
    return boundary_x(layout, wraps, line) - (line == 0 ? 0 : boundary_x(layout, wraps, line - 1));
  };
  target.paint_layer({origin, {layout.width, line_height * static_cast<float>(wraps.size() + 1)}}, [&] {
    Point<float> glyph_origin{aligned_line_x(align, origin.x, align_width, line_width(0)), origin.y};
    float previous_x = 0;
    std::size_t next_wrap = 0, decoration_ix = 0, decoration_end = 0;
    float max_glyph_width = 0;
    // The background being drawn: where it started and its colour, while `open` holds.
    bool open = false;
    Point<float> open_start{};
    Hsla open_color{};
    auto close = [&](float end_x) {
      if (!open) return;
      Point<float> start = open_start;
      if (start.x == end_x) start.x -= max_glyph_width / 2;
      target.paint_quad({start, {end_x - start.x, line_height}}, open_color);
      open = false;
    };
    auto start_background = [&](Point<float> start, Hsla color) {
      open = true;
      open_start = start;
      open_color = color;
    };
    for (std::size_t run_ix = 0; run_ix < layout.runs.size(); ++run_ix) {
      const ShapedRun& run = layout.runs[run_ix];
      max_glyph_width = text_system.bounding_box(run.font_id, layout.font_size).size.width;
      for (std::size_t glyph_ix = 0; glyph_ix < run.glyphs.size(); ++glyph_ix) {
        const ShapedGlyph& glyph = run.glyphs[glyph_ix];
        glyph_origin.x += glyph.position.x - previous_x;
        previous_x = glyph.position.x;
        if (next_wrap < wraps.size() && wraps[next_wrap] == WrapBoundary{run_ix, glyph_ix}) {
          // A background open at the wrap goes on from the start of the next line.
          const bool continuing = open;
          const Hsla continuing_color = open_color;
          close(glyph_origin.x);
          ++next_wrap;
          glyph_origin.x = aligned_line_x(align, origin.x, align_width, line_width(next_wrap));
          glyph_origin.y += line_height;
          if (continuing) start_background({origin.x, glyph_origin.y}, continuing_color);
        }
        if (glyph.index >= decoration_end) {
          const DecorationRun* current = nullptr;
          while (decoration_ix < decorations.size() && decoration_end <= glyph.index) {
            current = &decorations[decoration_ix++];
            decoration_end += current->len;
          }
          // Null when the runs are used up or the run has no background. The pointer refers into
          // `decorations`, which outlives the pass.
          const Hsla* wanted = current != nullptr && decoration_end > glyph.index && current->background_color
                                   ? &*current->background_color
                                   : nullptr;
          // Adjacent runs of equal colour are merged into one quad, and two runs without a
          // background need no action.
          const bool unchanged = open ? wanted != nullptr && *wanted == open_color : wanted == nullptr;
          if (!unchanged) {
            close(glyph_origin.x);
            if (wanted) start_background(glyph_origin, *wanted);
          }
        }
      }
    }
    close(origin.x + layout.width - (wraps.empty() ? 0 : boundary_x(layout, wraps, wraps.size() - 1)));
  });
}

}  // namespace

void WrappedLine::paint_background(Point<float> origin, float line_height, TextAlign align,
                                   std::optional<float> align_width, TextPaintTarget& target) const {
  paint_background_pass(origin, *layout->unwrapped, line_height, align, align_width, decoration_runs,
                        layout->wrap_boundaries, target);
}

// With no wraps there is a single row, and Left alignment makes the missing align width
// irrelevant.
halvo::Status ShapedLine::paint(Point<float> origin, float line_height, TextPaintTarget& target) const {
  return paint_line(origin, *layout, line_height, TextAlign::Left, std::nullopt, decoration_runs, {}, target);
}

halvo::Status WrappedLine::paint(Point<float> origin, float line_height, TextAlign align,
                                 std::optional<float> align_width, TextPaintTarget& target) const {
  return paint_line(origin, *layout->unwrapped, line_height, align, align_width, decoration_runs,
                    layout->wrap_boundaries, target);
}

}  // namespace glaze
