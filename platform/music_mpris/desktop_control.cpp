/*
 * Runs one Spotify request over the session bus through the MPRIS player interface and returns a
 * snapshot of the player. run_desktop_control() finds the owner of the player's name, or for an
 * open request starts the player through the desktop portal, then reads and checks its state,
 * sends the change, and polls until the state confirms it. One Session carries the deadline,
 * cancel flag and mutation flag through all these steps; the mutation flag tells failures whether
 * a change may already have taken effect.
 */
#include "platform/music_mpris/desktop_control.h"

#include <gio/gio.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "domain/music/confirmation.h"
#include "platform/records/music_snapshot_record.h"
#include "foundation/url/url.h"
#include "foundation/uuid/uuid.h"

namespace halvo::mpris {
namespace {

using Clock = std::chrono::steady_clock;
using music::MusicRequest;
using music::music_failure;
using K = MusicRequest::Kind;

constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// One deleter for the GLib types used here. unique_ptr does not call it for a null pointer, so an
// absent value needs no special case.
struct Unref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
  void operator()(GVariant* v) const { g_variant_unref(v); }
  void operator()(GError* e) const { g_error_free(e); }
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// One call's session: its own main context pushed as the thread default, a private connection
// made on it, and the call's deadline.
class Session {
 public:
  // The context is pushed before the connection is made, so signals subscribed on this thread are
  // delivered when this context is iterated, not by some application main loop. The deadline
  // starts here and covers every later step together.
  Session(const std::atomic<bool>& cancel, std::atomic<bool>& mutation)
      : cancel_(cancel), mutation_(mutation), deadline_(Clock::now() + kCallLimit) {
    context_.reset(g_main_context_new());
    g_main_context_push_thread_default(context_.get());
  }
  ~Session() {
    // The connection goes first, then whatever it left queued is dispatched without blocking, and
    // the context is popped last. The pop must happen on the thread that pushed it, so a Session
    // has to live and die on one thread.
    connection_.reset();
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context_.get());
  }

  bool connect() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return g_error_free(error), false;
    // Opens a connection of its own instead of the shared bus connection. The message-bus flag
    // makes GLib register with the bus, which is what gives the connection a unique name.
    connection_.reset(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    g_free(address);
    if (!connection_) return g_error_free(error), false;
    // start_player() builds the portal's request path from this name, so a connection without one
    // is treated as unusable.
    const char* unique = g_dbus_connection_get_unique_name(connection_.get());
    return unique && *unique;
  }

  GDBusConnection* connection() const { return connection_.get(); }
  bool expired() const { return Clock::now() >= deadline_; }
  // Never below 1, because GDBus reads -1 as its default timeout, and a call made just after the
  // deadline would then wait far longer. With 2.5 ms left it gives 2; past the deadline it gives
  // 1.
  int remaining_ms() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return static_cast<int>(std::max<long long>(1, left));
  }
  MusicFailure timed_out() const { return MusicFailure::make(kTimedOut, mutation_.load()); }
  // Takes the mutation flag as it is now, so the same text yields a different failure before and
  // after set_mutation().
  MusicFailure failure(std::string_view text) const { return MusicFailure::make(text, mutation_.load()); }
  // An expired deadline wins over a raised cancel flag. may_have_applied comes from the caller,
  // which knows whether its step already sent something.
  std::optional<MusicFailure> cancelled(bool may_have_applied) const {
    if (expired()) return timed_out();
    return music::music_tools::cancelled_failure(cancel_.load(), may_have_applied);
  }
  void set_mutation() { mutation_ = true; }
  // Sleeps at most `interval`, within the call's deadline.
  void pause(std::chrono::milliseconds interval) const {
    auto until = std::min(Clock::now() + interval, deadline_);
    std::this_thread::sleep_until(until);
  }

  // A blocking call bounded by what is left of the call's time; none on a failed call.
  Owned<GVariant> call(const char* destination, const char* path, const char* interface, const char* method,
                       GVariant* arguments, const GVariantType* reply_type, bool* timed_out = nullptr) const {
    GError* error = nullptr;
    // Floating arguments are consumed by this call, so callers build them inline and do not free
    // them. The flag keeps the bus from launching the destination merely because it was asked
    // something. A null reply_type accepts any reply, which leaves the type check to the caller.
    GVariant* reply = g_dbus_connection_call_sync(connection_.get(), destination, path, interface, method, arguments,
                                                  reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, remaining_ms(),
                                                  nullptr, &error);
    if (!reply) {
      if (timed_out) *timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
      g_error_free(error);
    }
    return Owned<GVariant>(reply);
  }

