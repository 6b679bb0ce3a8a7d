// The panel's start (services built once, in the background, on first activation), its
// shutdown and reopening, the appearance saves, and its reactions to the query field and to
// the end of a connection view.

#include <algorithm>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/accounts/credential_store.h"
#include "platform/spotify/spotify_client.h"
#include "ui/music/music_panel.h"

namespace halvo::ui::music {

using K = hm::MusicRequest::Kind;

namespace {

hm::MusicAdapters build_adapters(const std::string& private_root, bool& connected, bool& reconnect,
                                 std::optional<std::string>& error) {
  hm::MusicAdapters adapters;
  auto store = PrivateCredentialStore::open((std::filesystem::path(private_root) / "secrets").string());
  if (!store) {
    error = store.error().message;
    return adapters;
  }
  auto client = spotify::SpotifyClient::create(*store, spotify::configured_spotify());
  if (!client) {
    error = client.error().message;
    return adapters;
  }
  adapters.spotify = *client;
  auto saved = spotify::load_connection(**store);
  connected = saved && saved->has_value();
  // A saved connection that can no longer be read is there to be replaced: the user reconnects.
  reconnect = !saved;
  return adapters;
}

struct StartOutcome {
  std::shared_ptr<const hm::MusicAdapters> adapters;
  std::shared_ptr<music_artwork::ArtworkWorker> artwork_worker;
  std::optional<std::string> artwork_error;
  bool connected = false;
  bool reconnect = false;
  std::optional<std::string> services_error;
  Result<hm::LoadedAppearance> appearance;
};


}  // namespace

void MusicPanel::start_music_services(Cx& cx) {
  if (services_started || closing) return;
  services_started = true;
  AdapterFactory factory = adapter_factory ? adapter_factory : AdapterFactory(build_adapters);
  auto step = cx.app().background_executor().spawn([root = private_root, factory]() {
    StartOutcome out{nullptr, nullptr, std::nullopt, false, false, std::nullopt, hm::load_music_appearance(root)};
    out.adapters = std::make_shared<const hm::MusicAdapters>(factory(root, out.connected, out.reconnect, out.services_error));
    if (auto runtime = http::Runtime::create()) {
      music_artwork::ArtworkWorkerState state;
      state.runtime = std::move(*runtime);
      // The images come from the same service, so they trust what its other calls trust.
      const auto placed = spotify::configured_spotify();
      state.transport = {placed.ca_bundle, placed.pinned};
      out.artwork_worker = std::make_shared<music_artwork::ArtworkWorker>(std::move(state));
    } else {
      out.artwork_error = "The artwork transport could not start.";
    }
    return out;
  });
  start_task = cx.spawn([step = std::move(step)](glaze::WeakEntity<MusicPanel> weak, glaze::AsyncApp app) mutable
                        -> glaze::Future<void> {
    auto outcome = co_await std::move(step);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](MusicPanel& p, Cx& pcx) {
        if (outcome.appearance) {
          p.appearance_store = outcome.appearance->store;
          p.appearance = outcome.appearance->appearance;
        } else {
          p.appearance_error = outcome.appearance.error().message;
        }
        p.adapters = outcome.adapters;
        if (outcome.artwork_worker) p.artwork_worker = outcome.artwork_worker;
        if (outcome.artwork_error) p.artwork_error = outcome.artwork_error;
        p.connected = outcome.connected;
        p.reconnect = outcome.reconnect;
        p.services_error = outcome.services_error;
        p.aurora_stale = true;
        if (p.visible && p.panel_shown && !p.closing) p.refresh_panel(pcx);
        if (p.visible && p.launcher_recent_pending && !p.closing) p.send_launcher_request({.kind = K::recent}, pcx);
        // A launcher search asked for while they started is due now.
        p.arm_deadlines(pcx);
        pcx.notify();
      });
    });
  });
}

void MusicPanel::shutdown(std::function<void(std::optional<std::string>)> done, Cx& cx) {
  auto check = cx.app().background_executor().spawn(begin_shutdown(cx));
  cx.spawn([check = std::move(check), done = std::move(done)](glaze::WeakEntity<MusicPanel> weak,
                                                              glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto outcome = co_await std::move(check);
      // Late failures still show: what arrived meanwhile is applied before the answer.
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](MusicPanel& p, Cx& pcx) { p.drain_music_results(pcx); });
      });
      done(std::move(outcome));
    })
      .detach();
}

