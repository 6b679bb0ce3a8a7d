// Cursors: the theme cursor on its own surface (libwayland-cursor), the hidden cursor, and the
// theme's size following the scale of the window under the pointer.

#include <cstdlib>

#include <fmt/format.h>

#include "glaze/platform/fatal.h"
#include "glaze/platform/linux/cursor_names.h"
#include "glaze/platform/linux/wayland/client_state.h"
#include "glaze/platform/linux/wayland/window.h"

namespace glaze::wayland {

// Reloads the theme only when the name or load_size has changed. On failure the old theme and its
// recorded name and size stay, so the next call tries again.
void WaylandCursor::load_theme(const std::optional<std::string>& name) {
  if (theme && theme_name == name && theme_size == load_size) return;
  std::string wanted;
  std::uint32_t pixels = load_size;
  if (name) {
    wanted = *name;
  } else {
    const char* env = std::getenv("XCURSOR_THEME");
    wanted = env ? env : "default";
    const char* env_size = std::getenv("XCURSOR_SIZE");
    // An XCURSOR_SIZE that is unset or does not parse leaves load_size in force.
    if (auto parsed = parse_cursor_size(env_size ? std::optional<std::string>(env_size) : std::nullopt)) pixels = *parsed;
  }
  // libwayland-cursor looks the theme up along XCURSOR_PATH, else the XDG data directories.
  auto loaded = CursorTheme::load(wanted.c_str(), static_cast<int>(pixels), shm);
  if (!loaded) {
    log_error_at(std::move(loaded.error()).with_context("Wayland: Failed to load cursor theme").describe());
    return;
  }
  theme.reset(*loaded);
  theme_name = name;
  // Records the size asked for, not the pixels loaded: with XCURSOR_SIZE overriding it, comparing
  // pixels in the check above would reload on later calls.
  theme_size = load_size;
}

void WaylandCursor::set_load_size(std::uint32_t value) {
  load_size = value;
  // Without a loaded theme the name falls back to none, which lets the environment choose.
  load_theme(theme ? theme_name : std::nullopt);
}

void WaylandCursor::set_icon(wl_pointer* pointer, std::uint32_t serial, const std::vector<const char*>& names,
                             std::int32_t scale) {
  // The theme is loaded in buffer pixels: a size of 24 on a window of scale 2 asks for 48.
  set_load_size(size * static_cast<std::uint32_t>(std::max(1, scale)));
  if (!theme || !surface) return;
  std::optional<CursorImage> image;
  // The names are in order of preference; the first one the theme has wins, then left_ptr, and
  // failing that the cursor stays as it was.
  for (const char* name : names)
    if ((image = theme->first_image(name))) break;
  if (!image) image = theme->first_image("left_ptr");
  if (!image) return;
  wl_surface_set_buffer_scale(surface, scale);
  // The hotspot is given in surface coordinates, so pixels are divided by the scale: 9 at scale 2
  // becomes 4.
  wl_pointer_set_cursor(pointer, serial, surface, static_cast<std::int32_t>(image->hotspot_x) / scale,
                        static_cast<std::int32_t>(image->hotspot_y) / scale);
  wl_surface_attach(surface, image->buffer, 0, 0);
  wl_surface_damage(surface, 0, 0, static_cast<std::int32_t>(image->width), static_cast<std::int32_t>(image->height));
  // Buffer scale, buffer and damage are pending state until this commit applies them together.
  wl_surface_commit(surface);
}

// Accepts decimal digits after an optional plus: "+32" gives 32, while "", "+", "-1" and "24px"
// give nothing.
std::optional<std::uint32_t> parse_cursor_size(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    // Checking after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap; "4294967296" is refused here.
    if (value > 0xffffffffull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

const std::vector<const char*>& cursor_theme_names(CursorStyle style) { return linux_platform::cursor_icon_names(style); }

// Needs the compositor and shm globals to be bound already, as the surface and the theme are made
// from them.
void cursor_init(WaylandClientState& client) {
  WaylandCursor& cursor = client.cursor;
  cursor.surface = wl_compositor_create_surface(client.globals.compositor);
  cursor.shm = client.globals.shm;
  cursor.size = kCursorSize;
  cursor.load_size = kCursorSize;
  cursor.load_theme(std::nullopt);
}

void set_cursor_style(const std::shared_ptr<WaylandClientState>& client, CursorStyle style) {
  if (client->cursor_style == style) return;
  std::uint32_t serial = client->serials.pointer_enter;
  // Stored before anything is drawn, so a style set while no window has the pointer is applied by
  // show_cursor_on_enter later.
  client->cursor_style = style;
  if (style == CursorStyle::None) {
    if (client->pointer) wl_pointer_set_cursor(client->pointer, serial, nullptr, 0, 0);
    client->flush();
    return;
  }
  // With a shape device the compositor draws the cursor, and neither theme nor window scale is
  // needed.
  if (client->cursor_shape_device) {
    wp_cursor_shape_device_v1_set_shape(client->cursor_shape_device, serial, *cursor_shape_of(style));
    client->flush();
    return;
  }
  auto window = client->mouse_focused_window.lock();
  if (!window || !client->pointer) return;
  client->cursor.set_icon(client->pointer, serial, cursor_theme_names(style), output_scale(*client, *window));
  client->flush();
}

// Wayland leaves the cursor image undefined when the pointer enters a surface, so the stored style
// is sent again with the serial of that enter.
void show_cursor_on_enter(const std::shared_ptr<WaylandClientState>& client, wl_pointer* pointer, std::uint32_t serial,
                          const std::shared_ptr<WaylandWindowState>& window) {
  if (!client->cursor_style) return;
  if (*client->cursor_style == CursorStyle::None) {
    if (client->pointer) wl_pointer_set_cursor(client->pointer, serial, nullptr, 0, 0);
    return;
  }
  if (client->cursor_shape_device) {
    wp_cursor_shape_device_v1_set_shape(client->cursor_shape_device, serial, *cursor_shape_of(*client->cursor_style));
    return;
  }
  client->cursor.set_icon(pointer, serial, cursor_theme_names(*client->cursor_style), output_scale(*client, *window));
}

}  // namespace glaze::wayland
