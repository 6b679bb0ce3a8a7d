#pragma once
// The back end without a display: a real main loop, executors, timers and text system, so that
// work that needs no display runs as usual; windows, displays, clipboard and cursor are absent.

#include <memory>

#include "glaze/platform/linux/linux_common.h"

namespace glaze::linux_platform {

inline constexpr const char* kAppAlreadyRunning = "App is already running";
inline constexpr const char* kHeadlessNativeInitializer =
    "native initializer requires real handles; headless backend has none";
inline constexpr const char* kHeadlessNoDisplay =
    "neither DISPLAY nor WAYLAND_DISPLAY is set. You can run in headless mode";
inline constexpr const char* kHeadlessCompositorName = "headless";
inline constexpr const char* kUnknownLayout = "unknown";

class HeadlessClient final : public LinuxPlatform {
 public:
  // A loop that cannot be created, or a main-thread source that cannot be registered, stops the
  // process: without that source no main-thread work could ever run.
  explicit HeadlessClient(LinuxCommonOptions options = {});
  ~HeadlessClient() override;

  void run(LaunchCallback on_launch) override;
  std::vector<std::shared_ptr<PlatformDisplay>> displays() override { return {}; }
  std::shared_ptr<PlatformDisplay> primary_display() override { return nullptr; }
  std::optional<AnyWindowHandle> active_window() override { return std::nullopt; }
  halvo::Result<std::unique_ptr<PlatformWindow>> open_window(AnyWindowHandle handle,
                                                             const WindowOptions& options) override;
  std::string compositor_name() override { return kHeadlessCompositorName; }
  void set_cursor_style(CursorStyle) override {}
  bool should_auto_hide_scrollbars() override { return common_->auto_hide_scrollbars; }
  void write_to_primary(ClipboardItem) override {}
  void write_to_clipboard(ClipboardItem) override {}
  std::optional<ClipboardItem> read_from_primary() override { return std::nullopt; }
  std::optional<ClipboardItem> read_from_clipboard() override { return std::nullopt; }
  std::unique_ptr<PlatformKeyboardLayout> keyboard_layout() override {
    return std::make_unique<NamedKeyboardLayout>(kUnknownLayout);
  }

  const std::shared_ptr<LinuxTaskDispatcher>& dispatcher() const { return common_->dispatcher; }

 protected:
  LinuxCommon& common() override { return *common_; }

 private:
  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<LinuxCommon> common_;
  std::unique_ptr<MainReceiver> receiver_;
};

}  // namespace glaze::linux_platform
