#include "ui/workspace/joins/music.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "domain/music/music.h"
#include "foundation/json/writer.h"
#include "glaze/elements/div.h"
#include "ui/music/music_launcher.h"
#include "ui/music/music_panel.h"
#include "ui/music/music_render.h"
#include "ui/music/music_snapshot.h"
#include "ui/music/presentable_message.h"
#include "ui/quit/quit_join.h"
#include "ui/retained_state/retained_state.h"
#include "ui/window_geometry/size_targets.h"
#include "ui/workspace/joins/music_retained.h"
#include "ui/workspace/mode_drafts.h"
#include "ui/input/field_directory.h"
#include "ui/settings/sections.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace/view_source.h"
#include "ui/workspace_view/state_receipt.h"
#include "ui/workspace_view/native_actions.h"
#include "ui/workspace_view/chrome.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace {
namespace m = ui::music;

bool music_on_screen(WorkspaceMode mode, std::uint8_t presentation) {
  return mode == WorkspaceMode::music && presentation >= kWorkspacePresentation;
}
}  // namespace

void MusicJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  // The panel comes back with the provider and the playlist it showed when the workspace last
  // closed.
  const auto& retained = ws.retained_state().music;
  music_ = cx.app().new_entity<m::MusicPanel>([&](glaze::Context<m::MusicPanel>& mcx) {
    auto panel = m::MusicPanel::create(ws.state_directory(), restored_provider(retained), mcx);
    restore_music_selection(panel.panel_session, retained);
    return panel;
  });
  // Its controls are published in the window's tree, where assistive technology presses them.
  // Its search field has its identity before the accessibility tree first sees it; without one it
  // is simply not published.
  const auto refused = music_->update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& mcx) {
    p.semantic_scene = ws.semantic_scene();
    return p.bind_query_semantics(mcx);
  });
  if (refused) fmt::print(stderr, "Music accessibility binding failed: {}\n", *refused);
  provider_mirror_ = std::string(music_->read(cx.app()).metadata().provider);
  ws.keep_subscription(cx.observe(*music_, [this](Workspace& ws_entity, const auto&, WorkspaceCx& wcx) {
    WorkspaceHost& ws = workspace_host(ws_entity);
    if (ws.mode() == WorkspaceMode::music) wcx.notify();
    // The compact window grows with what the panel shows below the bar, and shrinks back.
    const auto& p = music_->read(wcx.app());
    // The launcher's part decides: its tray, its quick pick, and its search with the rows found.
    CompactInputs now{p.tray_open, p.launcher_recent_pending, p.launcher_session.query, p.launcher_rows().size()};
    if (now == compact_) return;
    compact_ = std::move(now);
    if (ws.mode() == WorkspaceMode::music && ws.presentation() < kWorkspacePresentation) ws.fit_window(wcx);
  }));
  // What the panel cannot do itself: change the workspace's mode and presentation. The join
  // lives as long as the workspace that holds the subscription.
  ws.keep_subscription(cx.subscribe<m::MusicPanelEvent>(
      *music_, [this](Workspace& ws_entity, const glaze::Entity<m::MusicPanel>&, const m::MusicPanelEvent& event, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        if (ws.closing()) return;
        using enum m::MusicPanelRequest;
        switch (event.request) {
          case OpenPlayer: return ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, wcx);
          case Home: return ws.set_mode(WorkspaceMode::music, kCommandBarPresentation, wcx);
          case OpenLibrary:
            ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, wcx);
            music_->update(wcx.app(), [](m::MusicPanel& p, glaze::Context<m::MusicPanel>& mcx) { p.show_library(mcx); });
            return;
          case Resize:
            // Leaving the compact form: the same step as the "size" verb, which shows the workspace.
            if (ws.mode() == WorkspaceMode::music) (void)ws.route_shell_action("size", wcx);
            else ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, wcx);
            return;
          case MusicSettings: return ws.open_settings_at(ui::settings::Section::music, wcx);
          case MetadataChanged: return metadata_changed(ws, wcx);
          case QueryText: return mirror_query(ws, event.text, wcx);
          case Connections:  // the Music window's own
          case ListChanged: return;  // redrawn through the observer
        }
      }));
}

