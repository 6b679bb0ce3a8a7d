#pragma once
// The X11 back end: one main connection, the main loop over it (with the main-thread queue and
// one refresh timer per visible window), windows, displays and cursors.

#include <memory>

#include "glaze/platform/linux/linux_common.h"

namespace glaze::x11 {

struct ClientState;

inline constexpr const char* kX11CompositorName = "X11";
inline constexpr const char* kAlreadyRunning = "X11Client::run called but it's already running";

class X11Client final : public linux_platform::LinuxPlatform {
 public:
  static halvo::Result<std::shared_ptr<X11Client>> create(linux_platform::LinuxCommonOptions options = {});
  ~X11Client() override;

  void run(LaunchCallback on_launch) override;
  std::vector<std::shared_ptr<PlatformDisplay>> displays() override;
  std::shared_ptr<PlatformDisplay> primary_display() override;
  std::optional<AnyWindowHandle> active_window() override;
  std::optional<std::vector<AnyWindowHandle>> window_stack() override;
  halvo::Result<std::unique_ptr<PlatformWindow>> open_window(AnyWindowHandle handle,
                                                             const WindowOptions& options) override;
  std::string compositor_name() override { return kX11CompositorName; }
  void set_cursor_style(CursorStyle style) override;
  bool should_auto_hide_scrollbars() override;
  void write_to_primary(ClipboardItem item) override;
  void write_to_clipboard(ClipboardItem item) override;
  std::optional<ClipboardItem> read_from_primary() override;
  std::optional<ClipboardItem> read_from_clipboard() override;
  std::unique_ptr<PlatformKeyboardLayout> keyboard_layout() override;

  float scale_factor() const;
  // A window-appearance event of the desktop settings: stored, then each window takes it, tells
  // its renderer whether it is see-through and calls its appearance callback.
  void apply_appearance(WindowAppearance appearance);
  // The keyboard handling's effective layout name; a change calls the layout-change callback.
  // Kept for the tests, which change the name without a server's keymap event.
  void update_keyboard_layout_name(std::string name);
  // Runs the main loop until `done` holds or the deadline passes, without the start-up and quit
  // steps of `run`; false at the deadline or when the loop already ran. For tests that drive
  // windows from outside a running application.
  bool pump_until(const std::function<bool()>& done, Duration deadline);
  const std::shared_ptr<ClientState>& state() const { return state_; }

 protected:
  linux_platform::LinuxCommon& common() override;

 private:
  explicit X11Client(std::shared_ptr<ClientState> state) : state_(std::move(state)) {}
  std::shared_ptr<ClientState> state_;
};

}  // namespace glaze::x11
