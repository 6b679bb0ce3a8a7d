/*
 * Follows background embedding jobs from submission to completion, pause or shutdown. A request
 * first obtains a token, foreground embedding is ended, and a job is then placed under that token;
 * SemanticTree::submit does all three. The tests steer the worker through the fixture power and
 * thermal files, the thread starter or a competing foreground request. They judge the result by
 * the job's status and by the number of embeddings stored. Since the worker runs on its own
 * thread, expected progress is polled for, while expected inactivity is checked after a fixed
 * sleep.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/catalogue_service/source_operations.h"
#include "platform/catalogue_service/tests/semantic_tree.h"
#include "testing/scoped_env.h"

namespace halvo::catalogue_service {
namespace {
namespace semantic_worker_test {

using namespace std::chrono_literals;
using testing::SemanticTree;
using halvo::testing::wait_for;

// The check for more than zero chunks matters because coverage() returns an empty result on
// failure, and 0 == 0 would otherwise pass as complete.
bool embedded_all(SemanticTree& t) {
  auto c = t.coverage();
  return c.chunks > 0 && c.embedded == c.chunks;
}

TEST(SemanticWorker, AWorkerThatCannotStartRefusesTheJobAndTheNextRequestStartsOne) {
  SemanticTree t(2);
  ASSERT_TRUE(t.service);
  // The steps are written out instead of using t.submit, which expects the placement to succeed.
  auto token = begin_semantic_request(*t.service);
  ASSERT_TRUE(token) << token.error().message;
  end_foreground_embedding(*t.service, true);
  PlacedJob job{.token = *token, .keep_indexing = true};
  job.query.model = t.model();

  auto& jobs = t.service->semantic();
  const auto start_thread = jobs.start_thread;
  // Throws what std::thread itself throws when the system can't create another thread.
  jobs.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(EAGAIN, std::generic_category());
  };
  // The job isn't moved here, because the same one is submitted again below.
  auto refused = submit_semantic_job(*t.service, job);
  // Restored before the assertion, which would leave the test at once on failure.
  jobs.start_thread = start_thread;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, std::generic_category().message(EAGAIN));
  EXPECT_FALSE(t.status().token) << "no job waits for a worker that is not there";
  {
    // The lock guards the thread handle. The block releases it before the next submission has to
    // start a worker.
    std::lock_guard lock(jobs.worker_lock);
    EXPECT_FALSE(jobs.worker.joinable());
  }

  ASSERT_TRUE(submit_semantic_job(*t.service, std::move(job)));
  EXPECT_TRUE(wait_for([&] { return embedded_all(t) && !t.status().indexing; }, 30s));
}

TEST(SemanticWorker, WaitsWhileTheMachineIsHotOrItsBatteryRunsLow) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> sys;
    bool held;
  };
  const auto battery = [](const char* capacity, const char* status) {
    return std::map<std::string, std::string>{{"class/power_supply/BAT0/type", "Battery"},
                                              {"class/power_supply/BAT0/capacity", capacity},
                                              {"class/power_supply/BAT0/status", status}};
  };
  // The battery cases mark the edge of the rule: 19 % holds the job only while discharging, and 20
  // % doesn't. Linux reports temperatures in thousandths of a degree, so the hot case is 101 °C
  // against a trip point of 100 °C.
  const Case cases[] = {
      {"discharging at 19 %", battery("19", "Discharging"), true},
      {"discharging at 20 %", battery("20", "Discharging"), false},
      {"plugged in at 19 %", battery("19", "Charging"), false},
      {"hot",
       {{"class/thermal/thermal_zone0/temp", "101000"},
        {"class/thermal/thermal_zone0/trip_point_0_temp", "100000"},
        {"class/thermal/thermal_zone0/trip_point_0_type", "hot"}},
       true},
  };
  SemanticTree t(3);
  for (const auto& c : cases) {
    // One tree serves all the cases, so the vectors are dropped to give each case work to do. The
    // pressure files are written before the job is submitted, so a held job meets them from the
    // start.
    t.forget_embeddings();
    t.set_pressure(c.sys);
    auto token = t.submit(true);
    if (c.held) {
      // Held: the job stays active with its counts, nothing is embedded, no model is loaded.
      std::this_thread::sleep_for(1500ms);
      auto held = t.status();
      EXPECT_EQ(held.token, token) << c.name;
      EXPECT_TRUE(held.indexing) << c.name;
      EXPECT_FALSE(held.message) << c.name << ": " << held.message.value_or("");
      EXPECT_EQ(t.coverage().embedded, 0u) << c.name;
      EXPECT_FALSE(embedding_worker_running(*t.service)) << c.name;
      // Plugged in (and cool again): the same job goes on.
      t.set_pressure(battery("19", "Charging"));
    }
    // Both kinds of case end here. A held job continues without a new submission, because
    // set_pressure replaces the whole fixture tree and so removes the thermal files as well.
    EXPECT_TRUE(wait_for([&] { return embedded_all(t) && !t.status().indexing; }, 30s)) << c.name;
    auto done = t.status();
    EXPECT_EQ(done.progress, (SemanticProgress{3, 3})) << c.name;
    EXPECT_FALSE(done.message) << c.name << ": " << done.message.value_or("");
  }
}

TEST(SemanticWorker, AForegroundQueryPausesItWithinOneChunkAndItResumesAfter) {
  // Each embedding takes a while, so the foreground query comes in the middle of a batch.
  halvo::testing::ScopedEnv slow("HALVO_STAND_IN_DELAY_MS", "40");
  SemanticTree t(30);
  t.submit(true);
  ASSERT_TRUE(wait_for([&] { return t.coverage().embedded >= 2; }, 30s));
  auto foreground = begin_semantic_request(*t.service);
  ASSERT_TRUE(foreground) << foreground.error().message;
  const auto at_start = t.coverage().embedded;
  // At 40 ms each, an unpaused worker could store about 15 more chunks in this time, so the bound
  // of one extra chunk tells a pause from slow progress.
  std::this_thread::sleep_for(600ms);
  // At most the chunk in flight was stored; then nothing while the query holds the process.
  const auto paused = t.coverage().embedded;
  EXPECT_LE(paused, at_start + 1);
  // Some chunks must still be missing, or there would be nothing left to show that indexing
  // resumes.
  EXPECT_LT(paused, 30u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(t.coverage().embedded, paused);
  // The query ends and places its job under its own generation: indexing goes on from there.
  end_foreground_embedding(*t.service, true);
  PlacedJob next{.token = *foreground, .keep_indexing = true};
  next.query.model = t.model();
  ASSERT_TRUE(submit_semantic_job(*t.service, std::move(next)));
  EXPECT_TRUE(wait_for([&] { return embedded_all(t) && !t.status().indexing; }, 60s)) << t.coverage().embedded;
  EXPECT_EQ(t.status().progress, (SemanticProgress{30, 30}));
  EXPECT_FALSE(t.status().message) << t.status().message.value_or("");
  // No work left: the model does not stay loaded.
  EXPECT_TRUE(wait_for([&] { return !embedding_worker_running(*t.service); }));
}

TEST(SemanticWorker, AContentChangeRunsTheHeldJobAgain) {
  SemanticTree t(2);
  auto token = t.submit(true);
  ASSERT_TRUE(wait_for([&] { return embedded_all(t) && !t.status().indexing; }, 30s));
  EXPECT_EQ(t.status().progress, (SemanticProgress{2, 2}));
  // The job is held: still the current one, waiting for the catalogue to change.
  EXPECT_EQ(t.status().token, token);

  // Notes 0 and 1 exist already, so number 7 creates a third file and doesn't rewrite one.
  t.add_note(7);
  auto refreshed = refresh_content_index(*t.service, nullptr);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  // Waits for the count of three, because embedded_all could still be true of the two old chunks
  // before the new note is seen.
  EXPECT_TRUE(wait_for([&] { return t.status().progress == SemanticProgress{3, 3}; }, 30s))
      << t.status().progress.embedded << "/" << t.status().progress.in_scope;
  EXPECT_TRUE(embedded_all(t));
  // The unchanged token shows that the same job ran again without a new submission.
  EXPECT_EQ(t.status().token, token);
}

TEST(SemanticWorker, TheReleaseEndsAJobWaitingOnPressure) {
  SemanticTree t(2);
  // A battery at 5 % and discharging keeps the job waiting, so it is still unfinished when the
  // stop arrives.
  t.set_pressure({{"class/power_supply/BAT0/type", "Battery"},
                  {"class/power_supply/BAT0/capacity", "5"},
                  {"class/power_supply/BAT0/status", "Discharging"}});
  t.submit(true);
  ASSERT_TRUE(wait_for([&] { return t.status().indexing; }));
  std::this_thread::sleep_for(200ms);
  // The release's first step, with the service still reachable to read what the job ended with.
  stop_semantic(t.service->semantic());
  auto ended = t.status();
  EXPECT_EQ(ended.message, "Background indexing superseded");
  EXPECT_FALSE(ended.indexing);
  // No vector was stored, so the job was ended out of its wait and not after some work.
  EXPECT_EQ(t.coverage().embedded, 0u);
  // Once stopped, the service refuses new requests as well as ending the current job.
  auto again = begin_semantic_request(*t.service);
  EXPECT_EQ(again.error().message, "Semantic source owner is shutting down");
}

}  // namespace semantic_worker_test
}  // namespace
}  // namespace halvo::catalogue_service
