#pragma once
// Connecting Spotify once through the user's browser: an authorization-code grant with PKCE
// whose redirect is caught by a short-lived listener on 127.0.0.1, the code exchanged for
// tokens, the scopes and the account checked, and only then the connection saved. Blocking;
// runs on a background worker and polls every 20 ms so a raised cancel flag is seen at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/spotify/spotify_client.h"

namespace halvo::spotify {

inline constexpr std::string_view kSignInScopes =
    "user-library-read user-library-modify playlist-read-private playlist-modify-private user-read-playback-state "
    "user-read-recently-played";
inline constexpr std::chrono::milliseconds kSignInPass{20};
inline constexpr std::chrono::seconds kBrowserWait{5};
inline constexpr std::size_t kMaxPendingCallbacks = 8;
inline constexpr std::chrono::seconds kPendingCallbackLife{5};
inline constexpr std::size_t kCallbackReadBytes = 4096;
inline constexpr std::size_t kMaxCallbackHeadBytes = 16384;

struct SignInSettings {
  SpotifyConfiguration client;
  // The page the browser opens; the token endpoint is the client's accounts base.
  std::string authorization_base = "https://accounts.spotify.com/";
  std::uint16_t callback_port = kCallbackPort;
  std::chrono::seconds callback_wait = kCallbackWait;
  std::string browser = "xdg-open";
};

// The sign-in as the environment places it: the service of `configured_spotify`, with
// HALVO_SPOTIFY_AUTHORIZATION_BASE (an https address ending in "/"), HALVO_SPOTIFY_CALLBACK_PORT
// and HALVO_SPOTIFY_BROWSER (the program that opens the page) when set.
SignInSettings configured_sign_in();

// Lowers the shared in-flight flag when the attempt ends, on every path.
class InFlightGuard {
 public:
  explicit InFlightGuard(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  ~InFlightGuard() {
    if (flag_) flag_->store(false);
  }
  InFlightGuard(const InFlightGuard&) = delete;
  InFlightGuard& operator=(const InFlightGuard&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

MusicResult<void> connect_in_background(std::string private_directory, std::string client_id,
                                        std::shared_ptr<std::atomic<bool>> in_flight,
                                        std::shared_ptr<std::atomic<bool>> cancel, const SignInSettings& settings = {});

}  // namespace halvo::spotify