void MusicJoin::metadata_changed(WorkspaceHost& ws, WorkspaceCx& cx) {
  // The workspace follows the provider, not the track: a new track of the same provider
  // changes nothing here.
  const std::string_view provider = music_->read(cx.app()).metadata().provider;
  if (provider_mirror_ == provider) return;
  provider_mirror_ = std::string(provider);
  cx.notify();
  if (ws.mode() == WorkspaceMode::music) ws.fit_window(cx);
}

void MusicJoin::mirror_query(WorkspaceHost& ws, const std::string& text, WorkspaceCx& cx) {
  // The query typed in the panel's search field is the music destination's draft, and the
  // composer shows it, so the bar and the field search for the same thing.
  if (Draft* draft = ws.composer_draft(WorkspaceMode::music); draft && draft->text != text) {
    route_mode_draft(*draft, WorkspaceMode::music, text);
    ws.schedule_draft_save(cx);
  }
  if (ws.composer(WorkspaceMode::music).read(cx.app()).text() != text)
    (void)ws.set_composer_draft(ws.composer_target(WorkspaceMode::music, cx.app()), text, text.size(), text.size(), cx);
  cx.notify();
  if (ws.mode() == WorkspaceMode::music) ws.fit_window(cx);
}

void MusicJoin::fill_sizing(const WorkspaceHost& ws, window_geometry::SizingView& view) const {
  if (ws.mode() != WorkspaceMode::music) return;
  view.music_tray_open = compact_.tray_open;
  view.music_second_flag = compact_.menu_open;
  view.music_search_text = compact_.search_text;
  view.music_results = compact_.results;
}

void MusicJoin::present(WorkspaceHost& ws, const workspace_view::ViewState&, WorkspaceCx& cx) {
  if (!music_) return;
  const bool shown = music_on_screen(ws.mode(), ws.presentation()) && !ws.closing();
  // Below the compact bar the panel draws its compact form: the small player, no sidebar or
  // tray; opening either asks the workspace to leave the bar first.
  const bool compact = ws.mode() == WorkspaceMode::music && ws.presentation() < kWorkspacePresentation;
  // The panel stays active in the compact bar too, where its launcher's requests run; the
  // player itself is shown only in the work presentations.
  const bool active = ws.mode() == WorkspaceMode::music && !ws.closing();
  music_->update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& mcx) {
    if (p.compact != compact) {
      p.compact = compact;
      mcx.notify();
    }
    if (shown == p.panel_shown && active == p.visible) return;
    if (!active) {
      p.set_expanded(false, mcx);
      p.leave_mode(mcx);
    } else if (!p.visible) {
      // Activating refreshes what is shown: the player, or the launcher's pending recent list.
      p.panel_shown = shown;
      p.enter_mode(mcx);
    } else {
      p.set_expanded(shown, mcx);
    }
  });
  if (!shown) return;
  // The player poll, the aurora and the position redraws follow the music tick while the panel
  // is on screen; the panel's loop ends by itself once it is hidden.
  music_->update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& mcx) { p.start_tick(mcx); });
}

void MusicJoin::reset_transients(WorkspaceCx& cx) {
  if (music_) music_->update(cx.app(), [](m::MusicPanel& p, glaze::Context<m::MusicPanel>& mcx) { p.reset_transients(mcx); });
}

void MusicJoin::tray(workspace_view::ViewState& view, const glaze::App& app) const {
  view.tray_status_kind = 0;
  if (!music_) return;
  const auto& panel = music_->read(app);
  switch (panel.pod_activity(panel.now())) {
    case m::MusicPanel::PodActivity::none: return;
    case m::MusicPanel::PodActivity::paused_or_stopped:
      view.tray_status = "Music paused or stopped";
      return;
    case m::MusicPanel::PodActivity::playing:
      view.tray_status = workspace_view::music_tray_status(panel.panel_session.player->title.value_or(""));
      view.tray_status_kind = 1;
      return;
  }
}