  // Gives none both when the name has no owner and when the call itself failed, so callers check
  // expired() to tell a timeout from an absent player.
  std::optional<std::string> name_owner(const std::string& name) const {
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"));
    if (!reply) return std::nullopt;
    const char* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    // The "&s" format borrows the text from the reply, so it is copied before the reply is freed.
    return std::string(owner);
  }

  GMainContext* context() const { return context_.get(); }

 private:
  const std::atomic<bool>& cancel_;
  std::atomic<bool>& mutation_;
  Clock::time_point deadline_;
  Owned<GMainContext> context_;
  Owned<GDBusConnection> connection_;
};

std::optional<std::string> string_of(GVariant* value) {
  // Also takes object paths, because a track id may arrive as either type. Null is allowed so that
  // a missing dictionary key can be passed straight in.
  if (value && (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)))
    return std::string(g_variant_get_string(value, nullptr));
  return std::nullopt;
}

std::optional<std::int64_t> integer_of(GVariant* value) {
  if (!value) return std::nullopt;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) {
    // An unsigned value above the signed maximum is reported as none rather than wrapping to a
    // negative number.
    auto u = g_variant_get_uint64(value);
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  return std::nullopt;
}

std::optional<bool> bool_of(GVariant* value) {
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return g_variant_get_boolean(value) != FALSE;
  return std::nullopt;
}

Owned<GVariant> lookup(GVariant* dictionary, const char* key) {
  // No expected type is given, so a value of the wrong type is returned too and the caller has to
  // check it. The result is an owned reference, or null when the key is missing.
  return Owned<GVariant>(g_variant_lookup_value(dictionary, key, nullptr));
}

