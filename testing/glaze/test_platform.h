#pragma once
// A platform for framework tests: no display, a virtual clock (through `TestDispatcher`), scripted
// input and recorded window operations, so that framework behaviour runs deterministically.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glaze/app/menu.h"
#include "glaze/app/task.h"
#include "glaze/platform/platform.h"
#include "testing/glaze/test_dispatcher.h"

namespace glaze::testing {

class TestWindow;

class TestPlatform final : public Platform {
 public:
  TestPlatform();
  ~TestPlatform() override;

  const std::shared_ptr<TestDispatcher>& dispatcher() const { return dispatcher_; }

  BackgroundExecutor background_executor() override;
  ForegroundExecutor foreground_executor() override;
  std::shared_ptr<PlatformTextSystem> text_system() override { return nullptr; }
  // Runs `on_launch`, then the queues (moving the virtual clock to the next timer when nothing
  // else is runnable) until `quit`; then the quit callback once. With nothing left to run and no
  // quit, the loop stops the process instead of hanging.
  void run(LaunchCallback on_launch) override;
  void quit() override;
  void restart(std::optional<std::filesystem::path>) override { log.push_back("restart"); }
  void activate(bool ignoring_other_apps) override;
  void hide() override { log.push_back("hide"); }
  std::vector<std::shared_ptr<PlatformDisplay>> displays() override { return displays_for_test; }
  std::shared_ptr<PlatformDisplay> primary_display() override { return nullptr; }
  std::optional<AnyWindowHandle> active_window() override { return active_window_; }
  Task<halvo::Status> screen_capture_sources() override;
  halvo::Result<std::unique_ptr<PlatformWindow>> open_window(AnyWindowHandle handle,
                                                             const WindowOptions& options) override;
  WindowAppearance window_appearance() override { return appearance; }
  void open_url(const std::string& url) override { opened_urls.push_back(url); }
  void on_open_urls(UrlsCallback callback) override { open_urls_callback_ = std::move(callback); }
  Task<halvo::Status> register_url_scheme(const std::string& scheme) override;
  Task<halvo::Result<std::optional<std::vector<std::filesystem::path>>>> prompt_for_paths(
      PathPromptOptions options) override;
  Task<halvo::Result<std::optional<std::filesystem::path>>> prompt_for_new_path(
      const std::filesystem::path& directory, const std::optional<std::string>& suggested_name) override;
  void reveal_path(const std::filesystem::path& path) override { log.push_back("reveal " + path.string()); }
  void open_with_system(const std::filesystem::path& path) override { log.push_back("open " + path.string()); }
  void on_quit(VoidCallback callback) override { quit_callback_ = std::move(callback); }
  void on_reopen(VoidCallback callback) override { reopen_callback_ = std::move(callback); }
  void set_menus(const std::vector<Menu>& menus, const Keymap* keymap) override;
  std::optional<std::vector<Menu>> get_menus() override { return menus_; }
  void on_app_menu_action(ActionCallback callback) override { menu_action_callback_ = std::move(callback); }
  void on_will_open_app_menu(VoidCallback callback) override { will_open_menu_callback_ = std::move(callback); }
  void on_validate_app_menu_command(ValidateCallback callback) override { validate_callback_ = std::move(callback); }
  std::string compositor_name() override { return "test"; }
  halvo::Result<std::filesystem::path> app_path() override { return std::filesystem::path("/proc/self/exe"); }
  void set_cursor_style(CursorStyle style) override { cursor_style = style; }
  bool should_auto_hide_scrollbars() override { return false; }
  void write_to_primary(ClipboardItem item) override { primary_ = std::move(item); }
  void write_to_clipboard(ClipboardItem item) override {
    clipboard_ = clipboard_owner ? clipboard_owner(std::move(item)) : std::optional<ClipboardItem>(std::move(item));
  }
  std::optional<ClipboardItem> read_from_primary() override { return primary_; }
  std::optional<ClipboardItem> read_from_clipboard() override { return clipboard_; }
  Task<halvo::Status> write_credentials(const std::string& url, const std::string& username,
                                        std::vector<std::uint8_t> password) override;
  Task<halvo::Result<std::optional<Credentials>>> read_credentials(const std::string& url) override;
  Task<halvo::Status> delete_credentials(const std::string& url) override;
  std::unique_ptr<PlatformKeyboardLayout> keyboard_layout() override;
  std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper() override;
  void on_keyboard_layout_change(VoidCallback callback) override { layout_callback_ = std::move(callback); }

