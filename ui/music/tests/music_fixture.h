/*
 * Builds a MusicPanel in a test app and answers its provider requests from a replaceable script.
 * The panel's dispatcher appends each request to a shared list, then asks the script for the
 * reply. A test calls start() to show the panel and let the first loads finish, acts through
 * with() or route(), and calls settle() before it looks at the result. The sample tracks and
 * snapshots serve scripts and expectations alike.
 */
#pragma once
// A music panel in a headless application whose provider calls go to a scripted stand-in:
// each request gets the reply the test's script gives it (or a failure), and the calls are
// recorded in the order the jobs ran.

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <thread>

#include "testing/glaze/test_platform.h"
#include "testing/temp_dir.h"
#include "ui/music/music_panel.h"

namespace halvo::ui::music::testing {

using K = hm::MusicRequest::Kind;
using Script = std::function<hm::MusicResult<hm::MusicReply>(const hm::MusicRequest&)>;

// The same number gives the same track again, so a test can name an expected row by building it
// anew: track(5) has the title "Song 5" and a uri ending in 5 after 21 zeros.
inline hm::Track track(int n) {
  // 22 letters or digits after "spotify:track:".
  return hm::Track{fmt::format("spotify:track:{:0>22}", n), fmt::format("Song {}", n), fmt::format("Artist {}", n), {}, {}, 200000};
}
inline std::vector<hm::Track> tracks(int from, int count) {
  std::vector<hm::Track> out;
  for (int i = 0; i < count; ++i) out.push_back(track(from + i));
  return out;
}
// The position is in seconds and the duration in milliseconds: the default is 10 s into a track of
// 200 s.
inline hm::Snapshot playing(double volume = 40, double position = 10) {
  hm::Snapshot s;
  s.ok = true;
  s.running = true;
  s.state = hm::PlaybackState::playing;
  s.title = "Song 1";
  s.artist = "Artist 1";
  s.spotifyUrl = track(1).uri;
  s.durationMs = 200000;
  s.positionSeconds = position;
  s.volume = volume;
  s.volumeAvailable = true;
  s.shuffle = false;
  s.shuffleAvailable = true;
  s.repeat = false;
  s.repeatAvailable = true;
  return s;
}

class PanelFixture {
 public:
  PanelFixture() {
    platform = std::make_shared<glaze::testing::TestPlatform>();
    cell = glaze::App::create(platform);
    auto borrow = cell->borrow_mut();
    panel = borrow.app().new_entity<MusicPanel>([&](Cx& cx) {
      auto p = MusicPanel::create(dir.path(), hm::PlaybackProvider::spotify, cx);
      // The lambda holds copies of the shared pointers. A test changes the replies by assigning to
      // *script; pointing script at a new object would leave the panel on the old one.
      p.dispatcher = [calls = calls, script = script](const hm::MusicAdapters&, hm::PlaybackProvider,
                                                      const hm::MusicRequest& request, const std::atomic<bool>&) {
        {
          // The lock ends before the script runs, so a slow script does not hold up sent() or
          // clear_calls().
          std::lock_guard lock(calls->mutex);
          calls->requests.push_back(request);
        }
        return (*script)(request);
      };
      p.adapter_factory = [](const std::string&, bool& connected, bool&, std::optional<std::string>&) {
        connected = true;
        return hm::MusicAdapters{};
      };
      return p;
    });
  }
  ~PanelFixture() {
    panel.reset();
    cell.reset();
  }

  template <class F>
  decltype(auto) with(F&& f) {
    auto borrow = cell->borrow_mut();
    return panel->update(borrow.app(), [&](MusicPanel& p, Cx& cx) { return f(p, cx); });
  }
  void settle() { platform->dispatcher()->run_until_parked(); }
  // Activated and shown, services started, the first loads answered.
  void start() {
    with([](MusicPanel& p, Cx& cx) {
      p.panel_shown = true;
      p.enter_mode(cx);
    });
    settle();
  }
  std::optional<std::string> route(std::string_view command) {
    return with([&](MusicPanel& p, Cx& cx) { return p.route_music_command(command, nullptr, cx); });
  }
  // A copy, so the caller can go through it while jobs go on recording.
  std::vector<hm::MusicRequest> sent() {
    std::lock_guard lock(calls->mutex);
    return calls->requests;
  }
  std::size_t count(K kind) {
    std::size_t n = 0;
    for (const auto& r : sent()) n += r.kind == kind;
    return n;
  }
  void clear_calls() {
    std::lock_guard lock(calls->mutex);
    calls->requests.clear();
  }

  struct Calls {
    std::mutex mutex;
    std::vector<hm::MusicRequest> requests;
  };
  halvo::testing::TempDir dir;
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  // Volume and seek requests echo their number: a seek to 90 is answered with volume 40 and
  // position 90. A played track changes the uri alone; the title stays "Song 1".
  std::shared_ptr<Script> script = std::make_shared<Script>([](const hm::MusicRequest& r) -> hm::MusicResult<hm::MusicReply> {
    switch (r.kind) {
      case K::control: return hm::MusicReply(playing());
      case K::recent: return hm::MusicReply(tracks(1, 3));
      case K::search: return hm::MusicReply(tracks(100, 2));
      case K::volume: return hm::MusicReply(playing(r.number));
      case K::seek: return hm::MusicReply(playing(40, r.number));
      case K::play_track: {
        auto s = playing();
        s.spotifyUrl = r.text;
        return hm::MusicReply(s);
      }
      default: return hm::MusicReply(playing());
    }
  });
  std::shared_ptr<glaze::testing::TestPlatform> platform;
  std::shared_ptr<glaze::AppCell> cell;
  std::optional<glaze::Entity<MusicPanel>> panel;
};

}  // namespace halvo::ui::music::testing
