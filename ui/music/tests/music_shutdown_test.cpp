// The panel's shutdown check: it waits at most 8 seconds for the music jobs, then for the audio
// meter to apply its final inactive intent, and says what stays unconfirmed.

#include <gtest/gtest.h>

#include <condition_variable>

#include "ui/music/tests/music_fixture.h"

namespace halvo::ui::music {
namespace {
namespace music_shutdown_test {

using namespace testing;
using namespace std::chrono_literals;
namespace mm = ::halvo::music_meter;

// A meter back end that takes its time over every application and records what it applied.
class SlowMeter final : public mm::MeterBackend {
 public:
  SlowMeter(std::chrono::milliseconds delay, bool cleanup_unknown) : delay_(delay), cleanup_unknown_(cleanup_unknown) {}
  void interrupt() override {}
  mm::ApplyResult apply(const mm::MeterRequest& request, const std::atomic<bool>&) override {
    std::this_thread::sleep_for(delay_);
    std::lock_guard lock(mutex_);
    applied_.push_back(request.intent);
    // The last application reports unknown cleanup only for the inactive intent.
    return {.failure = std::nullopt, .cleanup_unknown = cleanup_unknown_ && !request.intent.active && request.intent.shown == 0};
  }
  mm::MeterSample read_sample() override { return {}; }
  std::vector<mm::MeterIntent> applied() {
    std::lock_guard lock(mutex_);
    return applied_;
  }

 private:
  std::chrono::milliseconds delay_;
  bool cleanup_unknown_;
  std::mutex mutex_;
  std::vector<mm::MeterIntent> applied_;
};

std::optional<std::string> shut_down(PanelFixture& f) {
  std::optional<std::optional<std::string>> answer;
  f.with([&](MusicPanel& p, Cx& cx) { p.shutdown([&](std::optional<std::string> r) { answer = std::move(r); }, cx); });
  f.settle();
  EXPECT_TRUE(answer) << "the shutdown never answered";
  return answer.value_or(std::string("no answer"));
}

// Everything left unconfirmed is reported together, the music action first, then the meter.
TEST(MusicShutdown, AJobStillRunningAfterEightSecondsIsReportedWithTheMeter) {
  PanelFixture f;
  f.start();
  auto meter = std::make_shared<SlowMeter>(10ms, true);
  f.with([&](MusicPanel& p, Cx&) {
    auto shown = p.meter_intent();
    shown.shown = 1;
    if (p.meter.controller) p.meter.controller->close();
    p.meter.controller = mm::MeterController::create(meter);
    ASSERT_TRUE(p.meter.controller->post(shown));
  });
  // A job holds its permit until its provider answers, here ten seconds on.
  auto permits = f.with([](MusicPanel& p, Cx&) { return p.request_permits; });
  permits->fetch_add(1);
  std::thread job([permits] {
    std::this_thread::sleep_for(10s);
    permits->fetch_sub(1);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(shut_down(f), std::string(kInFlightAtShutdown) +
                              " The Music audio meter worker failed. Native cleanup is not confirmed.");
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 8s);
  job.join();
}

// The artwork job holds a request permit while it fetches: the shutdown cancels it, so the
// permit comes back and nothing is left in flight.
TEST(MusicShutdown, TheRunningArtworkJobIsCancelled) {
  PanelFixture f;
  f.start();
  auto permits = f.with([](MusicPanel& p, Cx&) { return p.request_permits; });
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  f.with([&](MusicPanel& p, Cx&) { p.artwork_cancel = cancel; });
  permits->fetch_add(1);
  std::thread fetch([permits, cancel] {
    for (int waited = 0; !cancel->load() && waited < 2000; ++waited) std::this_thread::sleep_for(10ms);
    permits->fetch_sub(1);
  });
  EXPECT_EQ(shut_down(f), std::nullopt);
  EXPECT_TRUE(cancel->load());
  EXPECT_FALSE(f.with([](MusicPanel& p, Cx&) { return p.artwork_cancel != nullptr; }));
  fetch.join();
}

TEST(MusicShutdown, AnIdlePanelWaitsForTheMetersFinalIntent) {
  struct Case {
    bool cleanup_unknown;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {false, std::nullopt},
      {true, std::string("The Music audio meter worker failed. Native cleanup is not confirmed.")},
  };
  for (const auto& c : cases) {
    PanelFixture f;
    f.start();
    auto meter = std::make_shared<SlowMeter>(300ms, c.cleanup_unknown);
    mm::MeterIntent shown;
    f.with([&](MusicPanel& p, Cx&) {
      shown = p.meter_intent();
      shown.shown = 1;
      if (p.meter.controller) p.meter.controller->close();
      p.meter.controller = mm::MeterController::create(meter);
      ASSERT_TRUE(p.meter.controller->post(shown));
    });
    EXPECT_EQ(shut_down(f), c.answer) << c.cleanup_unknown;
    // The answer came only once the final, inactive intent had been applied.
    const auto applied = meter->applied();
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.back().shown, 0);
    EXPECT_FALSE(applied.back().active);
    EXPECT_EQ(applied.back().meter_id, shown.meter_id);
  }
}

}  // namespace music_shutdown_test
}  // namespace
}  // namespace halvo::ui::music
