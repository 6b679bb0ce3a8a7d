/*
 * Turns window input into remote desktop events while a capture is on: window points are scaled to
 * framebuffer pixels, key names become X11 keysyms, and everything goes out through one sender.
 * The event handlers do nothing until capture() has been called and again after release().
 * Modifier and button state is kept between events, so modifiers are sent only as changes and a
 * held button alters how pointer moves are mapped.
 */
#include "ui/workspace_view/remote_input.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <utf8proc.h>

namespace halvo::workspace_view {

std::optional<std::uint32_t> keysym_for_key(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 14> kNamed{{
      {"enter", 0xFF0D}, {"tab", 0xFF09}, {"backspace", 0xFF08}, {"delete", 0xFFFF}, {"insert", 0xFF63},
      {"home", 0xFF50}, {"end", 0xFF57}, {"left", 0xFF51}, {"up", 0xFF52}, {"right", 0xFF53},
      {"down", 0xFF54}, {"pageup", 0xFF55}, {"pagedown", 0xFF56}, {"space", 0x20},
  }};
  for (const auto& [name, keysym] : kNamed)
    if (key == name) return keysym;
  utf8proc_int32_t code = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(key.data());
  const auto length = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(key.size()), &code);
  // The whole key must be one code point, so "f" ends here while "f1" goes on to the function
  // keys. Code points below 0x100 are their own keysym ("é" gives 0xE9); others are offset, so "€"
  // (U+20AC) gives 0x10020AC.
  if (length > 0 && static_cast<std::size_t>(length) == key.size())
    return code < 0x100 ? static_cast<std::uint32_t>(code) : 0x1000000u + static_cast<std::uint32_t>(code);
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    unsigned n = 0;
    const auto* end = key.data() + key.size();
    auto [at, error] = std::from_chars(key.data() + 1, end, n);
    // "f12" gives 0xFFBD + 12 = 0xFFC9. Trailing characters, a leading zero ("f01") and numbers
    // above 24 yield no keysym.
    if (error == std::errc() && at == end && key[1] != '0' && n >= 1 && n <= 24) return 0xFFBDu + n;
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> remote_position(const RemoteView& view, glaze::Point<float> at,
                                                                       bool clamp) {
  // Written as negated comparisons so that a NaN size is refused along with zero and negative
  // ones, before the divisions below.
  if (!view.framebuffer || !(view.rect.size.width > 0) || !(view.rect.size.height > 0)) return std::nullopt;
  const float width = view.framebuffer->first, height = view.framebuffer->second;
  const float x = (at.x - view.rect.origin.x) * width / view.rect.size.width;
  const float y = (at.y - view.rect.origin.y) * height / view.rect.size.height;
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  if (!clamp && !(x >= 0 && x < width && y >= 0 && y < height)) return std::nullopt;
  auto pixel = [](float v, float size) {
    // The last valid pixel is size - 1: with a width of 1920, a clamped x of 2000 becomes 1919.
    // The floor of 0 keeps the clamp's bounds in order for a framebuffer dimension of zero.
    const float top = std::max(size - 1, 0.0f);
    return static_cast<std::uint16_t>(std::min(std::clamp(std::floor(v), 0.0f, top), 65535.0f));
  };
  return std::pair{pixel(x, width), pixel(y, height)};
}

void RemoteDesktopInput::send(const RemoteInputEvent& event) {
  // A missing sender counts as a refusal. The capture stays on; only the status line changes.
  if (send_ && send_(event)) return;
  status_ = std::string(kRemoteInputStopped);
}

void RemoteDesktopInput::sync_modifiers(RemoteModifiers now) {
  const RemoteModifiers before = modifiers_;
  modifiers_ = now;
  const std::array<std::tuple<bool, bool, std::uint32_t>, 4> order{{
      {before.control, now.control, kKeysymControl},
      {before.alt, now.alt, kKeysymAlt},
      {before.shift, now.shift, kKeysymShift},
      {before.platform, now.platform, kKeysymSuper},
  }};
  for (const auto& [was, is, keysym] : order)
    if (was != is) send(remote::Key{keysym, is});
}

bool RemoteDesktopInput::scroll(const RemoteView& view, glaze::Point<float> at, float dx, float dy, bool in_lines) {
  if (!captured_) return false;
  const auto position = remote_position(view, at, false);
  if (!position) return false;
  if (in_lines) {
    dx *= kScrollLinePixels;
    dy *= kScrollLinePixels;
  }
  std::uint8_t wheel = 0;
  // The larger axis wins and a tie goes to the vertical one, so the else branch always has a
  // nonzero dx. No movement at all leaves 0 and is not consumed.
  if (std::abs(dy) >= std::abs(dx)) wheel = dy > 0 ? kWheelUp : dy < 0 ? kWheelDown : 0;
  else wheel = dx > 0 ? kWheelLeft : kWheelRight;
  if (wheel == 0) return false;
  send(remote::Wheel{position->first, position->second, buttons_, wheel});
  return true;
}

void RemoteDesktopInput::pointer_move(const RemoteView& view, glaze::Point<float> at) {
  if (!captured_) return;
  // A drag that leaves the image keeps reaching its edge.
  if (auto position = remote_position(view, at, buttons_ != 0))
    send(remote::Pointer{position->first, position->second, buttons_});
}

void RemoteDesktopInput::modifiers_changed(RemoteModifiers modifiers) {
  if (captured_) sync_modifiers(modifiers);
}

bool RemoteDesktopInput::key_down(std::string_view key, RemoteModifiers modifiers, bool& focus_view) {
  focus_view = false;
  if (!captured_) return false;
  if (key == "escape") {
    release();
    focus_view = true;
    return true;
  }
  // Modifiers go first so that the remote side already holds Shift when the key arrives; key_up
  // uses the reverse order.
  sync_modifiers(modifiers);
  if (auto keysym = keysym_for_key(key)) send(remote::Key{*keysym, true});
  // A key without a keysym is still consumed while captured.
  return true;
}

bool RemoteDesktopInput::key_up(std::string_view key, RemoteModifiers modifiers) {
  if (!captured_) return false;
  if (auto keysym = keysym_for_key(key)) send(remote::Key{*keysym, false});
  sync_modifiers(modifiers);
  return true;
}

void RemoteDesktopInput::release(bool session_open) {
  // Makes a repeated release harmless: the session is told once per capture.
  if (!captured_ && !active_) return;
  captured_ = active_ = false;
  modifiers_ = {};
  buttons_ = 0;
  if (session_open) send(remote::ReleaseControl{});
}

}  // namespace halvo::workspace_view
