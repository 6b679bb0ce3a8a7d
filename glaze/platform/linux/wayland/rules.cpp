/*
 * Turns raw protocol numbers, environment strings and window geometry into typed values or
 * refusals, without making a Wayland call. Most functions depend on their arguments alone and
 * answer with nullopt or a halvo failure when the input cannot be used. State between calls lives
 * only in objects the caller owns: the click state, the scroll accumulator and the placement
 * generation, none of which locks. Scrolling needs an order of calls: the source first, then the
 * axis events, then the frame that drains them. Output data goes from the pending parts to a
 * complete record, and from there to logical bounds.
 */
#include "glaze/platform/linux/wayland/rules.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace glaze::wayland {

std::string describe(ConnectError error) {
  switch (error) {
    case ConnectError::NoWaylandLib: return "NoWaylandLib: the Wayland client library could not be loaded";
    case ConnectError::NoCompositor: return "NoCompositor: no Wayland compositor could be reached";
    case ConnectError::InvalidFd: return "InvalidFd: WAYLAND_SOCKET is not a usable descriptor";
  }
  // Reached only by a value outside the enumerators; with no default case, a compiler can warn
  // when a new enumerator lacks a text.
  return "unknown connection error";
}

// The whole text must be digits after the optional sign, so an empty string, a sign alone or a
// trailing space gives none. A negative number such as "-1" does parse; the result says only that
// the text is a number, not that the descriptor is usable.
std::optional<std::int32_t> parse_socket_fd(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is. The
    // negative side reaches one further: "-2147483648" passes and "2147483648" does not.
    if (value > std::int64_t(std::numeric_limits<std::int32_t>::max()) + (negative ? 1 : 0)) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

// An unset variable compares unequal to both texts, so it needs no test of its own.
bool protocol_trace_requested(const std::optional<std::string>& value) { return value == "1" || value == "client"; }

std::optional<std::string> socket_path(const std::optional<std::string>& display,
                                       const std::optional<std::string>& runtime_dir) {
  if (!display) return std::nullopt;
  // An absolute display is a full path by itself and works even when the runtime directory is
  // unset.
  if (!display->empty() && display->front() == '/') return *display;
  // A relative runtime directory is refused, since the path would then depend on the working
  // directory.
  if (!runtime_dir || runtime_dir->empty() || runtime_dir->front() != '/') return std::nullopt;
  std::string path = *runtime_dir;
  // Avoids a doubled slash: "/run/user/1000/" and "/run/user/1000" both give
  // "/run/user/1000/wayland-0" for the display "wayland-0".
  if (path.back() != '/') path += '/';
  return path + *display;
}

const std::vector<GlobalRule>& global_rules() {
  static const std::vector<GlobalRule> rules = {
      {"wl_seat", 5, 9},
      {"wl_output", 2, 4},
      {"xdg_activation_v1", 1, 1},
      {"zxdg_exporter_v2", 1, 1},
      {"wl_compositor", 3, 6},
      {"wp_cursor_shape_manager_v1", 1, 1},
      {"wl_data_device_manager", 3, 3},
      {"zwp_primary_selection_device_manager_v1", 1, 1},
      {"wl_shm", 1, 1},
      {"xdg_wm_base", 2, 5},
      {"wp_viewporter", 1, 1},
      {"wp_fractional_scale_manager_v1", 1, 1},
      {"zxdg_decoration_manager_v1", 1, 1},
      {"org_kde_kwin_blur_manager", 1, 1},
      {"zwp_text_input_manager_v3", 1, 1},
  };
  return rules;
}

// Compares characters, not pointers. The result points into the static table, so it stays valid
// and must not be freed; null means the client has no rule for the interface.
const GlobalRule* rule_for(const std::string& interface) {
  for (const GlobalRule& rule : global_rules())
    if (interface == rule.interface) return &rule;
  return nullptr;
}

// With the wl_compositor rule (3 to 6), advertised 5 and known 6 bind version 5, while advertised
// 2 binds nothing. Generated code that knows less than the minimum is refused in the same way.
std::optional<std::uint32_t> bind_version(const GlobalRule& rule, std::uint32_t advertised, std::uint32_t known) {
  if (advertised < rule.minimum || known < rule.minimum) return std::nullopt;
  return std::min({advertised, rule.maximum, known});
}

std::string seat_below_required(std::uint32_t advertised) {
  // The 5 repeats the wl_seat minimum in the table above; change both together.
  return fmt::format("wl_seat below required version: {} < 5", advertised);
}

std::string output_below_required(std::uint32_t advertised) {
  // The 2 repeats the wl_output minimum in the table above; change both together.
  return fmt::format("wl_output below required version: {} < 2", advertised);
}

// Name and scale may be missing: the scale falls back to 1, and the name stays empty, which
// output_uuid later reports as a failure.
std::optional<OutputRecord> complete_output(const PendingOutput& pending) {
  if (!pending.position || !pending.size) return std::nullopt;
  return OutputRecord{pending.name, pending.scale.value_or(1), Bounds<std::int32_t>{*pending.position, *pending.size}};
}

Bounds<float> logical_output_bounds(const OutputRecord& output) {
  // A scale of zero or less counts as 1, which keeps the divisions below finite. At scale 2, a
  // size of 3840 x 2160 becomes 1920 x 1080.
  float scale = output.scale > 0 ? static_cast<float>(output.scale) : 1.0f;
  return Bounds<float>{{output.bounds.origin.x / scale, output.bounds.origin.y / scale},
                       {output.bounds.size.width / scale, output.bounds.size.height / scale}};
}

// On a 1920 x 1080 display at the origin the centre is (960, 540), so the window starts at (192,
// 108). A display smaller than the limit in one direction is filled in that direction.
Bounds<float> centred_default_bounds(Bounds<float> display) {
  float width = std::min(display.size.width, 1536.0f);
  float height = std::min(display.size.height, 864.0f);
  float cx = display.origin.x + display.size.width / 2;
  float cy = display.origin.y + display.size.height / 2;
  return Bounds<float>{{cx - width / 2, cy - height / 2}, {width, height}};
}

// The result depends on the name alone, so the same output name gives the same identifier in every
// run.
halvo::Result<std::array<std::uint8_t, 16>> output_uuid(const std::optional<std::string>& name) {
  if (!name) return halvo::fail(kNoDisplayName);
  // The DNS namespace 6ba7b810-9dad-11d1-80b4-00c04fd430c8, then the name; SHA-1, version 5.
  static constexpr std::uint8_t kDns[16] = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                            0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // The chain stops at the first step that fails, so a null context is never passed to the digest
  // calls.
  bool ok = context && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 &&
            EVP_DigestUpdate(context, kDns, sizeof kDns) == 1 &&
            EVP_DigestUpdate(context, name->data(), name->size()) == 1 &&
            EVP_DigestFinal_ex(context, digest, &length) == 1;
  // Runs on success and failure alike; OpenSSL accepts null here.
  EVP_MD_CTX_free(context);
  // The length test guards the copy below. SHA-1 yields 20 bytes, of which the first 16 are kept.
  if (!ok || length < 16) return halvo::fail("SHA-1 of the display name failed");
  std::array<std::uint8_t, 16> uuid{};
  std::memcpy(uuid.data(), digest, 16);
  // The high half of byte 6 carries the version, 5, and the top two bits of byte 8 the variant,
  // binary 10. Both overwrite digest bits, so they must follow the copy.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x50);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
  return uuid;
}

std::optional<MouseButton> mouse_button_from_code(std::uint32_t code) {
  // Two pairs of codes share the navigation buttons, and in crossed order: 0x113 and 0x116 go
  // back, 0x114 and 0x115 go forward.
  switch (code) {
    case 0x110: return MouseButton::Left;
    case 0x111: return MouseButton::Right;
    case 0x112: return MouseButton::Middle;
    case 0x113: return MouseButton::NavigateBack;
    case 0x114: return MouseButton::NavigateForward;
    case 0x115: return MouseButton::NavigateForward;
    case 0x116: return MouseButton::NavigateBack;
    default: return std::nullopt;
  }
}

std::uint32_t register_click(ClickState& state, MouseButton button, Point<float> location,
                             std::chrono::steady_clock::time_point now) {
  // Each axis is tested separately, so the allowed area is a square around the last press, with
  // its edge included.
  bool within = std::abs(state.last_location.x - location.x) <= kClickDistance &&
                std::abs(state.last_location.y - location.y) <= kClickDistance;
  // The comparison is with the previous press, not the first of the series: presses at 0, 300 and
  // 600 ms count 1, 2, 3. A gap of exactly 400 ms starts again at 1, as does the very first press,
  // since no button is stored yet.
  if (now - state.last_click < kDoubleClickInterval && state.last_button == button && within)
    ++state.count;
  else
    state.count = 1;
  state.last_click = now;
  state.last_button = button;
  state.last_location = location;
  return state.count;
}

void ScrollAccumulator::set_source(std::uint32_t value) {
  // An unknown source leaves the previous one in force. The source also outlives the frame, as
  // frame() does not reset it.
  if (value <= 3) axis_source = value;
}

namespace {
// While shift is held every axis counts as horizontal.
void add_scroll(const ScrollAccumulator& scroll, std::optional<Point<float>>& slot, std::uint32_t axis, float amount,
                bool shift) {
  // The slot is created on first use, so an empty slot means no event of that kind, which differs
  // from a sum of zero.
  if (!slot) slot = Point<float>{0, 0};
  // One wheel step on axis 0 adds 1 * 3 * -1 = -3 to y. With shift it goes to x and takes the
  // horizontal sign instead.
  if (axis == 1 || shift)
    slot->x += amount * kScrollLines * scroll.horizontal_modifier;
  else
    slot->y += amount * kScrollLines * scroll.vertical_modifier;
}
}  // namespace

void ScrollAccumulator::axis(std::uint32_t axis, double value, bool shift) {
  // Continuous values are dropped for a wheel, whose movement is taken from the discrete events.
  // The source starts at 0, so another source must be set before these values count.
  if (axis > 1 || axis_source == 0) return;
  scroll_event_received = true;
  add_scroll(*this, continuous_scroll_delta, axis, static_cast<float>(value), shift);
}

void ScrollAccumulator::axis_discrete(std::uint32_t axis, std::int32_t steps, bool shift) {
  if (axis > 1) return;
  scroll_event_received = true;
  add_scroll(*this, discrete_scroll_delta, axis, static_cast<float>(steps), shift);
}

void ScrollAccumulator::axis_value120(std::uint32_t axis, std::int32_t value120, bool shift) {
  if (axis > 1) return;
  scroll_event_received = true;
  // 120 is one full step, so 60 adds half a step, or -1.5 lines. This shares its slot with
  // axis_discrete, so one movement fed through both would count twice.
  add_scroll(*this, discrete_scroll_delta, axis, static_cast<float>(value120) / 120.0f, shift);
}

std::optional<ScrollDelta> ScrollAccumulator::frame() {
  if (!scroll_event_received) return std::nullopt;
  scroll_event_received = false;
  // Both slots are emptied before either is returned; lines passed over in favour of pixels
  // therefore do not leak into the next frame.
  auto pixels = std::exchange(continuous_scroll_delta, std::nullopt);
  auto lines = std::exchange(discrete_scroll_delta, std::nullopt);
  if (pixels) return ScrollDelta{ScrollDelta::Kind::Pixels, *pixels};
  if (lines) return ScrollDelta{ScrollDelta::Kind::Lines, *lines};
  return std::nullopt;
}

halvo::Status check_keymap_size(std::uint32_t size) {
  if (size == 0) return halvo::fail(kKeymapEmpty);
  // Exactly 1048576 bytes is still accepted.
  if (size > kMaxKeymapBytes) return halvo::fail(kKeymapTooLarge);
  return {};
}

// A rate of 25 gives 40 ms. The division drops fractions of a nanosecond, so a rate of 3 gives
// 333333333 ns. Negative rates count as no repeat, like 0.
std::optional<std::chrono::nanoseconds> repeat_interval(std::int32_t rate) {
  if (rate <= 0) return std::nullopt;
  if (rate == 1) return std::chrono::seconds(1);
  return std::chrono::nanoseconds(1'000'000'000 / rate);
}

PendingConfigure parse_toplevel_configure(std::int32_t width, std::int32_t height,
                                           const std::vector<std::uint32_t>& states) {
  PendingConfigure configure;
  for (std::uint32_t state : states) {
    switch (state) {
      case 1: configure.maximized = true; break;
      case 2: configure.fullscreen = true; break;
      case 3: configure.resizing = true; break;
      case 5: configure.tiling.left = true; break;
      case 6: configure.tiling.right = true; break;
      case 7: configure.tiling.top = true; break;
      case 8: configure.tiling.bottom = true; break;
      // Other states, 4 among them, are ignored, so a value added by a newer compositor does no
      // harm.
      default: break;
    }
  }
  // Runs after the loop so that the order of the states does not matter. Marking all edges as
  // tiled makes content_bounds and surface_size_for leave out the inset everywhere.
  if (configure.fullscreen || configure.maximized) configure.tiling = Tiling{true, true, true, true};
  // A zero in either dimension leaves the size empty, and the choice of size falls to the caller.
  if (width != 0 && height != 0) configure.size = Size<float>{static_cast<float>(width), static_cast<float>(height)};
  return configure;
}

WindowControls parse_wm_capabilities(const std::vector<std::uint32_t>& capabilities) {
  // Everything starts as unavailable, so an empty list turns off all four controls.
  WindowControls controls{false, false, false, false};
  for (std::uint32_t value : capabilities) {
    if (value == 1) controls.window_menu = true;
    if (value == 2) controls.maximize = true;
    if (value == 3) controls.fullscreen = true;
    if (value == 4) controls.minimize = true;
  }
  return controls;
}

// Converting an out-of-range float to an integer is undefined in C++, so NaN and both ends are
// handled before the cast. Values in range are cut toward zero: -1.9 becomes -1.
std::int32_t saturating_i32(float value) {
  if (std::isnan(value)) return 0;
  // As a float this constant rounds up to 2147483648, so the comparison catches exactly the values
  // that do not fit.
  if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::uint32_t saturating_u32(float value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Top and left move the origin as well as shrinking the size; bottom and right only shrink it. A
// 100 x 100 rectangle at (0, 0) with inset 10 and the top tiled becomes 80 x 90 at (10, 0).
Bounds<float> content_bounds(Bounds<float> rect, float inset, Tiling tiling) {
  if (!tiling.top) {
    rect.origin.y += inset;
    rect.size.height -= inset;
  }
  if (!tiling.bottom) rect.size.height -= inset;
  if (!tiling.left) {
    rect.origin.x += inset;
    rect.size.width -= inset;
  }
  if (!tiling.right) rect.size.width -= inset;
  return rect;
}

// Reverses the size change of content_bounds for the same inset and tiling: 800 x 600 with inset
// 10 and the left edge tiled gives 810 x 620.
Size<float> surface_size_for(Size<float> configured, float inset, Tiling tiling) {
  float horizontal = static_cast<float>(!tiling.left) + static_cast<float>(!tiling.right);
  float vertical = static_cast<float>(!tiling.top) + static_cast<float>(!tiling.bottom);
  return Size<float>{configured.width + horizontal * inset, configured.height + vertical * inset};
}

halvo::Result<Size<std::int32_t>> minimum_content_size(Size<float> frame, float inset, Tiling tiling) {
  auto positive = [](float v) { return std::isfinite(v) && v > 0; };
  if (!positive(frame.width) || !positive(frame.height)) return halvo::fail(kMinimumDimensions);
  if (!std::isfinite(inset) || inset < 0) return halvo::fail(kInvalidInset);
  float horizontal = static_cast<float>(!tiling.left) + static_cast<float>(!tiling.right);
  float vertical = static_cast<float>(!tiling.top) + static_cast<float>(!tiling.bottom);
  float width = frame.width - horizontal * inset;
  float height = frame.height - vertical * inset;
  // Tested again because the insets can use up a frame that was positive before.
  if (!positive(width) || !positive(height)) return halvo::fail(kMinimumDimensions);
  // Rounded up so the content never falls below the requested minimum: a frame width of 300.5 with
  // inset 10 on both sides leaves 280.5 and becomes 281. Double is used because the 32-bit maximum
  // has no exact float value.
  double w = std::ceil(static_cast<double>(width));
  double h = std::ceil(static_cast<double>(height));
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  if (w < 1 || h < 1 || w > kMax || h > kMax) return halvo::fail(kMinimumNotRepresentable);
  return Size<std::int32_t>{static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
}

halvo::Result<Bounds<std::int32_t>> native_content_bounds(Bounds<float> b) {
  if (!std::isfinite(b.origin.x) || !std::isfinite(b.origin.y) || !std::isfinite(b.size.width) ||
      !std::isfinite(b.size.height) || !(b.size.width > 0) || !(b.size.height > 0))
    return halvo::fail("window bounds must be finite with positive dimensions");
  // Two finite floats can still add up to infinity, so the far edges need their own test.
  if (!std::isfinite(b.origin.x + b.size.width) || !std::isfinite(b.origin.y + b.size.height))
    return halvo::fail("window bounds overflow logical coordinates");
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  const double values[4] = {std::round(double(b.origin.x)), std::round(double(b.origin.y)),
                            std::round(double(b.size.width)), std::round(double(b.size.height))};
  for (double v : values)
    if (v < kMin || v > kMax) return halvo::fail("window bounds cannot be represented in native pixels");
  // A size below half a pixel would round to an empty geometry.
  if (values[2] < 1 || values[3] < 1) return halvo::fail("window bounds cannot be represented in native pixels");
  // Origin and size may each fit while their sum does not. Only the upper end is tested, since a
  // positive size cannot move an edge below the origin.
  if (values[0] + values[2] > kMax || values[1] + values[3] > kMax) return halvo::fail("native window edges overflow");
  return Bounds<std::int32_t>{{static_cast<std::int32_t>(values[0]), static_cast<std::int32_t>(values[1])},
                              {static_cast<std::int32_t>(values[2]), static_cast<std::int32_t>(values[3])}};
}

// The first number given out is 1, and none is given twice: at the maximum it closes itself
// instead of wrapping to 0. That call reports exhaustion, and later ones report a closed owner.
halvo::Result<std::uint64_t> PlacementGeneration::advance() {
  if (closed) return halvo::fail(kPlacementClosed);
  if (generation == std::numeric_limits<std::uint64_t>::max()) {
    closed = true;
    return halvo::fail(kPlacementExhausted);
  }
  return ++generation;
}

std::uint32_t xdg_resize_edge(ResizeEdge edge) {
  // The sides are single bits (top 1, bottom 2, left 4, right 8) and a corner is the sum of its
  // two: bottom right is 2 + 8 = 10.
  switch (edge) {
    case ResizeEdge::Top: return 1;
    case ResizeEdge::TopRight: return 9;
    case ResizeEdge::Right: return 8;
    case ResizeEdge::BottomRight: return 10;
    case ResizeEdge::Bottom: return 2;
    case ResizeEdge::BottomLeft: return 6;
    case ResizeEdge::Left: return 4;
    case ResizeEdge::TopLeft: return 5;
  }
  return 0;
}

std::optional<std::uint32_t> cursor_shape_of(CursorStyle style) {
  // Indexed by the numeric value of CursorStyle, so reordering or inserting enumerators requires
  // the same change here. A style past the last entry has no shape.
  static constexpr std::uint32_t kShapes[] = {1,  9,  8,  17, 16, 4,  25, 18, 26, 19, 22,
                                              27, 29, 28, 30, 31, 10, 15, 11, 12, 2};
  auto index = static_cast<std::size_t>(style);
  if (index >= std::size(kShapes)) return std::nullopt;
  return kShapes[index];
}

const std::vector<std::string>& offered_text_mime_types() {
  static const std::vector<std::string> types = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"};
  return types;
}

std::string self_mime_type(long pid) { return "pid/" + std::to_string(pid); }

// The offer's order decides, not a preference of ours: "text/plain", "UTF8_STRING",
// "text/plain;charset=utf-8" gives "UTF8_STRING".
std::optional<std::string> text_mime_to_read(const std::vector<std::string>& offered) {
  for (const std::string& type : offered)
    if (type == "text/plain;charset=utf-8" || type == "UTF8_STRING") return type;
  return std::nullopt;
}

const std::vector<std::pair<ImageFormat, std::string>>& image_mime_types() {
  static const std::vector<std::pair<ImageFormat, std::string>> types = {
      {ImageFormat::Png, "image/png"},   {ImageFormat::Jpeg, "image/jpeg"},    {ImageFormat::Webp, "image/webp"},
      {ImageFormat::Gif, "image/gif"},   {ImageFormat::Svg, "image/svg+xml"}, {ImageFormat::Bmp, "image/bmp"},
      {ImageFormat::Tiff, "image/tiff"}};
  return types;
}

std::string normalize_line_ends(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a carriage return directly before a line feed is dropped; a lone one, also at the very
    // end, is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// The factor is 1/256, so 640 becomes 2.5. A double holds every 32-bit input exactly, which leaves
// the final cast as the only rounding.
float fixed_to_float(std::int32_t fixed) { return static_cast<float>(static_cast<double>(fixed) * 0.00390625); }

// A preferred value of 180 gives a scale of 1.5.
float fractional_scale(std::uint32_t preferred) {
  return static_cast<float>(preferred) / static_cast<float>(kFractionalScaleDenominator);
}

std::optional<WindowDecorations> decoration_mode(std::uint32_t mode) {
  if (mode == 1) return WindowDecorations::Client;
  if (mode == 2) return WindowDecorations::Server;
  return std::nullopt;
}

std::uint32_t decoration_mode_value(WindowDecorations decorations) {
  // Inverse of decoration_mode for its two values; anything other than Client is sent as 2.
  return decorations == WindowDecorations::Client ? 1u : 2u;
}

}  // namespace glaze::wayland
