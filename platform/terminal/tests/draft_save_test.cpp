/*
 * Runs the draft save scheduler on a test dispatcher whose clock moves only when told, so its
 * delay is checked to the millisecond without real waiting. The fixture notes the clock reading at
 * each pass; made without persistence, it hands the scheduler an empty function instead.
 */
#include "platform/terminal/draft_save.h"

#include <gtest/gtest.h>

#include "testing/glaze/test_dispatcher.h"

namespace halvo::terminal {
namespace {

using namespace std::chrono_literals;

struct Fixture {
  std::shared_ptr<glaze::testing::TestDispatcher> dispatcher = std::make_shared<glaze::testing::TestDispatcher>();
  std::vector<glaze::Duration> passes;
  std::shared_ptr<DraftSaveScheduler> make(bool persistence) {
    std::function<void()> pass;
    if (persistence) pass = [this] { passes.push_back(dispatcher->elapsed()); };
    return DraftSaveScheduler::create(glaze::ForegroundExecutor(dispatcher), glaze::BackgroundExecutor(dispatcher), pass);
  }
};

TEST(DraftSaveTest, BurstsMakeOnePassAfterTheFirstRequest) {
  Fixture f;
  auto saves = f.make(true);
  for (int i = 0; i < 10; ++i) {
    saves->schedule();
    f.dispatcher->run_until_parked();
    f.dispatcher->advance_clock(5ms);
  }
  f.dispatcher->advance_clock(200ms);
  ASSERT_EQ(f.passes.size(), 1u);
  // Requests came at 0, 5, ... 45 ms. The delay runs from the first, so the later ones neither
  // postpone the pass nor add another.
  EXPECT_EQ(f.passes[0], glaze::Duration(120ms));
  EXPECT_FALSE(saves->pending());
  saves->schedule();  // 250 ms after the first: a new pass
  f.dispatcher->run_until_parked();
  f.dispatcher->advance_clock(120ms);
  EXPECT_EQ(f.passes.size(), 2u);
}

TEST(DraftSaveTest, NothingWithoutPersistenceOrAfterTheOwnerIsGone) {
  Fixture f;
  auto none = f.make(false);
  none->schedule();
  EXPECT_FALSE(none->pending());
  auto gone = f.make(true);
  gone->schedule();
  f.dispatcher->run_until_parked();
  gone.reset();
  // The pass was due at 120 ms, but its owner is gone by then.
  f.dispatcher->advance_clock(200ms);
  EXPECT_TRUE(f.passes.empty());
}

}  // namespace
}  // namespace halvo::terminal
