/*
 * Forwards each desktop request to the helper that does the work and picks the executor it gets.
 * Prompts receive the foreground executor, while opening, revealing and credentials receive the
 * background one. A prompt also needs a parent window, which is worked out from one of two
 * optional callbacks before the helper is called.
 */
#include "glaze/platform/linux/desktop/desktop_services.h"

#include <unistd.h>

#include "glaze/platform/linux/desktop/file_chooser.h"
#include "glaze/platform/linux/desktop/keyring.h"
#include "glaze/platform/linux/desktop/opener.h"
#include "glaze/platform/linux/desktop/restart.h"

namespace glaze::desktop {

void LinuxDesktopServices::open_url(const std::string& url, const std::optional<std::string>& activation_token) {
  open_uri_internal(background_, url, activation_token);
}

void LinuxDesktopServices::reveal_path(const std::filesystem::path& path,
                                       const std::optional<std::string>& activation_token) {
  reveal_path_internal(background_, path, activation_token);
}

void LinuxDesktopServices::open_with_system(const std::filesystem::path& path) {
  // The qualifier is needed: inside the class the member of the same name hides the free function.
  desktop::open_with_system(background_, path);
}

bool LinuxDesktopServices::restart(const std::optional<std::filesystem::path>& binary) {
  std::filesystem::path path;
  if (binary) {
    path = *binary;
  } else {
    // Without a given binary the running executable is used, and when that cannot be found nothing
    // is started.
    auto running = running_executable();
    if (!running) return false;
    path = *running;
  }
  return start_restart_script(::getpid(), path).has_value();
}

// The whole-identifier callback wins over the focused-window one. With neither, or with no focused
// window, the identifier is empty. Window 42 becomes "x11:2a".
PendingParent LinuxDesktopServices::parent_identifier() const {
  if (parent_) return parent_();
  if (!focused_window_) return known_parent({});
  auto window = focused_window_();
  return known_parent(window ? x11_parent_identifier(*window) : std::string());
}

Task<halvo::Result<std::optional<std::vector<std::filesystem::path>>>> LinuxDesktopServices::prompt_for_paths(
    PathPromptOptions options) {
  // The parent is asked for here, during the call, so it reflects the focus at that moment and not
  // when the task first runs.
  return desktop::prompt_for_paths(foreground_, std::move(options), parent_identifier());
}

Task<halvo::Result<std::optional<std::filesystem::path>>> LinuxDesktopServices::prompt_for_new_path(
    const std::filesystem::path& directory, const std::optional<std::string>& suggested_name) {
  return desktop::prompt_for_new_path(foreground_, directory, suggested_name, parent_identifier());
}

Task<halvo::Status> LinuxDesktopServices::write_credentials(const std::string& url, const std::string& username,
                                                            std::vector<std::uint8_t> password) {
  return desktop::write_credentials(background_, url, username, std::move(password));
}

Task<halvo::Result<std::optional<Credentials>>> LinuxDesktopServices::read_credentials(const std::string& url) {
  return desktop::read_credentials(background_, url);
}

Task<halvo::Status> LinuxDesktopServices::delete_credentials(const std::string& url) {
  return desktop::delete_credentials(background_, url);
}

}  // namespace glaze::desktop
