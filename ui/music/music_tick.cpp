// The panel's periodic work while it is shown: the player poll, the aurora frames and the
// position redraws, on the music tick's decisions. The workspace and the Music window both run
// it through `start_tick`; the loop ends by itself once the panel is hidden.

#include <algorithm>
#include <limits>

#include "glaze/elements/image_element.h"
#include "ui/music/music_panel.h"
#include "ui/music_aura/aurora.h"
#include "ui/workspace_view/aurora_tick.h"

namespace halvo::ui::music {

namespace wv = ::halvo::workspace_view;

namespace {

std::shared_ptr<glaze::RenderImage> to_render_image(music_aura::AuroraImage image) {
  // The atlas takes BGRA.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) std::swap(image.pixels[i], image.pixels[i + 2]);
  std::vector<glaze::ImageFrame> frames;
  frames.push_back(glaze::ImageFrame{image.width, image.height, std::move(image.pixels), {}, 0, 0});
  return std::make_shared<glaze::RenderImage>(std::move(frames), 1.0f);
}

}  // namespace

music_meter::MeterIntent MusicPanel::meter_intent() const {
  music_meter::MeterIntent intent;
  intent.meter_id = meter_id;
  intent.provider = static_cast<std::uint8_t>(panel_session.provider);
  // The live meter never runs in the standalone window.
  intent.shown = !window_layout && visible && panel_shown ? 1 : 0;
  const auto& p = panel_session.player;
  intent.active = !window_layout && p && p->ok && p->is_running() && p->is_playing();
  return intent;
}

void MusicPanel::sync_meter() {
  if (closing || !meter.controller) return;
  const auto intent = meter_intent();
  const auto state = meter.controller->state();
  if (state.intent && *state.intent == intent) return;
  if (window_layout && !state.intent) return;
  // A failed post stays in the controller; the level then reads zero.
  if (auto receipt = meter.controller->post(intent)) meter.receipt = std::move(*receipt);
}

void MusicPanel::tick(Cx& cx) {
  wv::MusicTickInputs in;
  in.visible = visible;
  in.closing = closing;
  in.expanded = panel_shown;
  in.standalone = window_layout;
  in.reduced_motion = reduced_motion;
  in.adapters_loaded = adapters != nullptr;
  in.spotify = panel_session.provider == hm::PlaybackProvider::spotify;
  in.busy = is_action_in_flight();
  in.refresh_pending = panel_session.in_flight.contains(RequestKind::status);
  in.search_view = search_open && !window_layout;
  in.search_open = search_open;
  in.sidebar_open = sidebar_open;
  in.tray_open = tray_open;
  in.last_side_area = panel_focus == 2 ? 2 : panel_focus == 3 ? 3 : 0;
  in.aurora_backdrop = appearance.backdrop == hm::MusicBackdrop::aurora;
  in.aurora_moving = aurora_motion_active();
  const auto& p = panel_session.player;
  in.playing = p && p->ok && p->is_running() && p->is_playing();
  if (p) in.track_key = wv::aurora_track_key(p->spotifyUrl, p->title, p->artist, p->album);
  if (artwork_record)
    in.palette = std::vector<std::string>(artwork_record->aurora_colors.begin(), artwork_record->aurora_colors.end());
  in.area_width = bounds_width;
  in.area_height = bounds_height;
  if (aurora_stale) {
    tick_state.aurora_dirty = true;
    aurora_stale = false;
  }
  const auto plan = wv::music_tick(in, tick_state, now());
  if (plan.refresh) poll_status(cx);
  if (plan.render) {
    const auto& r = *plan.render;
    music_aura::AuroraRequest request;
    request.identity = r.generation;
    request.width = std::max<std::uint32_t>(r.width, 1);
    request.height = std::max<std::uint32_t>(r.height, 1);
    request.phase = r.phase;
    std::copy_n(r.colours.begin(), 3, request.colour0.begin());
    std::copy_n(r.colours.begin() + 3, 3, request.colour1.begin());
    std::copy_n(r.colours.begin() + 6, 3, request.colour2.begin());
    // The render job hands its image to the task, which brings it back to the panel.
    auto job = cx.app().background_executor().spawn([request = std::move(request)]() mutable {
      music_aura::AuroraImage image;
      request.deliver = [&image](music_aura::AuroraImage made) { image = std::move(made); };
      music_aura::render_aurora(std::move(request));
      return image;
    });
    cx.spawn([job = std::move(job)](glaze::WeakEntity<MusicPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
        auto image = co_await std::move(job);
        (void)app.update([&](glaze::App& a) {
          (void)weak.update(a, [&](MusicPanel& panel, Cx& pcx) {
            panel.tick_state.render_pending = false;
            // A frame of an earlier generation (another track or size) is not shown.
            if (image.identity != panel.tick_state.generation) return;
            panel.tick_state.has_frame = true;
            if (panel.aurora_frames != std::numeric_limits<std::uint64_t>::max()) ++panel.aurora_frames;
            if (panel.aurora_frame) glaze::drop_image(pcx.app(), std::move(panel.aurora_frame));
            panel.aurora_frame = to_render_image(std::move(image));
            pcx.notify();
          });
        });
      })
        .detach();
  }
  sync_meter();
  if (plan.poll_meter && meter.backend && meter.backend->poll_changed(now())) cx.notify();
  if (plan.redraw_position) cx.notify();
}

void MusicPanel::start_tick(Cx& cx) {
  if (tick_running) return;
  tick_running = true;
  auto background = cx.app().background_executor();
  cx.spawn([background](glaze::WeakEntity<MusicPanel> weak, glaze::AsyncApp app) -> glaze::Future<void> {
    for (;;) {
      bool alive = false;
      bool fast = false;
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](MusicPanel& p, Cx& pcx) {
          if (!p.visible || p.closing) return;
          alive = true;
          p.tick(pcx);
          fast = p.appearance.backdrop == hm::MusicBackdrop::aurora && (p.appearance.motion && !p.reduced_motion);
        });
      });
      if (!alive) {
        (void)app.update([&](glaze::App& a) { (void)weak.update(a, [&](MusicPanel& p, Cx&) { p.tick_running = false; }); });
        co_return;
      }
      // The aurora moves on its own throttle; without it the position redraw sets the pace.
      co_await background.timer(fast ? wv::kMeterPollEvery : wv::kPositionRedrawEvery);
    }
  })
      .detach();
}

}  // namespace halvo::ui::music
