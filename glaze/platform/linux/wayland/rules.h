#pragma once
// The Wayland back end's decisions on plain values: connection paths, global versions, output
// records, click counting, scrolling, key repeat, keymap bounds, the window's configure states
// and its minimum-size geometry. The protocol handlers call these; tests check them directly.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "glaze/platform/clipboard.h"
#include "glaze/platform/geometry.h"
#include "glaze/platform/input.h"
#include "glaze/platform/keyboard.h"
#include "glaze/platform/window_options.h"

namespace glaze::wayland {

using Environment = std::optional<std::string> (*)(const char* name);

// A keymap larger than this is refused: the compositor's file is mapped and compiled whole.
inline constexpr std::uint32_t kMaxKeymapBytes = 1u << 20;
inline constexpr auto kDoubleClickInterval = std::chrono::milliseconds(400);
inline constexpr float kClickDistance = 5.0f;
inline constexpr float kScrollLines = 3.0f;
inline constexpr float kScrollSign = -1.0f;
inline constexpr std::uint32_t kCursorSize = 24;
inline constexpr auto kResizeHintDuration = std::chrono::milliseconds(700);

inline constexpr const char* kOwnerClosed = "native Wayland window owner is closed";
inline constexpr const char* kMinimumOwnerClosed = "native Wayland minimum owner is closed";
inline constexpr const char* kNotConfigured = "Wayland frame geometry is not configured yet";
inline constexpr const char* kConfigureOwnsMinimum = "native Wayland configure owns minimum policy";
inline constexpr const char* kExtentsCannotMinimum =
    "Wayland server or unconfirmed decoration extents cannot establish an outer-frame minimum";
inline constexpr const char* kMinimumUnavailable = "Wayland minimum hint is unavailable: ";
inline constexpr const char* kExtentsUnsupported = "server or unconfirmed decoration extents are unsupported";
inline constexpr const char* kInvalidInset = "invalid client decoration inset";
inline constexpr const char* kPlacementClosed = "native window owner is closed";
inline constexpr const char* kPlacementExhausted = "window placement generation exhausted";
inline constexpr const char* kMinimumDimensions = "minimum frame dimensions must be finite and positive";
inline constexpr const char* kMinimumNotRepresentable = "minimum frame cannot be represented in native coordinates";
inline constexpr const char* kNoPositioning = "Wayland xdg-shell does not provide global window positioning";
inline constexpr const char* kNoResizableToggle =
    "Wayland xdg-shell has no mandatory resizable-style toggle; min/max size hints are advisory";
inline constexpr const char* kNoDisplayName = "Wayland display does not have a name";
inline constexpr const char* kKeymapTooLarge = "Wayland keymap is larger than the limit of 1048576 bytes";
inline constexpr const char* kKeymapEmpty = "Wayland keymap of size 0 is refused";

// ---- connection ----------------------------------------------------------------------------

enum class ConnectError : std::uint8_t { NoWaylandLib, NoCompositor, InvalidFd };
std::string describe(ConnectError error);

// "WAYLAND_SOCKET" as a signed 32-bit decimal (optional sign); none when it is not one.
std::optional<std::int32_t> parse_socket_fd(const std::string& text);
// The socket path from "WAYLAND_DISPLAY" and "XDG_RUNTIME_DIR"; none: no compositor.
std::optional<std::string> socket_path(const std::optional<std::string>& display,
                                       const std::optional<std::string>& runtime_dir);
// Whether "WAYLAND_DEBUG" asks for the protocol trace: exactly "1" or exactly "client".
bool protocol_trace_requested(const std::optional<std::string>& value);

// ---- globals -------------------------------------------------------------------------------

struct GlobalRule {
  const char* interface;
  std::uint32_t minimum;
  std::uint32_t maximum;
};
// The table of the interfaces the client binds, in binding order after the seat.
const std::vector<GlobalRule>& global_rules();
const GlobalRule* rule_for(const std::string& interface);
// The version to bind: none below the minimum; else the least of the advertised version, the
// rule's maximum and what the generated code knows (a proxy bound above that would receive
// events it cannot decode, which libwayland treats as fatal).
std::optional<std::uint32_t> bind_version(const GlobalRule& rule, std::uint32_t advertised, std::uint32_t known);
// Why a seat below version 5 or an output below version 2 is refused.
std::string seat_below_required(std::uint32_t advertised);
std::string output_below_required(std::uint32_t advertised);

// ---- outputs -------------------------------------------------------------------------------

struct PendingOutput {
  std::optional<std::string> name;
  std::optional<std::int32_t> scale;
  std::optional<Point<std::int32_t>> position;
  std::optional<Size<std::int32_t>> size;
};

struct OutputRecord {
  std::optional<std::string> name;
  std::int32_t scale = 1;
  Bounds<std::int32_t> bounds;
};

// The `done` of an output's description: a record once position and size are known.
std::optional<OutputRecord> complete_output(const PendingOutput& pending);
// An output's bounds in logical pixels (each part divided by the scale).
Bounds<float> logical_output_bounds(const OutputRecord& output);
// A window of at most 1536 x 864 centred on the display.
Bounds<float> centred_default_bounds(Bounds<float> display);
// UUID version 5 (DNS namespace) of the output name.
halvo::Result<std::array<std::uint8_t, 16>> output_uuid(const std::optional<std::string>& name);

// ---- pointer -------------------------------------------------------------------------------

std::optional<MouseButton> mouse_button_from_code(std::uint32_t code);

struct ClickState {
  std::chrono::steady_clock::time_point last_click{};
  std::optional<MouseButton> last_button;
  Point<float> last_location;
  std::uint32_t count = 0;
};
// Records a press and answers its click count.
std::uint32_t register_click(ClickState& state, MouseButton button, Point<float> location,
                             std::chrono::steady_clock::time_point now);

struct ScrollAccumulator {
  std::uint32_t axis_source = 0;  // 0 wheel, 1 finger, 2 continuous, 3 wheel tilt
  std::optional<Point<float>> continuous_scroll_delta;  // pixels since the last frame
  std::optional<Point<float>> discrete_scroll_delta;    // lines since the last frame
  // The sign of each axis: the compositor's downward values become negative deltas.
  float vertical_modifier = kScrollSign;
  float horizontal_modifier = kScrollSign;
  bool scroll_event_received = false;

