#pragma once
// The Wayland back end behind Platform: the connection to the compositor, its globals, the
// main loop over the display connection and the main-thread queue, outputs and displays,
// windows, seat input and cursors.

#include <functional>
#include <memory>

#include "glaze/platform/linux/linux_common.h"

namespace glaze::wayland {

struct WaylandClientState;

class WaylandClient final : public linux_platform::LinuxPlatform {
 public:
  // Connects, binds the globals and registers the loop sources. The back-end choice stops the
  // process with the error; the application never starts without a usable connection.
  static halvo::Result<std::shared_ptr<WaylandClient>> create(linux_platform::LinuxCommonOptions options = {});
  ~WaylandClient() override;

  void run(LaunchCallback on_launch) override;
  void activate(bool) override {}
  void hide() override {}
  void hide_other_apps() override {}
  void unhide_other_apps() override {}
  std::vector<std::shared_ptr<PlatformDisplay>> displays() override;
  std::shared_ptr<PlatformDisplay> primary_display() override { return nullptr; }
  std::optional<AnyWindowHandle> active_window() override;
  std::optional<std::vector<AnyWindowHandle>> window_stack() override { return std::nullopt; }
  halvo::Result<std::unique_ptr<PlatformWindow>> open_window(AnyWindowHandle handle,
                                                             const WindowOptions& options) override;
  std::string compositor_name() override;
  void set_cursor_style(CursorStyle style) override;
  bool should_auto_hide_scrollbars() override;
  void write_to_primary(ClipboardItem item) override;
  void write_to_clipboard(ClipboardItem item) override;
  std::optional<ClipboardItem> read_from_primary() override;
  std::optional<ClipboardItem> read_from_clipboard() override;
  // Through an activation token when a window is under the pointer.
  void open_url(const std::string& url) override;
  void reveal_path(const std::filesystem::path& path) override;
  std::unique_ptr<PlatformKeyboardLayout> keyboard_layout() override;

  // Runs the loop until `done` holds or the deadline passes, without the start-up and quit
  // steps of `run`; false at the deadline, on a loop error or when the loop already ran.
  bool pump_until(const std::function<bool()>& done, Duration deadline);
  const std::shared_ptr<WaylandClientState>& state() const { return state_; }

 protected:
  linux_platform::LinuxCommon& common() override;

 private:
  explicit WaylandClient(std::shared_ptr<WaylandClientState> state) : state_(std::move(state)) {}
  std::shared_ptr<WaylandClientState> state_;
};

}  // namespace glaze::wayland