std::optional<SurfaceDraw> MusicJoin::render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!music_ || ws.mode() != WorkspaceMode::music) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  music_->update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& mcx) {
    p.dark = dark;
    p.palette = palette;
    out = m::render_music_panel(p, window, mcx);
  });
  return SurfaceDraw{std::move(out), true};
}

void MusicJoin::present_compact(WorkspaceHost& ws, workspace_view::ViewContent& content, WorkspaceCx& cx) {
  if (!music_ || ws.mode() != WorkspaceMode::music || ws.presentation() >= kWorkspacePresentation || ws.join_over_view() ||
      content.panel)
    return;
  const auto [dark, palette] = ws.appearance();
  music_->update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& mcx) {
    const auto part = m::launcher_part(p);
    if (part == m::LauncherPart::none) return;
    p.dark = dark;
    p.palette = palette;
    content.panel = m::render_launcher(p, mcx);
    content.panel_above_bar = part == m::LauncherPart::tray;
  });
}

bool MusicJoin::close_bar_tray(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!music_ || ws.mode() != WorkspaceMode::music || ws.presentation() >= kWorkspacePresentation || ws.join_over_view())
    return false;
  if (!music_->update(cx.app(), [](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) { return p.close_tray(pcx); }))
    return false;
  ws.fit_window(cx);
  return true;
}

bool MusicJoin::player_back(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!music_ || !music_on_screen(ws.mode(), ws.presentation()) || ws.join_over_view()) return false;
  auto refused = music_->update(cx.app(), [](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) {
    return p.route_music_command("back", nullptr, pcx);
  });
  if (refused) ws.set_notice(m::presentable_message(*refused, false), cx);
  cx.notify();
  return true;
}

std::optional<std::string> MusicJoin::toggle_tray(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!music_) return std::nullopt;
  const bool work = ws.presentation() >= kWorkspacePresentation;
  auto refused = music_->update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) -> std::optional<std::string> {
    if (work) return p.route_music_command("tray", nullptr, pcx);
    p.toggle_launcher_tray(pcx);
    return std::nullopt;
  });
  if (refused) return refused;
  ws.fit_window(cx);
  cx.notify();
  return std::nullopt;
}

// No composer is drawn beside the panel: it takes the keys.
std::optional<glaze::FocusId> MusicJoin::mode_keys(const WorkspaceHost& ws, const glaze::App& app) const {
  if (!music_ || !music_on_screen(ws.mode(), ws.presentation())) return std::nullopt;
  return music_->read(app).focus.id();
}

std::optional<ComposerDestination> MusicJoin::composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                                glaze::App&) {
  if (destination != DraftDestination::music_query() || !music_) return std::nullopt;
  return ComposerDestination{destination, ws.retained_draft(destination), ws.composer(WorkspaceMode::music), false};
}

bool MusicJoin::take_text(WorkspaceHost& ws, WorkspaceMode mode, std::string& text, WorkspaceCx& cx) {
  if (mode != WorkspaceMode::music || !music_) return false;
  // In the bar the text is the launcher's: its own search, shown in its quick pick below the bar.
  if (ws.presentation() < kWorkspacePresentation) {
    // Only a query goes to the launcher: an empty bar's Enter says what to type, where the
    // launcher's refusal read as "Something went wrong" and a blank search as no match found.
    if (!music_->read(cx.app()).provider_menu_open) {
      auto query = ::halvo::music::normalize_query(text);
      if (!query || query->empty()) {
        ws.set_notice(std::string(query ? ::halvo::music::kQueryEmpty : query.error().message) + " Draft retained.", cx);
        cx.notify();
        return true;
      }
    }
    auto submitted = music_->update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& mcx) {
      return m::submit_launcher_query(p, text, mcx);
    });
    if (submitted.sentence)
      ws.set_notice(*submitted.sentence == m::kNoMatchingTracks ? *submitted.sentence
                                                                : m::presentable_message(*submitted.sentence, false),
                    cx);
    else ws.clear_notice(cx);  // what an earlier Enter said is not about this query
    if (submitted.played && ws.window_id()) {
      const auto focus = music_->read(cx.app()).focus.id();
      (void)cx.app().update_window(*ws.window_id(), [&](glaze::Window& window, glaze::App&) { window.focus(focus); });
    }
    ws.fit_window(cx);
    cx.notify();
    return true;
  }
  std::optional<std::string> refused;
  bool shown = false;
  music_->update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& mcx) {
    refused = p.set_query_text(text, mcx);
    if (refused) return;
    p.search_open = true;
    shown = p.visible && p.panel_shown && p.adapters;
    if (!shown) return;
    // Enter searches at once; the debounce is for typing.
    p.search_deadline.reset();
    p.send_panel_request({.kind = music::MusicRequest::Kind::search, .text = m::trim_query(text)}, mcx);
    if (p.notice) refused = p.notice->text;
  });
  if (refused) {
    ws.set_notice(m::presentable_message(*refused, false), cx);
    return true;
  }
  // From the bar the search shows in the Music workspace, which runs it once the panel is up.
  if (!shown) ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, cx);
  return true;
}

