/*
 * Stands in for the desktop in framework tests: calls from the framework are recorded or answered
 * from values the test has set, and the simulate functions invoke the callbacks the framework
 * stored. The run loop drives the dispatcher's queues and virtual clock on the calling thread
 * until a quit flag is set. The platform and its windows share one list of window pointers, which
 * a window joins on construction and blanks on destruction. Simulated state changes are stored
 * before the callback runs, so the callback can read the new value.
 */
#include "testing/glaze/test_platform.h"

#include <fmt/format.h>

#include <algorithm>

#include "glaze/app/executor.h"
#include "glaze/platform/fatal.h"

namespace glaze::testing {

TestPlatform::TestPlatform()
    : dispatcher_(std::make_shared<TestDispatcher>()), windows_(std::make_shared<std::vector<TestWindow*>>()) {}

TestPlatform::~TestPlatform() = default;

BackgroundExecutor TestPlatform::background_executor() { return BackgroundExecutor(dispatcher_); }
ForegroundExecutor TestPlatform::foreground_executor() { return ForegroundExecutor(dispatcher_); }

void TestPlatform::run(LaunchCallback on_launch) {
  // The flag is not cleared when the loop ends, so a second call stops the process even after a
  // finished run.
  if (running_) fatal("the test platform's run loop was started twice");
  running_ = true;
  on_launch();
  while (!stop_) {
    // The quit flag is looked at between drains, not between runnables: work already queued when
    // quit is called still runs before the loop ends.
    if (dispatcher_->run_until_parked()) continue;
    if (stop_) break;
    // Time moves only once both queues are empty, so a timer cannot overtake work that is ready
    // now.
    if (dispatcher_->advance_to_next_timer()) continue;
    fatal("the test platform's run loop has nothing left to run and quit was never called");
  }
  // Moving the callback into a local lets it run at most once, and lets it store a new quit
  // callback without replacing the function being executed.
  if (auto callback = std::move(quit_callback_)) {
    ++quit_callback_runs;
    callback();
  }
}

// Only raises the flag, so it returns to its caller normally. Two calls give two quit requests but
// still one run of the quit callback.
void TestPlatform::quit() {
  ++quit_requests;
  stop_ = true;
}

void TestPlatform::activate(bool ignoring_other_apps) {
  log.push_back(fmt::format("activate {}", ignoring_other_apps));
}

Task<halvo::Status> TestPlatform::screen_capture_sources() {
  return Task<halvo::Status>::ready(halvo::fail(kScreenCaptureUnsupported));
}

halvo::Result<std::unique_ptr<PlatformWindow>> TestPlatform::open_window(AnyWindowHandle handle,
                                                                         const WindowOptions& options) {
  if (open_window_failure_) {
    std::string message = std::move(*open_window_failure_);
    // Moving the message out leaves the optional engaged, so without the reset every later open
    // would fail too. One scripted failure affects one call.
    open_window_failure_.reset();
    return halvo::fail(std::move(message));
  }
  auto window = std::make_unique<TestWindow>(handle, options, windows_);
  window->atlas = window_atlas;
  return std::unique_ptr<PlatformWindow>(std::move(window));
}

Task<halvo::Status> TestPlatform::register_url_scheme(const std::string&) {
  return Task<halvo::Status>::ready(halvo::fail(kRegisterUrlSchemeUnimplemented));
}

Task<halvo::Result<std::optional<std::vector<std::filesystem::path>>>> TestPlatform::prompt_for_paths(
    PathPromptOptions options) {
  path_prompts.push_back(std::move(options));
  // With no scripted answer the result is a success holding no paths, which is distinct from an
  // error. The task is ready on return, so the prompt never waits.
  halvo::Result<std::optional<std::vector<std::filesystem::path>>> answer{std::nullopt};
  if (!path_answers.empty()) {
    answer = std::move(path_answers.front());
    path_answers.pop_front();
  }
  return Task<halvo::Result<std::optional<std::vector<std::filesystem::path>>>>::ready(std::move(answer));
}

Task<halvo::Result<std::optional<std::filesystem::path>>> TestPlatform::prompt_for_new_path(
    const std::filesystem::path& directory, const std::optional<std::string>& suggested_name) {
  new_path_prompts.emplace_back(directory, suggested_name);
  halvo::Result<std::optional<std::filesystem::path>> answer{std::nullopt};
  if (!new_path_answers.empty()) {
    answer = std::move(new_path_answers.front());
    new_path_answers.pop_front();
  }
  return Task<halvo::Result<std::optional<std::filesystem::path>>>::ready(std::move(answer));
}

void TestPlatform::set_menus(const std::vector<Menu>& menus, const Keymap*) { menus_ = menus; }

Task<halvo::Status> TestPlatform::write_credentials(const std::string& url, const std::string& username,
                                                    std::vector<std::uint8_t> password) {
  // Writing the same URL again replaces both the username and the password.
  credentials_[url] = Credentials{username, std::move(password)};
  return Task<halvo::Status>::ready(halvo::Status());
}

Task<halvo::Result<std::optional<Credentials>>> TestPlatform::read_credentials(const std::string& url) {
  std::optional<Credentials> found;
  // An unknown URL is not an error: the task succeeds with an empty optional.
  if (auto it = credentials_.find(url); it != credentials_.end()) found = it->second;
  return Task<halvo::Result<std::optional<Credentials>>>::ready(std::move(found));
}

Task<halvo::Status> TestPlatform::delete_credentials(const std::string& url) {
  credentials_.erase(url);
  return Task<halvo::Status>::ready(halvo::Status());
}

std::unique_ptr<PlatformKeyboardLayout> TestPlatform::keyboard_layout() {
  return std::make_unique<NamedKeyboardLayout>(layout_name_);
}

std::shared_ptr<PlatformKeyboardMapper> TestPlatform::keyboard_mapper() {
  return std::make_shared<PassThroughKeyboardMapper>();
}

void TestPlatform::simulate_keyboard_layout_change(std::string name) {
  layout_name_ = std::move(name);
  if (layout_callback_) layout_callback_();
}

bool TestPlatform::simulate_menu_action(const Action& action) {
  if (!menu_action_callback_) return false;
  menu_action_callback_(action);
  return true;
}

// An empty result means no callback is stored, which keeps that case apart from a callback that
// answered false.
std::optional<bool> TestPlatform::simulate_validate_menu_command(const Action& action) {
  if (!validate_callback_) return std::nullopt;
  return validate_callback_(action);
}

bool TestPlatform::simulate_will_open_menu() {
  if (!will_open_menu_callback_) return false;
  will_open_menu_callback_();
  return true;
}

bool TestPlatform::simulate_reopen() {
  if (!reopen_callback_) return false;
  reopen_callback_();
  return true;
}

// Returns a copy. A window destroyed afterwards becomes null in the shared list but not in a copy
// taken earlier, so fetch the list again before using its pointers.
std::vector<TestWindow*> TestPlatform::windows() const { return *windows_; }

// --- window

TestWindow::TestWindow(AnyWindowHandle window_handle, const WindowOptions& options,
                       std::shared_ptr<std::vector<TestWindow*>> registry)
    : handle(window_handle), registry_(std::move(registry)) {
  // Without requested bounds the window keeps its default 800 by 600 at the origin.
  if (options.bounds) bounds = *options.bounds;
  if (options.title) title = *options.title;
  minimum_size = options.minimum_size;
  registry_->push_back(this);
  record("open");
}

// The slot is nulled rather than erased so that later windows keep their index: opening A, B, C
// and destroying B leaves A, null, C. Shared ownership keeps the list alive even if the platform
// goes first.
TestWindow::~TestWindow() { std::replace(registry_->begin(), registry_->end(), this, static_cast<TestWindow*>(nullptr)); }

WindowBounds TestWindow::window_bounds() const {
  return WindowBounds{maximized ? WindowBounds::State::Maximized : WindowBounds::State::Windowed, bounds};
}

// Records the request without touching the bounds; the content size changes when the test answers
// with simulate_resize.
void TestWindow::resize(Size<float> size) { record(fmt::format("resize {}x{}", size.width, size.height)); }

halvo::Result<MinimumFrameSupport> TestWindow::apply_native_minimum_size(float width, float height) {
  record(fmt::format("minimum {}x{}", width, height));
  // Unlike a resize, this takes effect at once and is what observed_minimum_frame then reports.
  minimum_size = Size<float>{width, height};
  return MinimumFrameSupport::Applied;
}

void TestWindow::set_input_handler(std::unique_ptr<PlatformInputHandler> handler) {
  record("set_input_handler");
  input_handler_ = std::move(handler);
}

std::unique_ptr<PlatformInputHandler> TestWindow::take_input_handler() {
  record("take_input_handler");
  // Hands ownership to the caller and leaves none here, so input_handler returns null until a
  // handler is set again.
  return std::move(input_handler_);
}

void TestWindow::set_title(const std::string& new_title) {
  title = new_title;
  record("title " + new_title);
}

void TestWindow::set_background_appearance(WindowBackgroundAppearance appearance) {
  record(fmt::format("background {}", static_cast<int>(appearance)));
}

void TestWindow::zoom() {
  // Toggles, so a second zoom restores the windowed state. The bounds stay the same in both
  // states.
  maximized = !maximized;
  record("zoom");
}

void TestWindow::toggle_fullscreen() {
  fullscreen = !fullscreen;
  record("toggle_fullscreen");
}

void TestWindow::draw(const Scene&, const FrameContours* contours) {
  ++draws;
  // Copied so the test can inspect the contours after the call; a draw without contours clears
  // those of the previous one.
  last_drawn_contours = contours ? std::optional<FrameContours>(*contours) : std::nullopt;
  record("draw");
}

void TestWindow::request_decorations(WindowDecorations requested) {
  // Replaces only the kind; other decoration values set by the test stay.
  decorations.kind = requested;
  record(fmt::format("decorations {}", static_cast<int>(requested)));
}

void TestWindow::set_app_id(const std::string& app_id) { record("app_id " + app_id); }

halvo::Status TestWindow::map_window() {
  record("map");
  return {};
}

std::optional<DispatchEventResult> TestWindow::simulate_input(const InputEvent& event) {
  if (!input_callback_) return std::nullopt;
  return input_callback_(event);
}

bool TestWindow::simulate_frame_request(RequestFrameOptions options) {
  if (!frame_callback_) return false;
  frame_callback_(options);
  return true;
}

void TestWindow::simulate_resize(Size<float> size, float scale_factor) {
  bounds.size = size;
  scale = scale_factor;
  // The bounds keep the unscaled size while the callback gets the scaled one: 400 by 300 at scale
  // 2 stores 400 by 300 and reports 800 by 600.
  if (resize_callback_) resize_callback_(Size<float>{size.width * scale_factor, size.height * scale_factor}, scale_factor);
}

void TestWindow::simulate_active(bool is_active) {
  active = is_active;
  if (active_callback_) active_callback_(is_active);
}

void TestWindow::simulate_hover(bool is_hovered) {
  hovered = is_hovered;
  if (hover_callback_) hover_callback_(is_hovered);
}

// With no callback stored the close is allowed. This only asks; simulate_close is the separate
// step that reports the closing.
bool TestWindow::simulate_close_request() { return should_close_callback_ ? should_close_callback_() : true; }

void TestWindow::simulate_close() {
  if (close_callback_) close_callback_();
}

void TestWindow::simulate_appearance(WindowAppearance appearance) {
  // The callback takes no argument, so it can learn the new appearance only by reading it back
  // from the window.
  appearance_value = appearance;
  if (appearance_callback_) appearance_callback_();
}

}  // namespace glaze::testing