std::function<std::optional<std::string>()> MusicPanel::begin_shutdown(Cx& cx) {
  closing = true;
  cancel_library_requests();
  // The artwork job holds a request permit; cancelled, it gives the permit back before the check
  // below would wait for it.
  reset_artwork();
  arm_deadlines(cx);
  // The meter's final intent is inactive; its receipt confirms the native cleanup below.
  std::optional<music_meter::MeterReceipt> final_meter;
  std::optional<std::string> meter_failure;
  if (meter.controller && meter.controller->state().intent) {
    auto intent = meter_intent();
    intent.shown = 0;
    intent.active = false;
    auto posted = meter.controller->post(intent);
    if (posted) final_meter = std::move(*posted);
    else meter_failure = posted.error().message;
  }
  cx.notify();
  return [permits = request_permits, final_meter = std::move(final_meter), meter_failure]() -> std::optional<std::string> {
    const auto deadline = Clock::now() + kShutdownBudget;
    // Every unconfirmed item is reported, in this order, in one text.
    std::vector<std::string> unconfirmed;
    while (permits->load() > 0) {
      if (Clock::now() >= deadline) {
        unconfirmed.emplace_back(kInFlightAtShutdown);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (final_meter) {
      // What is left of the same budget; nothing left means the cleanup must be confirmed now.
      auto confirmed = final_meter->controller->confirm_cleanup(*final_meter, std::max(deadline, Clock::now()));
      if (!confirmed) unconfirmed.push_back(confirmed.error().message);
    } else if (meter_failure) {
      unconfirmed.push_back(*meter_failure);
    }
    if (unconfirmed.empty()) return std::nullopt;
    return fmt::format("{}", fmt::join(unconfirmed, " "));
  };
}

void MusicPanel::reopen_panel(Cx& cx) {
  if (!closing) return;
  closing = false;
  sync_meter();
  if (visible) status_requested_at = now() - kStatusEvery;
  cx.notify();
}

std::optional<std::string> MusicPanel::change_appearance(hm::MusicAppearance next, Cx& cx) {
  if (next == appearance) return std::nullopt;
  if (!appearance_store) return std::string(hm::kAppearanceUnavailable);
  std::uint32_t now = request_permits->load();
  bool taken = false;
  while (now < kRequestPermits && !(taken = request_permits->compare_exchange_weak(now, now + 1))) {
  }
  if (!taken) return std::string(kWaitRequests);
  appearance_saving = true;
  appearance_error.reset();
  auto job = cx.app().background_executor().spawn([store = appearance_store, next, permits = request_permits]() {
    auto saved = hm::save_music_appearance(store, next);
    permits->fetch_sub(1);
    return saved;
  });
  cx.spawn([job = std::move(job), next](glaze::WeakEntity<MusicPanel> weak, glaze::AsyncApp app) mutable
           -> glaze::Future<void> {
      auto saved = co_await std::move(job);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](MusicPanel& p, Cx& pcx) {
          p.appearance_saving = false;
          if (!saved) {
            p.appearance_error = saved.error().message;
          } else {
            p.appearance = next;
            p.visual_epoch = p.now();
          }
          pcx.notify();
        });
      });
    })
      .detach();
  cx.notify();
  return std::nullopt;
}

void MusicPanel::on_query_changed(std::string_view text, Cx& cx) {
  if (closing) return;
  auto changed = hm::validate_query(panel_session, text);
  if (!changed) {
    notice = MusicError{changed.error().message, false};
    cx.notify();
    return;
  }
  // The rule dropped the search pending for the old query; its job and identities go with it.
  // The workspace's music composer shows the same query.
  if (*changed) {
    drop_request(RequestKind::search);
    cx.emit(MusicPanelEvent{MusicPanelRequest::QueryText, panel_session.query});
  }
  panel_selection = 0;
  if (list_generation != std::numeric_limits<std::uint64_t>::max()) ++list_generation;
  if (!trim_query(panel_session.query).empty()) search_deadline = now() + kSearchDebounce;
  else search_deadline.reset();
  arm_deadlines(cx);
  cx.notify();
}

void MusicPanel::on_query_submitted(glaze::Window* window, Cx& cx) {
  if (closing || !search_open) return;
  const auto& rows = visible_rows();
  const std::size_t index = panel_selection.value_or(0);
  if (index < rows.size()) activate_row(index, cx);
  (void)window;
}

std::optional<std::string> MusicPanel::set_query_text(std::string_view text, Cx& cx) {
  if (closing) return std::string(kClosing);
  if (query_field)
    query_field->update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
      field.set_text(text, fcx);
    });
  on_query_changed(text, cx);
  return std::nullopt;
}

void MusicPanel::activate_row(std::size_t index, Cx& cx) {
  const auto& rows = visible_rows();
  if (index >= rows.size()) return;
  perform(fmt::format("play:{}:{}", list_generation, rows[index].uri), nullptr, cx);
}

void MusicPanel::on_connection_done(Cx& cx) {
  if (closing || !services_started) return;
  cancel_library_requests();
  for (MusicSession* s : {&panel_session, &launcher_session}) {
    if (s->provider != hm::PlaybackProvider::spotify) continue;
    MusicSession fresh;
    fresh.provider = s->provider;
    fresh.session_id = s->session_id;
    fresh.query = s->query;
    fresh.request_id = s->request_id;
    fresh.playback_id = s->playback_id;
    // Every request in flight was cancelled above, the action too: nothing of the old
    // connection is still awaited.
    *s = std::move(fresh);
    if (s == &panel_session) panel_selection = 0;
    else launcher_selection.reset();
  }
  adapters.reset();
  notice.reset();
  services_started = false;
  start_music_services(cx);
}

std::optional<std::string> MusicPanel::bind_query_semantics(Cx& cx) {
  if (!query_field) return std::string("The music query field is gone.");
  std::optional<std::string> refused;
  query_field->update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
    if (auto error = field.set_semantic_id(semantic_scene, std::string(kQueryNode), fcx)) {
      refused = error->text();
      return;
    }
    field.set_semantic_label(std::string(kQueryLabel), fcx);
  });
  return refused;
}

void MusicPanel::set_reduce_motion(bool reduce, Cx& cx) {
  if (reduced_motion == reduce) return;
  reduced_motion = reduce;
  // The aurora starts again from its first phase, with the new pace.
  visual_epoch = now();
  aurora_stale = true;
  if (visible && !closing) start_tick(cx);
  cx.notify();
}

}  // namespace halvo::ui::music