namespace {

// The provider as the stored records name it.
std::string_view provider_key(music::PlaybackProvider provider) {
  switch (provider) {
    case music::PlaybackProvider::spotify: return "spotify";
    case music::PlaybackProvider::appleMusic: return "appleMusic";
    case music::PlaybackProvider::soundcloud: return "soundcloud";
    case music::PlaybackProvider::vlc: return "vlc";
  }
  return "spotify";
}

void optional_text(json::Writer& w, const std::optional<std::string>& value) {
  if (value) w.string(*value);
  else w.null();
}

// The audio meter as its controller and back end report it.
void write_meter(json::Writer& w, const m::MusicPanel& p) {
  const auto& meter = p.meter;
  const auto state = meter.controller ? std::optional(meter.controller->state()) : std::nullopt;
  const std::uint64_t reading_sequence = meter.backend ? meter.backend->snapshot().sequence : 0;
  const music_meter::MeterIntent* intent = state && state->intent ? &*state->intent : nullptr;
  const std::uint8_t provider = intent ? intent->provider : static_cast<std::uint8_t>(p.panel_session.provider);
  const bool live = state && state->sample.live;
  w.begin_object();
  w.key("provider");
  w.string(provider_key(provider <= 3 ? static_cast<music::PlaybackProvider>(provider) : music::PlaybackProvider::spotify));
  w.key("epoch");
  w.unsigned_integer(p.meter_id);
  w.key("visible");
  w.boolean(intent && intent->shown != 0);
  w.key("playing");
  w.boolean(intent && intent->active);
  w.key("request_sequence");
  w.unsigned_integer(reading_sequence);
  // The sequence of the request that stopped the meter: the last one posted while inactive.
  w.key("stop_request_sequence");
  w.unsigned_integer(meter.receipt && !meter.receipt->intent.active ? meter.receipt->generation : 0);
  const bool idle = !meter.controller || meter.controller->idle();
  w.key("pending");
  w.boolean(!idle);
  w.key("executing");
  w.boolean(state && state->wants_polling);
  w.key("running");
  w.boolean(live);
  w.key("level");
  if (live) w.floating(state->sample.level);
  else w.null();
  w.key("source");
  if (live) {
    w.begin_object();
    w.key("kind");
    w.string("system_mix");
    w.end_object();
  } else {
    w.null();
  }
  w.key("error");
  optional_text(w, state ? state->sample.failure : std::nullopt);
  w.key("teardown_uncertain");
  w.boolean(meter.receipt && meter.receipt->live && p.closing);
  w.key("runtime_accepted");
  w.boolean(meter.controller != nullptr);
  w.end_object();
}

// The backdrop's motion: whether the aurora moves now, and its frames.
void write_visual_motion(json::Writer& w, const m::MusicPanel& p) {
  const bool moving = p.panel_shown && p.aurora_motion_active();
  const auto& aurora = p.tick_state.aurora;
  w.begin_object();
  w.key("moving");
  w.boolean(moving);
  w.key("reduced_motion");
  w.boolean(p.reduced_motion);
  w.key("frame_count");
  w.unsigned_integer(p.aurora_frames);
  w.key("worker_pending");
  w.boolean(p.tick_state.render_pending);
  w.key("backing_pixels");
  w.unsigned_integer(aurora ? std::uint64_t(aurora->backing_width) * aurora->backing_height : 0);
  w.end_object();
}

// The controller's record: what the panel shows, holds and waits for.
void write_controller(json::Writer& w, const m::MusicPanel& p) {
  const auto& session = p.panel_session;
  const auto& player = session.player;
  const auto shown = m::music_view_snapshot(p, p.now());
  w.begin_object();
  w.key("provider");
  w.string(provider_key(session.provider));
  w.key("query");
  w.string(session.query);
  w.key("player_query");
  w.string(p.launcher_session.query);
  for (auto [key, value] : std::initializer_list<std::pair<std::string_view, bool>>{
           {"compact", p.compact},
           {"visible", p.visible},
           {"search_open", p.search_open},
           {"sidebar_open", p.sidebar_open},
           {"tray_open", p.tray_open},
           {"busy", p.is_action_in_flight()},
           {"searching", p.is_searching()},
           {"connected", p.connected},
           {"connection_verified", p.connected && player && player->ok},
           {"playing", shown.playing}}) {
    w.key(key);
    w.boolean(value);
  }
  w.key("selected_uri");
  optional_text(w, p.metadata().uri);
  w.key("position_seconds");
  if (player) w.floating(shown.position);
  else w.null();
  w.key("duration_seconds");
  if (player && player->durationMs) w.floating(shown.duration);
  else w.null();
  w.key("error");
  optional_text(w, shown.error);
  w.key("mutation_may_have_applied");
  w.boolean(p.mutation_flag());
  w.key("runtime_accepted");
  w.boolean(p.adapters != nullptr);
  w.key("artwork_sha256");
  optional_text(w, p.artwork_record ? std::optional(p.artwork_record->source_digest) : std::nullopt);
  w.key("artwork_error");
  optional_text(w, p.artwork_error);
  w.key("audio_meter");
  write_meter(w, p);
  w.key("visual_motion");
  write_visual_motion(w, p);
  w.end_object();
}

}  // namespace

