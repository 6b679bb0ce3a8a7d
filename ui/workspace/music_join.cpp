// The Music panel inside the workspace: built with it, activated and shown while the music
// mode shows its workspace presentation, polled for the player on the music tick, handed the
// composer's text as its query, and written into the state receipt.

#include <thread>

#include "foundation/json/writer.h"
#include "ui/music/music_render.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace {
namespace m = ui::music;

bool music_on_screen(WorkspaceMode mode, std::uint8_t presentation) {
  return mode == WorkspaceMode::music && presentation >= kWorkspacePresentation;
}
}  // namespace

void Workspace::start_music_panel(glaze::Context<Workspace>& cx) {
  music_ = cx.app().new_entity<m::MusicPanel>(
      [&](glaze::Context<m::MusicPanel>& mcx) { return m::MusicPanel::create(state_directory_, music::PlaybackProvider::spotify, mcx); });
  // Its controls are published in the window's tree, where assistive technology presses them.
  music_->update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>&) { p.semantic_scene = semantic_scene_; });
  subscriptions_.push_back(cx.observe(*music_, [](Workspace& ws, const auto&, glaze::Context<Workspace>& wcx) {
    if (ws.mode_ == WorkspaceMode::music) wcx.notify();
  }));
  // What the panel cannot do itself: change the workspace's mode and presentation.
  subscriptions_.push_back(cx.subscribe<m::MusicPanelEvent>(
      *music_, [](Workspace& ws, const glaze::Entity<m::MusicPanel>&, const m::MusicPanelEvent& event, glaze::Context<Workspace>& wcx) {
        if (ws.closing()) return;
        using enum m::MusicPanelRequest;
        switch (event.request) {
          case OpenPlayer: return ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, wcx);
          case Home: return ws.set_mode(WorkspaceMode::music, kCommandBarPresentation, wcx);
          case OpenLibrary:
            ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, wcx);
            ws.music_->update(wcx.app(), [](m::MusicPanel& p, glaze::Context<m::MusicPanel>& mcx) { p.open_library(mcx); });
            return;
          case Resize:
            // Leaving the compact form: the same step as the "size" verb, which shows the workspace.
            if (ws.mode_ == WorkspaceMode::music) (void)ws.route_shell_action("size", wcx);
            else ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, wcx);
            return;
          case MusicSettings: return ws.open_settings_at(ui::settings::Section::music, wcx);
          case Connections:  // the Music window's own
          case ListChanged: return;  // redrawn through the observer
        }
      }));
}

void Workspace::sync_music_mode(glaze::Context<Workspace>& cx) {
  if (!music_) return;
  const bool shown = music_on_screen(mode_, presentation_) && !closing();
  music_->update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& mcx) {
    if (shown == (p.visible && p.panel_shown)) return;
    if (shown) {
      p.panel_shown = true;
      p.activate(mcx);
      if (p.visible && p.adapters) p.refresh_panel(mcx);
    } else {
      p.set_panel_shown(false, mcx);
      p.deactivate(mcx);
    }
  });
  if (!shown) return;
  // The player poll, the aurora and the position redraws follow the music tick while the panel
  // is on screen; the panel's loop ends by itself once it is hidden.
  music_->update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& mcx) { p.start_tick(mcx); });
}

glaze::AnyElement Workspace::render_music_panel(glaze::Window& window, glaze::Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  music_->update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& mcx) {
    p.dark = dark;
    p.palette = palette;
    out = m::render_music_panel(p, window, mcx);
  });
  return out;
}

void Workspace::hand_over_music(std::string text, glaze::Context<Workspace>& cx) {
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
  if (refused) return set_notice(m::presentable_message(*refused, false), cx);
  // From the bar the search shows in the Music workspace, which runs it once the panel is up.
  if (!shown) set_mode(WorkspaceMode::music, kWorkspacePresentation, cx);
}

std::optional<std::string> Workspace::music_member(const glaze::App& app) const {
  if (!music_) return std::nullopt;
  const auto& p = music_->read(app);
  json::Writer w;
  const auto text = [&](const std::optional<std::string>& value) {
    if (value) w.string(*value);
    else w.null();
  };
  w.begin_object();
  w.key("provider");
  w.string(music::provider_display_name(p.panel_session.provider));
  w.key("player");
  if (const auto& s = p.panel_session.player) {
    w.begin_object();
    w.key("title");
    text(s->title);
    w.key("artist");
    text(s->artist);
    w.key("album");
    text(s->album);
    w.key("track");
    text(s->spotifyUrl);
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
  w.key("notice");
  if (p.notice) w.string(m::presentable_message(p.notice->text, p.notice->may_have_applied));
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

std::shared_ptr<quit::QuitJoin> Workspace::music_quit_join(glaze::Context<Workspace>& cx) {
  return std::make_shared<MusicQuitJoin>(cx.app(), music_);
}

}  // namespace halvo::workspace