MusicResult<PlayerState> read_player_state(const Session& session, const std::string& owner) {
  // Addressed to the owner's unique name, not the well-known one, so later reads and changes reach
  // the same connection even if another program takes over the name.
  auto reply = session.call(owner.c_str(), kPlayerPath, "org.freedesktop.DBus.Properties", "GetAll",
                            g_variant_new("(s)", kPlayerInterface), nullptr);
  if (!reply) {
    if (session.expired()) return std::unexpected(session.timed_out());
    return std::unexpected(MusicFailure::not_applied("Spotify playback state could not be read."));
  }
  // The size is limited before any field is unpacked or copied.
  if (g_variant_get_size(reply.get()) > kMaxStateBytes)
    return std::unexpected(MusicFailure::not_applied("Spotify returned too much playback data."));
  // Must come before child 0 is taken: no reply type was passed to the call, so the shape is still
  // unknown.
  if (!g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(a{sv})")))
    return std::unexpected(MusicFailure::not_applied("Spotify returned invalid playback data."));
  Owned<GVariant> properties(g_variant_get_child_value(reply.get(), 0));
  PlayerState state;
  if (auto metadata = lookup(properties.get(), "Metadata");
      metadata && g_variant_is_of_type(metadata.get(), G_VARIANT_TYPE_VARDICT)) {
    if (auto artists = lookup(metadata.get(), "xesam:artist");
        artists && g_variant_is_of_type(artists.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
      std::string joined;
      gsize count = 0;
      const gchar** names = g_variant_get_strv(artists.get(), &count);
      // Two artists "A" and "B" become "A, B"; a present but empty list gives an empty string, not
      // none.
      for (gsize i = 0; i < count; ++i) joined += (i ? ", " : "") + std::string(names[i]);
      // Frees the array alone; the strings in it belong to the variant, which is why they are
      // copied in the loop first.
      g_free(names);
      state.artist = joined;
    }
    // The temporary from lookup() lives to the end of the statement, long enough for string_of()
    // to copy the text. A missing or wrongly typed field becomes none instead of failing the read.
    state.title = string_of(lookup(metadata.get(), "xesam:title").get());
    state.album = string_of(lookup(metadata.get(), "xesam:album").get());
    state.art_url = string_of(lookup(metadata.get(), "mpris:artUrl").get());
    state.url = string_of(lookup(metadata.get(), "xesam:url").get());
    state.track_id = string_of(lookup(metadata.get(), "mpris:trackid").get());
    // MPRIS uses this path to say that there is no current track. Clearing it makes allowed()
    // refuse a seek.
    if (state.track_id == kNoTrack) state.track_id.reset();
    state.length_us = integer_of(lookup(metadata.get(), "mpris:length").get());
  }
  state.playback_status = string_of(lookup(properties.get(), "PlaybackStatus").get());
  state.loop_status = string_of(lookup(properties.get(), "LoopStatus").get());
  state.position_us = integer_of(lookup(properties.get(), "Position").get());
  if (auto volume = lookup(properties.get(), "Volume"); volume && g_variant_is_of_type(volume.get(), G_VARIANT_TYPE_DOUBLE))
    state.volume = g_variant_get_double(volume.get());
  state.shuffle = bool_of(lookup(properties.get(), "Shuffle").get());
  // A capability that is missing or not a boolean counts as not granted.
  auto can = [&](const char* key) { return bool_of(lookup(properties.get(), key).get()).value_or(false); };
  state.can_control = can("CanControl");
  state.can_play = can("CanPlay");
  state.can_pause = can("CanPause");
  state.can_go_next = can("CanGoNext");
  state.can_go_previous = can("CanGoPrevious");
  state.can_seek = can("CanSeek");
  return state;
}

// Decides from the state just read whether the player offers the action. Volume, shuffle and
// repeat also need the property to be present, since a player without it has nothing to set or to
// confirm against.
bool allowed(const MusicRequest& request, const PlayerState& s) {
  switch (request.kind) {
    case K::control:
    case K::open: return true;
    case K::play: return s.can_control && s.can_play;
    case K::pause: return s.can_control && s.can_pause;
    // The toggle may go either way, so both capabilities are required.
    case K::play_pause: return s.can_control && s.can_pause && s.can_play;
    case K::next: return s.can_control && s.can_go_next;
    case K::previous: return s.can_control && s.can_go_previous;
    case K::play_track: return s.can_control;
    case K::volume: return s.can_control && s.volume.has_value();
    // SetPosition takes the track id as an argument, so a seek is impossible without one.
    case K::seek: return s.can_control && s.can_seek && s.track_id.has_value();
    case K::shuffle: return s.can_control && s.shuffle.has_value();
    case K::repeat: return s.can_control && s.loop_status.has_value();
    default: return false;
  }
}

// Rounds to the nearest microsecond, so 1.5 becomes 1500000.
std::int64_t microseconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  double value = std::round(seconds * 1'000'000.0);
  // Converting an out-of-range double to an integer is undefined, so both ends are clamped first.
  // As a double this literal is 2^63, one above the largest int64, hence the >= test.
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Sends the one call that belongs to the request. The caller has already raised the mutation flag,
// so failures built through the session say that the change may have been applied.
MusicResult<void> mutate(Session& session, const std::string& owner, const MusicRequest& request,
                         const PlayerState& state) {
  auto set_property = [&](const char* name, GVariant* value) {
    return session.call(owner.c_str(), kPlayerPath, "org.freedesktop.DBus.Properties", "Set",
                        g_variant_new("(ssv)", kPlayerInterface, name, value), nullptr);
  };
  auto player = [&](const char* method, GVariant* arguments = nullptr) {
    return session.call(owner.c_str(), kPlayerPath, kPlayerInterface, method, arguments, nullptr);
  };
  Owned<GVariant> reply;
  switch (request.kind) {
    case K::open:
      // Raise belongs to the root MPRIS interface, not to the player interface that the other
      // methods use.
      reply = session.call(owner.c_str(), kPlayerPath, "org.mpris.MediaPlayer2", "Raise", nullptr, nullptr);
      break;
    case K::play: reply = player("Play"); break;
    case K::pause: reply = player("Pause"); break;
    case K::play_pause: reply = player("PlayPause"); break;
    case K::next: reply = player("Next"); break;
    case K::previous: reply = player("Previous"); break;
    case K::play_track: reply = player("OpenUri", g_variant_new("(s)", request.text.c_str())); break;
    // Requests count volume from 0 to 100 and the player from 0 to 1, so 50 is sent as 0.5.
    case K::volume: reply = set_property("Volume", g_variant_new_double(request.number / 100.0)); break;
    case K::seek: {
      // string_of() also accepts plain strings, so the id may not be a valid path, and
      // g_variant_new() must not be given an invalid one for "o".
      if (!state.track_id || !g_variant_is_object_path(state.track_id->c_str()))
        return std::unexpected(session.failure("Spotify returned an invalid current track."));
      reply = player("SetPosition", g_variant_new("(ox)", state.track_id->c_str(), microseconds(request.number)));
      break;
    }
    case K::shuffle: reply = set_property("Shuffle", g_variant_new_boolean(request.flag)); break;
    // Switching repeat on picks "Playlist"; when reading back, snapshot_from_player() counts
    // "Track" as on as well.
    case K::repeat: reply = set_property("LoopStatus", g_variant_new_string(request.flag ? "Playlist" : "None")); break;
    default: return std::unexpected(MusicFailure::not_applied(kNoSuchControl));
  }
  // A lost reply does not prove that the player ignored the call; the snapshot polling that could
  // confirm it is not reached from here.
  if (!reply) {
    if (session.expired()) return std::unexpected(session.timed_out());
    return std::unexpected(session.failure(kActionFailed));
  }
  return {};
}

void on_portal_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
  auto* code = static_cast<std::optional<std::uint32_t>*>(data);
  // Stays 2 when the signal has an unexpected shape. Any nonzero code ends the wait in
  // start_player() as a failure, so a malformed answer does not pass for success.
  guint32 value = 2;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) g_variant_get(parameters, "(u@a{sv})", &value, nullptr);
  *code = value;
}

