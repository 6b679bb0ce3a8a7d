#pragma once
// The Music Tools loopback service of the display helper: which view may reach the music API
// (one grant at a time, its token only in the page URL's fragment), the admission counters,
// and the HTTP/1.1 server on 127.0.0.1 through which the page controls the music provider.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/display/display_records.h"
#include "foundation/json/value.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "platform/display/wake.h"
#include "platform/records/music_records.h"

namespace halvo::display {
struct DisplayServiceState;
}

namespace halvo::music_tools {

using music::MusicFailure;
using music::MusicResult;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::size_t kControlAdmissions = 32;
inline constexpr std::size_t kLibraryAdmissions = 4;
inline constexpr double kMaxGrantAheadSeconds = 86'401;
inline constexpr std::size_t kMaxViewLabelBytes = 128;
inline constexpr std::string_view kCustodyUnavailable = "Music Tools capability custody is unavailable.";
inline constexpr std::string_view kNoOwner = "This Display service has no Music Tools capability owner.";
inline constexpr std::string_view kStopped = "Music Tools has stopped.";
inline constexpr std::string_view kUnbounded =
    "Music Tools needs the actual current view, provider session and bounded expiry.";
inline constexpr std::string_view kRegistrationMismatch =
    "The actual Display registration did not match the prepared Music Tools view.";

// One music action the page asks for. `kind` names it as the request table does: "status",
// "open", "play", "pause", "playpause", "next", "previous", "play-uri", "volume", "seek",
// "shuffle", "repeat", "search", "recent", "queue", "liked", "playlists", "playlist-tracks",
// "saved-status", "like", "unlike", "create-playlist", "video".
struct MusicToolsRequest {
  std::string kind;
  std::optional<std::string> id;
  std::optional<double> value;
  std::optional<std::string> uri;
  std::optional<std::string> query;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::vector<std::string> uris;
  bool library = false;   // served by the library class
  bool mutating = false;  // may change the player or the library
};

// The music subsystem's controller, shared by the server's workers; never two calls of one
// class at once. The reply is an object with a boolean "ok".
class MusicToolsProvider {
 public:
  virtual ~MusicToolsProvider() = default;
  virtual MusicResult<json::Value> execute(const MusicToolsRequest& request, const CancelFlag& cancel) = 0;
};

struct MusicToolsGrant {
  std::string view_id;
  std::string provider_session;
  std::string page_url;  // holds the token: never logged
  std::string token;
  std::string custody_instance;
  double expires_at = 0;
  std::string grant_id;
};

struct RegisteredRequest;

// Shared by the Display service, the accept thread and every connection worker.
class MusicToolsCustody {
 public:
  explicit MusicToolsCustody(std::uint16_t port);
  ~MusicToolsCustody();

  std::uint16_t port() const { return port_; }
  std::string origin() const;
  std::string expected_host() const;
  const std::string& instance_id() const { return instance_id_; }
  bool stopping() const { return stopping_.load(); }
  void stop() {
    stopping_.store(true);
    wake_.ring();
  }
  // The accept loop's doorbell: rung by the stop, a registered request and a worker's end.
  int wake_fd() {
    return wake_.fd([this] { return stopping(); });
  }
  void wake() { wake_.ring(); }
  void clear_wake() { wake_.clear(); }
  // True while admitted requests are watched: only then must the sweep run on a timer.
  bool watching();

  // The grant for a new music view, or the refusal's sentence.
  Result<MusicToolsGrant> prepare(std::string_view view_id, std::string_view provider_session, double now,
                                  double ttl_seconds) const;
  // After the view was registered; the old grant's requests are cancelled.
  MusicResult<void> install(const MusicToolsGrant& prepared, const display::DisplaySession& registered);
  // After every change of the current view: keeps the grant only for that view.
  MusicResult<void> revalidate(const std::optional<display::DisplaySession>& current,
                               std::string_view provider_session);
  MusicResult<void> clear_on_stop();

  // The current grant's id when `token` is its token and it has not expired.
  std::optional<std::string> admit_token(std::string_view token);
  bool grant_current(std::string_view grant_id);

  // Admission permits by class; false when the class is at its limit.
  bool take_permit(bool library);
  void drop_permit(bool library);

  // Registry of admitted requests: cancelled when their grant goes. `watch` is the connection's
  // duplicate from `watch_connection`. False when the registry is full or stopping.
  bool register_request(const std::string& key, const std::string& grant_id, CancelFlag cancel, UniqueFd watch);
  // Cancels the requests of another grant, past their deadline, or whose client has gone.
  void sweep();
  void unregister_request(const std::string& key);

  std::mutex control_provider;
  std::mutex library_provider;

 private:
  void clear_grant_locked();
  void expire_grant_locked(double now);

  std::string instance_id_;
  std::uint16_t port_;
  std::atomic<bool> stopping_{false};
  display::WakeFd wake_;
  std::atomic<std::size_t> control_admissions_{0};
  std::atomic<std::size_t> library_admissions_{0};
  std::mutex mutex_;
  std::optional<MusicToolsGrant> grant_;
  std::vector<std::unique_ptr<RegisteredRequest>> registry_;
};

// The Music Tools page's address: host 127.0.0.1, path "/spotify".
bool is_view_label(std::string_view text);
double unix_seconds_now();

// What serve needs: the custody, the provider, the bound loopback listener.
struct MusicToolsHandle {
  std::shared_ptr<MusicToolsCustody> custody;
  std::shared_ptr<MusicToolsProvider> provider;
  UniqueFd listener;
  // Admitted besides this process's own account (see ServeOptions::music_page_account).
  std::optional<uid_t> also_admitted_account;
};

// A non-blocking duplicate of an API connection, through which the sweep sees the client leave;
// refused with "HTTP connection cancellation custody is unavailable." (no duplicate) or
// "HTTP connection cancellation polling is unavailable." (not non-blocking).
Result<UniqueFd> watch_connection(int client);

// Binds 127.0.0.1 on a port the system chooses and makes the custody for it.
Result<MusicToolsHandle> bind_music_tools(std::shared_ptr<MusicToolsProvider> provider);

// Body of the accept thread; returns after the custody's stop or with the error that ended it.
Status serve(MusicToolsHandle handle);

// One HTTP exchange on a connected socket (the worker's body).
void serve_http_connection(UniqueFd socket, const std::shared_ptr<MusicToolsCustody>& custody,
                           const std::shared_ptr<MusicToolsProvider>& provider);

// The page's built-in assets by target; none for an unknown target.
struct StaticAsset {
  std::string_view content_type;
  std::string_view body;
};
std::optional<StaticAsset> static_asset(std::string_view target);

}  // namespace halvo::music_tools
