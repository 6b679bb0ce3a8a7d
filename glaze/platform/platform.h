/*
 * Declares what a back end must offer: executors, the event loop, windows, menus, prompts,
 * clipboard and stored credentials. Pure virtual operations have to be implemented; the others
 * have a default that does nothing, returns an empty or false answer, or fails with a fixed
 * message. Slow requests hand back a Task, while events from the desktop come in through callbacks
 * registered with the on_ methods.
 */
#pragma once
// The single interface through which the framework reaches the display server and the desktop.
// The application creates one when it is constructed, on the main thread, and keeps it for its
// whole life; every operation is called on the main thread. Operations stand in the order of the
// platform's table of operations. Stored callbacks replace (and drop) the earlier one of their
// kind and are always called with the back end's state released.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "glaze/platform/unique_function.h"
#include "foundation/result.h"
#include "glaze/platform/clipboard.h"
#include "glaze/platform/display.h"
#include "glaze/platform/keyboard.h"
#include "glaze/platform/platform_window.h"
#include "glaze/platform/window_handle.h"
#include "glaze/platform/window_options.h"

namespace glaze {

// Declarations are enough here because these types appear only in signatures. Code that calls or
// implements an operation returning one by value, such as background_executor, needs the full
// definition.
class BackgroundExecutor;
class ForegroundExecutor;
template <typename T>
class Task;
class Action;
struct Menu;
struct MenuItem;
class Keymap;
class PlatformTextSystem;

inline constexpr const char* kScreenCaptureUnsupported = "Glaze was compiled without the screen-capture feature";
inline constexpr const char* kRegisterUrlSchemeUnimplemented = "register_url_scheme unimplemented";
inline constexpr const char* kAuxiliaryExecutableUnimplemented =
    "Platform<LinuxPlatform>::path_for_auxiliary_executable is not implemented yet";

// The password is raw bytes rather than text: it may hold zeros, has no terminator and need not be
// valid UTF-8.
struct Credentials {
  std::string username;
  std::vector<std::uint8_t> password;
};

class Platform {
 public:
  using VoidCallback = UniqueFunction<void()>;
  using LaunchCallback = UniqueFunction<void()>;
  using UrlsCallback = UniqueFunction<void(std::vector<std::string>)>;
  using ActionCallback = UniqueFunction<void(const Action&)>;
  using ValidateCallback = UniqueFunction<bool(const Action&)>;

  virtual ~Platform() = default;

