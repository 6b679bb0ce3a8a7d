#pragma once
// The standalone Music window (`halvo-glaze --music-player`): one window holding the same Music
// panel as the workspace's music mode, in its standalone layout, or the "Connect Spotify" view
// while the user connects the music service. Closing waits for the panel's requests and the
// sign-in to end; a close that would cut one off is refused with a notice.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/window/window.h"
#include "runtime/roles/start_options.h"
#include "ui/music/music_panel.h"
#include "ui/music_connection/music_connection.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "ui/workspace/startup_receipt.h"

namespace halvo::ui::music_app {

inline constexpr std::string_view kTitle = "Halvo Music";
inline constexpr std::string_view kWindowNode = "music.window";
inline constexpr float kPortraitWidth = 400, kWideWidth = 824, kWindowHeight = 620;
inline constexpr float kMinimumWidth = 320, kMinimumHeight = 480;
inline constexpr std::string_view kDefaultStateFolder = "Halvo Music Development";
inline constexpr std::string_view kDragNotice = "Drag a window edge to change the player layout.";
inline constexpr std::string_view kNotReadyToResize = "The player window is not ready to resize.";
inline constexpr std::string_view kStillFinishing = "A Music action is still finishing.";
inline constexpr std::string_view kAuthorizationClosing = "Spotify authorization is still closing.";
inline constexpr auto kConnectionCloseBudget = std::chrono::seconds(8);

// Runs the application with the Music window on the calling thread until it has quit.
Status launch_music_window(const runtime::MusicWindowOptions& options);

// Waits on the background executor until the connection's callback listener has stopped, at most
// 8 seconds; the cancel flag is raised first. Completes with the failure text, if any.
glaze::Task<std::optional<std::string>> close_connection(music_connection::MusicConnection& connection, glaze::App& app);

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
  // Where the sign-in goes; the defaults are the music service's own.
  spotify::SignInSettings sign_in;

  glaze::AnyElement render(glaze::Window& window, glaze::Context<MusicWindow>& cx);
  void run_panel_command(std::string_view command, glaze::Window* window, glaze::Context<MusicWindow>& cx);
  void toggle_size(glaze::Window& window, glaze::Context<MusicWindow>& cx);
  void open_connection(glaze::Window* window, glaze::Context<MusicWindow>& cx);
  void close_connection_view(bool connected, glaze::Context<MusicWindow>& cx);
  // The close protocol: both shut down first; refused while anything is still running.
  void request_close(glaze::Context<MusicWindow>& cx);
};

}  // namespace halvo::ui::music_app