// The portal opens "spotify:"; then the player's name must get an owner within 4 seconds.
MusicResult<std::string> start_player(Session& session, const DesktopControlConfiguration& configuration) {
  // Nothing has been sent yet, so a cancellation here can still say that nothing was applied.
  if (auto cancelled = session.cancelled(false)) return std::unexpected(*cancelled);
  auto id = Uuid::random_v4();
  if (!id) return std::unexpected(MusicFailure::not_applied("Spotify could not be opened. Try again."));
  // The token becomes the last part of the object path, so it uses hexadecimal digits and
  // underscores alone; a UUID's usual hyphens are not allowed there.
  std::string token = "halvo_music_";
  for (auto byte : id->bytes()) token += fmt::format("{:02x}", byte);
  std::string sender = g_dbus_connection_get_unique_name(session.connection());
  // The portal derives the request path from the caller's unique name without the colon and with
  // dots as underscores: ":1.42" becomes "1_42".
  if (sender.starts_with(':')) sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
  if (!g_variant_is_object_path(path.c_str()))
    return std::unexpected(MusicFailure::not_applied("Spotify could not be opened. Try again."));
  std::optional<std::uint32_t> code;
  // Subscribing before the call is what the predictable path is for: a Response sent right after
  // the reply would otherwise be missed.
  guint subscription = g_dbus_connection_signal_subscribe(
      session.connection(), "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response",
      path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_portal_response, &code, nullptr);
  if (subscription == 0) return std::unexpected(MusicFailure::not_applied("Spotify could not be opened. Try again."));
  // Declared after code, so it unsubscribes before code goes out of scope and the callback is not
  // left with a dangling pointer on any of the returns below.
  struct Unsubscribe {
    GDBusConnection* connection;
    guint id;
    ~Unsubscribe() { g_dbus_connection_signal_unsubscribe(connection, id); }
  } unsubscribe{session.connection(), subscription};

  // Raised before the call, because the portal may act on it even if the reply is lost or late.
  session.set_mutation();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // Must be the same token as in the subscribed path, or the Response would arrive on another
  // path.
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  constexpr std::string_view kNoHandler =
      "The desktop could not open the Spotify URI handler. Install Spotify or open it directly.";
  auto reply = session.call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                            "org.freedesktop.portal.OpenURI", "OpenURI",
                            g_variant_new("(ssa{sv})", "", "spotify:", &options), nullptr);
  if (!reply) return std::unexpected(session.expired() ? session.timed_out() : session.failure(kNoHandler));
  while (!code) {
    if (session.expired()) return std::unexpected(session.timed_out());
    if (auto cancelled = session.cancelled(true)) return std::unexpected(*cancelled);
    // The callback runs inside this non-blocking iteration, on this thread, so code needs no lock.
    // Sleeping only when nothing was dispatched keeps the loop from spinning while the deadline
    // and the cancel flag are still checked.
    if (!g_main_context_iteration(session.context(), FALSE)) session.pause(std::chrono::milliseconds(10));
  }
  if (*code != 0) return std::unexpected(session.failure(kNoHandler));
  // The start limit runs from the portal's answer, so time the user spent in a portal dialog does
  // not count against it, though it does count against the session's deadline.
  auto deadline = Clock::now() + kStartLimit;
  while (true) {
    if (auto cancelled = session.cancelled(true)) return std::unexpected(*cancelled);
    // Looked up before the limit is tested, so the name is asked for at least once. The result is
    // the unique name that later calls are addressed to.
    if (auto owner = session.name_owner(configuration.player_name)) return *owner;
    if (Clock::now() >= deadline)
      return std::unexpected(session.failure(
          "Spotify has not exposed its Linux player yet. Check the desktop URI handler or open Spotify directly."));
    session.pause(kPollInterval);
  }
}

}  // namespace