std::optional<std::string> MusicJoin::member(const glaze::App& app, std::string_view corner) const {
  if (!music_) return std::nullopt;
  const auto& p = music_->read(app);
  json::Writer w;
  w.begin_object();
  w.key("controller");
  write_controller(w, p);
  w.key("corner");
  w.string(corner);
  w.key("rendered_parity_verified");
  w.boolean(false);
  // What the player shows, for observers that follow the track and the rows.
  w.key("provider");
  w.string(music::provider_display_name(p.panel_session.provider));
  w.key("player");
  if (const auto& s = p.panel_session.player) {
    w.begin_object();
    w.key("title");
    optional_text(w, s->title);
    w.key("artist");
    optional_text(w, s->artist);
    w.key("album");
    optional_text(w, s->album);
    w.key("track");
    optional_text(w, s->spotifyUrl);
    w.key("playing");
    w.boolean(s->ok && s->is_running() && s->is_playing());
    w.end_object();
  } else {
    w.null();
  }
  w.key("query");
  w.string(p.panel_session.query);
  w.key("search_open");
  w.boolean(p.search_open);
  w.key("rows");
  w.begin_array();
  for (const auto& row : p.visible_rows()) {
    w.begin_object();
    w.key("track");
    w.string(row.uri);
    w.key("title");
    w.string(row.title);
    w.key("artist");
    w.string(row.artist);
    w.end_object();
  }
  w.end_array();
  // The launcher's last search: whether one was sent, and how long its answer took.
  w.key("launcher_search_started");
  w.boolean(p.launcher_search_started_at.has_value());
  w.key("launcher_latency_ms");
  if (p.launcher_latency)
    w.integer(std::chrono::duration_cast<std::chrono::milliseconds>(*p.launcher_latency).count());
  else w.null();
  w.key("notice");
  if (p.notice) w.string(m::presentable_message(p.notice->text, p.mutation_flag()));
  else w.null();
  w.end_object();
  auto done = std::move(w).finish();
  if (!done) return std::nullopt;
  return std::move(*done);
}

