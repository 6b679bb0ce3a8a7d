#pragma once
// What a native window is opened with, and the small values its operations exchange.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/result.h"
#include "glaze/platform/geometry.h"
#include "glaze/platform/window_handle.h"

namespace glaze {

// Light is 0 and dark is 2; the vibrant values exist but no Linux source produces them.
enum class WindowAppearance : std::uint8_t { Light = 0, VibrantLight = 1, Dark = 2, VibrantDark = 3 };

// 0 is opaque; every other value is see-through.
enum class WindowBackgroundAppearance : std::uint8_t { Opaque = 0, Transparent = 1, Blurred = 2 };

enum class WindowKind : std::uint8_t { Normal, PopUp, Floating };

enum class WindowDecorations : std::uint8_t { Server, Client };

enum class ResizeEdge : std::uint8_t { Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left, TopLeft };

struct Tiling {
  bool top = false;
  bool left = false;
  bool right = false;
  bool bottom = false;
  friend bool operator==(const Tiling&, const Tiling&) = default;
};

struct Decorations {
  WindowDecorations kind = WindowDecorations::Server;
  Tiling tiling;  // only meaningful for client-drawn decorations
  friend bool operator==(const Decorations&, const Decorations&) = default;
};

struct WindowBounds {
  enum class State : std::uint8_t { Windowed, Maximized, Fullscreen };
  State state = State::Windowed;
  Bounds<float> bounds;
  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

struct WindowControls {
  bool fullscreen = true;
  bool maximize = true;
  bool minimize = true;
  bool window_menu = true;
};

struct GpuSpecs {
  bool is_software_emulated = false;
  std::string device_name;
  std::string driver_name;
  std::string driver_info;
};

struct RequestFrameOptions {
  bool require_presentation = false;
  bool force_render = false;
};

enum class MinimumFrameSupport : std::uint8_t { Applied, Advisory, Unsupported };

struct RawWindowHandle;
struct RawDisplayHandle;

// A shared object that needs the native window's handles once it exists. A back end calls
// `initialize` once, right after its native objects exist; an error there fails the window's
// opening, after `abort`. `window_closed` comes first when the native window is destroyed, the
// half-built one of a failed opening included. Each call names the framework's window, not the
// native object: the caller matches it with what it prepared for that window, and native ids
// are reused once a window is gone.
class NativeInitializer {
 public:
  virtual ~NativeInitializer() = default;
  virtual halvo::Status initialize(WindowId window_id, const RawWindowHandle& window, const RawDisplayHandle& display) = 0;
  virtual void abort(WindowId window_id) = 0;
  virtual void window_closed(WindowId window_id) = 0;
};

// How a window starts: at its bounds, maximised, or full screen.
enum class WindowStartState : std::uint8_t { Windowed, Maximized, Fullscreen };

struct WindowOptions {
  std::optional<Bounds<float>> bounds;
  // The display whose default bounds a window without bounds takes (else the primary display).
  std::optional<std::uint32_t> display_id;
  WindowStartState start_state = WindowStartState::Windowed;
  std::optional<std::string> title;
  WindowKind kind = WindowKind::Normal;
  std::optional<AnyWindowHandle> parent;
  std::optional<Size<float>> minimum_size;
  WindowBackgroundAppearance background = WindowBackgroundAppearance::Opaque;
  std::optional<WindowDecorations> decorations;
  std::optional<std::string> app_id;
  bool focus = true;
  bool show = true;
  bool is_movable = true;
  bool is_resizable = true;
  std::shared_ptr<NativeInitializer> native_initializer;
};

}  // namespace glaze