  virtual BackgroundExecutor background_executor() = 0;                               // 0
  virtual ForegroundExecutor foreground_executor() = 0;                               // 1
  virtual std::shared_ptr<PlatformTextSystem> text_system() = 0;                      // 2
  // Calls `on_launch`, runs the event loop until `quit`, then calls the quit callback once.
  virtual void run(LaunchCallback on_launch) = 0;                                     // 3
  // Sets the loop's stop flag; calling it again changes nothing.
  virtual void quit() = 0;                                                            // 4
  virtual void restart(std::optional<std::filesystem::path> binary) = 0;              // 5
  // This and the other empty defaults let a back end leave out what its desktop lacks. The caller
  // gets no sign that nothing happened, so no logic should rest on the effect.
  virtual void activate(bool /*ignoring_other_apps*/) {}                              // 6
  virtual void hide() {}                                                              // 7
  virtual void hide_other_apps() {}                                                   // 8
  virtual void unhide_other_apps() {}                                                 // 9
  virtual std::vector<std::shared_ptr<PlatformDisplay>> displays() = 0;               // 10
  virtual std::shared_ptr<PlatformDisplay> primary_display() = 0;                     // 11
  virtual std::optional<AnyWindowHandle> active_window() = 0;                         // 12
  // The default is an empty optional, not an empty list: it says that the stacking order is
  // unknown, which differs from there being no windows.
  virtual std::optional<std::vector<AnyWindowHandle>> window_stack() { return {}; }   // 13
  virtual bool screen_capture_supported() { return false; }                           // 14 (kept: asked of none)
  // The task yields a status alone, so even a success carries no list of sources.
  virtual Task<halvo::Status> screen_capture_sources() = 0;                           // 15
  // The caller picks the handle beforehand and owns the window it gets back; a window that could
  // not be opened comes back as an error.
  virtual halvo::Result<std::unique_ptr<PlatformWindow>> open_window(AnyWindowHandle handle,
                                                                     const WindowOptions& options) = 0;  // 16
  virtual WindowAppearance window_appearance() = 0;                                   // 17
  // Nothing is returned, so a failure to open the address cannot reach the caller this way; the
  // same holds for reveal_path and open_with_system.
  virtual void open_url(const std::string& url) = 0;                                  // 18
  virtual void on_open_urls(UrlsCallback callback) = 0;                               // 19
  virtual Task<halvo::Status> register_url_scheme(const std::string& scheme) = 0;     // 20
  // There are three outcomes to keep apart. A list holds the chosen paths, an empty optional means
  // the user cancelled, and an error means the dialog could not be shown or was closed without an
  // answer; is_path_prompt_closure tells those last two apart.
  virtual Task<halvo::Result<std::optional<std::vector<std::filesystem::path>>>> prompt_for_paths(
      PathPromptOptions options) = 0;                                                 // 21
  virtual Task<halvo::Result<std::optional<std::filesystem::path>>> prompt_for_new_path(
      const std::filesystem::path& directory, const std::optional<std::string>& suggested_name) = 0;  // 22
  virtual bool can_select_mixed_files_and_dirs() { return false; }                    // 23
  virtual void reveal_path(const std::filesystem::path& path) = 0;                    // 24
  virtual void open_with_system(const std::filesystem::path& path) = 0;               // 25
  virtual void on_quit(VoidCallback callback) = 0;                                    // 26
  virtual void on_reopen(VoidCallback callback) = 0;                                  // 27
  // Stores owned copies of the menus; the keymap is read only during the call.
  virtual void set_menus(const std::vector<Menu>& menus, const Keymap* keymap) = 0;   // 28
  // The menus are returned by value, so changing the result does not alter the stored ones;
  // set_menus has to be called for that.
  virtual std::optional<std::vector<Menu>> get_menus() = 0;                           // 29
  virtual void set_dock_menu(const std::vector<MenuItem>& /*menu*/, const Keymap* /*keymap*/) {}  // 30
  virtual void add_recent_document(const std::filesystem::path& /*path*/) {}          // 31
  virtual void clear_recent_documents() {}                                            // 32
  virtual std::vector<std::string> update_jump_list(const std::vector<MenuItem>& /*menu*/,
                                                    const std::vector<std::string>& /*entries*/) {
    return {};
  }                                                                                   // 33
  virtual void on_app_menu_action(ActionCallback callback) = 0;                       // 34
  virtual void on_will_open_app_menu(VoidCallback callback) = 0;                      // 35
  virtual void on_validate_app_menu_command(ValidateCallback callback) = 0;           // 36
  virtual std::string compositor_name() = 0;                                          // 37
  virtual halvo::Result<std::filesystem::path> app_path() = 0;                        // 38
  // Unlike the silent defaults, this one reports an error, so a caller must test the result before
  // using the path.
  virtual halvo::Result<std::filesystem::path> path_for_auxiliary_executable(const std::string& /*name*/) {
    return halvo::fail(kAuxiliaryExecutableUnimplemented);
  }                                                                                   // 39
  virtual void set_cursor_style(CursorStyle style) = 0;                               // 40
  virtual bool should_auto_hide_scrollbars() = 0;                                     // 41
  // The primary selection is the one filled by selecting text and pasted with the middle button.
  // It is separate from the clipboard, so writing one must leave the other as it was.
  virtual void write_to_primary(ClipboardItem item) = 0;                              // 42
  virtual void write_to_clipboard(ClipboardItem item) = 0;                            // 43
  virtual std::optional<ClipboardItem> read_from_primary() = 0;                       // 44
  virtual std::optional<ClipboardItem> read_from_clipboard() = 0;                     // 45
  // The password is taken by value, so the task can own its bytes. The url and user name are only
  // references: a task that still needs them after this call has returned must have copied them.
  virtual Task<halvo::Status> write_credentials(const std::string& url, const std::string& username,
                                                std::vector<std::uint8_t> password) = 0;  // 46
  // An empty optional means that nothing is stored for the url, which is not an error; a failed
  // lookup is.
  virtual Task<halvo::Result<std::optional<Credentials>>> read_credentials(const std::string& url) = 0;  // 47
  virtual Task<halvo::Status> delete_credentials(const std::string& url) = 0;         // 48
  virtual std::unique_ptr<PlatformKeyboardLayout> keyboard_layout() = 0;              // 49
  virtual std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper() = 0;              // 50
  // The callback gets no arguments, so it has to ask keyboard_layout and keyboard_mapper again to
  // learn what is now in force.
  virtual void on_keyboard_layout_change(VoidCallback callback) = 0;                  // 51
};

}  // namespace glaze
