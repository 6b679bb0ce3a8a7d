#pragma once
// The standalone Music window (`halvo-glaze --music-player`): one window holding the same Music
// panel as the workspace's music mode, in its standalone layout, or the "Connect Spotify" view
// while the user connects the music service. Quitting ends the application and waits, within the
// shutdown's deadline, for the panel's requests and the sign-in to end.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/window/window.h"
#include "platform/animation_preference/animation_preference.h"
#include "runtime/roles/start_options.h"
#include "ui/accessibility/accessibility_registry.h"
#include "ui/music/music_panel.h"
#include "ui/music_connection/music_connection.h"
#include "ui/source_shapes/source_contour_cache.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "ui/workspace/startup_receipt.h"
#include "ui/workspace_view/native_actions.h"

namespace halvo::ui::music_app {

inline constexpr std::string_view kTitle = "Halvo Music";
inline constexpr std::string_view kWindowNode = "music.window";
inline constexpr float kPortraitWidth = 400, kWideWidth = 824, kWindowHeight = 620;
inline constexpr float kMinimumWidth = 320, kMinimumHeight = 480;
inline constexpr std::string_view kDefaultStateFolder = "Halvo Music Development";
inline constexpr std::string_view kDragNotice = "Drag a window edge to change the player layout.";
inline constexpr std::string_view kNotReadyToResize = "The player window is not ready to resize.";
inline constexpr std::string_view kMinimumSizeFailed = "Music minimum window size could not be set: ";
inline constexpr std::string_view kAuthorizationClosing = "Spotify authorization is still closing.";
inline constexpr auto kConnectionCloseBudget = std::chrono::seconds(8);
inline constexpr auto kLayoutNoticeFor = std::chrono::seconds(5);
inline constexpr std::size_t kAccessibilityRequests = 64;
inline constexpr std::string_view kNotMusicAction = "This action does not belong to Music.";
inline constexpr std::string_view kConnectionClosed = "The Spotify connection view is closed.";
inline constexpr std::string_view kNoFocusHandle = "Music control has no focus handle.";
inline constexpr std::string_view kControlGone = "This Music control is no longer shown.";
inline constexpr std::string_view kPreferenceUnavailable =
    "Desktop animation preference is unavailable. Music is using your saved motion preference.";

// Runs the application with the Music window on the calling thread until it has quit.
Status launch_music_window(const runtime::MusicWindowOptions& options);

// Waits on the background executor until the connection's callback listener has stopped, at most
// 8 seconds; the cancel flag is raised first. Completes with the failure text, if any.
glaze::Task<std::optional<std::string>> close_connection(music_connection::MusicConnection& connection, glaze::App& app);

// What the desktop's animation preference said last.
enum class DesktopMotion : std::uint8_t { undetermined, reduce, full };

// The window's place in the accessibility registry; dropping it withdraws the window's tree.
struct WindowAccessibility {
  std::optional<accessibility::AccessibilityInitializer> initializer;
  std::optional<accessibility::WindowKey> key;
  bool active = false;
  accessibility::WindowPublication publication;
  WindowAccessibility() = default;
  WindowAccessibility(WindowAccessibility&& other) noexcept;
  WindowAccessibility& operator=(WindowAccessibility&&) = delete;
  ~WindowAccessibility() { detach(); }
  void detach();
};

struct MusicWindow {
  glaze::Entity<music::MusicPanel> panel;
  std::optional<glaze::Entity<music_connection::MusicConnection>> connection;
  std::optional<std::string> notice;
  std::optional<std::chrono::steady_clock::time_point> notice_deadline;
  std::string state_directory;
  bool closing = false;
  bool reduce_motion = false;
  std::optional<workspace::ReceiptCells> receipt;
  std::vector<glaze::Subscription> subscriptions;
  std::optional<glaze::WindowId> window_id;
  // What the window painted, as one tree for assistive technology: "music.window" at its root.
  semantic::SemanticSceneHandle scene;
  // The built outline of the connection view's music shell, kept from frame to frame.
  shapes::SourceContourCacheHandle shell_outlines = std::make_shared<shapes::SourceContourCache>();
  // Where the sign-in goes; the defaults are the music service's own.
  spotify::SignInSettings sign_in;

  glaze::AnyElement render(glaze::Window& window, glaze::Context<MusicWindow>& cx);
  void run_panel_command(std::string_view command, glaze::Window* window, glaze::Context<MusicWindow>& cx);
  void toggle_size(glaze::Window& window, glaze::Context<MusicWindow>& cx);
  // The panel's events: focus, library, layout, connection and preferences requests.
  void on_panel_event(music::MusicPanelRequest request, glaze::Context<MusicWindow>& cx);
  void open_connection(glaze::Window* window, glaze::Context<MusicWindow>& cx);
  void close_connection_view(bool connected, glaze::Context<MusicWindow>& cx);
  // Ctrl+Q, the Quit menu and the window's close request: the panel begins closing and the
  // application ends, which runs `on_quit`.
  void quit(glaze::Context<MusicWindow>& cx);
  // The application's quit callback: stops the preference watcher, withdraws the window from
  // assistive technology, cancels the sign-in and shuts the panel down; the quit waits for both.
  glaze::Future<void> on_quit(glaze::Context<MusicWindow>& cx);

  // ---- between frames
  // The desktop animation preference, kept up to date by its watcher thread.
  std::shared_ptr<animation_preference::Watcher> preference;
  std::optional<std::string> animation_failure;
  // The native minimum size is set once, the first time the pending work runs on screen.
  bool minimum_size_asked = false;
  DesktopMotion desktop_motion = DesktopMotion::undetermined;
  // Signalled by the preference watcher, by assistive technology and after each frame.
  workspace_view::AccessibilityWake wake;
  std::optional<glaze::Task<void>> task;
  std::shared_ptr<WindowAccessibility> accessibility = std::make_shared<WindowAccessibility>();
  std::optional<std::string> last_accessibility_message;
  bool semantics_failed = false;

  // The loop that runs `process_pending` whenever it is woken or the notice's time is up.
  void start_wake_loop(glaze::Context<MusicWindow>& cx);
  void process_pending(glaze::Window& window, glaze::Context<MusicWindow>& cx);
  void apply_reduce_motion(glaze::Context<MusicWindow>& cx);
  // Hands the latest painted tree to assistive technology; false when there was none newer.
  bool publish_semantics(glaze::Window& window, glaze::Context<MusicWindow>& cx);
  // One request of assistive technology, resolved against the tree it was made on; the
  // failure text, if any.
  std::optional<std::string> handle_request(const accessibility::ActionRequest& request,
                                            const semantic::CapturedTree& captured, glaze::Window& window,
                                            glaze::Context<MusicWindow>& cx);
  // The attachment made while the window is built, bound once it is shown.
  void attach_accessibility(glaze::Window& window);
  void bind_accessibility(glaze::Window& window);
  void stop_watching_preference();
};

}  // namespace halvo::ui::music_app
