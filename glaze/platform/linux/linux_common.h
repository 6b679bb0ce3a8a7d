#pragma once
// The state every Linux back end embeds: the executors over the one dispatcher, the text
// system, the stop signal of the back end's loop, the stored application callbacks, the menus
// and the appearance flags. `LinuxPlatform` implements the Platform operations that only touch
// this state, the same for the X11 and headless back ends.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "glaze/app/executor.h"
#include "glaze/app/menu.h"
#include "glaze/platform/linux/desktop_services.h"
#include "glaze/platform/linux/dispatcher.h"
#include "glaze/platform/linux/event_loop.h"
#include "glaze/platform/platform.h"

namespace glaze::linux_platform {

// The user's locale as a language tag: the pieces of "LANGUAGE" (split at colons), then
// "LC_ALL", "LC_MESSAGES" and "LANG", the first one set and not empty; "en-US" without any.
// A value keeps what comes before its first "." or "@", with "_" turned into "-".
std::string user_locale(const std::function<std::optional<std::string>(const char*)>& environment);
std::string user_locale_from_environment();

// Builds the process's text system; the back-end choice passes the Linux font back end.
using TextSystemFactory = std::function<std::shared_ptr<PlatformTextSystem>()>;

struct LinuxCommonOptions {
  TextSystemFactory text_system;                   // none: no text system
  std::shared_ptr<DesktopServices> desktop;        // none: the "unavailable" answers
  std::size_t workers = available_processors();
};

struct LinuxCommon {
  // Builds the state with its dispatcher threads; answers it and the main-thread receiver.
  static std::pair<std::unique_ptr<LinuxCommon>, MainReceiver> create(std::shared_ptr<StopSignal> stop,
                                                                      LinuxCommonOptions options = {});

  std::shared_ptr<LinuxTaskDispatcher> dispatcher;
  BackgroundExecutor background_executor;
  ForegroundExecutor foreground_executor;
  std::shared_ptr<PlatformTextSystem> text_system;
  WindowAppearance appearance = WindowAppearance::Light;
  bool auto_hide_scrollbars = false;
  Platform::UrlsCallback open_urls;
  Platform::VoidCallback quit;
  Platform::VoidCallback reopen;
  Platform::ActionCallback menu_action;
  Platform::VoidCallback menu_will_open;
  Platform::ValidateCallback validate_menu;
  Platform::VoidCallback layout_change;
  std::shared_ptr<StopSignal> stop;
  std::vector<Menu> menus;
  std::shared_ptr<DesktopServices> desktop;

 private:
  explicit LinuxCommon(std::shared_ptr<LinuxTaskDispatcher> shared)
      : dispatcher(shared), background_executor(shared), foreground_executor(shared) {}
};

// Calls a stored callback with the state released: taken out, called, put back unless a new one
// was stored meanwhile.
template <typename Callback, typename... Args>
void call_stored(Callback& slot, Args&&... args) {
  if (!slot) return;
  Callback taken = std::move(slot);
  taken(std::forward<Args>(args)...);
  if (!slot) slot = std::move(taken);
}

class LinuxPlatform : public Platform {
 public:
  BackgroundExecutor background_executor() override { return common().background_executor; }
  ForegroundExecutor foreground_executor() override { return common().foreground_executor; }
  std::shared_ptr<PlatformTextSystem> text_system() override { return common().text_system; }
  void quit() override { common().stop->stop(); }
  void restart(std::optional<std::filesystem::path> binary) override;
  Task<halvo::Status> screen_capture_sources() override;
  WindowAppearance window_appearance() override { return common().appearance; }
  void open_url(const std::string& url) override;
  void on_open_urls(UrlsCallback callback) override { common().open_urls = std::move(callback); }
  Task<halvo::Status> register_url_scheme(const std::string& scheme) override;
  Task<halvo::Result<std::optional<std::vector<std::filesystem::path>>>> prompt_for_paths(
      PathPromptOptions options) override;
  Task<halvo::Result<std::optional<std::filesystem::path>>> prompt_for_new_path(
      const std::filesystem::path& directory, const std::optional<std::string>& suggested_name) override;
  void reveal_path(const std::filesystem::path& path) override;
  void open_with_system(const std::filesystem::path& path) override;
  void on_quit(VoidCallback callback) override { common().quit = std::move(callback); }
  void on_reopen(VoidCallback callback) override { common().reopen = std::move(callback); }
  void set_menus(const std::vector<Menu>& menus, const Keymap* keymap) override;
  std::optional<std::vector<Menu>> get_menus() override { return common().menus; }
  void on_app_menu_action(ActionCallback callback) override { common().menu_action = std::move(callback); }
  void on_will_open_app_menu(VoidCallback callback) override { common().menu_will_open = std::move(callback); }
  void on_validate_app_menu_command(ValidateCallback callback) override {
    common().validate_menu = std::move(callback);
  }
  halvo::Result<std::filesystem::path> app_path() override;
  Task<halvo::Status> write_credentials(const std::string& url, const std::string& username,
                                        std::vector<std::uint8_t> password) override;
  Task<halvo::Result<std::optional<Credentials>>> read_credentials(const std::string& url) override;
  Task<halvo::Status> delete_credentials(const std::string& url) override;
  std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper() override {
    return std::make_shared<PassThroughKeyboardMapper>();
  }
  void on_keyboard_layout_change(VoidCallback callback) override { common().layout_change = std::move(callback); }

 protected:
  virtual LinuxCommon& common() = 0;
  // After the loop: takes the quit callback out and calls it once.
  void call_quit_callback();
};

}  // namespace glaze::linux_platform
