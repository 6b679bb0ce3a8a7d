#pragma once
// The desktop services of the Linux back ends as one object behind the core's DesktopServices
// interface. The back end builds it once its executors exist and stores it in its common state:
//
//   common->desktop = std::make_shared<desktop::LinuxDesktopServices>(
//       common->foreground_executor, common->background_executor,
//       [client] { return client->focused_window(); });
//
// The parent-window callback answers the X window of this client that has keyboard focus, or
// none; it is asked on the calling thread when a prompt starts. On Wayland the callback starts
// the export of the focused window instead, and the prompt awaits its handle.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "glaze/app/executor.h"
#include "glaze/platform/linux/desktop/prompt_parent.h"
#include "glaze/platform/linux/desktop_services.h"

namespace glaze::desktop {

class LinuxDesktopServices final : public linux_platform::DesktopServices {
 public:
  using FocusedWindow = std::function<std::optional<std::uint32_t>()>;
  // The whole identifier, possibly still on its way ("wayland:<handle>" once the compositor has
  // answered the export): for back ends whose windows are not X windows.
  using ParentIdentifier = std::function<PendingParent()>;

  // The prompts run on the foreground executor, everything else on the background one.
  LinuxDesktopServices(ForegroundExecutor foreground, BackgroundExecutor background, FocusedWindow focused_window = {})
      : foreground_(std::move(foreground)),
        background_(std::move(background)),
        focused_window_(std::move(focused_window)) {}
  LinuxDesktopServices(ForegroundExecutor foreground, BackgroundExecutor background, ParentIdentifier parent)
      : foreground_(std::move(foreground)), background_(std::move(background)), parent_(std::move(parent)) {}

  void open_url(const std::string& url, const std::optional<std::string>& activation_token) override;
  void reveal_path(const std::filesystem::path& path, const std::optional<std::string>& activation_token) override;
  void open_with_system(const std::filesystem::path& path) override;
  bool restart(const std::optional<std::filesystem::path>& binary) override;
  Task<halvo::Result<std::optional<std::vector<std::filesystem::path>>>> prompt_for_paths(
      PathPromptOptions options) override;
  Task<halvo::Result<std::optional<std::filesystem::path>>> prompt_for_new_path(
      const std::filesystem::path& directory, const std::optional<std::string>& suggested_name) override;
  Task<halvo::Status> write_credentials(const std::string& url, const std::string& username,
                                        std::vector<std::uint8_t> password) override;
  Task<halvo::Result<std::optional<Credentials>>> read_credentials(const std::string& url) override;
  Task<halvo::Status> delete_credentials(const std::string& url) override;

 private:
  PendingParent parent_identifier() const;

  ForegroundExecutor foreground_;
  BackgroundExecutor background_;
  FocusedWindow focused_window_;
  ParentIdentifier parent_;
};

}  // namespace glaze::desktop
