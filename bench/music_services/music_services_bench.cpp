// The music services' two waits a user feels: how long a cancelled Web API read takes to return
// while the server drips nothing (the target is one 20 ms poll; p50 and p99 over the runs are
// reported against it), and one Status read of the desktop player against
// `playerctl -p spotify status` on the same private bus (both connect per call).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "platform/music_mpris/desktop_control.h"
#include "platform/spotify/spotify_client.h"
#include "testing/chat_server/chat_server.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTargetMs = 20.0;

void BM_SpotifyCancelLatency(benchmark::State& state) {
  halvo::testing::TempDir dir;
  auto store = halvo::PrivateCredentialStore::open(dir / "secrets").value();
  // The connection is saved before the client is created over the same store, with an expiry an
  // hour ahead of the connection clock.
  double now = halvo::spotify::connection_clock().value();
  (void)halvo::spotify::save_connection(*store, {"access", "refresh", now + 3600, "client_id-12", "user-read-recently-played"});
  halvo::testing::ChatServer server;
  server.route("GET", "/v1/me/player/recently-played", [](const halvo::testing::ServerRequest&) {
    halvo::testing::ScriptedResponse drip;
    // The reply starts with a single brace and then stalls, so the read is caught in the middle of
    // a body that does not complete.
    drip.pieces = {{"{", {}, {}}};
    drip.ending = halvo::testing::ScriptedResponse::Ending::stall;
    return drip;
  });
  halvo::spotify::SpotifyConfiguration configuration;
  configuration.accounts_base = server.base_url() + "/";
  configuration.api_base = server.base_url() + "/v1/";
  auto client = halvo::spotify::SpotifyClient::create(store, configuration).value();
  std::vector<double> latencies;
  for (auto _ : state) {
    std::atomic<bool> cancel{false};
    // The count rises above this value once the new request has stalled, which shows that the read
    // is truly waiting. The iteration ends by waiting up to two seconds for the count to return to
    // it, so the next one starts level.
    std::size_t stalled_before = server.stalled();
    // Written by the reader and read here only after the join, so it needs no lock.
    Clock::time_point returned;
    std::thread reader([&] {
      (void)client->execute({.kind = halvo::music::MusicRequest::Kind::recent}, cancel);
      returned = Clock::now();
    });
    (void)halvo::testing::wait_for([&] { return server.stalled() > stalled_before; });
    // Taken just before the flag is raised, so the latency covers the whole time from the request
    // to cancel until execute returns.
    auto cancelled = Clock::now();
    cancel = true;
    reader.join();
    double ms = std::chrono::duration<double, std::milli>(returned - cancelled).count();
    latencies.push_back(ms);
    // Manual time is in seconds: 25 ms is passed as 0.025.
    state.SetIterationTime(ms / 1000.0);
    (void)halvo::testing::wait_for([&] { return server.stalled() == stalled_before; }, std::chrono::seconds(2));
  }
  std::sort(latencies.begin(), latencies.end());
  // Picks a value from the sorted list by rank: with 1,000 samples, q = 0.5 reads index 500. The
  // min keeps q = 1 inside the list. At least one sample is needed.
  auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  std::printf("cancel latency p50 %.1f ms (%.2fx of the 20 ms poll), p99 %.1f ms (%.2fx)\n", at(0.5), at(0.5) / kTargetMs,
              at(0.99), at(0.99) / kTargetMs);
}
// The fixed 1,000 iterations give p99 about ten slower samples above it. With manual time, the
// waits for the server to stall and recover are left out.
BENCHMARK(BM_SpotifyCancelLatency)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMillisecond);

// The private bus and its stand-in player, started on first use and stopped before exit.
std::unique_ptr<halvo::testing::TempDir> player_dir;
// Stopped before player_dir is removed, because the player's log lies in that folder.
std::unique_ptr<halvo::testing::SessionBus> player_session;

// Called ahead of the timed loops, so starting the bus and the player is not part of either
// figure.
halvo::testing::SessionBus* player_bus() {
  if (!player_session) {
    player_dir = std::make_unique<halvo::testing::TempDir>();
    player_session = std::make_unique<halvo::testing::SessionBus>();
    if (!player_session->running() ||
        !player_session->start_service("/usr/bin/python3",
                                       {HALVO_MPRIS_TEST_DIR "/stand_in_player.py", "org.mpris.MediaPlayer2.spotify"},
                                       "org.mpris.MediaPlayer2.spotify", {{"HALVO_PLAYER_LOG", *player_dir / "calls.log"}}))
      return nullptr;
  }
  return player_session.get();
}

void BM_HalvoPlayerStatus(benchmark::State& state) {
  if (!player_bus()) return state.SkipWithError("no private session bus with the stand-in player");
  for (auto _ : state) {
    // Neither flag is raised from here, so the call runs to its own end.
    std::atomic<bool> cancel{false}, mutation{false};
    auto status = halvo::mpris::run_desktop_control({.kind = halvo::music::MusicRequest::Kind::control}, cancel, mutation);
    if (!status) return state.SkipWithError(status.error().message.c_str());
  }
}
// The "/real_time" this adds to the name is part of the key in main's ratio entry.
BENCHMARK(BM_HalvoPlayerStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlayerctlStatus(benchmark::State& state) {
  if (!player_bus()) return state.SkipWithError("no private session bus with the stand-in player");
  for (auto _ : state) {
    auto run = halvo::run_child({.program = "playerctl", .args = {"-p", "spotify", "status"}}, "");
    if (!run || !run->exit.success()) return state.SkipWithError("playerctl failed");
  }
}
BENCHMARK(BM_PlayerctlStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  int status = halvo::bench::run_with_ratios(
      argc, argv, {{"player status / playerctl status", "BM_HalvoPlayerStatus/real_time", "BM_PlayerctlStatus/real_time"}});
  // Both are globals, so they are reset here by hand to fix the order: first the session with the
  // player, then the folder it logs to.
  player_session.reset();
  player_dir.reset();
  return status;
}
