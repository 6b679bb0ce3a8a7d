// The audio meter controller against a scripted back end (blocking, failing, NaN levels), and
// the Linux back end's numbering, refusals and publication throttle.

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <thread>

#include "platform/music_meter/meter.h"
#include "testing/wait_for.h"

namespace halvo::music_meter {
namespace {

using namespace std::chrono_literals;

// Applies by the script; `block` holds an application until it is cancelled or released.
struct StandIn final : MeterBackend {
  // Guards the script and the counters that the worker thread and the test both touch; tests take
  // it before changing level or release in mid-run.
  std::mutex mutex;
  std::condition_variable cv;
  bool block = false, release = false, cleanup_unknown = false;
  double level = 0.5;
  bool live = true;
  int applied = 0, interrupts = 0;
  std::vector<std::shared_ptr<const std::atomic<bool>>> tokens;
  std::optional<MeterRequest> last;

  void interrupt() override { ++interrupts; }
  ApplyResult apply(const MeterRequest& request, const std::atomic<bool>& cancel) override {
    std::unique_lock lock(mutex);
    ++applied;
    last = request;
    // The 10 s limit keeps a broken test from hanging for good. Raising the cancel flag does not
    // notify cv, so the test has to notify it to have the predicate looked at again.
    if (block) cv.wait_for(lock, 10s, [&] { return release || cancel.load(); });
    ApplyResult out;
    out.cleanup_unknown = cleanup_unknown;
    return out;
  }
  MeterSample read_sample() override {
    std::lock_guard lock(mutex);
    MeterSample s;
    // Echoes the identity of the last applied request, which the controller requires before it
    // accepts a sample.
    if (last) s = {std::nullopt, last->intent.meter_id, last->generation, level, live, last->intent.provider};
    return s;
  }
  int applications() {
    std::lock_guard lock(mutex);
    return applied;
  }
};

// Fields are meter id, provider, shown and active; the two constants differ in active alone, so
// posting one after the other counts as a new intent.
const MeterIntent kPlaying{1, 0, 1, true};
const MeterIntent kPaused{1, 0, 1, false};

TEST(MeterController, PostsAppliesAndPublishes) {
  auto backend = std::make_shared<StandIn>();
  auto controller = MeterController::create(backend);
  auto first = controller->post(kPlaying);
  ASSERT_TRUE(first) << first.error().message;
  auto again = controller->post(kPlaying);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->generation, first->generation) << "an equal intent is not posted twice";
  // The worker publishes on its own thread, so the level is polled for rather than read straight
  // after the post.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return controller->state().sample.level == 0.5; }, 10s));
  EXPECT_EQ(backend->applications(), 1);
  EXPECT_TRUE(controller->state().wants_polling);

  // A NaN level from the tap reads zero; so does a paused intent.
  {
    std::lock_guard lock(backend->mutex);
    backend->level = std::nan("");
  }
  // Needs a different meter id: an equal intent would return the old receipt and the NaN level
  // would not be read.
  ASSERT_TRUE(controller->post({2, 0, 1, true}));
  ASSERT_TRUE(halvo::testing::wait_for([&] { return controller->state().sample.meter_id == 2; }, 10s));
  EXPECT_EQ(controller->state().sample.level, 0);
  {
    std::lock_guard lock(backend->mutex);
    backend->level = 0.7;
  }
  // The back end now offers a finite 0.7, so a zero level here comes from the inactive intent and
  // not from the NaN.
  ASSERT_TRUE(controller->post({2, 0, 1, false}));
  ASSERT_TRUE(halvo::testing::wait_for([&] { return controller->idle(); }, 10s));
  EXPECT_EQ(controller->state().sample.level, 0);
  EXPECT_FALSE(controller->state().wants_polling);
  controller->close();
  EXPECT_EQ(controller->post(kPlaying).error().message, kClosing);
}

TEST(MeterController, ANewIntentCancelsTheRunningApplication) {
  auto backend = std::make_shared<StandIn>();
  backend->block = true;
  auto controller = MeterController::create(backend);
  ASSERT_TRUE(controller->post(kPlaying));
  // The first application must be running before the next post; otherwise that post would replace
  // it while still pending and the count would never reach 2.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return backend->applications() == 1; }, 10s));
  EXPECT_FALSE(controller->idle());
  auto paused = controller->post(kPaused);
  ASSERT_TRUE(paused);
  // Each accepted new intent interrupts the back end, the very first one included, so two posts
  // give 2.
  EXPECT_EQ(backend->interrupts, 2);
  {
    std::lock_guard lock(backend->mutex);
    // block is still set for the second application; release lets that one through without
    // waiting.
    backend->release = true;
  }
  backend->cv.notify_all();
  // The blocked application returned because its token was raised, then the paused one ran.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return controller->idle() && backend->applications() == 2; }, 10s));
  EXPECT_TRUE(controller->confirm_cleanup(*paused, Clock::now() + 5s));
  controller->close();
}

TEST(MeterController, CleanupConfirmationAndWorkerStartFailures) {
  struct Case {
    const char* name;
    bool cleanup_unknown, supersede, live_receipt;
    // Empty when the confirmation is meant to succeed.
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"clean", false, false, false, std::nullopt},
      {"cleanup unknown", true, false, false, kCleanupUnknown},
      {"superseded", false, true, false, kSuperseded},
      {"live receipt", false, false, true, kLiveReceipt},
  };
  for (const auto& c : cases) {
    auto backend = std::make_shared<StandIn>();
    backend->cleanup_unknown = c.cleanup_unknown;
    auto controller = MeterController::create(backend);
    auto receipt = controller->post(c.live_receipt ? kPlaying : kPaused);
    ASSERT_TRUE(receipt) << c.name;
    // The generation is compared before any outcome, so the result is the same whether or not the
    // worker had already finished the first request.
    if (c.supersede) { ASSERT_TRUE(controller->post({9, 0, 0, false})); }
    // The live receipt is refused at once; the other receipts may wait for the worker within the 5
    // s.
    auto confirmed = controller->confirm_cleanup(*receipt, Clock::now() + 5s);
    if (c.expected) {
      ASSERT_FALSE(confirmed) << c.name;
      EXPECT_EQ(confirmed.error().message, *c.expected) << c.name;
    } else {
      EXPECT_TRUE(confirmed) << c.name << ": " << confirmed.error().message;
    }
    controller->close();
  }