// Turns the player's raw fields into the snapshot format. The playback status must be present and
// valid; other fields may be missing, but a loop status or volume that is present and invalid
// fails the whole snapshot.
MusicResult<music::Snapshot> snapshot_from_player(const PlayerState& state,
                                                  const DesktopControlConfiguration& configuration) {
  music::Snapshot s;
  s.ok = true;
  s.running = true;
  // The player spells the three states capitalised ("Playing"); the snapshot's reader takes
  // them in the snapshot's own lower-case spelling.
  const std::string_view status = state.playback_status ? std::string_view(*state.playback_status) : std::string_view();
  std::optional<music::PlaybackState> playback;
  // Requires a capital first letter, so "Playing" is read as "playing" while a player that sends
  // "playing" itself is refused.
  if (!status.empty() && status.front() >= 'A' && status.front() <= 'Z') {
    std::string name(status);
    name.front() = static_cast<char>(name.front() - 'A' + 'a');
    if (auto read = music::read_playback_state(name)) playback = *read;
  }
  if (!playback) return music_failure("Spotify returned an invalid playback state.");
  s.state = *playback;
  if (state.loop_status) {
    if (*state.loop_status == "None")
      s.repeat = false;
    else if (*state.loop_status == "Track" || *state.loop_status == "Playlist")
      s.repeat = true;
    else
      return music_failure("Spotify returned an invalid repeat state.");
  }
  s.title = state.title;
  s.artist = state.artist;
  s.album = state.album;
  s.artworkUrl = state.art_url;
  if (state.url) {
    // A track URI is kept as it is. Otherwise a web link is converted, provided it is https on the
    // configured host with no user name, password or port; anything else leaves spotifyUrl unset
    // without an error.
    if (music::parse_track_uri(*state.url)) {
      s.spotifyUrl = *state.url;
    } else if (auto url = Url::parse(*state.url); url && url->scheme == "https" &&
                                                   url->host == configuration.web_link_host && url->username.empty() &&
                                                   url->password.empty() && !url->port) {
      std::string path = url->pathname();
      if (path.starts_with("/track/")) {
        // Skips the seven characters of "/track/", so "/track/ID" gives "spotify:track:ID". The
        // result is parsed again because the rest of the path could hold more than an id.
        std::string uri = "spotify:track:" + path.substr(7);
        if (music::parse_track_uri(uri)) s.spotifyUrl = uri;
      }
    }
  }
  // The player counts in microseconds, so 215000000 becomes 215000 ms here, while the position
  // below becomes seconds.
  if (state.length_us) s.durationMs = static_cast<double>(*state.length_us) / 1000.0;
  if (state.position_us) s.positionSeconds = static_cast<double>(*state.position_us) / 1'000'000.0;
  if (state.volume) {
    // Tested before the cap, since std::min would let a negative value or NaN through.
    if (!std::isfinite(*state.volume) || *state.volume < 0.0) return music_failure("Spotify returned an invalid volume.");
    // Values above full volume are capped, so 1.2 reads as 100.
    s.volume = std::min(*state.volume, 1.0) * 100.0;
  }
  s.volumeAvailable = state.can_control && state.volume.has_value();
  s.shuffle = state.shuffle;
  s.shuffleAvailable = state.can_control && state.shuffle.has_value();
  s.repeatAvailable = state.can_control && state.loop_status.has_value();
  return s;
}