  void set_source(std::uint32_t value);
  // axis 0 vertical, 1 horizontal; other axes are ignored.
  void axis(std::uint32_t axis, double value, bool shift);
  void axis_discrete(std::uint32_t axis, std::int32_t steps, bool shift);
  void axis_value120(std::uint32_t axis, std::int32_t value120, bool shift);
  // At the frame: the delta to deliver, pixels before lines.
  std::optional<ScrollDelta> frame();
};

// ---- keyboard ------------------------------------------------------------------------------

// Refuses a keymap of size 0 (the text is size - 1 bytes) and one above the bound.
halvo::Status check_keymap_size(std::uint32_t size);
// The interval between repeats for a rate in characters per second; none for rate 0.
std::optional<std::chrono::nanoseconds> repeat_interval(std::int32_t rate);

// ---- window --------------------------------------------------------------------------------

struct PendingConfigure {
  std::optional<Size<float>> size;
  Tiling tiling;
  bool fullscreen = false;
  bool maximized = false;
  bool resizing = false;
};
PendingConfigure parse_toplevel_configure(std::int32_t width, std::int32_t height,
                                           const std::vector<std::uint32_t>& states);
WindowControls parse_wm_capabilities(const std::vector<std::uint32_t>& capabilities);

std::int32_t saturating_i32(float value);
std::uint32_t saturating_u32(float value);
// The rectangle moved in by the inset on each edge that is not tiled.
Bounds<float> content_bounds(Bounds<float> rect, float inset, Tiling tiling);
// The surface size for a windowed configure size: the inset added once per untiled edge.
Size<float> surface_size_for(Size<float> configured, float inset, Tiling tiling);
// The native minimum content size for a minimum outer frame.
halvo::Result<Size<std::int32_t>> minimum_content_size(Size<float> frame, float inset, Tiling tiling);
// Logical bounds as native integer bounds at scale 1: finite, positive and 32-bit, rounded to
// nearest (halves away from zero), refused rather than clamped.
halvo::Result<Bounds<std::int32_t>> native_content_bounds(Bounds<float> bounds);

struct PlacementGeneration {
  std::uint64_t generation = 0;
  bool closed = false;
  halvo::Result<std::uint64_t> advance();
};

std::uint32_t xdg_resize_edge(ResizeEdge edge);

// ---- selections and drags -----------------------------------------------------------------

// Reads from another client go through a non-blocking pipe and give up past these bounds, so a
// writer that stalls or never stops cannot hold the main thread or fill memory.
inline constexpr auto kSelectionReadDeadline = std::chrono::seconds(1);
inline constexpr auto kDragReadDeadline = std::chrono::seconds(2);
inline constexpr std::size_t kSelectionReadLimit = std::size_t{64} << 20;  // text and images
inline constexpr std::size_t kUriListReadLimit = std::size_t{1} << 20;
inline constexpr const char* kUriListMimeType = "text/uri-list";
inline constexpr std::uint32_t kDragActionCopy = 1;

// Offered for our own selections, in this order (the self type follows them).
const std::vector<std::string>& offered_text_mime_types();
// "pid/" and the decimal process id.
std::string self_mime_type(long pid);
// The first of the offer's types (in the offering client's order) that is read as text:
// "text/plain;charset=utf-8" or "UTF8_STRING"; "text/plain" is never read.
std::optional<std::string> text_mime_to_read(const std::vector<std::string>& offered);
// The image formats in the order they are tried, with their MIME types.
const std::vector<std::pair<ImageFormat, std::string>>& image_mime_types();
// Every "\r\n" becomes "\n".
std::string normalize_line_ends(std::string text);
// A 24.8 fixed-point coordinate in logical pixels.
float fixed_to_float(std::int32_t fixed);

// ---- decorations and fractional scale ------------------------------------------------------

inline constexpr std::uint32_t kFractionalScaleDenominator = 120;
// The compositor's preferred scale (the scale times 120) as the window's scale.
float fractional_scale(std::uint32_t preferred);
// The decoration mode of a toplevel decoration's configure; none for a value the protocol
// does not define.
std::optional<WindowDecorations> decoration_mode(std::uint32_t mode);
std::uint32_t decoration_mode_value(WindowDecorations decorations);

// The cursor-shape protocol value of a style; none for the hidden cursor.
std::optional<std::uint32_t> cursor_shape_of(CursorStyle style);

}  // namespace glaze::wayland
