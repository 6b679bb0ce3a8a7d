#pragma once
// The music panel: the player, its search, recently played tracks and playlists, shown in the
// workspace's music mode. Every talk with a provider is a request checked and stamped with
// identities here on the main thread, run as a background job through the provider dispatcher
// and accepted back only while it still answers what the panel waits for. Two sessions share
// the model: the panel's own and the launcher's. Commands from controls, keys and the shell
// arrive as text (`route_music_command`) and are checked against what the user saw.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/music/music.h"
#include "glaze/app/context.h"
#include "glaze/elements/uniform_list.h"
#include "glaze/image/render_image.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/window.h"
#include "platform/music/provider_dispatch.h"
#include "platform/music_meter/meter.h"
#include "platform/music_artwork/fetch_artwork.h"
#include "ui/accessibility/atspi/platform_adapter.h"
#include "ui/input/text_input.h"
#include "ui/music/music_appearance.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "ui/workspace_view/aurora_tick.h"

namespace halvo::shapes {
class SourceContourCache;
}  // namespace halvo::shapes

namespace halvo::ui::music {

namespace hm = ::halvo::music;
struct MusicPanel;
using Cx = glaze::Context<MusicPanel>;
using Clock = std::chrono::steady_clock;

inline constexpr std::uint32_t kRequestPermits = 8;
inline constexpr std::size_t kRowLimit = 2000;
inline constexpr auto kSearchDebounce = std::chrono::milliseconds(250);
inline constexpr auto kShutdownBudget = std::chrono::seconds(8);
inline constexpr auto kStatusEvery = std::chrono::seconds(2);

inline constexpr std::string_view kClosing = "Music is closing.";
inline constexpr std::string_view kStillLoading = "Music is still loading its product adapters.";
inline constexpr std::string_view kWaitRequests = "Wait for the current music requests to finish.";
inline constexpr std::string_view kWaitAction = "Wait for the current music action to finish.";
inline constexpr std::string_view kNextPage = "Choose the next available music library page.";
inline constexpr std::string_view kCurrentPlaylist = "Choose the current playlist before loading more tracks.";
inline constexpr std::string_view kVisiblePlaylist = "Choose a visible provider playlist.";
inline constexpr std::string_view kRequestExhausted = "Music request identity is exhausted.";
inline constexpr std::string_view kPlaybackExhausted = "Music playback identity is exhausted.";
inline constexpr std::string_view kSessionExhausted = "Music session identity is exhausted.";
inline constexpr std::string_view kArtworkExhausted = "Music artwork identity is exhausted.";
inline constexpr std::string_view kMeterExhausted = "Music audio meter identity is exhausted.";
inline constexpr std::string_view kNoOutcome = "The music service failed. Check the player before repeating a playback action.";
inline constexpr std::string_view kRowLimitText =
    "This music library exceeds the current 2,000-row limit. The loaded rows were preserved.";
inline constexpr std::string_view kInFlightAtShutdown =
    "A music action is still in flight. Its delivery is uncertain; check the provider before repeating it.";
inline constexpr std::string_view kVolumeRefused = "The volume action is unavailable or outside 0 to 100.";
inline constexpr std::string_view kNoVolumeControl = "The provider does not expose a volume control.";
inline constexpr std::string_view kQueryNode = "music.query";
// A drawn control's action payloads begin with this (a focus action carries it alone), which
// tells the window's router that the control is the music panel's; the command follows.
inline constexpr std::string_view kControlAction = "music-control:";
inline constexpr std::string_view kControlGone = "This Music control is no longer shown.";
inline constexpr std::string_view kControlDisabled = "This Music control is not available now.";
inline constexpr std::string_view kControlUnsupported = "This Music control does not take that action.";

// The command of a drawn control's action payload (the payload itself when it is unmarked).
std::string_view control_command(std::string_view payload);
// The serif face of the workspace player's title, and what shows while it cannot be had.
inline constexpr std::string_view kSerifFamily = "DejaVu Serif";
inline constexpr std::string_view kSerifNotReady = "native serif font preparation has not completed";
inline constexpr std::string_view kQueryLabel = "Search songs, artists, albums";
inline constexpr std::string_view kVolumeNeedsNumber = "The volume action requires a finite numeric value.";

// A request's kind: a session has at most one request of each kind in flight.
enum class RequestKind : std::uint8_t { status = 0, action = 1, search = 2, tracks = 3, playlists = 4, playlist_tracks = 5 };
RequestKind request_kind(const hm::MusicRequest& request);
bool is_playback_action(const hm::MusicRequest& request);

// A shown error with the flag of the failure it came from: the flag goes with the error.
struct MusicError {
  std::string text;
  bool may_have_applied = false;
};

struct MusicPage {
  bool has_next = false;
  std::uint32_t next_offset = 0;
};

struct PendingRequest {
  hm::MusicRequest request;
  std::uint64_t session_id = 0, request_id = 0, playback_id = 0;
  hm::PlaybackProvider provider = hm::PlaybackProvider::spotify;
  RequestKind kind = RequestKind::status;
};

// The pending-request slot of a kind is its number.
constexpr std::uint8_t slot_of(RequestKind kind) { return static_cast<std::uint8_t>(kind); }
static_assert(slot_of(RequestKind::action) == hm::kActionSlot && slot_of(RequestKind::search) == hm::kSearchSlot &&
              slot_of(RequestKind::playlists) == hm::kPlaylistsSlot &&
              slot_of(RequestKind::playlist_tracks) == hm::kTracksSlot);

// One session's music state (its query, lists, open playlist and pending requests by slot, on
// which the music rules work) and what only the panel keeps beside it.
struct MusicSession : hm::MusicState {
  std::optional<hm::Snapshot> player;
  std::vector<hm::Playlist> playlists;
  std::optional<MusicError> player_error, tracks_error, playlists_error;
  MusicPage playlists_page, tracks_page;
  // Where the open playlist's next page starts (while `playlist_has_more`).
  std::uint32_t playlist_next_offset = 0;
  std::uint64_t session_id = 0, request_id = 0, playback_id = 0;
  // The identities each pending request's answer is matched by: one entry for each slot of
  // `pending`, no more (`forget_unpending` drops those whose request the rules removed).
  std::map<RequestKind, PendingRequest> in_flight;
  hm::PlaybackProvider provider = hm::PlaybackProvider::spotify;