  int starts = 0;
  auto backend = std::make_shared<StandIn>();
  auto controller = MeterController::create(backend, [&](std::function<void()> body) {
    // Refuses the first start and passes later ones to the real starter, so starts counts how
    // often the controller tried.
    if (++starts == 1) return false;
    return start_meter_thread(std::move(body));
  });
  auto refused = controller->post(kPlaying);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kWorkerNotStarted);
  // With no worker nothing reads the back end's 0.5, so the sample keeps its initial zero.
  EXPECT_EQ(controller->state().sample.level, 0);
  EXPECT_EQ(controller->post(kPlaying).error().message, kWorkerNotStarted) << "the same intent is not tried again";
  ASSERT_TRUE(controller->post(kPaused)) << "a changed intent starts the worker again";
  EXPECT_EQ(starts, 2);
  controller->close();
}

TEST(LinuxMusicMeter, NumbersRefusesAndThrottles) {
  LinuxMusicMeter meter;
  auto none = meter.request({0, 0, 1, true});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kNoLiveMeter);
  // Has a valid meter id, so the refusal comes from provider 2, which is above the highest
  // accepted value of 1.
  EXPECT_EQ(meter.request({3, 2, 1, true}).error().message, kNoLiveMeter);
  auto paused = meter.request({3, 0, 1, false});
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->generation, 3u) << "refused requests consume their number";
  std::atomic<bool> cancel{false};
  EXPECT_FALSE(meter.start(*paused, cancel));
  auto live = meter.request({3, 0, 1, true});
  ASSERT_TRUE(live);
  // The live request took number 4 and became current, so the paused one with number 3 counts as
  // superseded.
  EXPECT_EQ(meter.start(*paused, cancel)->code, 3);
  EXPECT_EQ(meter.start(*live, cancel)->text, kNoLiveCapture);
  cancel = true;
  // The live request is still current, so code 2 can come only from the flag.
  EXPECT_EQ(meter.start(*live, cancel)->code, 2);

  meter.set_sequence_for_test(std::numeric_limits<std::uint64_t>::max());
  // A target that is not shown skips the provider check, which leaves the used-up numbering as the
  // reason for refusal.
  EXPECT_EQ(meter.request({3, 0, 0, false}).error().message, kSequenceExhausted);

  // Readings 10 ms apart publish once; a moved level 40 ms later publishes again.
  LinuxMusicMeter fresh;
  ASSERT_TRUE(fresh.request({4, 0, 1, false}));
  // The later instants are computed from t0 and passed in, so the throttle is tested without
  // sleeping.
  const auto t0 = Clock::now();
  EXPECT_TRUE(fresh.poll_changed(t0));
  fresh.set_level_for_test(0.5f);
  // The level moved by 0.5, but 10 ms is less than the 33 ms interval.
  EXPECT_FALSE(fresh.poll_changed(t0 + 10ms));
  EXPECT_TRUE(fresh.poll_changed(t0 + 40ms));
  fresh.set_level_for_test(0.502f);
  // 40 ms have passed since the publication at 40 ms, so the interval is met and the small step
  // alone holds it back.
  EXPECT_FALSE(fresh.poll_changed(t0 + 80ms)) << "a move of 0.002 is not published";
  ASSERT_TRUE(fresh.request({5, 0, 1, false}));
  // The new request changes the sequence and the meter id, which publishes without the interval or
  // level test.
  EXPECT_TRUE(fresh.poll_changed(t0 + 81ms)) << "a changed request publishes at once";
}

}  // namespace
}  // namespace halvo::music_meter
