#pragma once
// The Music window's "Connect Spotify" view: two actions, one sign-in attempt at a time on a
// background worker, one status sentence, and a `ConnectionDone` event when the view is done.
// Dropping the view cancels a running attempt; its result is then discarded.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/context.h"
#include "glaze/keymap/focus.h"
#include "platform/spotify/sign_in.h"

namespace halvo::ui::music_connection {

// The music service's public client identifier, as built in.
inline constexpr std::string_view kClientConfiguration = "{\n  \"clientID\": \"7d0c58e1b94f2a36c18e07b5d93a64f2\"\n}\n";

struct ConnectionDone {
  bool connected = false;
};

struct MusicConnection {
  std::string private_directory;
  std::string client_identifier;  // empty when the built-in configuration could not be read
  std::optional<std::string> status;
  glaze::FocusHandle connect_focus;
  glaze::FocusHandle back_focus;
  std::shared_ptr<void> window_handle;  // the Music window's, for its rendering only
  // The main-thread continuation of the running attempt is pending. It is detached rather than
  // held, since it clears this itself when the attempt's result arrives.
  bool connection_pending = false;
  std::shared_ptr<std::atomic<bool>> in_flight = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancel;
  bool dark_window = false;
  bool dark_text = false;
  bool cancelling = false;
  spotify::SignInSettings sign_in;

  MusicConnection(glaze::FocusHandle connect, glaze::FocusHandle back)
      : connect_focus(std::move(connect)), back_focus(std::move(back)) {}
  MusicConnection(MusicConnection&&) = default;
  ~MusicConnection() {
    if (cancel) cancel->store(true);
  }
};

// The client identifier of a configuration text; empty when it does not parse or lacks one.
std::string client_identifier_of(std::string_view configuration);

glaze::Entity<MusicConnection> new_music_connection(glaze::App& app, std::string private_directory,
                                                    std::shared_ptr<void> window_handle, bool dark_appearance,
                                                    spotify::SignInSettings sign_in = {},
                                                    std::string_view configuration = kClientConfiguration);

// "music.connection.connect" or "music.connection.back"; a failure text for anything else.
std::optional<std::string> perform_action(MusicConnection& view, std::string_view action,
                                          glaze::Context<MusicConnection>& cx);

}  // namespace halvo::ui::music_connection