  // --- scripting
  void set_active_window(std::optional<AnyWindowHandle> window) { active_window_ = window; }
  // Replaces the layout name and calls the layout callback, as a back end does on a change.
  void simulate_keyboard_layout_change(std::string name);
  // Calls the stored callbacks as the desktop would; false when none is stored.
  bool simulate_menu_action(const Action& action);
  std::optional<bool> simulate_validate_menu_command(const Action& action);
  bool simulate_will_open_menu();
  bool simulate_reopen();
  // Windows opened so far, in order (owned by the framework; gone ones are null).
  std::vector<TestWindow*> windows() const;
  // Next `open_window` fails with this message.
  void fail_next_open_window(std::string message) { open_window_failure_ = std::move(message); }
  // Another clipboard owner: when set, it is handed each written item and returns what the
  // clipboard holds afterwards (a rewritten text, nothing, …).
  std::function<std::optional<ClipboardItem>(ClipboardItem)> clipboard_owner;
  // The displays the platform reports, in order (none by default).
  std::vector<std::shared_ptr<PlatformDisplay>> displays_for_test;
  // The sprite atlas that windows opened from now on hand out (none by default).
  std::shared_ptr<PlatformAtlas> window_atlas;

  // Scripted answers of the file prompts, taken in order; with none left a prompt is cancelled.
  // Each prompt's arguments are recorded.
  std::deque<halvo::Result<std::optional<std::vector<std::filesystem::path>>>> path_answers;
  std::deque<halvo::Result<std::optional<std::filesystem::path>>> new_path_answers;
  std::vector<PathPromptOptions> path_prompts;
  std::vector<std::pair<std::filesystem::path, std::optional<std::string>>> new_path_prompts;

  std::vector<std::string> log;
  std::vector<std::string> opened_urls;
  WindowAppearance appearance = WindowAppearance::Light;
  std::optional<CursorStyle> cursor_style;
  std::size_t quit_requests = 0;
  std::size_t quit_callback_runs = 0;

 private:
  friend class TestWindow;
  std::shared_ptr<TestDispatcher> dispatcher_;
  bool running_ = false;
  bool stop_ = false;
  std::optional<AnyWindowHandle> active_window_;
  std::string layout_name_ = "unknown";
  std::optional<std::vector<Menu>> menus_;
  std::optional<ClipboardItem> primary_;
  std::optional<ClipboardItem> clipboard_;
  std::map<std::string, Credentials> credentials_;
  std::optional<std::string> open_window_failure_;
  std::shared_ptr<std::vector<TestWindow*>> windows_;
  VoidCallback quit_callback_;
  VoidCallback reopen_callback_;
  VoidCallback will_open_menu_callback_;
  VoidCallback layout_callback_;
  UrlsCallback open_urls_callback_;
  ActionCallback menu_action_callback_;
  ValidateCallback validate_callback_;
};

// A native window that records what the framework asks of it and replays scripted input.
class TestWindow final : public PlatformWindow {
 public:
  TestWindow(AnyWindowHandle handle, const WindowOptions& options, std::shared_ptr<std::vector<TestWindow*>> registry);
  ~TestWindow() override;

