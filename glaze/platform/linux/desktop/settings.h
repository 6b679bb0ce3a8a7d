#pragma once
// The desktop's appearance and pointer settings from the portal's Settings interface. The source
// reads the three settings once, in the order colour scheme, pointer theme, pointer size, then
// follows their changes. It is an event-loop source: the loop watches `fd` for `poll_events`
// until `timeout_usec` and then calls `dispatch`, which hands every value that arrived to the
// callback in order. Without a session bus or a portal it simply never produces an event.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "glaze/platform/window_options.h"

namespace glaze::desktop {

struct WindowAppearanceEvent {
  WindowAppearance appearance;
  friend bool operator==(const WindowAppearanceEvent&, const WindowAppearanceEvent&) = default;
};
struct CursorThemeEvent {
  std::string theme;
  friend bool operator==(const CursorThemeEvent&, const CursorThemeEvent&) = default;
};
struct CursorSizeEvent {
  std::uint32_t size;
  friend bool operator==(const CursorSizeEvent&, const CursorSizeEvent&) = default;
};
using XDPEvent = std::variant<WindowAppearanceEvent, CursorThemeEvent, CursorSizeEvent>;

inline constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
inline constexpr const char* kColorSchemeKey = "color-scheme";
inline constexpr const char* kInterfaceNamespace = "org.gnome.desktop.interface";
inline constexpr const char* kCursorThemeKey = "cursor-theme";
inline constexpr const char* kCursorSizeKey = "cursor-size";

// The portal's colour-scheme value: 1 (prefer dark) is dark, everything else light.
WindowAppearance appearance_from_color_scheme(std::uint32_t value);

class XDPEventSource {
 public:
  // Connects and sends the first read; never blocks on the portal and never fails.
  static std::unique_ptr<XDPEventSource> create();
  ~XDPEventSource();
  XDPEventSource(const XDPEventSource&) = delete;
  XDPEventSource& operator=(const XDPEventSource&) = delete;

  // -1 once there is nothing left to watch (no bus, or the connection ended).
  int fd() const;
  short poll_events() const;
  std::uint64_t timeout_usec() const;
  void dispatch(const std::function<void(const XDPEvent&)>& callback);

  struct State;

 private:
  XDPEventSource();
  std::unique_ptr<State> state_;
};

}  // namespace glaze::desktop