  void forget_unpending() {
    std::erase_if(in_flight, [&](const auto& entry) { return !pending.contains(slot_of(entry.first)); });
  }
  void forget(RequestKind kind) {
    pending.erase(slot_of(kind));
    in_flight.erase(kind);
  }
};

// The provider call a job makes; tests put a stand-in in place of the dispatcher.
using Dispatcher = std::function<hm::MusicResult<hm::MusicReply>(const hm::MusicAdapters&, hm::PlaybackProvider,
                                                                 const hm::MusicRequest&, const std::atomic<bool>&)>;
// Builds the adapters at start from the private root; tests put theirs in place.
// `reconnect`: a connection was saved before but cannot be used now.
using AdapterFactory = std::function<hm::MusicAdapters(const std::string& private_root, bool& connected,
                                                       bool& reconnect, std::optional<std::string>& services_error)>;

struct MusicResultMessage {
  hm::MusicResult<hm::MusicReply> outcome;
  PendingRequest pending;
  std::uint8_t session = 0;  // 0 the panel's, 1 the launcher's
};

// What the panel asks of the workspace, which owns the mode and the presentation.
enum class MusicPanelRequest : std::uint8_t {
  OpenPlayer,     // the player in the workspace presentation
  Home,           // back to the command bar
  OpenLibrary,    // the library in the workspace presentation
  Resize,         // leave the compact form
  Connections,    // the Music window's connections (the workspace has nothing to do)
  MusicSettings,  // Settings at its Music section
  ListChanged,    // a list's rows changed (its observers redraw)
  MetadataChanged,  // the selected track's record (`metadata`) is no longer the one last announced
  QueryText,        // the search field's query changed; `text` is the query now
};
struct MusicPanelEvent {
  MusicPanelRequest request = MusicPanelRequest::OpenPlayer;
  std::string text;  // QueryText's query; empty for the others
};

// The record of the selected track that "Ask about this view" attaches: its identity (none when
// no track is selected; search text never counts as one), the provider as the record names it
// ("Spotify", "AppleMusic", "Soundcloud" or "Vlc") and the duration in seconds.
struct TrackMetadata {
  std::optional<std::string> uri;
  std::string_view provider;
  double duration = 0;
  friend bool operator==(const TrackMetadata&, const TrackMetadata&) = default;
};

enum class MusicView : std::uint8_t { player = 0, search = 1, recent = 2, library = 3 };

struct PendingSeek {
  std::string track;
  hm::PlaybackProvider provider = hm::PlaybackProvider::spotify;
  double target = 0;
};

// The painted track of a slider: its origin x and width, in window pixels.
struct SliderBounds {
  float x = 0, width = 0;
};
// The pointer's place on a slider's track in percent (0 to 100), or none when the pointer or the
// track cannot give one (a non-finite number or a width that is not a positive normal number).
std::optional<double> slider_percent(float pointer_x, SliderBounds track);

// The text without white space at either end.
inline std::string trim_query(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Straight RGBA pixels, rows top to bottom, as a one-frame image for the backdrop.
Result<std::shared_ptr<glaze::RenderImage>> artwork_image_from_pixels(std::uint32_t width, std::uint32_t height,
                                                                      const std::vector<std::uint8_t>& pixels);

// Closes the meter controller with the panel, so that its worker ends.
struct MeterHandle {
  std::shared_ptr<music_meter::LinuxMusicMeter> backend;
  std::shared_ptr<music_meter::MeterController> controller;
  std::optional<music_meter::MeterReceipt> receipt;
  MeterHandle() = default;
  MeterHandle(MeterHandle&&) = default;
  MeterHandle& operator=(MeterHandle&&) = default;
  ~MeterHandle() {
    if (controller) controller->close();
  }
};

struct MusicPanel {
  static MusicPanel create(std::string private_root, hm::PlaybackProvider provider, Cx& cx);

  // ---- sessions and requests
  void send_panel_request(hm::MusicRequest request, Cx& cx) { send_request(0, std::move(request), cx); }
  void send_launcher_request(hm::MusicRequest request, Cx& cx) { send_request(1, std::move(request), cx); }
  void send_request(std::uint8_t session, hm::MusicRequest request, Cx& cx);
  void refresh_panel(Cx& cx);
  // The music mode shown or left: the visible-mode work (services, polls, meter) starts or stops.
  void enter_mode(Cx& cx);
  void leave_mode(Cx& cx);
  // Whether music is shown in an expanded presentation; unchanged is no effect.
  void set_expanded(bool shown, Cx& cx);
  // Closes the transient popovers (the provider menu, the portal) a mode switch leaves behind.
  void reset_transients(Cx& cx);
  Result<bool> set_provider(hm::PlaybackProvider provider);
  void cancel_library_requests();
  bool is_action_in_flight() const;
  bool request_in_flight() const;
  const std::vector<hm::Track>& visible_rows() const;
  const std::vector<hm::Track>& browse_rows() const;
  const std::vector<hm::Track>& launcher_rows() const;
  void advance_list_generation(Cx& cx);
  // The periodic player poll, when it is due.
  bool status_poll_due(Clock::time_point now) const;
  void poll_status(Cx& cx);
  MusicSession& session(std::uint8_t which) { return which == 0 ? panel_session : launcher_session; }

  // The artwork of the playing track: at most one job at a time, its result accepted only while
  // it still answers what plays.
  void request_artwork(Cx& cx);
  void reset_artwork();
  // Brings the audio meter in line with what the panel shows and plays.
  void sync_meter();
  music_meter::MeterIntent meter_intent() const;
  // The periodic work while shown (player poll, aurora frames, position redraws).
  void tick(Cx& cx);
  void start_tick(Cx& cx);

  // ---- jobs and results
  void drain_music_results(Cx& cx);
  void run_deadlines(Cx& cx);
  void arm_deadlines(Cx& cx);

  // ---- start and shutdown
  void start_music_services(Cx& cx);
  void shutdown(std::function<void(std::optional<std::string>)> done, Cx& cx);
  // The shutdown's first steps (requests refused from now on, the library requests cancelled,
  // the meter's final inactive intent posted) and its check, which blocks until every action
  // in flight and the meter's cleanup have settled (8 s at most): the failure lists what stays
  // unconfirmed. The application's quit runs the check on a thread of its own.
  std::function<std::optional<std::string>()> begin_shutdown(Cx& cx);
  void reopen_panel(Cx& cx);

  // ---- appearance
  std::optional<std::string> change_appearance(hm::MusicAppearance next, Cx& cx);

  // ---- commands
  std::optional<std::string> route_music_command(std::string_view command, glaze::Window* window, Cx& cx);
  std::optional<std::string> run_progress_action(std::string_view command, double seconds, bool allow_set, Cx& cx);
  std::optional<std::string> seek_to(double seconds, Cx& cx);
  std::optional<std::string> set_volume(double value, Cx& cx);
  // What assistive technology asked of a control with values (the volume, the progress
  // controls) or of any other panel control: `kind` is the request's action, `value` its number.
  std::optional<std::string> perform_value_action(std::string_view id, semantic::ActionKind kind,
                                                  std::optional<double> value, Cx& cx);
  // A request from assistive technology on the control drawn under `id` in the last captured
  // frame: focus moves to it, a press or a value action runs the command drawn for that action.
  // A control no longer drawn, or drawn disabled, is refused.
  std::optional<std::string> perform_control_accessibility_action(std::string_view id,
                                                                  const accessibility::ActionRequest& request,
                                                                  glaze::Window* window, Cx& cx);
  std::string progress_identity() const;
  double estimated_position() const;
  bool transport_available() const;
  bool is_searching() const;
  // The library in the sidebar, as the window's library event asks: search, the sheet and the
  // menus close and the playlists load when they are not there yet.
  void show_library(Cx& cx);
  // The search view, with the keys in its field; a query already typed searches at once.
  void focus_search(Cx& cx);
  // Shows the launcher's provider menu, whose rows route "launcher.provider.…".
  void open_provider_menu(Cx& cx);
  // The compact bar's launcher: closing its tray also closes the quick pick (true when either
  // was open); the bar's tray button opens the tray or closes what is open.
  bool close_tray(Cx& cx);
  void toggle_launcher_tray(Cx& cx);
  // The timeline takes seeks and the volume slider a value (the same rules draw them enabled).
  bool timeline_enabled() const;
  bool volume_known() const;
  // Pointer drags on the timeline and the volume slider, over the track as it was painted. A
  // seek drag starts only while the track drawn (`key_at_render`) still plays, follows the pointer
  // while that track plays and seeks on release only if it still does; a volume drag sets the
  // volume on release by the volume's own rule.
  void begin_seek_drag(const std::string& key_at_render, SliderBounds track, float x, Cx& cx);
  void move_seek_drag(SliderBounds track, float x, Cx& cx);
  void end_seek_drag(Cx& cx);
  void begin_volume_drag(SliderBounds track, float x, Cx& cx);
  void move_volume_drag(SliderBounds track, float x, Cx& cx);
  void end_volume_drag(Cx& cx);
  // Performs a command and keeps its refusal as the notice.
  void perform(std::string_view command, glaze::Window* window, Cx& cx);

  // The selected track's record, as it stands now (music_snapshot.cpp).
  TrackMetadata metadata() const;
  // Emits MetadataChanged when `metadata` differs from the record last announced; the panel
  // runs it after every update that notified, whatever changed the record.
  void announce_metadata(Cx& cx);
  std::optional<TrackMetadata> announced_metadata;

  // ---- reactions
  void on_query_changed(std::string_view text, Cx& cx);
  void on_query_submitted(glaze::Window* window, Cx& cx);
  std::optional<std::string> set_query_text(std::string_view text, Cx& cx);
  // Gives the query field its node "music.query" in the panel's semantic scene; the refusal's
  // text when the identity is refused.
  std::optional<std::string> bind_query_semantics(Cx& cx);
  // The motion the window asks for; a change restarts the animation clock and redraws.
  void set_reduce_motion(bool reduce, Cx& cx);
  void activate_row(std::size_t index, Cx& cx);
  // Enter in the player view: the compact form asks to be expanded; otherwise the query runs
  // when it is not blank, else the query field takes the focus.
  void submit_query(Cx& cx);
  void on_connection_done(Cx& cx);
  MusicView view() const;
  // The services are up: the start step handed its adapters over.
  bool ready() const { return adapters != nullptr; }
  // The error the panel shows, the first there is: a refused command; then what went wrong
  // starting the services once they are up, or reading the appearance while they start; then
  // the player status read.
  std::optional<std::string_view> current_error() const;
  // The mutation flag the shown texts are worded with: set once any job reported a failure
  // after which a change may have reached the player, and kept, so that no later text invites
  // repeating what may already have happened.
  bool mutation_flag() const { return mutation_may_have_applied; }
  // The aurora moves only while someone can see it move: an aurora backdrop with motion on, a
  // shown and ready panel whose motion is not reduced, a track playing, no search open and no
  // open sidebar or tray in front.
  bool aurora_motion_active() const;
  // The serif family the workspace player's title is drawn in, once the text system has it;
  // none while it has not (the player is not drawn half-styled).
  std::optional<std::string> native_serif_font(glaze::App& app);

  // The music pod's activity in the bar: for 6 s after the player's playback last changed (it
  // started, paused, stopped or moved to another track) while the compact launcher is shown,
  // connected, with a playback: `paused_or_stopped` or `playing` by the playback it changed to.
  enum class PodActivity : std::uint8_t { none, paused_or_stopped, playing };
  PodActivity pod_activity(Clock::time_point now) const;
  // The player answered with `after` where it had shown `before`: a change of its playback.
  void note_playback(const std::optional<hm::Snapshot>& before, const hm::Snapshot& after, Clock::time_point at);

  // ---- state
  std::string private_root;
  MusicSession panel_session, launcher_session;
  std::shared_ptr<const hm::MusicAdapters> adapters;
  Dispatcher dispatcher;
  AdapterFactory adapter_factory;
  std::shared_ptr<std::atomic<std::uint32_t>> request_permits = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::map<std::pair<std::uint8_t, RequestKind>, std::shared_ptr<std::atomic<bool>>> cancel_flags;
  std::vector<MusicResultMessage> results;
  std::optional<MusicError> notice;
  std::optional<Clock::time_point> status_requested_at, status_received_at;
  std::optional<Clock::time_point> search_deadline, launcher_search_deadline;
  // When the launcher last sent a search or a tracks read, and how long its answer took.
  std::optional<Clock::time_point> launcher_search_started_at;
  std::optional<Clock::duration> launcher_latency;
  bool visible = false, closing = false, panel_shown = false, launcher_music_shown = false;
  bool mutation_may_have_applied = false;
  // Set while the track rows of a list are being built (1), else 0.
  std::uint8_t row_build = 0;
  bool launcher_recent_pending = false, sidebar_open = false, window_layout = false, search_open = false;
  bool tray_open = false, portal_open = false, compact = false, provider_menu_open = false;
  std::uint8_t panel_focus = 0;
  std::optional<std::size_t> panel_selection, launcher_selection;
  std::uint64_t artwork_id = 0, meter_id = 0, list_generation = 0;
  Clock::time_point visual_epoch{};
  bool aurora_stale = false;
  // Aurora frames accepted for the current generations, for the state receipt.
  std::uint64_t aurora_frames = 0;
  // The backdrop images: the latest aurora frame and the current track's artwork.
  std::shared_ptr<glaze::RenderImage> aurora_frame, artwork_image;
  // The product wordmark, decoded when the panel is made (shared by every panel).
  std::shared_ptr<glaze::RenderImage> wordmark;
  // The built outline of the player's rounded ground, kept from frame to frame (made at the first).
  std::shared_ptr<shapes::SourceContourCache> ground_outlines;
  // The built outline the standalone layout's music shell lies on, kept the same way.
  std::shared_ptr<shapes::SourceContourCache> shell_outlines;
  // The controls of the standalone header take the theme's colours while it is built.
  bool themed_controls = false;
  // Motion is reduced by the desktop, the preferences or HALVO_GLAZE_REDUCE_MOTION.
  bool reduced_motion = false;
  bool tick_running = false;
  MeterHandle meter;
  std::shared_ptr<music_artwork::ArtworkWorker> artwork_worker;
  std::uint64_t artwork_request_id = 0;
  std::optional<music_artwork::ArtworkRequest> artwork_request;
  std::shared_ptr<const music_artwork::ArtworkResult> artwork_record;
  std::optional<std::string> artwork_error;
  std::shared_ptr<std::atomic<bool>> artwork_cancel;
  ::halvo::workspace_view::MusicTickState tick_state;
  bool connected = false;
  // When the player's playback last changed, and the pod's quiet flag: set when that change left
  // music playing (the pod then names the track instead of the pause).
  std::optional<Clock::time_point> last_playback_change;
  bool pod_quiet = false;
  bool reconnect = false;
  // When the launcher last asked for its quick pick, and last opened its tray: the launcher
  // shows the later of the two.
  std::optional<Clock::time_point> launcher_quick_pick_at, launcher_tray_at;
  std::optional<std::string> services_error;

  hm::MusicAppearance appearance;
  hm::AppearanceStore appearance_store;
  std::optional<std::string> appearance_error;
  bool appearance_sheet_open = false, appearance_saving = false, system_reduce_motion = false;

  std::optional<PendingSeek> pending_seek;
  std::optional<double> pending_volume;

  bool dark = true;
  std::uint8_t palette = 0;
  // The serif family, asked for once: the family, or none when the text system lacks it.
  std::optional<std::optional<std::string>> serif_family;
  float bounds_width = 0, bounds_height = 0;

  glaze::FocusHandle focus;
  std::map<std::string, glaze::FocusHandle> control_focus;
  // The window's semantic capture: while set, the music views draw their nodes into it.
  semantic::SemanticSceneHandle semantic_scene;
  std::optional<glaze::Entity<input::TextInput>> query_field;
  std::vector<glaze::Subscription> subscriptions;
  std::optional<glaze::Task<void>> start_task, deadline_task;
  bool services_started = false;
  // Flips on every focus request the window has not taken yet; the render hands it over.
  std::optional<glaze::FocusId> wanted_focus;
  // Scrolls the track list of the search and browse views; the arrow keys bring the selected
  // row into view through it.
  glaze::UniformListScrollHandle list_scroll;

  glaze::FocusHandle focus_for(const std::string& identity, Cx& cx);
  // The application's clock, so that deadlines and timers agree.
  std::shared_ptr<glaze::PlatformDispatcher> clock;
  Clock::time_point now() const { return clock ? clock->now() : Clock::now(); }

 private:
  explicit MusicPanel(glaze::FocusHandle f) : focus(std::move(f)) {}
  void start_job(std::uint8_t which, const PendingRequest& pending, std::shared_ptr<std::atomic<bool>> cancel, Cx& cx);
  void apply_result(MusicResultMessage message, bool& player_changed, Cx& cx);
  void close_search();
  // Leaves the open playlist: its rows, its paging and its page in flight go with it.
  void leave_playlist();
  // The panel's request of `kind` in flight is cancelled and forgotten: its answer will be dropped.
  void drop_request(RequestKind kind);
  std::optional<std::string> route_tray_or_sidebar(bool tray, Cx& cx);
  std::optional<std::string> play_command(std::string_view rest, int which, Cx& cx);
  void focus_panel(Cx&) { wanted_focus = focus.id(); }
};

}  // namespace halvo::ui::music
