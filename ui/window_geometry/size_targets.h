#pragma once
// The sizes the workspace window asks for: the content size wanted for a mode, presentation and
// auxiliary surface (the canonical surface), that size fitted to the screen (the fitted
// surface), the transparent margin, the centred and compact overlay frames, the launcher
// preview's room and the native minimum frame. Pure functions of a `SizingView`, the few panel
// and workspace readings they need, so they are checked without a window.
// Logical pixels as 64-bit floats throughout.

#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/state/geometry.h"
#include "domain/state/workspace_mode.h"

namespace halvo::window_geometry {

enum class ShellPresentation : std::uint8_t { CommandBar = 0, Results = 1, Workspace = 2, Expanded = 3, Fullsize = 4, Focus = 5 };
constexpr bool is_compact(ShellPresentation p) { return p == ShellPresentation::CommandBar || p == ShellPresentation::Results; }
constexpr bool is_compositor_presentation(ShellPresentation p) {
  return p == ShellPresentation::Fullsize || p == ShellPresentation::Focus;
}

// The auxiliary surface byte: 0 to 21 a built-in tool (the kind in the same byte), then these.
namespace surface {
inline constexpr std::uint8_t kLastBuiltin = 21;
inline constexpr std::uint8_t kColors = 22;
inline constexpr std::uint8_t kCalculator = 23;
inline constexpr std::uint8_t kDictation = 24;
inline constexpr std::uint8_t kNativeCommands = 25;
inline constexpr std::uint8_t kMultiTool = 26;
inline constexpr std::uint8_t kNotesGallery = 27;
inline constexpr std::uint8_t kQuicklink = 28;
}  // namespace surface
using Auxiliary = std::optional<std::uint8_t>;
// Both absent, or both present with the same variant (and, for a tool, the same kind).
inline bool same_surface(Auxiliary a, Auxiliary b) { return a == b; }

enum class WorkspaceSize : std::uint8_t { Thin = 0, Wide = 1 };

struct Decorations {
  double width = 0;
  double height = 0;
  friend bool operator==(const Decorations&, const Decorations&) = default;
};

// The layout a user-adjusted frame belongs to.
struct NativeControlIdentity {
  ShellPresentation presentation = ShellPresentation::CommandBar;
  WorkspaceMode mode = WorkspaceMode::files;
  WorkspaceSize workspace_size = WorkspaceSize::Thin;
  bool document_visible = false;
  bool file_preview_expanded = false;
  std::uint64_t page_request = 0;
  Auxiliary auxiliary;
  friend bool operator==(const NativeControlIdentity&, const NativeControlIdentity&) = default;
};

struct ControlledFrame {
  NativeControlIdentity identity;
  geometry::Rect frame;
};

struct LauncherPreview {
  std::uint8_t kind = 0;
  double height = 0;
};

// What the sizes read of the workspace and its panels.
struct SizingView {
  WorkspaceMode current_mode = WorkspaceMode::files;
  Auxiliary auxiliary;
  bool bare_bar = false;
  bool quitting = false;
  std::optional<LauncherPreview> preview;
  bool compositor_placement = false;
  bool native_wayland = false;
  std::optional<ControlledFrame> controlled_native_frame;
  Decorations decorations;
  std::optional<geometry::Rect> usable_work_area;
  // The window's display bounds when no work area is known.
  std::optional<geometry::Rect> display_bounds;
  geometry::Size viewport;
  WorkspaceSize mode_sizes[WorkspaceMode::kCount] = {};
  bool settings_narrow = false;
  std::string calculator_expression;
  std::optional<std::string> notice;
  double notice_height = 0;  // the notice's strip as it wraps in the compact window; 0 unmeasured
  // Files.
  bool files_document_visible = false;
  bool files_preview_expanded = false;
  std::string search_text;
  std::string files_query;
  std::uint64_t files_results = 0;
  double files_footer = 0;  // 56 or 28 as the panel's footer state selects, else 0
  std::uint64_t page_request = 0;
  // Chat.
  double chat_body_height = 0;
  double chat_composer_content_height = 0;
  // The mode whose composer chat dictation is bound to while it holds a transcript line.
  std::optional<WorkspaceMode> dictation_transcript_mode;
  // Music.
  bool music_tray_open = false;
  bool music_second_flag = false;
  std::string music_search_text;
  std::uint64_t music_results = 0;
  // Symbols.
  std::string symbols_query;
};

// A non-finite value read as 0, as every size rule here reads one.
inline double finite_or_zero(double v) { return std::isfinite(v) ? v : 0; }

inline constexpr double kCompactWidth = 400;
inline constexpr double kBarHeight = 64;
inline constexpr double kExtraRow = 48;
inline constexpr double kEdgeGap = 40;

inline constexpr std::string_view kInvalidGeometryText = "InvalidGeometry";
inline constexpr std::string_view kCenteredOverlayInvalid = "The centered overlay geometry is invalid: InvalidGeometry";
inline constexpr std::string_view kCompactOverlayInvalid = "The compact overlay height is invalid";
inline constexpr std::string_view kWorkAreaUnreadablePrefix = "The native work area could not be read: ";
inline constexpr std::string_view kInvalidMinimumFrame = "Invalid minimum frame: InvalidGeometry";

NativeControlIdentity layout_key(const SizingView& view, WorkspaceMode mode, ShellPresentation presentation);
double window_margin(bool compositor_placement, Auxiliary auxiliary, ShellPresentation presentation);

// The wanted content size (the canonical surface).
geometry::Size target_size(const SizingView& view, WorkspaceMode mode, ShellPresentation presentation);
// The canonical surface clamped to what the screen offers (the fitted surface).
geometry::Size clamp_to_work_area(const SizingView& view, ShellPresentation presentation, geometry::Size size);

// The outer frame the own window is placed from, given its observed outer `bounds`: off native
// Wayland the bounds as they are; on native Wayland (where the bounds read back are not the
// frame asked for) the same position with the fitted surface, its margin and the decorations.
geometry::Rect placement_frame(const SizingView& view, WorkspaceMode mode, ShellPresentation presentation,
                               const geometry::Rect& bounds);

struct CompactBar {
  double height = kBarHeight;
  bool grow_up = false;
};
CompactBar compact_bar_height(const SizingView& view);

std::expected<geometry::Rect, std::string> centered_overlay_geometry(double width, double height,
                                                                      const geometry::Rect& work_area);
std::expected<geometry::Rect, std::string> compact_overlay_geometry(double width, double height, double bar_height,
                                                                     bool grow_up, const geometry::Rect& work_area);
double preview_expansion_height(std::uint8_t kind, const std::optional<geometry::Rect>& work_area);

// The compact size that `update_window_size` requests: the fitted surface, and on native
// Wayland without an auxiliary surface the part of the compact overlay the content gets.
geometry::Size compact_request_size(const SizingView& view, ShellPresentation presentation);

// The values are the shared window size kinds 0 to 3 (`window_size::for_kind`).
enum class MinimumKind : std::uint8_t { Compact = 0, Regular = 1, Padded = 2, Explicit = 3 };
struct MinimumFrame {
  MinimumKind kind = MinimumKind::Regular;
  geometry::Size content;  // the minimum content, before decorations
};
MinimumFrame choose_minimum_frame(const SizingView& view, ShellPresentation presentation, bool compositor_owns_geometry);
// The minimum with decorations, reduced to the work area; the sentence when it is invalid.
std::expected<geometry::Size, std::string> minimum_outer_frame(const MinimumFrame& minimum, const Decorations& decorations,
                                                               const std::optional<geometry::Rect>& work_area);

}  // namespace halvo::window_geometry
