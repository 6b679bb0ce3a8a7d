/*
 * Turns a snapshot of workspace state into window sizes and frames. `target_size` picks the wanted
 * content size, `clamp_to_work_area` cuts it to the screen, and `placement_frame` and
 * `compact_request_size` carry the result on to outer frames, where the margin counts twice per
 * axis and the decorations once. Compact windows are laid out around a bar centred in the work
 * area, with the rest growing up or down from it. Nothing is kept between calls, so results agree
 * with each other only when they come from the same view.
 */
#include "ui/window_geometry/size_targets.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "domain/state/domain_state.h"
#include "domain/validators/validators.h"
#include "domain/validators/unicode_text.h"

namespace halvo::window_geometry {
namespace {


bool blank(std::string_view text) { return unicode_text::trim(text).empty(); }

// `mode.id()` indexes `mode_sizes`, so it must stay below `WorkspaceMode::kCount`. Without a work
// area `panel_size` gets an empty optional; the display bounds are not used in its place.
geometry::Size base_size(const SizingView& view, WorkspaceMode mode) {
  std::optional<state::WindowSize> area;
  if (view.usable_work_area) area = state::WindowSize{view.usable_work_area->width, view.usable_work_area->height};
  const auto size = state::panel_size(view.mode_sizes[mode.id()] == WorkspaceSize::Wide, area);
  return {size.width, size.height};
}

geometry::Size generic_size(const SizingView& view, WorkspaceMode mode, ShellPresentation presentation) {
  auto base = base_size(view, mode);
  if (is_compact(presentation)) return {kCompactWidth, kBarHeight};
  switch (mode) {
    case WorkspaceMode::files:
    case WorkspaceMode::terminal:
    // The 1000 floor decides while the base is narrower than about 543: a base of 500 gives 920
    // and so 1000, a base of 600 gives 1104.
    case WorkspaceMode::web: return {std::max(1.84 * base.width, 1000.0), base.height};
    case WorkspaceMode::settings: return {798, 491};
    default: return base;
  }
}

double default_compact_height(const SizingView& view) {
  // A notice longer than the room below the bar grows the window, so no line of it is cut off.
  return view.notice && !view.notice->empty() ? std::max(152.0, kBarHeight + view.notice_height) : kBarHeight;
}

double compact_height(const SizingView& view, WorkspaceMode mode, ShellPresentation presentation) {
  switch (mode) {
    case WorkspaceMode::files:
      if (!view.files_document_visible && !blank(view.search_text) && !blank(view.files_query))
        return static_cast<double>(std::min<std::uint64_t>(view.files_results, 7)) * 48 + 8 + view.files_footer +
               kBarHeight;
      // Text has been typed but no query is set yet, so only the bar shows. This return comes
      // before the default height, so a notice adds nothing here.
      if (!blank(view.search_text) && blank(view.files_query)) return kBarHeight;
      return default_compact_height(view);
    case WorkspaceMode::chat: {
      double height = view.chat_body_height + compact_bar_height(view).height;
      // A notice takes precedence over the transcript row; the two are not added together. The
      // transcript row is counted here because `target_size` leaves chat out of its own extra row.
      if (view.notice) height += std::max(kExtraRow, view.notice_height);
      else if (view.dictation_transcript_mode == WorkspaceMode::chat) height += kExtraRow;
      return height;
    }
    case WorkspaceMode::music:
      if (view.music_tray_open) return 176;
      if (!view.music_search_text.empty())
        return std::min(std::max(52.0 * static_cast<double>(view.music_results) - 4, 88.0) + kBarHeight + 8 + 48,
                        475.0);
      if (view.music_second_flag) return 320;
      return generic_size(view, mode, presentation).height;
    case WorkspaceMode::symbols: return blank(view.symbols_query) ? default_compact_height(view) : 424;
    default: return default_compact_height(view);
  }
}

}  // namespace

NativeControlIdentity layout_key(const SizingView& view, WorkspaceMode mode, ShellPresentation presentation) {
  NativeControlIdentity key;
  key.presentation = presentation;
  key.mode = mode;
  key.workspace_size = view.mode_sizes[mode.id()];
  // Mode-specific fields are filled in only for the modes that use them and keep their defaults
  // elsewhere. A changed page request therefore doesn't disown a saved frame in, say, notes.
  if (mode == WorkspaceMode::files) {
    key.document_visible = view.files_document_visible;
    key.file_preview_expanded = view.files_preview_expanded;
  }
  if (mode == WorkspaceMode::projects || mode == WorkspaceMode::paper) key.page_request = view.page_request;
  key.auxiliary = view.auxiliary;
  return key;
}

// The margin is per side. An auxiliary surface keeps its margin even in Fullsize or Focus under
// compositor placement.
double window_margin(bool compositor_placement, Auxiliary auxiliary, ShellPresentation presentation) {
  if (compositor_placement && is_compositor_presentation(presentation) && !auxiliary) return 0;
  if (auxiliary == surface::kDictation) return 12;
  return 20;
}

geometry::Rect placement_frame(const SizingView& view, WorkspaceMode mode, ShellPresentation presentation,
                               const geometry::Rect& bounds) {
  if (!view.native_wayland) return bounds;
  const geometry::Size fitted = clamp_to_work_area(view, presentation, target_size(view, mode, presentation));
  const double margin = window_margin(view.compositor_placement, view.auxiliary, presentation);
  return {bounds.x, bounds.y, fitted.width + 2 * margin + view.decorations.width,
          fitted.height + 2 * margin + view.decorations.height};
}

geometry::Size target_size(const SizingView& view, WorkspaceMode mode, ShellPresentation presentation) {
  const bool compact = is_compact(presentation);
  // The bare bar and the preview win over everything below, auxiliary surfaces included, but only
  // for the current mode. Asking about another mode skips them.
  if (compact && mode == view.current_mode) {
    if (view.bare_bar) return {kCompactWidth, kBarHeight};
    if (view.preview) return {kCompactWidth, view.preview->height + kBarHeight};
  }
  geometry::Size size;
  if (view.auxiliary) {
    const std::uint8_t a = *view.auxiliary;
    if (a == surface::kDictation)
      size = {376, 156};
    else if (a == surface::kNativeCommands || a == surface::kMultiTool || a == surface::kColors)
      size = {640, 580};
    else if (a == surface::kNotesGallery)
      size = base_size(view, WorkspaceMode::notes);
    else if (a == surface::kQuicklink)
      size = {620, 620};
    else if (a == surface::kCalculator)
      size = {kCompactWidth, blank(view.calculator_expression) ? kBarHeight : 384.0};
    else
      size = {640, 620};
  } else if (!compact) {
    const bool narrow_settings = mode == WorkspaceMode::settings && view.settings_narrow;
    const auto& saved = view.controlled_native_frame;
    // A user-adjusted frame is reused only while its whole layout key still matches and the
    // compositor isn't placing the window. It is an outer frame, so margin and decorations come
    // off: 1000 wide without decorations gives 960.
    if (saved && saved->identity == layout_key(view, mode, presentation) && !view.compositor_placement) {
      const double margin = window_margin(view.compositor_placement, view.auxiliary, presentation);
      return {std::max(saved->frame.width - 2 * margin - view.decorations.width, 0.0),
              std::max(saved->frame.height - 2 * margin - view.decorations.height, 0.0)};
    }
    return narrow_settings ? geometry::Size{566, 491} : generic_size(view, mode, presentation);
  } else {
    size = {kCompactWidth, compact_height(view, mode, presentation)};
  }
  // The bare bar and preview have already returned, so neither gets this row. An empty optional
  // compares unequal to every mode.
  if (compact && !view.auxiliary && mode != WorkspaceMode::chat && view.dictation_transcript_mode == mode)
    size.height += kExtraRow;
  return size;
}

geometry::Size clamp_to_work_area(const SizingView& view, ShellPresentation presentation, geometry::Size size) {
  // Here the viewport is the answer, and the requested size is ignored.
  if (view.native_wayland && is_compositor_presentation(presentation)) return view.viewport;
  std::optional<geometry::Size> available;
  if (view.usable_work_area)
    available = geometry::Size{view.usable_work_area->width, view.usable_work_area->height};
  else if (view.display_bounds)
    available = geometry::Size{view.display_bounds->width, view.display_bounds->height};
  // With neither area known the size passes through unchecked, non-finite values included.
  if (!available) return size;
  // Decorations and the 40 gap come off the available side: 1050 without decorations allows 1010.
  // A non-finite or non-positive request becomes 0, as does the limit when the room runs out.
  const auto side = [](double asked, double avail, double decoration) {
    double room = std::max(finite_or_zero(avail) - decoration, 0.0);
    double limit = std::max(room - kEdgeGap, 0.0);
    double wanted = std::isfinite(asked) && asked > 0 ? asked : 0;
    return std::min(wanted, limit);
  };
  return {side(size.width, available->width, view.decorations.width),
          side(size.height, available->height, view.decorations.height)};
}

CompactBar compact_bar_height(const SizingView& view) {
  CompactBar bar;
  // This tests the view's current mode, not a mode passed in, so sizing chat while another mode is
  // current uses the plain 64 bar.
  if (view.current_mode == WorkspaceMode::chat)
    bar.height = std::max(view.chat_composer_content_height + 14, kBarHeight);
  if (view.preview)
    bar.grow_up = (view.preview->kind & 1) == 0;
  else
    bar.grow_up = view.current_mode == WorkspaceMode::music && view.music_tray_open;
  return bar;
}

std::expected<geometry::Rect, std::string> centered_overlay_geometry(double width, double height,
                                                                      const geometry::Rect& work_area) {
  geometry::Rect frame{work_area.x + (work_area.width - width) * 0.5, work_area.y + (work_area.height - height) * 0.5,
                       width, height};
  auto fitted = geometry::fit_rect_into(frame, work_area);
  if (!fitted) return std::unexpected(std::string(kCenteredOverlayInvalid));
  return *fitted;
}

std::expected<geometry::Rect, std::string> compact_overlay_geometry(double width, double height, double bar_height,
                                                                     bool grow_up, const geometry::Rect& work_area) {
  if (!std::isfinite(height) || !(height > 0)) return std::unexpected(std::string(kCompactOverlayInvalid));
  // The bar can't be taller than the whole overlay. Only this part is centred, which keeps the bar
  // in place while the content height changes.
  const double bar = std::min(bar_height, height);
  auto placed = centered_overlay_geometry(width, bar, work_area);
  if (!placed) return placed;
  geometry::Rect frame = *placed;
  if (!grow_up) {
    frame.height = std::min(height, work_area.y + work_area.height - placed->y);
  } else {
    // Growing up fixes the bar's bottom edge and moves the top. In an area at y 30, 1050 high, a
    // 104 bar sits at 503 with its bottom at 607, so a height of 216 starts at 391.
    const double bottom = placed->y + bar;
    frame.height = std::min(height, bottom - work_area.y);
    frame.y = bottom - frame.height;
  }
  return frame;
}

double preview_expansion_height(std::uint8_t kind, const std::optional<geometry::Rect>& work_area) {
  const bool odd = (kind & 1) != 0;
  const double cap = kind == 0 ? 112 : (kind == 8 || odd) ? 320 : 88;
  if (!work_area) return cap;
  // This is the plain 400 by 64 bar with a margin of 20 on each side, without decorations. In an
  // area 300 high it leaves 98 above and below, which then limits a cap of 112 or 320.
  auto overlay = centered_overlay_geometry(440, 104, *work_area);
  if (!overlay) return cap;
  const double space =
      odd ? work_area->y + work_area->height - (overlay->y + 104) : overlay->y - work_area->y;
  return std::min(cap, std::max(space, 0.0));
}

geometry::Size compact_request_size(const SizingView& view, ShellPresentation presentation) {
  auto size = clamp_to_work_area(view, presentation, target_size(view, view.current_mode, presentation));
  if (view.native_wayland && !view.auxiliary && view.usable_work_area) {
    const double m = window_margin(view.compositor_placement, view.auxiliary, presentation);
    const auto& d = view.decorations;
    const auto bar = compact_bar_height(view);
    // Margin and decorations are added to both heights before the overlay is laid out and taken
    // off again afterwards. In an area 600 high without decorations, a 64 bar starts at 248 and
    // leaves 352 downwards, so a wanted 424 becomes 312. If the layout fails, the clamped size
    // stands.
    auto frame = compact_overlay_geometry(size.width + 2 * m + d.width, size.height + 2 * m + d.height,
                                          bar.height + 2 * m + d.height, bar.grow_up, *view.usable_work_area);
    if (frame) size = {frame->width - 2 * m - d.width, frame->height - 2 * m - d.height};
  }
  return size;
}

// The order of the checks matters: compositor ownership overrides every surface, and the surfaces
// named here come before the settings and compact rules.
MinimumFrame choose_minimum_frame(const SizingView& view, ShellPresentation presentation, bool compositor_owns_geometry) {
  // Each minimum kind is one of the shared window size kinds: compact 0, regular 1, padded 2
  // (the content and a margin) and explicit 3 (the content as given).
  const auto frame = [](MinimumKind kind, double width = 0, double height = 0) {
    const auto [w, h] = window_size::for_kind(static_cast<std::uint8_t>(kind), width, height);
    return MinimumFrame{kind, {w, h}};
  };
  const auto& a = view.auxiliary;
  if (compositor_owns_geometry) return frame(MinimumKind::Explicit, 1, 1);
  // This is the dictation surface of 376 by 156 with its margin of 12 per side. The 680 by 620
  // below is likewise 640 by 580 with 20 per side.
  if (a == surface::kDictation) return frame(MinimumKind::Explicit, 400, 180);
  if (a == surface::kNativeCommands || a == surface::kMultiTool || a == surface::kColors)
    return frame(MinimumKind::Explicit, 680, 620);
  if (a == surface::kCalculator) return frame(MinimumKind::Compact);
  if (view.current_mode == WorkspaceMode::settings && !is_compact(presentation))
    return frame(MinimumKind::Padded, view.settings_narrow ? 566.0 : 798.0, 491.0);
  if (is_compact(presentation)) return frame(MinimumKind::Compact);
  return frame(MinimumKind::Regular);
}

std::expected<geometry::Size, std::string> minimum_outer_frame(const MinimumFrame& minimum, const Decorations& decorations,
                                                               const std::optional<geometry::Rect>& work_area) {
  geometry::Size outer{minimum.content.width + decorations.width, minimum.content.height + decorations.height};
  if (!work_area) return outer;
  const auto positive = [](double v) { return std::isfinite(v) && v > 0; };
  // Validation has to come before `std::min`, which would pass a NaN outer size through. Without a
  // work area the sum is returned without this check.
  if (!positive(outer.width) || !positive(outer.height) || !positive(work_area->width) || !positive(work_area->height))
    return std::unexpected(std::string(kInvalidMinimumFrame));
  return geometry::Size{std::min(outer.width, work_area->width), std::min(outer.height, work_area->height)};
}

}  // namespace halvo::window_geometry