MusicResult<music::Snapshot> run_desktop_control(const MusicRequest& request, const std::atomic<bool>& cancel,
                                                 std::atomic<bool>& mutation,
                                                 const DesktopControlConfiguration& configuration) {
  // Open Apple Music (open_fixed_progress) and the library reads are not the player's.
  bool served = request.kind <= K::repeat && request.kind != K::open_fixed_progress;
  // Refused before a session is opened, so an unsupported kind causes no bus traffic.
  if (!served) return music_failure(kNoSuchControl);
  Session session(cancel, mutation);
  if (!session.connect()) return music_failure(kUnavailableSession);
  std::string owner;
  if (auto found = session.name_owner(configuration.player_name)) {
    owner = *found;
  } else if (request.kind == K::open) {
    // Opening is the one request that may start the player. It then continues like the others, so
    // a freshly started player also gets Raise and has to be confirmed.
    owner = HALVO_TRY(start_player(session, configuration));
  } else {
    // A timed-out lookup also yields no owner, and must not be reported as a player that is not
    // running.
    if (session.expired()) return std::unexpected(session.timed_out());
    return music_failure(kOpenSpotify);
  }
  PlayerState state = HALVO_TRY(read_player_state(session, owner));
  // Converted before anything is changed, so a player whose data cannot be understood, and so
  // could not confirm a change, is not sent one.
  music::Snapshot snapshot = HALVO_TRY(snapshot_from_player(state, configuration));
  // With a length of 180000000 a seek to 200 s is refused, because 200000000 is larger. An unknown
  // length skips this test and leaves the decision to the player.
  if (request.kind == K::seek && state.length_us &&
      request.number * 1'000'000.0 > static_cast<double>(*state.length_us))
    return music_failure(kOutsideTrack);
  if (!allowed(request, state)) return music_failure(kNoSuchControl);
  // A plain control request only wants the state, so it ends here with the mutation flag
  // untouched.
  if (request.kind == K::control) return snapshot;

  if (auto cancelled = session.cancelled(false)) return std::unexpected(*cancelled);
  // Raised before the call for the same reason as in start_player(): from here on a failure can no
  // longer promise that nothing happened.
  session.set_mutation();
  HALVO_TRY_STATUS(mutate(session, owner, request, state));

  auto deadline = Clock::now() + kConfirmLimit;
  std::string pending;
  while (true) {
    if (auto cancelled = session.cancelled(true)) return std::unexpected(*cancelled);
    // The player's reply to the call does not show that its state has changed, so the state is
    // read anew until it matches the request.
    auto fresh_state = read_player_state(session, owner);
    // The read reports its errors as not applied, which is no longer certain after the change was
    // sent; rewrapping keeps the text and attaches the current mutation flag.
    if (!fresh_state) return std::unexpected(session.failure(fresh_state.error().message));
    auto fresh = snapshot_from_player(*fresh_state, configuration);
    if (!fresh) return std::unexpected(session.failure(fresh.error().message));
    auto confirmed = music::confirm_response(request, music::MusicResponse(*fresh));
    if (!confirmed) {
      // Keeps the latest reason, which becomes the error text if the limit runs out.
      pending = confirmed.error().message;
    } else if (request.kind == K::seek && fresh->positionSeconds &&
               std::abs(*fresh->positionSeconds - request.number) > kSeekConfirmSeconds) {
      // The general check passed, but a seek must also land within kSeekConfirmSeconds of the
      // requested second. Without a reported position this test is skipped.
      pending = std::string(kPositionNotConfirmed);
    } else {
      return *fresh;
    }
    // Tested after a full attempt, so the state is examined at least once and pending has been
    // filled by then.
    if (Clock::now() >= deadline) return std::unexpected(MusicFailure::make(pending, true));
    session.pause(kPollInterval);
  }
}

}  // namespace halvo::mpris