  // None unless a test gives the window one (a Wayland handle, to pass as a Wayland window).
  halvo::Result<RawWindowHandle> window_handle() const override {
    if (raw_handle) return *raw_handle;
    return halvo::fail(kHandleUnavailable);
  }
  halvo::Result<RawDisplayHandle> display_handle() const override { return halvo::fail(kHandleUnavailable); }
  Bounds<float> outer_bounds() const override { return bounds; }
  bool is_maximized() const override { return maximized; }
  WindowBounds window_bounds() const override;
  Size<float> content_size() const override { return bounds.size; }
  void resize(Size<float> size) override;
  halvo::Result<MinimumFrameSupport> apply_native_minimum_size(float width, float height) override;
  halvo::Result<std::optional<Size<float>>> observed_minimum_frame() const override { return minimum_size; }
  float scale_factor() const override { return scale; }
  WindowAppearance appearance() const override { return appearance_value; }
  std::shared_ptr<PlatformDisplay> display() const override { return display_for_test; }
  Point<float> mouse_position() const override { return mouse; }
  Modifiers modifiers() const override { return held_modifiers; }
  bool capslock() const override { return capslock_on; }
  void set_input_handler(std::unique_ptr<PlatformInputHandler> handler) override;
  std::unique_ptr<PlatformInputHandler> take_input_handler() override;
  void activate() override { record("activate"); }
  bool is_active() const override { return active; }
  bool is_hovered() const override { return hovered; }
  void set_title(const std::string& title) override;
  void set_background_appearance(WindowBackgroundAppearance appearance) override;
  void minimize() override { record("minimize"); }
  void zoom() override;
  void toggle_fullscreen() override;
  bool is_fullscreen() const override { return fullscreen; }
  void on_request_frame(FrameCallback callback) override { frame_callback_ = std::move(callback); }
  void on_input(InputCallback callback) override { input_callback_ = std::move(callback); }
  void on_active_status_change(BoolCallback callback) override { active_callback_ = std::move(callback); }
  void on_hover_status_change(BoolCallback callback) override { hover_callback_ = std::move(callback); }
  void on_resize(ResizeCallback callback) override { resize_callback_ = std::move(callback); }
  void on_moved(VoidCallback callback) override { moved_callback_ = std::move(callback); }
  void on_should_close(CloseRequestCallback callback) override { should_close_callback_ = std::move(callback); }
  void on_close(VoidCallback callback) override { close_callback_ = std::move(callback); }
  void on_appearance_changed(VoidCallback callback) override { appearance_callback_ = std::move(callback); }
  void on_hit_test_window_control(HitTestCallback callback) override { hit_test_callback_ = std::move(callback); }
  // Kept like a Wayland window keeps it (the X11 one refuses).
  halvo::Status on_geometry_notification(GeometryCallback callback) override {
    geometry_callback_ = std::move(callback);
    return {};
  }
  void draw(const Scene& scene, const FrameContours* contours) override;
  void completed_frame() override { record("completed_frame"); }
  std::shared_ptr<PlatformAtlas> sprite_atlas() override { return atlas; }
  // Refuses like the Linux back ends unless `accept_input_context_reset`; an accepted request's
  // acknowledgement waits in `reset_acknowledgement` for the test to send or drop.
  halvo::Status reset_input_context(InputOwnerIdentity owner, ResetAcknowledgement acknowledge) override {
    if (!accept_input_context_reset) return PlatformWindow::reset_input_context(owner, std::move(acknowledge));
    reset_owners.push_back(owner);
    reset_acknowledgement = std::move(acknowledge);
    return {};
  }
  void request_decorations(WindowDecorations decorations) override;
  void show_window_menu(Point<float>) override { record("show_window_menu"); }
  void start_window_move() override { record("start_window_move"); }
  void start_window_resize(ResizeEdge) override { record("start_window_resize"); }
  Decorations window_decorations() const override { return decorations; }
  void set_app_id(const std::string& app_id) override;
  halvo::Status map_window() override;

  // --- scripting: each calls the stored callback like the back end's event loop would.
  std::optional<DispatchEventResult> simulate_input(const InputEvent& event);
  bool simulate_frame_request(RequestFrameOptions options = {});
  void simulate_resize(Size<float> size, float scale_factor);
  void simulate_active(bool is_active);
  void simulate_hover(bool is_hovered);
  bool simulate_close_request();
  void simulate_close();
  void simulate_appearance(WindowAppearance appearance);
  // Asks, as a back end drawing its own decorations would, which window-control area lies under
  // the pointer; none when no callback is stored.
  std::optional<WindowControlArea> simulate_hit_test_window_control() {
    return hit_test_callback_ ? hit_test_callback_() : std::nullopt;
  }
  PlatformInputHandler* input_handler() const { return input_handler_.get(); }
  void simulate_geometry_notification(GeometryNotification kind) {
    if (geometry_callback_) geometry_callback_(kind, 0);
  }

  AnyWindowHandle handle;
  std::vector<std::string> operations;
  std::shared_ptr<PlatformAtlas> atlas;  // from the platform's `window_atlas` at opening
  bool accept_input_context_reset = false;
  std::vector<InputOwnerIdentity> reset_owners;
  std::optional<ResetAcknowledgement> reset_acknowledgement;
  std::size_t draws = 0;
  std::optional<FrameContours> last_drawn_contours;  // what the last draw was handed
  Bounds<float> bounds{{0, 0}, {800, 600}};
  std::optional<Size<float>> minimum_size;
  float scale = 1.0f;
  WindowAppearance appearance_value = WindowAppearance::Light;
  Point<float> mouse;
  Modifiers held_modifiers;
  bool capslock_on = false;
  bool active = false;
  // The display the window reports; none unless a test sets one.
  std::shared_ptr<PlatformDisplay> display_for_test;
  bool hovered = false;
  bool maximized = false;
  bool fullscreen = false;
  std::optional<RawWindowHandle> raw_handle;
  Decorations decorations;
  std::string title;

 private:
  void record(std::string operation) { operations.push_back(std::move(operation)); }
  std::shared_ptr<std::vector<TestWindow*>> registry_;
  std::unique_ptr<PlatformInputHandler> input_handler_;
  FrameCallback frame_callback_;
  InputCallback input_callback_;
  BoolCallback active_callback_;
  BoolCallback hover_callback_;
  ResizeCallback resize_callback_;
  VoidCallback moved_callback_;
  CloseRequestCallback should_close_callback_;
  VoidCallback close_callback_;
  VoidCallback appearance_callback_;
  HitTestCallback hit_test_callback_;
  GeometryCallback geometry_callback_;
};

}  // namespace glaze::testing
