/*
 * Plans target rectangles for window commands by arithmetic alone, apart from plan_frames, which
 * first reads the compositor's displays. A plan checks its input, sorts the displays, and picks
 * the one that the first window overlaps most. One window then goes through single_window, which
 * uses neither gap nor margin; several windows go through tiling inside a margin, where frame i
 * belongs to window i. Results are checked before they are returned, so a plan is either complete
 * or an error. There is no shared state.
 */
#include "domain/window_actions/frame_plan.h"

#include <algorithm>
#include <cmath>

#include "domain/window_actions/compositor.h"

namespace halvo {
namespace window_actions {
namespace {

using C = WindowCommand;

// Absorbs floating-point error when tile edges are summed at the right and bottom of the display.
constexpr double kFitTolerance = 0.0001;
constexpr double kFrameMatchTolerance = 2.0;

struct Display {
  double X, Y, W, H;
  WindowRect rect() const { return {X, Y, W, H}; }
  // Offsets and sizes are fractions of the display: (0.5, 0, 0.5, 1) on 1920x1080 gives 960, 0,
  // 960, 1080.
  WindowRect part(double fx, double fy, double fw, double fh) const {
    return {X + fx * W, Y + fy * H, fw * W, fh * H};
  }
  WindowRect centred(double width, double height) const {
    return {X + (W - width) / 2, Y + (H - height) / 2, width, height};
  }
};

// The upper bound is applied last, so it wins if lo is above hi.
double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }
double round_half_away(double v) { return std::round(v); }

// Four columns by two rows, counted from zero. Column 2, row 0 on 1920x1080 gives 960, 0, 480,
// 540.
WindowRect eighth(const Display& d, int column, int row) {
  return d.part(column / 4.0, row / 2.0, 0.25, 0.5);
}

// Places one window on display d. The current frame w matters only to commands that keep part of
// it, such as centring, moving and resizing; sorted and display_index serve only the moves between
// displays. The result can still be invalid for extreme numbers, so the caller checks it.
Result<WindowRect> single_window(C command, const WindowRect& w, const Display& d,
                                 const std::vector<WindowRect>& sorted, std::size_t display_index) {
  const double X = d.X, Y = d.Y, W = d.W, H = d.H;
  switch (command) {
    case C::left_half:
    // The split and grid commands also accept a single window, which takes the first tile without
    // gaps.
    case C::split_2: return d.part(0, 0, 0.5, 1);
    case C::right_half: return d.part(0.5, 0, 0.5, 1);
    case C::top_half: return d.part(0, 0, 1, 0.5);
    case C::bottom_half: return d.part(0, 0.5, 1, 0.5);
    case C::top_left_quarter:
    case C::split_4:
    case C::grid: return d.part(0, 0, 0.5, 0.5);
    case C::top_right_quarter: return d.part(0.5, 0, 0.5, 0.5);
    case C::bottom_left_quarter: return d.part(0, 0.5, 0.5, 0.5);
    case C::bottom_right_quarter: return d.part(0.5, 0.5, 0.5, 0.5);
    case C::quarter_width_column: return d.part(0, 0, 0.25, 1);
    case C::top_far_left_eighth:
    case C::split_8: return eighth(d, 0, 0);
    case C::top_left_eighth: return eighth(d, 1, 0);
    case C::top_right_eighth: return eighth(d, 2, 0);
    case C::top_far_right_eighth: return eighth(d, 3, 0);
    case C::bottom_far_left_eighth: return eighth(d, 0, 1);
    case C::bottom_left_eighth: return eighth(d, 1, 1);
    case C::bottom_right_eighth: return eighth(d, 2, 1);
    case C::bottom_far_right_eighth: return eighth(d, 3, 1);
    case C::first_third:
    case C::split_6:
    case C::triples: return WindowRect{X, Y, W / 3, H};
    case C::center_third: return WindowRect{X + W / 3, Y, W / 3, H};
    case C::last_third: return WindowRect{X + 2 * W / 3, Y, W / 3, H};
    case C::first_two_thirds: return WindowRect{X, Y, 2 * W / 3, H};
    case C::center_two_thirds: return WindowRect{X + W / 6, Y, 2 * W / 3, H};
    case C::last_two_thirds: return WindowRect{X + W / 3, Y, 2 * W / 3, H};
    case C::left_inset_panel: return WindowRect{X, Y, 0.375 * W, H};
    case C::right_inset_panel: return WindowRect{X + 0.625 * W, Y, 0.375 * W, H};
    case C::sidecars: return WindowRect{X + 0.18 * W, Y, 0.64 * W, H};
    case C::right_seven_eighths: return WindowRect{X + W / 8, Y, 7 * W / 8, H};
    case C::almost_maximize:
    case C::wide_center_inset: return d.centred(0.9 * W, 0.9 * H);
    case C::big_center: return d.centred(0.8 * W, 0.8 * H);
    case C::small_center: return d.centred(0.5 * W, 0.5 * H);
    case C::center_half: return WindowRect{X + W / 4, Y, W / 2, H};
    // On 1920x1080 the width 1152 is capped at 1025 and the height 648 stands, giving 447.5, 216,
    // 1025, 648.
    case C::reasonable_size: return d.centred(std::min(0.6 * W, 1025.0), std::min(0.6 * H, 900.0));
    case C::center: return d.centred(std::min(w.width, W), std::min(w.height, H));
    // The top right corner. On 1920x1080, 537.6 is capped at 420 and 302.4 at 300, so x becomes
    // 1500.
    case C::corner: {
      double cw = std::min(0.28 * W, 420.0);
      double ch = std::min(0.28 * H, 300.0);
      return WindowRect{X + W - cw, Y, cw, ch};
    }
    case C::maximize: return d.rect();
    // The window keeps its width and moves sideways only if it sticks out: at x 1500 with width
    // 800 on a 1920 display it lands at 1120.
    case C::maximize_height: return clamp_into({w.x, Y, w.width, H}, d.rect());
    case C::maximize_width: return clamp_into({X, w.y, W, w.height}, d.rect());
    // A step is 5% of the display, 96 on a width of 1920. Clamping makes the window stop at the
    // edge instead of leaving the display.
    case C::move_left: return clamp_into({w.x - round_half_away(0.05 * W), w.y, w.width, w.height}, d.rect());
    case C::move_right: return clamp_into({w.x + round_half_away(0.05 * W), w.y, w.width, w.height}, d.rect());
    case C::move_up: return clamp_into({w.x, w.y - round_half_away(0.05 * H), w.width, w.height}, d.rect());
    case C::move_down: return clamp_into({w.x, w.y + round_half_away(0.05 * H), w.width, w.height}, d.rect());
    case C::make_larger:
    case C::make_smaller: {
      const double sign = command == C::make_larger ? 1 : -1;
      // Doubling after rounding keeps the step even, so each side moves by whole pixels: 0.025 *
      // 1920 is 48, a step of 96. The floor of 2 keeps small displays from getting a step of zero.
      const double step_x = std::max(2 * round_half_away(0.025 * W), 2.0);
      const double step_y = std::max(2 * round_half_away(0.025 * H), 2.0);
      // The outer min keeps the minimum within the display, so the clamp below has an ordered
      // range even on a display narrower than 200.
      const double min_w = std::min(W, std::max(0.15 * W, 200.0));
      const double min_h = std::min(H, std::max(0.15 * H, 150.0));
      const double width = clamp(w.width + sign * step_x, min_w, W);
      const double height = clamp(w.height + sign * step_y, min_h, H);
      // Half the size change goes to each side, which keeps the centre: 800 wide at x 100 becomes
      // 896 wide at x 52. Clamping may then shift it back inside.
      WindowRect grown{w.x + (w.width - width) / 2, w.y + (w.height - height) / 2, width, height};
      return clamp_into(grown, d.rect());
    }
    case C::next_display:
    case C::previous_display: {
      if (sorted.size() < 2) return fail(kOneDisplayMessage);
      const std::size_t n = sorted.size();
      // Both directions wrap around. Adding n before subtracting 1 keeps the unsigned index from
      // dropping below zero: with three displays, index 0 goes back to 2.
      const std::size_t target_index =
          command == C::next_display ? (display_index + 1) % n : (display_index + n - 1) % n;
      const WindowRect& t = sorted[target_index];
      const double width = std::min(w.width, t.width);
      const double height = std::min(w.height, t.height);
      return WindowRect{t.x + (t.width - width) / 2, t.y + (t.height - height) / 2, width, height};
    }
    case C::restore: return fail(kRestoreMessage);
    case C::toggle_fullscreen:
    case C::previous_space:
    case C::next_space: return fail(kNativeStateMessage);
  }
  return fail(kInvalidGeometryMessage);
}

// Lays cells out row by row from the top left; columns must not be zero. A last row that is not
// full leaves its remaining places empty, and its cells do not widen.
std::vector<WindowRect> grid_frames(std::size_t columns, std::size_t cells, const WindowRect& inner, double gap) {
  // Division rounded up: 5 cells in 3 columns need (5 + 2) / 3 = 2 rows.
  const std::size_t rows = (cells + columns - 1) / columns;
  const double c = static_cast<double>(columns);
  const double r = static_cast<double>(rows);
  // Gaps lie only between cells, so c columns share c - 1 of them; the outer margin is already
  // taken out of inner.
  const double cell_w = (inner.width - gap * (c - 1)) / c;
  const double cell_h = (inner.height - gap * (r - 1)) / r;
  std::vector<WindowRect> frames;
  for (std::size_t i = 0; i < cells; ++i) {
    const double column = static_cast<double>(i % columns);
    const double row = static_cast<double>(i / columns);
    frames.push_back({inner.x + column * (cell_w + gap), inner.y + row * (cell_h + gap), cell_w, cell_h});
  }
  return frames;
}

}  // namespace

bool is_valid(const WindowRect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
         r.width > 0 && r.height > 0;
}

// The size is cut before the position is limited; otherwise the largest allowed x or y could fall
// before the start of bounds.
WindowRect clamp_into(const WindowRect& rect, const WindowRect& bounds) {
  const double width = std::min(rect.width, bounds.width);
  const double height = std::min(rect.height, bounds.height);
  return {std::min(std::max(rect.x, bounds.x), bounds.x + bounds.width - width),
          std::min(std::max(rect.y, bounds.y), bounds.y + bounds.height - height), width, height};
}

double overlap_area(const WindowRect& a, const WindowRect& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  // Rectangles that merely touch have an extent of zero and count as not overlapping. Testing both
  // signs also stops two negative extents from multiplying to a positive area.
  return w > 0 && h > 0 ? w * h : 0;
}

bool frames_match(const WindowRect& a, const WindowRect& b) {
  return is_valid(a) && is_valid(b) && std::fabs(a.x - b.x) <= kFrameMatchTolerance &&
         std::fabs(a.y - b.y) <= kFrameMatchTolerance && std::fabs(a.width - b.width) <= kFrameMatchTolerance &&
         std::fabs(a.height - b.height) <= kFrameMatchTolerance;
}

Result<std::vector<WindowRect>> plan_frames_on(WindowCommand command, std::span<const WindowRect> windows,
                                               double gap_factor, double margin_factor,
                                               std::span<const WindowRect> displays) {
  auto factor_ok = [](double f) { return std::isfinite(f) && f >= kMinSpacingFactor && f <= kMaxSpacingFactor; };
  if (windows.empty() || windows.size() > kMaxSelectedWindows || !factor_ok(gap_factor) || !factor_ok(margin_factor) ||
      !std::all_of(windows.begin(), windows.end(), is_valid))
    return fail(kInvalidSelectionMessage);
  if (displays.empty() || !std::all_of(displays.begin(), displays.end(), is_valid)) return fail(kNoDisplayMessage);

  std::vector<WindowRect> sorted(displays.begin(), displays.end());
  // Left to right, then top to bottom; this order defines the next and previous display. The
  // validity check has to come first, since NaN coordinates would break the ordering that the sort
  // relies on.
  std::stable_sort(sorted.begin(), sorted.end(), [](const WindowRect& a, const WindowRect& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
  std::size_t chosen = 0;
  // Starts below zero so that a display is chosen even when the window overlaps none.
  double best = -1;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const double overlap = overlap_area(windows[0], sorted[i]);
    if (overlap >= best) {  // on equal overlap the later display wins
      best = overlap;
      chosen = i;
    }
  }
  const WindowRect& D = sorted[chosen];
  const Display d{D.x, D.y, D.width, D.height};

  if (windows.size() == 1) {
    WindowRect target = HALVO_TRY(single_window(command, windows[0], d, sorted, chosen));
    if (!is_valid(target)) return fail(kInvalidGeometryMessage);
    return std::vector<WindowRect>{target};
  }

  // Relies on the order of the enumeration: commands that arrange several windows must lie between
  // split_2 and sidecars.
  if (command < C::split_2 || command > C::sidecars) return fail(kNotMultipleMessage);
  const std::size_t n = windows.size();
  // On 1920x1080 with both factors 1, the gap is 0.008 * 1920 = 15.36 and the margin 0.018 * 1080
  // = 19.44. The factors apply after clamping, so they can go beyond these limits.
  const double gap = gap_factor * clamp(0.008 * D.width, 8, 16);
  const double margin = margin_factor * clamp(0.018 * std::min(D.width, D.height), 12, 32);
  const WindowRect inner{D.x + margin, D.y + margin, D.width - 2 * margin, D.height - 2 * margin};

  std::vector<WindowRect> frames;
  switch (command) {
    case C::split_2: frames = grid_frames(2, 2, inner, gap); break;
    // Fewer windows than tiles make fewer cells, while more are capped at 4 and then refused by
    // the count check below.
    case C::split_4: frames = grid_frames(2, std::min<std::size_t>(n, 4), inner, gap); break;
    case C::split_6: frames = grid_frames(2, std::min<std::size_t>(n, 6), inner, gap); break;
    case C::split_8: frames = grid_frames(2, std::min<std::size_t>(n, 8), inner, gap); break;
    case C::grid: {
      // The smallest column count whose square holds n: 5 windows give 3 columns, 10 give 4.
      const auto columns = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
      frames = grid_frames(columns, n, inner, gap);
      break;
    }
    case C::triples: frames = grid_frames(3, 3, inner, gap); break;
    case C::sidecars: {
      const double side = clamp(0.18 * inner.width, 180, 280);
      // The middle frame comes first, so the first selected window gets the centre, the second the
      // left side and the third the right.
      frames = {{inner.x + side + gap, inner.y, inner.width - 2 * side - 2 * gap, inner.height},
                {inner.x, inner.y, side, inner.height},
                {inner.x + inner.width - side, inner.y, side, inner.height}};
      break;
    }
    default: return fail(kNotMultipleMessage);
  }

  auto fits = [&](const WindowRect& f) {
    return is_valid(f) && f.width >= kMinTileWidth && f.height >= kMinTileHeight && f.x >= D.x && f.y >= D.y &&
           f.x + f.width <= D.x + D.width + kFitTolerance && f.y + f.height <= D.y + D.height + kFitTolerance;
  };
  // One frame that does not fit refuses the whole plan, and so does a count mismatch, such as
  // split_2 with three windows.
  if (frames.size() != n || !std::all_of(frames.begin(), frames.end(), fits)) return fail(kDoesNotFitMessage);
  return frames;
}

Result<std::vector<WindowRect>> plan_frames(WindowCommand command, std::span<const WindowRect> windows,
                                            double gap_factor, double margin_factor) {
  // A failed read becomes an empty list, which the planner reports as no valid display; the
  // hyprctl error itself is dropped.
  std::vector<WindowRect> displays = read_displays().value_or(std::vector<WindowRect>{});
  return plan_frames_on(command, windows, gap_factor, margin_factor, displays);
}

}  // namespace window_actions

}  // namespace halvo