namespace {

// Music's part of a quit: the panel stops taking requests and reports what stays unconfirmed; a
// request still in flight after its stage abandons the quit, and a refused quit gives the
// requests back. At the application's quit the same check runs on a thread of its own, since
// the main loop no longer turns.
class MusicQuitJoin final : public quit::QuitJoin {
 public:
  MusicQuitJoin(glaze::App& app, const std::optional<glaze::Entity<m::MusicPanel>>& panel) : app_(app), panel_(panel) {}
  std::string_view panel() const override { return "music"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({Music, ResumePanels, LastMusic});
  }
  void last_finish_music(quit::Done done) override {
    auto live = panel_;
    if (!live) return done(std::nullopt);
    auto check = live->update(app_, [](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) { return p.begin_shutdown(pcx); });
    std::thread([check = std::move(check), done = std::move(done)] { done(check()); }).detach();
  }
  void shut_down_music(quit::Done done) override {
    auto live = panel_;
    if (!live) return done(std::nullopt);
    live->update(app_, [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) { p.shutdown(std::move(done), pcx); });
  }
  bool music_pending_work() override {
    auto live = panel_;
    return live && live->read(app_).request_in_flight();
  }
  void resume_panels() override {
    if (auto live = panel_)
      live->update(app_, [](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) { p.reopen_panel(pcx); });
  }

 private:
  glaze::App& app_;
  const std::optional<glaze::Entity<m::MusicPanel>>& panel_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> MusicJoin::quit_join(WorkspaceCx& cx) {
  return std::make_shared<MusicQuitJoin>(cx.app(), music_);
}

void MusicJoin::accessibility_targets(WorkspaceHost& ws, workspace_view::RoutingContext& context, glaze::Window& window,
                                      WorkspaceCx& cx) {
  // The music search field ("music.query"): nothing while the panel is closing or gone.
  context.search_field = [this, &ws, &window, &cx, next = std::move(context.search_field)](
                             const std::string& id, const accessibility::ActionRequest& r) -> std::optional<std::string> {
    if (id != m::kQueryNode) return next(id, r);
    if (!music_ || music_->read(cx.app()).closing) return std::string(m::kClosing);
    auto field = input::FieldDirectory::of(ws.semantic_scene().get()).find(std::string(m::kQueryNode));
    if (!field) return std::string(workspace_view::kInputNotConnected);
    std::optional<std::string> refused;
    field->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      refused = workspace_view::perform_accessibility_action(f, r, &window, fcx);
    });
    return refused;
  };
  context.music_control = [this, &window, &cx](const workspace_view::CapturedTarget& t,
                                               const accessibility::ActionRequest& r) -> std::optional<std::string> {
    if (!music_) return std::string(m::kClosing);
    return music_->update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) {
      return p.perform_control_accessibility_action(t.semantic_id, r, &window, pcx);
    });
  };
}

void MusicJoin::view_contents(const WorkspaceHost&, ViewContents& contents, glaze::App& app) const {
  if (!music_) return;
  auto metadata = music_->read(app).metadata();
  if (metadata.uri)
    contents.music_track = MusicTrackMetadata{std::move(*metadata.uri), std::string(metadata.provider), metadata.duration};
}

namespace {

std::string_view corner_name(retained::MusicCorner corner) {
  switch (corner) {
    case retained::MusicCorner::top_left: return "top_left";
    case retained::MusicCorner::top_right: return "top_right";
    case retained::MusicCorner::bottom_right: return "bottom_right";
  }
  return "top_left";
}

}  // namespace

void MusicJoin::state_receipt(const WorkspaceHost& ws, workspace_view::ReceiptInputs& in, const glaze::App& app) const {
  in.music_json = member(app, corner_name(ws.retained_state().music.corner));
}

}  // namespace halvo::workspace
